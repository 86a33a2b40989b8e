#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vesmiro::support {

// Why an operation failed, the one shape every layer carries. Its `text` is either German for
// the user, shown as it stands, or, for a failure of a library or of the system that has no
// German text, a description for the log: the boundary facing the user writes that to the log
// and shows its step's fixed German text instead.
struct Failure {
  enum class Audience : std::uint8_t { user, log };

  std::string text;
  Audience audience = Audience::user;

  [[nodiscard]] bool forUser() const { return audience == Audience::user; }
  bool operator==(const Failure&) const = default;
};

template <typename T>
using Expected = std::expected<T, Failure>;

// A failure whose text the user reads as it stands.
inline std::unexpected<Failure> fail(std::string text) {
  return std::unexpected(Failure{std::move(text)});
}

// A failure that only the log may read.
inline std::unexpected<Failure> failForLog(std::string description) {
  return std::unexpected(Failure{std::move(description), Failure::Audience::log});
}

// The same failure, now known to be for the log only: a description a library gave, passed on
// by a step that has German text of its own.
[[nodiscard]] inline Failure forLog(Failure failure) {
  failure.audience = Failure::Audience::log;
  return failure;
}

// What the user reads of `failure`: its own text, or `fallback` when it is for the log.
[[nodiscard]] inline std::string_view userText(const Failure& failure, std::string_view fallback) {
  return failure.forUser() ? std::string_view(failure.text) : fallback;
}

}  // namespace vesmiro::support

// Evaluates `expression`, a std::expected: its value when it holds one, otherwise the enclosing
// function returns its error at once. Saves the hand-written "if (!x) return
// std::unexpected(x.error());" after every step. A GNU statement expression, which GCC and
// Clang both build.
#define VESMIRO_TRY(expression)                                                           \
  __extension__({                                                                         \
    auto&& vesmiroTryResult_ = (expression);                                              \
    if (!vesmiroTryResult_) return std::unexpected(std::move(vesmiroTryResult_).error()); \
    std::move(vesmiroTryResult_).value();                                                 \
  })
