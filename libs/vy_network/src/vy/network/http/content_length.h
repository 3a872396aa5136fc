#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vy::network::http {

// The body size a Content-Length value declares: decimal digits, with the spaces and tabs a
// header value may carry around them. None for anything else (empty, a sign, another base, a
// value above 2^64 - 1), which the callers treat as a size they do not know.
std::optional<std::uint64_t> parseContentLength(std::string_view text);

} // namespace vy::network::http
