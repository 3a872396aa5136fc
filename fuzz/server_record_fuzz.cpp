// The server's record as the host answers GET /rest/v4/servers/this: a one-line body, sent
// bare or after a head (CR LF or LF line ends, more lines after it, or a status that is no
// success), as the input's first byte chooses. A record comes back exactly when the head
// says success and the body is standard JSON; it is that JSON, and it reads back the same
// once written and answered again.
#include <algorithm>
#include <cstdint>
#include <string>

#include <yyjson.h>

#include "answering_host.h"
#include "core/host_rest_client.h"
#include "foundations/json_helpers.h"
#include "fuzz_check.h"

namespace {

struct Answer
{
    std::string text;
    bool success = true;
};

Answer answerOf(uint8_t form, const std::string& body)
{
    static const char* const kFailures[] = {"HTTP/1.1 404 Not Found", "HTTP/1.1 500 Internal Server Error",
        "HTTP/1.1 302 Found", "HTTP/1.0 199", "HTTP/2 401"};
    switch (form % 4)
    {
        case 0:
            return {body};
        case 1:
            return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body + "\r\n"};
        case 2:
            return {"HTTP/1.0 200 OK\nServer: host\n\n" + body + "\n{\"next\":1}\n"};
        default:
            return {std::string(kFailures[form / 4 % std::size(kFailures)]) + "\r\n\r\n" + body, false};
    }
}

vyai::JsonDocument recordFor(const std::string& answer)
{
    return vyai::getServerParameters(vy::sdk::newRefCounted<AnsweringHost>(answer));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The host's answer is one C text, and the record one line of it.
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::string body(text, std::find_if(text, text + size - 1, [](char c) { return c == '\n' || c == '\0'; }));
    const Answer answer = answerOf(data[0], body);

    const vyai::JsonDocument record = recordFor(answer.text);
    const vyai::JsonDocument expected(yyjson_read(body.data(), body.size(), YYJSON_READ_NOFLAG));
    FUZZ_CHECK((record != nullptr) == (answer.success && expected != nullptr),
        "a record comes exactly with a success and a body of standard JSON");
    if (!record)
        return 0;
    FUZZ_CHECK(yyjson_equals(yyjson_doc_get_root(record.get()), yyjson_doc_get_root(expected.get())),
        "the record is the body's JSON");

    char* written = yyjson_write(record.get(), YYJSON_WRITE_NOFLAG, nullptr);
    FUZZ_CHECK(written != nullptr, "a record can be written as standard JSON");
    const vyai::JsonDocument again = recordFor(written);
    free(written);
    FUZZ_CHECK(again && yyjson_equals(yyjson_doc_get_root(again.get()), yyjson_doc_get_root(record.get())),
        "a record written and answered again reads back the same");
    return 0;
}
