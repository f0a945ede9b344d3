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
// A SEQUENCE whose stage would not fit the KVT field (above 65535) gives the largest stage of
// the type's form and sets clamped.
std::optional<uint16_t> ReadStage(icalproperty* property, int32_t type,
                                  bool* clamped = nullptr);

}  // namespace kvt::ical
