// What a server sends before the body: a status line, header fields and a redirect's Location,
// one per line of the input (status line, Location, then "name: value" lines). A status line
// read begins with its version and holds, after it and one space, the code read, then nothing
// or a space; the code has three digits, and the line reads back the same once written. A
// well-formed one ("HTTP/1.x", a code from 100 to 999, a reason) is read as written, and the
// same line without its code, with a code of two or four digits or one starting with 0, or
// without "HTTP/" is refused, never read as a success. A header is found whatever the case of
// its name, first one first; and a redirect from https is followed only to an https URL,
// which resolves to itself.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vy/network/http/redirect.h>
#include <vy/network/http/response.h>
#include <vy/network/http/status_line.h>

#include "fuzz_check.h"

namespace {

using namespace vy::network::http;

constexpr const char* kRequestUrl = "https://cloud.example:8443/api/v1/system/s1/device/d1?x=1";

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char) std::tolower(c); });
    return text;
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return (char) std::toupper(c); });
    return text;
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size();)
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void checkStatusLine(std::string_view line)
{
    const auto status = StatusLine::parse(line);
    if (!status)
        return;
    // The code read is the one written: a line without one is never read as any code.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    FUZZ_CHECK(line.starts_with(status->version), "a status line read begins with its version");
    const std::string_view afterVersion = line.substr(status->version.size());
    FUZZ_CHECK(afterVersion.substr(0, 4) == " " + std::to_string(status->statusCode)
            && (afterVersion.size() == 4 || afterVersion[4] == ' '),
        "a status line read holds its code after its version, alone");
    FUZZ_CHECK(status->statusCode >= 100 && status->statusCode <= 999, "a status code has three digits");
    FUZZ_CHECK(status->version.rfind("HTTP/", 0) == 0, "a version starts with HTTP/");
    FUZZ_CHECK(status->isSuccess() == (status->statusCode / 100 == 2), "success is a 2xx code");
    const auto again = StatusLine::parse(status->toString());
    FUZZ_CHECK(again && again->version == status->version && again->statusCode == status->statusCode
            && again->reasonPhrase == status->reasonPhrase,
        "a status line written again reads back the same");
}

// A well-formed status line made from the input's first line: its first bytes choose the
// version, the code and whether CR LF ends it, its printable characters are the reason.
void checkWellFormedStatusLine(std::string_view line)
{
    const auto byteAt = [line](size_t i) { return i < line.size() ? (unsigned char) line[i] : 0u; };
    const std::string version = byteAt(0) % 2 ? "HTTP/1.1" : "HTTP/1.0";
    const int code = 100 + (int) ((byteAt(1) * 256 + byteAt(2)) % 900);
    std::string reason;
    for (const char c: line.substr(std::min<size_t>(3, line.size())))
    {
        if (c >= ' ' && c <= '~')
            reason += c;
    }
    const std::string code3 = std::to_string(code);
    const std::string written = version + " " + code3 + (reason.empty() ? "" : " " + reason)
        + (byteAt(0) & 2 ? "\r\n" : "");
    const auto status = StatusLine::parse(written);
    FUZZ_CHECK(status && status->statusCode == code, "a well-formed status line is read with its code");
    FUZZ_CHECK(status->version == version && status->reasonPhrase == reason,
        "a well-formed status line is read with its version and reason");

    // A reason that cannot be taken for a code.
    const std::string withReason = " R" + reason;
    for (const std::string& broken: {version + withReason, version, version + " ",
             version + " " + code3.substr(1) + withReason, version + " " + code3 + "0" + withReason,
             version + " 0" + code3.substr(1) + withReason, version.substr(5) + " " + code3 + withReason})
    {
        FUZZ_CHECK(!StatusLine::parse(broken), "a status line without a three-digit code or HTTP/ is refused");
    }
}

void checkHeaders(const std::vector<std::string_view>& lines)
{
    HttpHeaders headers;
    for (size_t i = 2; i < lines.size(); ++i)
    {
        const size_t colon = lines[i].find(':');
        if (colon != std::string_view::npos)
            headers.emplace_back(std::string(lines[i].substr(0, colon)), std::string(lines[i].substr(colon + 1)));
    }
    for (const auto& [name, value]: headers)
    {
        const auto first = std::find_if(headers.begin(), headers.end(),
            [&name](const auto& header) { return lowerCase(header.first) == lowerCase(name); });
        for (const std::string& asked: {name, lowerCase(name), upperCase(name)})
            FUZZ_CHECK(getHeaderValue(headers, asked) == first->second, "a header is found whatever its case");
    }
}

void checkLocation(const std::string& location)
{
    const auto resolved = resolveLocation(kRequestUrl, location);
    const std::string target = resolved.value_or(location);
    if (!isDowngrade(kRequestUrl, target))
        FUZZ_CHECK(lowerCase(target).rfind("https://", 0) == 0, "a redirect from https that is followed stays https");
    if (resolved)
    {
        FUZZ_CHECK(isHttpsUrl(*resolved) == (lowerCase(*resolved).rfind("https://", 0) == 0),
            "a resolved URL is https exactly when it says so");
        FUZZ_CHECK(resolveLocation(kRequestUrl, *resolved) == resolved, "a resolved Location resolves to itself");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> lines = linesOf(input);
    checkStatusLine(lines[0]);
    checkWellFormedStatusLine(lines[0]);
    checkLocation(std::string(lines.size() > 1 ? lines[1] : std::string_view()));
    checkHeaders(lines);
    return 0;
}
