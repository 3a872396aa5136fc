/*
 * Checks parseContentLength against a table: a size comes back only for decimal digits, leading
 * zeros allowed, with optional spaces or tabs around them, up to UINT64_MAX. A sign, hex, a
 * fraction, inner space, a carriage return or a list gives no size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <vy/network/http/content_length.h>

using vy::network::http::parseContentLength;

TEST(ContentLength, OnlyDecimalDigitsWithinSixtyFourBitsDeclareASize)
{
    struct Case
    {
        const char* text;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"12345", 12345},
        {"0", 0},
        {"007", 7},
        {" \t42\t ", 42},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"+5", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"0x10", std::nullopt},
        {"1a", std::nullopt},
        {"1 2", std::nullopt},
        {"1.0", std::nullopt},
        {"12\r", std::nullopt},
        {"5, 5", std::nullopt},
    };
    for (const Case& c: cases)
    {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(parseContentLength(c.text), c.size);
    }
}
