// A body past the client's bound fails its transfer whenever the byte past the bound comes: in
// the first buffer, or held back while the caller has not yet read what came before it.

#include <gtest/gtest.h>

#include <string>

#include <vy/network/http/http_client.h>

#include "eventually.h"
#include "raw_http_server.h"

using vy::network::http::HttpClient;
using vy::network::ssl::kDefaultCertificateCheck;

namespace {

std::string chunked(const std::string& body)
{
    std::string framed;
    constexpr size_t kChunk = 8192;
    for (size_t offset = 0; offset < body.size(); offset += kChunk)
    {
        const std::string piece = body.substr(offset, kChunk);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
        framed += size + piece + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

struct Answer
{
    std::string response;
    size_t body = 0;
};

// The whole answer for a body of `size` bytes, without a length: ended by the close, or chunked.
Answer answerOf(size_t size, bool isChunked)
{
    const std::string body(size, 'b');
    if (isChunked)
        return {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked(body), size};
    return {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, size};
}

struct Received
{
    bool succeeded = false;
    bool aboveBound = false;
    size_t bytes = 0;
    std::string failure;
};

// The answer is all sent before the caller reads the body, so the client holds the most back.
Received fetch(const Answer& answer, uint64_t bound)
{
    vyai::test::RawHttpServer server([&answer](const vyai::test::RawHttpServer::Send& send) { send(answer.response); });
    HttpClient client(kDefaultCertificateCheck);
    client.setMaxBodySize(bound);
    Received received;
    if (!client.doGet(vy::Url(server.url("/body"))))
        return received;
    EXPECT_TRUE(vyai::test::eventually([&] { return server.bytesSent() == answer.response.size(); }));
    while (!client.eof())
        received.bytes += client.fetchMessageBodyBuffer().size();
    received.succeeded = client.hasRequestSucceeded();
    received.aboveBound = client.isBodyAboveBound();
    received.failure = client.failure();
    return received;
}

class BodyPastTheBound: public ::testing::TestWithParam<bool>
{
};

TEST_P(BodyPastTheBound, FailsWhereverTheByteFallsAndABodyAtTheBoundSucceeds)
{
    const bool isChunked = GetParam();
    // From below the 64 KiB the client takes before it holds the rest back to well past it: where
    // the byte past the bound falls in what is held back depends on the size and the machine.
    for (size_t size = 48 * 1024; size <= 176 * 1024; size += 4 * 1024 + 7)
    {
        SCOPED_TRACE(size);
        const Answer answer = answerOf(size, isChunked);
        const Received past = fetch(answer, size - 1);
        EXPECT_FALSE(past.succeeded) << past.bytes << " bytes received";
        EXPECT_TRUE(past.aboveBound);
        EXPECT_LT(past.bytes, size);
        EXPECT_EQ(past.failure, "the body is above the bound of " + std::to_string(size - 1) + " bytes");

        const Received whole = fetch(answer, size);
        EXPECT_TRUE(whole.succeeded) << whole.failure;
        EXPECT_FALSE(whole.aboveBound);
        EXPECT_EQ(whole.bytes, size);
    }
}

INSTANTIATE_TEST_SUITE_P(EndedByTheCloseOrChunked, BodyPastTheBound, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "chunked" : "endedByTheClose"; });

} // namespace
