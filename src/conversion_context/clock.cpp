/*
 * Gives the current time in Unix seconds: the context's clock when one is set, otherwise the
 * system clock.
 */
#include <chrono>

#include "conversion_context/conversion_context.h"

namespace kvt {

std::int64_t Now(const Clock& clock) {
  if (clock) return clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kvt
