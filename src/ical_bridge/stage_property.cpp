/*
 * Maps the KVT stage onto SEQUENCE and back, with 3 stages to each sequence step above a type's
 * offset. WriteStage checks its own output with ReadStage and adds X-KVT-STAGE when the sequence
 * alone does not give the stage back.
 */
#include "ical_bridge/stage_property.h"

#include <algorithm>
#include <string>

#include "ical_bridge/mapping_tables.h"
#include "ical_bridge/x_kvt_values.h"

namespace kvt::ical {

Property WriteStage(int32_t type, uint16_t stage) {
  const auto offset = kStageOffsets.ToIcal(type);
  int sequence = stage;
  if (offset) {
    // Example, with offset 1 and no lead: stage 7 writes 2 and reads back as 3 x 2 + 1 = 7. Stage
    // 8 also writes 2, so it needs X-KVT-STAGE.
    sequence =
        (stage >= *offset ? (stage - *offset) / 3 : 0) + kSequenceLeads.ToIcal(type).value_or(0);
  }
  Property property(icalproperty_new_sequence(sequence));
  if (ReadStage(property.get(), type) != stage) {
    SetXParameter(property.get(), "X-KVT-STAGE", std::to_string(stage));
  }
  return property;
}

std::optional<uint16_t> ReadStage(icalproperty* property, int32_t type, bool* clamped) {
  if (auto text = XParameter(property, "X-KVT-STAGE")) {
    auto stage = UnsignedNumber(*text);
    if (!stage || *stage > 65535) return std::nullopt;
    return static_cast<uint16_t>(*stage);
  }
  const int written = icalproperty_get_sequence(property);
  if (written < 0) return std::nullopt;
  const int sequence = std::max(written - kSequenceLeads.ToIcal(type).value_or(0), 0);
  const auto offset = kStageOffsets.ToIcal(type);
  constexpr int64_t kLargestStage = 65535;
  const int64_t stage = offset ? 3 * int64_t{sequence} + *offset : sequence;
  if (stage <= kLargestStage) return static_cast<uint16_t>(stage);
  // Beyond the KVT field: the largest stage of the type's form, never a wrapped lower one.
  if (clamped != nullptr) *clamped = true;
  // For offset 1 this gives 65535 - 65534 % 3 = 65533, the largest stage of the form 3n + 1.
  return static_cast<uint16_t>(offset ? kLargestStage - (kLargestStage - *offset) % 3
                                      : kLargestStage);
}

}  // namespace kvt::ical
