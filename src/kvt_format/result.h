#pragma once

// A value or the Failure that stopped it: what the module's, the bridge's and the gateway's
// operations return instead of a bool beside an error string.

#include <cassert>
#include <utility>
#include <variant>

#include "kvt_format/failure.h"

namespace kvt {

// What an operation without a value gives on success.
using Done = std::monostate;

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() & { assert(ok()); return std::get<0>(state_); }
  const T& operator*() const& { assert(ok()); return std::get<0>(state_); }
  T&& operator*() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

  const Failure& failure() const { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace kvt
