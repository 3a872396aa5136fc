/*
 * Connects this process to an external peer through two events and two named shared-memory
 * segments: a two-byte control segment whose first byte is this side's status and whose second is
 * the peer's, and a data segment holding a four-byte length and then the payload. A send fills the
 * payload, writes the length, stores a status with release order, signals event 0 and waits on
 * event 1 for the peer's acknowledgement. A receive waits for the peer's status, skips ready
 * notices, acknowledges a reallocation, then takes the message, bounded by the segment's committed
 * size. waitForReady must succeed before send is allowed. m_unacknowledged records a send whose
 * acknowledgement was not seen, so takeLateAcknowledgement can take it later.
 */
#include "inference/shared_memory_channel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <random>
#include <string_view>

#include <poll.h>

#include "foundations/log.h"

namespace vyai {

namespace {

using vy::platform::SectionCreateResult;
using vy::platform::systemErrorText;

// How many random names createSegment tries before giving up when each one already exists.
constexpr int kNameTries = 5;
// Every segment's name: the prefix, then a random number in eight upper-case hexadecimal digits.
constexpr std::string_view kSegmentNamePrefix = "/Global_RandomSHM_";
constexpr const char* kSegmentNameFormat = "/Global_RandomSHM_%08X";
constexpr size_t kSegmentNameDigits = 8;

// Accepts exactly the names kSegmentNameFormat produces. The prefix is 18 characters, so
// "/Global_RandomSHM_00A1B2C3" (26 characters) passes. Lower-case hex digits are refused, because
// %08X never writes them.
bool isSegmentName(std::string_view name)
{
    if (!name.starts_with(kSegmentNamePrefix) || name.size() != kSegmentNamePrefix.size() + kSegmentNameDigits)
        return false;
    name.remove_prefix(kSegmentNamePrefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The generator is seeded once and shared, and the mutex serialises its use across threads.
uint32_t randomNameNumber()
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return std::uniform_int_distribution<uint32_t>{}(generator);
}

// Tries fresh names until one is created. A name that exists costs a try, a hard failure stops at
// once. The object is then committed to `size` and mapped, in that order.
bool createSegment(SharedMemorySegment& segment, uint64_t size)
{
    for (int attempt = 0; attempt < kNameTries; ++attempt)
    {
        char name[260];
        snprintf(name, sizeof name, kSegmentNameFormat, randomNameNumber());
        // A name that exists, or that a sweep took before it was held, costs a try.
        const SectionCreateResult result = segment.section.create(name);
        if (result == SectionCreateResult::created)
            break;
        if (result == SectionCreateResult::failed)
            return false;
    }
    // Reached with nothing open when all five tries found existing names.
    if (!segment.section.isOpen())
        return false;
    if (!segment.section.commit(size))
    {
        const std::string text = systemErrorText(segment.section.lastError());
        logError("Error: Could not realloc shared memory: %.*s\n", (int) text.size(), text.data());
        return false;
    }
    segment.committedSize = size;
    if (!segment.section.map())
    {
        const std::string text = systemErrorText(segment.section.lastError());
        logError("Warning: Could not attach shared memory: %.*s\n", (int) text.size(), text.data());
        return false;
    }
    return true;
}

// Rounds up, so 0.3 ms left counts as 1 ms rather than ending the wait early. A deadline already
// past gives 0.
uint64_t msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<uint64_t>(left.count()) : 0;
}

} // namespace

// Only names matching isSegmentName are candidates, and only those the platform reports unused are
// removed.
void removeAbandonedSegments()
{
    if (const size_t removed = vy::platform::removeUnusedSections(isSegmentName); removed != 0)
        logError("Info: Removed %zu shared-memory segments that an earlier run left.\n", removed);
}

// The returned fill keeps the span, not a copy of the bytes, so they must outlive every call to
// it. A size mismatch refuses the fill: 10 bytes offered for a 12-byte message makes send return
// kChannelWriteFailed.
MessageFill copyOf(std::span<const uint8_t> bytes)
{
    return [bytes](std::span<uint8_t> into) {
        if (into.size() != bytes.size())
            return false;
        vy::platform::copyForPeer(into.data(), bytes.data(), bytes.size());
        return true;
    };
}

// Any failure returns null, and the unique_ptr frees whatever was already built. Both status bytes
// start at 0 so that no stale status reads as a message.
std::unique_ptr<SharedMemoryChannel> SharedMemoryChannel::create(uint32_t capacity)
{
    std::unique_ptr<SharedMemoryChannel> channel(new SharedMemoryChannel);
    if (!channel->m_events[0].create() || !channel->m_events[1].create())
        return nullptr;
    if (!createSegment(channel->m_control, 2))
        return nullptr;
    channel->m_ownStatus = channel->m_control.section.view();
    channel->m_peerStatus = channel->m_control.section.view() + 1;
    *channel->m_ownStatus = 0;
    *channel->m_peerStatus = 0;
    // Four bytes more than the capacity, for the length prefix that send writes.
    if (!createSegment(channel->m_data, uint64_t{capacity} + 4))
        return nullptr;
    return channel;
}

SharedMemoryChannel::~SharedMemoryChannel() = default;

// Gives the peer what it needs to open the channel: both event handles as 16 hexadecimal digits,
// then both segment names, separated by '|'.
std::string SharedMemoryChannel::descriptor() const
{
    char text[512];
    snprintf(text, sizeof text, "%016" PRIXPTR "|%016" PRIXPTR "|%s|%s",
        static_cast<uintptr_t>(m_events[0].handle()), static_cast<uintptr_t>(m_events[1].handle()),
        m_control.section.name().c_str(), m_data.section.name().c_str());
    return text;
}

// The status is stored before the event is signalled, so a peer woken by the event already sees
// the new status.
int32_t SharedMemoryChannel::writeStatus(uint8_t status)
{
    if (!m_ownStatus)
        return kChannelNoControl;
    // Release: the payload written before must be visible to the peer before the status.
    std::atomic_ref<uint8_t>(*m_ownStatus).store(status, std::memory_order_release);
    return m_events[0].signal() ? kChannelOk : kChannelSignalFailed;
}

uint8_t SharedMemoryChannel::peerStatus() const
{
    return std::atomic_ref<uint8_t>(*m_peerStatus).load(std::memory_order_acquire);
}

// A negative timeout waits without bound. When an interrupt flag is set, each turn lasts at most
// kInterruptCheckMs: with 5000 ms and a 100 ms check, about fifty turns of 100 ms. The result is
// ok only when the event was signalled.
int32_t SharedMemoryChannel::waitForPeer(int32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (m_interrupt && m_interrupt->load())
            return kChannelWaitFailed;
        // Waited for in turns, so that an interrupt is seen while the peer keeps silent.
        int32_t turn = timeoutMs < 0 ? -1 : static_cast<int32_t>(msLeft(deadline));
        if (m_interrupt && (turn < 0 || turn > kInterruptCheckMs))
            turn = kInterruptCheckMs;
        const vy::platform::EventWait waited = waitForEventOrEnd(turn);
        if (waited == vy::platform::EventWait::signalled)
            return m_peerStatus ? kChannelOk : kChannelNoControl;
        if (waited == vy::platform::EventWait::failed || (timeoutMs >= 0 && msLeft(deadline) == 0))
            return kChannelWaitFailed;
    }
}

// Without an end descriptor, only the event is waited for. Otherwise both are polled, and an
// interrupted poll counts as a turn that timed out.
vy::platform::EventWait SharedMemoryChannel::waitForEventOrEnd(int32_t turnMs)
{
    if (m_peerEnded < 0)
        return m_events[1].wait(turnMs);
    pollfd entries[2] = {{m_events[1].handle(), POLLIN, 0}, {m_peerEnded, POLLIN, 0}};
    if (poll(entries, 2, turnMs) < 0 && errno != EINTR)
        return vy::platform::EventWait::failed;
    // What the peer signalled before it ended is still taken.
    if (entries[0].revents != 0)
    {
        const vy::platform::EventWait taken = m_events[1].wait(0);
        if (taken != vy::platform::EventWait::timedOut)
            return taken;
    }
    if (entries[1].revents != 0)
        return vy::platform::EventWait::failed;
    return vy::platform::EventWait::timedOut;
}

// Every wait failure is reported as kChannelWaitFailed. Only a ready status sets m_ready, which
// send requires.
int32_t SharedMemoryChannel::waitForReady(int32_t timeoutMs)
{
    const int32_t result = waitForPeer(timeoutMs);
    if (result != kChannelOk)
        return kChannelWaitFailed;
    if (peerStatus() != kStatusReady)
        return kChannelUnexpectedStatus;
    m_ready = true;
    return kChannelOk;
}

void SharedMemoryChannel::removeNames()
{
    m_control.section.removeName();
    m_data.section.removeName();
}

// Grows the committed size, tells the peer with kStatusReallocated, and waits kSendTimeoutMs for
// its acknowledgement.
int32_t SharedMemoryChannel::reallocate(uint64_t size)
{
    logInfo("Reallocating buffer from %zu to %zu\n", (size_t) m_data.committedSize, (size_t) size);
    if (!m_data.section.commit(size))
    {
        const std::string text = systemErrorText(m_data.section.lastError());
        logError("Error: Could not realloc shared memory: %.*s\n", (int) text.size(), text.data());
        return kChannelNoControl;
    }
    // The view spans the whole reserve: the grown part is usable without a new mapping.
    m_data.committedSize = size;
    int32_t result = writeStatus(kStatusReallocated);
    if (result != kChannelOk)
    {
        logError("Warning! Could not send reallocation signal to external process!\n");
        return result;
    }
    logInfo("Sent realloc signal, waiting for ack\n");
    // Set while waiting, so an acknowledgement arriving after a timeout can still be taken by
    // takeLateAcknowledgement.
    m_unacknowledged = Unacknowledged::reallocation;
    result = waitForPeer(kSendTimeoutMs);
    if (result == kChannelOk)
        m_unacknowledged = Unacknowledged::nothing;
    logInfo("Got response: %d %d\n", result, result == kChannelOk ? peerStatus() : -1);
    if (result != kChannelOk)
    {
        logError("Warning! Could not receive reallocation signal from external process!\n");
        return result;
    }
    if (peerStatus() != kStatusAcknowledge)
    {
        logError("Warning! External process did not acknowledge reallocation!\n");
        return kChannelNotAcknowledged;
    }
    return kChannelOk;
}

int32_t SharedMemoryChannel::send(uint32_t length, const MessageFill& fill)
{
    if (!m_ready)
        return kChannelNotReady;
    logInfo("Sending message with size: %u\n", length);
    // With capacity 1000 the data segment commits 1004 bytes. A 2000-byte message needs 2004 and
    // triggers reallocate first.
    const uint64_t needed = uint64_t{length} + 4;
    if (needed > m_data.committedSize)
    {
        const int32_t result = reallocate(needed);
        if (result != kChannelOk)
            return result;
    }
    // The segment is this side's until the status below: a failed fill sends nothing.
    uint8_t* data = m_data.section.view();
    if (!fill({data + 4, length}))
        return kChannelWriteFailed;
    // The length is copied in this machine's byte order, and only after the payload, so a refused
    // fill leaves the prefix untouched.
    memcpy(data, &length, 4);
    int32_t result = writeStatus(kStatusMessage);
    if (result != kChannelOk)
        return result;
    m_unacknowledged = Unacknowledged::message;
    result = waitForPeer(kSendTimeoutMs);
    if (result != kChannelOk)
        return result;
    m_unacknowledged = Unacknowledged::nothing;
    return peerStatus() == kStatusAcknowledge ? kChannelOk : kChannelNotAcknowledged;
}

// The announced length plus its four bytes must fit the committed size. With 1004 committed, 1000
// passes but 1001 (1005 needed) is refused. The payload pointer points into the shared segment.
int32_t SharedMemoryChannel::takeMessage(const uint8_t** payload, uint32_t* length)
{
    // The peer may have grown the object; its size now, not a size it could have claimed,
    // bounds what may be read.
    m_data.committedSize = m_data.section.committedSize();
    uint32_t announced = 0;
    if (m_data.committedSize >= 4)
        memcpy(&announced, m_data.section.view(), 4);
    if (m_data.committedSize < 4 || uint64_t{announced} + 4 > m_data.committedSize)
    {
        logError("Warning! External process announced %u bytes in a shared memory segment of %zu.\n",
            announced, (size_t) m_data.committedSize);
        return kChannelUnexpectedStatus;
    }
    *payload = m_data.section.view() + 4;
    *length = announced;
    return kChannelOk;
}

// One deadline covers every wait of the exchange. Ready notices are skipped, and a reallocation is
// acknowledged before the message itself is awaited.
int32_t SharedMemoryChannel::receive(const uint8_t** payload, uint32_t* length, int32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto waitLeft = [&] { return timeoutMs < 0 ? -1 : static_cast<int32_t>(msLeft(deadline)); };
    int32_t result = waitForPeer(waitLeft());
    if (result != kChannelOk)
        return result;
    uint8_t status = peerStatus();
    while (status == kStatusReady)
    {
        if ((result = waitForPeer(waitLeft())) != kChannelOk)
            return result;
        status = peerStatus();
    }
    if (status == kStatusReallocated)
    {
        // The view covers the whole reserve, so the grown object needs no new mapping.
        if ((result = writeStatus(kStatusAcknowledge)) != kChannelOk)
            return result;
        if ((result = waitForPeer(waitLeft())) != kChannelOk)
            return result;
        status = peerStatus();
    }
    if (status != kStatusMessage)
        return kChannelUnexpectedStatus;
    return takeMessage(payload, length);
}

// Looks without waiting. The result is true when nothing was pending or when the missing
// acknowledgement has now arrived; otherwise it stays pending.
bool SharedMemoryChannel::takeLateAcknowledgement()
{
    if (m_unacknowledged == Unacknowledged::nothing)
        return true;
    if (waitForPeer(0) != kChannelOk || peerStatus() != kStatusAcknowledge)
        return false;
    m_unacknowledged = Unacknowledged::nothing;
    return true;
}

int32_t SharedMemoryChannel::sendAcknowledge()
{
    return writeStatus(kStatusAcknowledge);
}

// Only writes and signals the status; no reply is awaited here.
int32_t SharedMemoryChannel::sendExitRequest()
{
    return writeStatus(kStatusExitRequest);
}

} // namespace vyai
