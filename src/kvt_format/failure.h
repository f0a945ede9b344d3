#pragma once

// Why a conversion stopped: one record that both directions, the KVT reader and the module's
// drivers fill, carried up as a value and shown to whoever needs to know (the log at level 3,
// kvtconv on standard error).

#include <string>
#include <string_view>

namespace kvt {

struct Failure {
  std::string step;     // the step that failed, as the log names it ("KvtDecomposeKvt", ...)
  std::string subject;  // the note item or KVT keyword concerned; empty when none
  int line = 0;         // the line of the KVT text, from 1; 0 when no line is at fault
  std::string reason;   // what was wrong, in words

  bool empty() const { return reason.empty(); }
};

// Records a failure where it is found. Only the parts still empty are filled: the code that
// finds the fault knows best what was wrong, the code around it adds the subject, the line
// and the step as it returns. Returns false, so that a check can end in `return Fail(...)`.
bool Fail(Failure& failure, std::string_view reason, std::string_view subject = {}, int line = 0);
// Names the step of a failure that does not name one yet.
void InStep(Failure& failure, std::string_view step);

// "REASON (STEP, SUBJECT, line N)", the parts in brackets only where known.
std::string FailureText(const Failure& failure);

}  // namespace kvt
