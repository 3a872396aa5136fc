// Content-Length values as a server may send them. Checked against an independent reckoning:
// a value declares a size exactly when it is spaces and tabs, decimal digits, spaces and tabs,
// and the number fits in 64 bits; the size is that number.
#include <cstdint>
#include <optional>
#include <string_view>

#include <vy/network/http/content_length.h>

#include "fuzz_check.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::optional<std::uint64_t> expectedSize(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    const size_t digitsStart = i;
    unsigned __int128 value = 0;
    bool fits = true;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + (unsigned) (text[i] - '0');
        fits = fits && value <= UINT64_MAX;
    }
    const bool hasDigits = i > digitsStart;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (!hasDigits || i != text.size() || !fits)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::uint64_t> parsed = vy::network::http::parseContentLength(text);
    const std::optional<std::uint64_t> expected = expectedSize(text);
    FUZZ_CHECK(parsed.has_value() == expected.has_value(),
        "a size is declared exactly by blanks, decimal digits within 64 bits and blanks");
    FUZZ_CHECK(parsed == expected, "the size declared is the number written");
    return 0;
}
