#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <msgpack.h>

namespace vyai {

/** A finished message; the bytes stay valid as long as the buffer. */
class MessageBuffer
{
public:
    MessageBuffer(char* data, size_t size): m_data(data), m_size(size) {}
    std::span<const uint8_t> bytes() const { return {reinterpret_cast<const uint8_t*>(m_data.get()), m_size}; }

private:
    struct Free
    {
        void operator()(char* data) const { free(data); }
    };
    std::unique_ptr<char, Free> m_data;
    size_t m_size;
};

/**
 * A MessagePack writer: integers in their shortest form, floats as 32-bit. It writes into a
 * buffer of its own that grows, straight into a caller's bytes, or only counts the bytes a
 * message takes. The first failure sticks; finish() then gives nothing.
 */
class MessageWriter
{
public:
    /** Only counts: size() tells how many bytes the same writes take. */
    struct Counting
    {
    };

    /** Into a buffer of its own, taken by finish(). */
    MessageWriter();
    /** Into `target`; a write past its end fails. */
    explicit MessageWriter(std::span<uint8_t> target);
    explicit MessageWriter(Counting);
    ~MessageWriter();
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;

    void map(uint32_t entries);
    void array(uint32_t entries);
    void str(std::string_view text);
    void bin(std::span<const uint8_t> bytes);
    /**
     * A bin of `size` bytes that `body` writes where they go, so that a large one is made once
     * and never copied; a body that cannot (false) fails the message. Counting never calls it.
     * Into a target or counting only: a buffer of its own would copy it again.
     */
    void bin(size_t size, const std::function<bool(std::span<uint8_t> into)>& body);
    void integer(int64_t value);
    void uinteger(uint64_t value);
    void real(float value);
    /** A map of text to text, keys in ascending order. */
    void textMap(const std::map<std::string, std::string>& entries);

    /** The message, or nothing (with errorLine logged) when a write failed; own buffer only. */
    std::optional<MessageBuffer> finish(const char* errorLine);

    /** Bytes written (or counted) so far. */
    size_t size() const { return m_written; }
    bool failed() const { return m_failed; }

private:
    enum class Sink { ownBuffer, target, counting };

    MessageWriter(Sink sink, std::span<uint8_t> target);

    static int put(void* writer, const char* bytes, size_t length);
    void check(int result) { m_failed = m_failed || result != 0; }

    Sink m_sink;
    msgpack_sbuffer m_buffer;
    std::span<uint8_t> m_target;
    size_t m_written = 0;
    msgpack_packer m_packer;
    bool m_failed = false;
};

/**
 * A request made where it is sent, so that its large parts (tensors, a frame's pixels) are
 * written once, straight where they go: its exact size is counted first, without asking for
 * any of them, then writeInto writes it into bytes of that size (a shared-memory segment, a
 * send buffer).
 */
class InPlaceMessage
{
public:
    /** The message's size; nothing (logged) when it cannot be written. */
    std::optional<uint64_t> size() const { return m_size; }

    /** Writes the whole message; false when `target` is not exactly size() bytes or a part failed. */
    bool writeInto(std::span<uint8_t> target) const;
    /** writeInto as a fill for a send; valid while the message is. */
    std::function<bool(std::span<uint8_t>)> fill() const
    {
        return [this](std::span<uint8_t> target) { return writeInto(target); };
    }

protected:
    InPlaceMessage() = default;
    ~InPlaceMessage() = default;
    InPlaceMessage(const InPlaceMessage&) = delete;
    InPlaceMessage& operator=(const InPlaceMessage&) = delete;

    /** Counts the message (errorLine logged when it cannot be written): once write() has all it reads. */
    void count(const char* errorLine);

private:
    /** Writes the whole message: once to count it, then at each writeInto, the same bytes each time. */
    virtual void write(MessageWriter& writer) const = 0;

    std::optional<uint64_t> m_size;
};

} // namespace vyai
