#pragma once
// Failures are values: a function gives its result or a plain-English message.
#include <expected>
#include <string>

namespace q {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace q
