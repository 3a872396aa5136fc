/*
 * Turns image messages to and from msgpack. ImageRequest writes a map of timestamp, device ID and
 * name, an ImageData sub-map and optional user settings, with the pixel bytes streamed through a
 * PixelWriter. writeImageDataHead writes that sub-map up to its Data key and leaves the bytes to
 * the caller. deserializeImageMessage reads the same keys back and accepts a message only when its
 * pixel data holds three floats for each pixel.
 */
#include "inference/messages/image_message.h"

#include <cstdio>
#include <utility>

#include "foundations/log.h"

namespace vyai {

namespace {

// Width and height beyond this are no camera image.
constexpr uint64_t kMaxSide = 32768;

// Zero or oversized sides are refused before the multiplication, so the product stays far inside
// 64 bits (32768 * 32768 * 12 is about 1.3e10); with 4-byte floats, 640 x 480 needs 640 * 480 * 3
// * 4 = 3,686,400 bytes.
bool pixelBytesMatch(uint64_t width, uint64_t height, size_t bytes)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    return width * height * 3 * sizeof(float) == bytes;
}

} // namespace

void writeImageDataHead(MessageWriter& writer, uint64_t height, uint64_t width, int64_t layout)
{
    // The map announces four keys, so the caller must write exactly one value after "Data" for it
    // to be complete.
    writer.map(4);
    writer.str("Height");
    writer.uinteger(height);
    writer.str("Width");
    writer.uinteger(width);
    writer.str("Layout");
    writer.integer(layout);
    writer.str("Data");
}

ImageRequest::ImageRequest(const ImageMessageHeader& header, uint64_t pixelBytes, PixelWriter pixels):
    m_header(header), m_pixelBytes(pixelBytes), m_pixels(std::move(pixels))
{
    // Counting writes no bytes: the pixels are not asked for.
    count("Error: Failed to serialize image for preprocessor.\n");
}

void ImageRequest::write(MessageWriter& writer) const
{
    // The announced count must match the keys written, which is five only when UserSettings
    // follows.
    writer.map(m_header.userSettings.empty() ? 4 : 5);
    writer.str("Timestamp");
    writer.integer(m_header.timestamp);
    writer.str("DeviceID");
    writer.str(m_header.deviceId);
    writer.str("DeviceName");
    writer.str(m_header.deviceName);
    writer.str("ImageData");
    writeImageDataHead(writer, m_header.height, m_header.width, m_header.layout);
    writer.bin(static_cast<size_t>(m_pixelBytes), m_pixels);
    if (!m_header.userSettings.empty())
    {
        writer.str("UserSettings");
        writer.textMap(m_header.userSettings);
    }
}

std::optional<ImageMessage> deserializeImageMessage(const uint8_t* data, size_t length)
{
    MessageReader reader;
    if (!reader.parse(data, length))
    {
        fprintf(stderr, "Error: failed to parse incoming msgpack message\n");
        return std::nullopt;
    }
    ImageMessage message;
    MessageReader::Node root = reader.root();
    message.timestamp = reader.integer(reader.require(root, "Timestamp"));
    message.deviceId = reader.str(reader.require(root, "DeviceID"));
    message.deviceName = reader.str(reader.require(root, "DeviceName"));
    MessageReader::Node image = reader.require(root, "ImageData");
    message.height = reader.uinteger(reader.require(image, "Height"));
    message.width = reader.uinteger(reader.require(image, "Width"));
    message.layout = reader.integer(reader.require(image, "Layout"));
    const std::span<const uint8_t> pixels = reader.bin(reader.require(image, "Data"));
    // One check after all the reads above, before the sizes are trusted.
    if (reader.failed())
    {
        logError("Error! Invalid image message received. Ignoring.\n");
        return std::nullopt;
    }
    if (!pixelBytesMatch(message.width, message.height, pixels.size()))
    {
        logError("Error! Image message of %llu x %llu carries %zu bytes instead of 3 floats a pixel. Ignoring.\n",
            (unsigned long long) message.width, (unsigned long long) message.height, pixels.size());
        return std::nullopt;
    }
    // UserSettings is optional: anything but a map leaves the settings empty.
    MessageReader::Node settings = reader.find(root, "UserSettings");
    if (MessageReader::isMap(settings))
        for (const msgpack_object_kv& entry: reader.mapEntries(settings))
            message.userSettings.emplace(reader.str(&entry.key), reader.str(&entry.val));
    if (reader.failed())
    {
        fprintf(stderr, "Error: failed to parse incoming image message\n");
        return std::nullopt;
    }
    // The pixels are copied only after every check has passed.
    message.data.assign(pixels.begin(), pixels.end());
    return message;
}

} // namespace vyai
