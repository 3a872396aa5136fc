/*
 * Parses a Content-Length header value after trimming surrounding spaces and tabs; it returns a
 * value only if everything between them is an unsigned decimal that fits in 64 bits.
 */
#include "vy/network/http/content_length.h"

#include <charconv>
#include <system_error>

namespace vy::network::http {

std::optional<std::uint64_t> parseContentLength(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // A value of only blanks, or an empty one, gives none.
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and a leading sign as errors. The end check rejects "12 34" and
    // "12abc".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace vy::network::http
