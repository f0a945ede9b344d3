#pragma once

// The module's exported entry points, as the host calls them.

#include <cstdint>

extern "C" {

// Turns the mail note that carries a KVT scheduling message into a meeting notice.
// Arguments 1 and 2 are not read; 3 the memory handle of the block that holds the attachment
// item's value, 4 the value's offset in it (low 16 bits), 5 the note, 6 its database, 7 the
// logging level. Result 0 (converted) or 2 (deliver as ordinary mail).
uint32_t Kal21KvtToMeetingNotice(uint32_t unused1, uint32_t unused2, uint32_t valueBlock,
                                 uint32_t valueOffset, uint32_t note, uint32_t database,
                                 int32_t logLevel);

// Deposits in "mail.box" the scheduling mail for the Kalvero recipients of a meeting notice.
// recipientList receives the handle of the list of Kalvero recipients, which then belongs to the
// host. Result 3 (all recipients are Kalvero users), 4 (some are) or 2 (nothing converted).
uint32_t Kal21MeetingNoticeToKvt(uint32_t notice, uint32_t* recipientList, int32_t logLevel);

// Why the last call of either entry point did not convert, as one line of text: the reason, then
// in brackets the step, the note item or KVT keyword concerned and the line of the KVT text
// where there is one ("KVT_TYPE value 33 is outside 0 to 32 (KvtDecomposeKvt, KVT_TYPE,
// line 3)"). Copies at most size - 1 bytes of it and a terminating NUL into buffer (nothing when
// buffer is null or size is 0) and returns the text's whole length, 0 after a conversion or
// before any call. The text stays until the next call of an entry point.
uint32_t Kal21LastFailureText(char* buffer, uint32_t size);

}  // extern "C"

// A file's bytes in a locked memory block, as the host hands them around.
class __attribute__((visibility("default"))) VIRTUALFILE {
 public:
  uint32_t leading = 0;      // left untouched by Clear
  void* data = nullptr;      // address inside a locked movable block; null when empty
  uint32_t size = 0;

  // Unlocks and frees the block that holds the data, then empties the object.
  void Clear();
};
