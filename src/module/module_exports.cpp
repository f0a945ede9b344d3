// The module's exported symbols. Nothing thrown inside a conversion leaves the module: any
// exception is a failed conversion, result 2, and the host delivers the message as mail.

#include "module/entry_points.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "module/kvt_to_notice_driver.h"
#include "module/module_state.h"
#include "module/notice_to_kvt_driver.h"
#include "platform/velto_api.h"

namespace {
// Tells the host to deliver the message as ordinary mail.
constexpr uint32_t kNotConverted = 2;
}

extern "C" __attribute__((visibility("default"))) uint32_t Kal21KvtToMeetingNotice(
    uint32_t /*unused1*/, uint32_t /*unused2*/, uint32_t valueBlock, uint32_t valueOffset,
    uint32_t note, uint32_t database, int32_t logLevel) {
  try {
    // Only the low 16 bits are passed on: 0x10020 becomes 0x20.
    return kvt::KvtToMeetingNotice(valueBlock, static_cast<uint16_t>(valueOffset & 0xFFFF), note,
                                   database, logLevel);
  } catch (...) {
    return kNotConverted;
  }
}

extern "C" __attribute__((visibility("default"))) uint32_t Kal21MeetingNoticeToKvt(
    uint32_t notice, uint32_t* recipientList, int32_t logLevel) {
  try {
    return kvt::MeetingNoticeToKvt(notice, recipientList, logLevel);
  } catch (...) {
    return kNotConverted;
  }
}

extern "C" __attribute__((visibility("default"))) uint32_t Kal21LastFailureText(char* buffer,
                                                                              uint32_t size) {
  try {
    const kvt::Failure& failure = kvt::State().lastFailure;
    const std::string text = failure.empty() ? std::string() : kvt::FailureText(failure);
    if (buffer != nullptr && size > 0) {
      // One byte is kept for the NUL, and the full length is returned so that a caller can see
      // truncation: for 40 bytes of text and size 16, 15 bytes are copied and 40 is returned.
      const std::size_t copied = std::min<std::size_t>(text.size(), size - 1);
      std::memcpy(buffer, text.data(), copied);
      buffer[copied] = '\0';
    }
    return static_cast<uint32_t>(text.size());
  } catch (...) {
    // After any exception, a usable buffer still holds an empty string.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
}

void VIRTUALFILE::Clear() {
  if (data != nullptr) {
    // When no block is found for the address, nothing is freed, but the object is still emptied.
    if (platform::MemHandle block = platform::BlockOfAddress(data); block != 0) {
      platform::UnlockMemory(block);
      platform::FreeMemory(block);
    }
  }
  data = nullptr;
  size = 0;
}
