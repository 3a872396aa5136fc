/*
 * Runs one request-reply exchange with an external processor. exchangeWithProcessor wraps exchange
 * so that any std::exception becomes a rate-limited warning and a false result. exchange sends the
 * request filled in place, waits for the reply unless the processor sends none, hands the reply to
 * the reader and then acknowledges it. Warnings live in function-local statics per kind, so all
 * processors of one kind share one pair of RepeatedWarning objects.
 */
#include "inference/processor_exchange.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundations/log.h"
#include "inference/external_process.h"
#include "inference/repeated_warning.h"

namespace vyai {

namespace {

constexpr const char* kPreprocessorNotSent = "Warning! Failed to send to preprocessor: %s\n";
constexpr const char* kPreprocessorNoReply = "Warning! Timed out waiting for response from preprocessor: %s\n";
constexpr const char* kPostprocessorNotSent = "Warning! Failed to send a request to external processor.\n";
constexpr const char* kPostprocessorNoReply = "Warning: No response from objects postprocessor\n";
constexpr const char* kExchangeFailed = "Warning! Exchange with external processor failed: %s\n";

struct ExchangeWarnings
{
    RepeatedWarning notSent;
    RepeatedWarning noReply;
};

// Any kind other than "preprocessor" gets the postprocessor warnings. strcmp compares text, not
// pointers, so a kind string from any buffer matches.
ExchangeWarnings& warningsOf(const char* kind)
{
    static ExchangeWarnings preprocessor{RepeatedWarning{kPreprocessorNotSent, false, "processor"},
        RepeatedWarning{kPreprocessorNoReply, false, "processor"}};
    static ExchangeWarnings postprocessor{RepeatedWarning{kPostprocessorNotSent, false, "processor"},
        RepeatedWarning{kPostprocessorNoReply, false, "processor"}};
    return std::strcmp(kind, "preprocessor") == 0 ? preprocessor : postprocessor;
}

RepeatedWarning& exceptionWarning()
{
    static RepeatedWarning warning{kExchangeFailed, false, "processor"};
    return warning;
}

/** Ends the caller's exchange, as failed, on a path that did not release it. */
struct ExchangeEnd
{
    ExternalProcess& process;
    ~ExchangeEnd() { process.abandonExchange(); }
};

bool exchange(const ProcessorExchange_t& processor, uint64_t length, const MessageFill& fill, Timer& timer,
    const std::function<void(std::span<const uint8_t> reply)>& read)
{
    ExternalProcess& process = processor.process;
    ExchangeWarnings& warnings = warningsOf(processor.kind);
    // Clamps before narrowing so a huge timeout saturates instead of wrapping: a timeoutMs of
    // 5000000000 becomes 2147483647, not a small uint32_t.
    const auto deadlineMs = static_cast<uint32_t>(std::min<uint64_t>(processor.timeoutMs, INT32_MAX));
    logInfo("Sending message to external %s %s\n", processor.kind, processor.name.c_str());
    // Its destructor runs on every return and when read or a call throws, so abandonExchange is
    // called last on each path, after finishResponse on the success path too.
    const ExchangeEnd end{process};
    // A processor that never answers must not cost a time-out per frame.
    const SendOutcome outcome = process.sendMessage(length, fill, !processor.noResponse, deadlineMs);
    timer.lap("send");
    // A request turned away was warned about as such.
    if (outcome == SendOutcome::failed)
        warnings.notSent.report(processor.name, processor.name);
    // A send turned away, a failed send and a processor declared noResponse all give false; with
    // noResponse the request itself was still sent.
    if (outcome != SendOutcome::sent || processor.noResponse)
        return false;
    logInfo("Waiting for response from %s %s\n", processor.kind, processor.name.c_str());
    const ExternalProcessReply reply = process.waitForOutput(deadlineMs);
    timer.lap("wait");
    if (!reply.ok)
    {
        warnings.noReply.report(processor.name, processor.name);
        process.finishResponse();
        return false;
    }
    logInfo("Received response from %s %s\n", processor.kind, processor.name.c_str());
    // Read in place: the child waits for the acknowledgement before it writes again.
    read({reply.data, reply.length});
    timer.lap("deserialize");
    process.finishResponse();
    timer.lap("finish");
    return true;
}

} // namespace

// Returned in the order declared, as raw format strings with their %s placeholders unfilled.
std::vector<std::string> exchangeFailureTexts()
{
    return {kPreprocessorNotSent, kPreprocessorNoReply, kPostprocessorNotSent, kPostprocessorNoReply, kExchangeFailed};
}

bool exchangeWithProcessor(const ProcessorExchange_t& processor, uint64_t length, const MessageFill& fill,
    Timer& timer, const std::function<void(std::span<const uint8_t> reply)>& read)
{
    // Only std::exception is caught; anything else propagates, after ExchangeEnd's destructor has
    // run inside exchange.
    try
    {
        return exchange(processor, length, fill, timer, read);
    }
    catch (const std::exception& error)
    {
        // The frame goes on without the processor, as after any failed exchange.
        exceptionWarning().report(processor.name, error.what());
        return false;
    }
}

} // namespace vyai
