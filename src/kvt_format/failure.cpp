/*
 * Records and prints why a conversion stopped. Fail and InStep fill only the parts still unset, so
 * the first call to set a part keeps it. FailureText joins the known parts into one line.
 */
#include "kvt_format/failure.h"

namespace kvt {

bool Fail(Failure& failure, std::string_view reason, std::string_view subject, int line) {
  if (failure.reason.empty()) failure.reason = reason;
  if (failure.subject.empty()) failure.subject = subject;
  if (failure.line == 0) failure.line = line;
  return false;
}

void InStep(Failure& failure, std::string_view step) {
  if (failure.step.empty()) failure.step = step;
}

std::string FailureText(const Failure& failure) {
  std::string where;
  auto add = [&where](std::string_view part) {
    if (part.empty()) return;
    if (!where.empty()) where += ", ";
    where += part;
  };
  add(failure.step);
  add(failure.subject);
  if (failure.line > 0) add("line " + std::to_string(failure.line));
  std::string text = failure.reason.empty() ? std::string("reason not known") : failure.reason;
  if (!where.empty()) text += " (" + where + ")";
  return text;
}

}  // namespace kvt
