#pragma once

#include <expected>
#include <string>

namespace vesmiro::support {

// An operation's error: `text` is ready to show to the user as it stands, or, for errors that
// have no German text (a file-system error, a library error), a description for the log that
// the boundary facing the page replaces by the operation's fixed German text.
struct Failure {
  std::string text;
};

template <typename T>
using Expected = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string text) {
  return std::unexpected(Failure{std::move(text)});
}

}  // namespace vesmiro::support
