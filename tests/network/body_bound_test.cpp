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

struct Received
{
    bool succeeded = false;
    bool aboveBound = false;
    size_t bytes = 0;
    std::string failure;
};

// The answer is all sent before the caller reads the body, so the client holds the most back.
Received fetch(const std::string& answer, uint64_t bound)
{
    vyai::test::RawHttpServer server([&answer](const vyai::test::RawHttpServer::Send& send) { send(answer); });
    HttpClient client(kDefaultCertificateCheck);
    client.setMaxBodySize(bound);
    Received received;
    if (!client.doGet(vy::Url(server.url("/body"))))
        return received;
    EXPECT_TRUE(vyai::test::eventually([&] { return server.bytesSent() == answer.size(); }));
    while (!client.eof())
        received.bytes += client.fetchMessageBodyBuffer().size();
    received.succeeded = client.hasRequestSucceeded();
    received.aboveBound = client.isBodyAboveBound();
    received.failure = client.failure();
    return received;
}

using vyai::test::BodyFraming;

class BodyPastTheBound: public ::testing::TestWithParam<BodyFraming>
{
};

TEST_P(BodyPastTheBound, FailsWhereverTheByteFallsAndABodyAtTheBoundSucceeds)
{
    const BodyFraming framing = GetParam();
    // From below the 64 KiB the client takes before it holds the rest back to well past it: where
    // the byte past the bound falls in what is held back depends on the size and the machine.
    for (size_t size = 48 * 1024; size <= 176 * 1024; size += 4 * 1024 + 7)
    {
        SCOPED_TRACE(size);
        const std::string answer = vyai::test::okAnswer(std::string(size, 'b'), framing);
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

// Without a length: a length above the bound is refused with the head.
INSTANTIATE_TEST_SUITE_P(WithoutALength, BodyPastTheBound, ::testing::Values(BodyFraming::close, BodyFraming::chunked),
    [](const ::testing::TestParamInfo<BodyFraming>& info) {
        return info.param == BodyFraming::chunked ? "chunked" : "endedByTheClose";
    });

} // namespace
