#pragma once

// SEQUENCE and the KVT stage.

#include <libical/ical.h>

#include <cstdint>
#include <optional>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// SEQUENCE from the stage: the stage's sequence for the message type (X-KVT-STAGE when the
// stage is not 3 x SEQUENCE + the type's offset).
Property WriteStage(int32_t type, uint16_t stage);
std::optional<uint16_t> ReadStage(icalproperty* property, int32_t type);

}  // namespace kvt::ical
