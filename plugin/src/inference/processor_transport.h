#pragma once

#include <cstdint>

#include "inference/shared_memory_channel.h"

namespace vyai {

/** A reply in place: valid until finishResponse. */
struct ExternalProcessReply
{
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    bool ok = false;
};

/** How far an exchange that ends without its reply read had come. */
enum class UnreadReply
{
    none, //< nothing is to come
    toCome, //< sent, the reply not read
    held, //< the reply read, not released
};

/**
 * How requests reach an external processor and its replies come back. Used by the exchange
 * holder only (ExternalProcess lets one in at a time), except `announced`.
 */
class ProcessorTransport
{
public:
    virtual ~ProcessorTransport() = default;

    /** True once the peer has announced itself, or when it need not; from any thread. */
    virtual bool announced() const = 0;
    /** Looks for the peer's ready notice without waiting: a child may take seconds to load. */
    virtual bool takeReadyNotice() = 0;
    /** False when the request was not handed over (warned about); `deadlineMs` bounds a send to a slow reader. */
    virtual bool send(uint64_t length, const MessageFill& fill, bool replyExpected, uint32_t deadlineMs) = 0;
    virtual ExternalProcessReply receive(uint32_t timeoutMs) = 0;
    /** Releases the reply read: 0, or the acknowledgement's channel code. */
    virtual int release() = 0;
    /** Ends an exchange whose reply is not read so that the next one finds the peer in step. */
    virtual void abandon(UnreadReply reply) = 0;
};

} // namespace vyai
