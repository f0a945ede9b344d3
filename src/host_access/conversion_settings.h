#pragma once

// What the server's configuration decides about one conversion, handed to both directions with
// each call instead of being read from the module's process-wide state.

namespace kvt {

struct ConversionSettings {
  // "pxmta_kalattendee" is not "0": a tracking attendee carries the notice's reference to
  // Kalvero, and replies read it back.
  bool trackingAttendee = true;
};

}  // namespace kvt
