#pragma once

// A mail message read with GMime, within the gateway's bounds, and the one part of it that the
// gateway may convert: a KVT scheduling text (a part whose file name ends in ".kvt") or an iMIP
// part (text/calendar or application/ics, inline or attached as a file, whose method parameter
// or, without one, whose METHOD is a scheduling method).

#include <memory>
#include <string>
#include <string_view>

#include "gateway/gmime_handles.h"
#include "gateway/route.h"

namespace kvt::gateway {

enum class SchedulingKind { kNone, kKvt, kImip };

struct SchedulingPart {
  SchedulingKind kind = SchedulingKind::kNone;
  std::string content;        // decoded; an iMIP part's in UTF-8
  std::string method;         // iMIP: the scheduling method, upper case (the parameter's, if any)
  std::string contentMethod;  // iMIP: the METHOD of the calendar itself, upper case
  std::string fileName;       // KVT: the part's file name
};

// The caller's bytes lent to GMime as the array its memory stream reads, never copied (a message
// of tens of megabytes would otherwise be held twice); given back when the message is released.
class LentBytes {
 public:
  explicit LentBytes(std::string_view bytes);
  ~LentBytes();
  LentBytes(const LentBytes&) = delete;
  LentBytes& operator=(const LentBytes&) = delete;
  GByteArray* Array() const { return array_; }

 private:
  GByteArray* array_;
};

struct ReadMail {
  std::unique_ptr<LentBytes> bytes;  // outlives the message, whose parts read from it
  GObjectPtr<GMimeMessage> message;  // null when refused
  std::string refusal;               // why the message cannot be read or is past a bound
  bool pastBound = false;            // refused for a bound, not as unreadable
  // The first convertible part in the order of the message, except that a calendar inline with a
  // method parameter goes before calendars attached as files or without one.
  SchedulingPart part;
};

// Reads the message, which must stay unchanged while the result lives. Bounds (MimeBounds) are checked on the raw text before GMime parses it
// (its size, its lines, and the number of Content-Type headers, which bounds the parts and so
// GMime's own nesting), then on the parts: nesting, count, decoded size.
ReadMail ReadMailMessage(std::string_view rfc5322, const MimeBounds& bounds);

// Whether a method names an iTIP scheduling message (PUBLISH does not).
bool IsSchedulingMethod(std::string_view method);

// Whether a file name ends in ".kvt", letter case aside.
bool IsKvtFileName(std::string_view fileName);

}  // namespace kvt::gateway
