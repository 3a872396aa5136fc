#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "foundations/timer.h"
#include "inference/shared_memory_channel.h"

namespace vyai {

class ExternalProcess;

/** One declared processor as an exchange needs it. */
struct ProcessorExchange_t
{
    ExternalProcess& process;
    const std::string& name; //< the declaration's, for the log
    const char* kind; //< the word of its log lines: "preprocessor" (images) or "postprocessor" (tensors, objects)
    uint64_t timeoutMs = 0;
    bool noResponse = false;
};

/**
 * Sends the request of `length` bytes that `fill` writes in place (once the exchange is taken)
 * and hands the reply, read where it arrived, to `read` before it is released; false when
 * nothing came back (or nothing was to). The processor's timeoutMs bounds the wait for the
 * reply. A send that failed, a reply not come and an exception (the exchange then ends as
 * failed) are warned about at most once a second per processor: a stuck processor would
 * otherwise write a warning per frame. A request the process turned away (not ready, stopping,
 * exited) is warned about by the process alone. Run with the frame's turn (ExternalProcess::submit).
 */
bool exchangeWithProcessor(const ProcessorExchange_t& processor, uint64_t length, const MessageFill& fill,
    Timer& timer, const std::function<void(std::span<const uint8_t> reply)>& read);

/** The texts of the warnings of exchanges that failed, as written; for tests that count them. */
std::vector<std::string> exchangeFailureTexts();

} // namespace vyai
