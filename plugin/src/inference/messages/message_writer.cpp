/*
 * Turns a sequence of MessagePack writes into bytes in one of three sinks: a growing buffer owned
 * by the writer, a caller's fixed span, or a count with no bytes at all. Every packer call goes
 * through put, which routes the bytes by sink and advances m_written, and any failing call sets a
 * flag that stays set. InPlaceMessage relies on this pairing: it runs write() once through a
 * counting writer to learn the exact size, then again into a target of that size, and accepts the
 * result only when both passes agree.
 */
#include "inference/messages/message_writer.h"

#include <limits>

#include <vy/platform/shared_memory_section.h>

#include "foundations/log.h"

namespace vyai {

MessageWriter::MessageWriter(): MessageWriter(Sink::ownBuffer, {})
{
}

MessageWriter::MessageWriter(std::span<uint8_t> target): MessageWriter(Sink::target, target)
{
}

MessageWriter::MessageWriter(Counting): MessageWriter(Sink::counting, {})
{
}

MessageWriter::MessageWriter(Sink sink, std::span<uint8_t> target): m_sink(sink), m_target(target)
{
    msgpack_sbuffer_init(&m_buffer);
    // The packer hands each encoded chunk to put with this writer as its context, so every map,
    // str, bin or number below reaches the chosen sink.
    msgpack_packer_init(&m_packer, this, put);
}

int MessageWriter::put(void* writer, const char* bytes, size_t length)
{
    auto& self = *static_cast<MessageWriter*>(writer);
    switch (self.m_sink)
    {
        case Sink::ownBuffer:
            if (msgpack_sbuffer_write(&self.m_buffer, bytes, length) != 0)
                return -1;
            break;
        case Sink::target:
            // Compared with the room that is left rather than with m_written + length, so the test
            // cannot overflow; m_written never passes the target's size because it only grows
            // after this check succeeds.
            if (length > self.m_target.size() - self.m_written)
                return -1;
            // The target is where the peer reads the message; an empty body may come without bytes.
            vy::platform::copyForPeer(self.m_target.data() + self.m_written, bytes, length);
            break;
        case Sink::counting:
            break;
    }
    // Advanced for every sink, so size() reports the same number after a counting pass as after a
    // writing pass of the same calls.
    self.m_written += length;
    return 0;
}

MessageWriter::~MessageWriter()
{
    msgpack_sbuffer_destroy(&m_buffer);
}

void MessageWriter::map(uint32_t entries)
{
    check(msgpack_pack_map(&m_packer, entries));
}

void MessageWriter::array(uint32_t entries)
{
    check(msgpack_pack_array(&m_packer, entries));
}

void MessageWriter::str(std::string_view text)
{
    // MessagePack str and bin headers hold at most a 32-bit length, so a longer text fails the
    // message rather than being written under a wrong length.
    if (text.size() > std::numeric_limits<uint32_t>::max())
    {
        m_failed = true;
        return;
    }
    check(msgpack_pack_str(&m_packer, text.size()));
    check(msgpack_pack_str_body(&m_packer, text.data(), text.size()));
}

void MessageWriter::bin(std::span<const uint8_t> bytes)
{
    if (bytes.size() > std::numeric_limits<uint32_t>::max())
    {
        m_failed = true;
        return;
    }
    check(msgpack_pack_bin(&m_packer, bytes.size()));
    check(msgpack_pack_bin_body(&m_packer, bytes.data(), bytes.size()));
}

void MessageWriter::bin(size_t size, const std::function<bool(std::span<uint8_t> into)>& body)
{
    // An own buffer is refused because body would have to write into a temporary that is then
    // copied again; only a target or a counter can take the bytes in place.
    if (size > std::numeric_limits<uint32_t>::max() || m_sink == Sink::ownBuffer)
    {
        m_failed = true;
        return;
    }
    check(msgpack_pack_bin(&m_packer, size));
    // A header that did not fit the target stops here, so body is never handed a span that starts
    // past the header's end.
    if (m_failed)
        return;
    if (m_sink == Sink::target)
    {
        if (size > m_target.size() - m_written)
        {
            m_failed = true;
            return;
        }
        m_failed = !body(m_target.subspan(m_written, size));
    }
    // Advanced in counting too, where body is never called, so the two passes agree: header bytes
    // plus `size` in both.
    m_written += size;
}

void MessageWriter::integer(int64_t value)
{
    check(msgpack_pack_int64(&m_packer, value));
}

void MessageWriter::uinteger(uint64_t value)
{
    check(msgpack_pack_uint64(&m_packer, value));
}

void MessageWriter::real(float value)
{
    check(msgpack_pack_float(&m_packer, value));
}

void MessageWriter::textMap(const std::map<std::string, std::string>& entries)
{
    map(static_cast<uint32_t>(entries.size()));
    for (const auto& [name, value]: entries)
    {
        str(name);
        str(value);
    }
}

std::optional<MessageBuffer> MessageWriter::finish(const char* errorLine)
{
    if (m_failed || m_sink != Sink::ownBuffer)
    {
        logError("%s", errorLine);
        return std::nullopt;
    }
    const size_t size = m_buffer.size;
    // Releasing hands the malloc'd bytes to MessageBuffer, which frees them, and leaves the
    // writer's buffer empty so the destructor does not free them a second time.
    return MessageBuffer(msgpack_sbuffer_release(&m_buffer), size);
}

void InPlaceMessage::count(const char* errorLine)
{
    MessageWriter counter{MessageWriter::Counting{}};
    write(counter);
    if (counter.failed())
    {
        logError("%s", errorLine);
        return;
    }
    // Set only when the count succeeded; otherwise m_size stays empty and every later writeInto
    // returns false.
    m_size = counter.size();
}

bool InPlaceMessage::writeInto(std::span<uint8_t> target) const
{
    if (!m_size || target.size() != *m_size)
        return false;
    MessageWriter writer(target);
    write(writer);
    // The size check catches a write() that produced fewer bytes than it counted, for instance
    // when borrowed content changed in between: 120 counted but 118 written returns false.
    return !writer.failed() && writer.size() == target.size();
}

} // namespace vyai
