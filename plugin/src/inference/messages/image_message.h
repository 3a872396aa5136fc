#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inference/messages/message_reader.h"
#include "inference/messages/message_writer.h"

namespace vyai {

/** Everything of an image message but its pixels. */
struct ImageMessageHeader
{
    int64_t timestamp = 0;
    std::string deviceId;
    std::string deviceName;
    uint64_t height = 0;
    uint64_t width = 0;
    int64_t layout = 0; //< 0: planar R, G, B; otherwise interleaved
    std::map<std::string, std::string> userSettings;
};

/** An image reply: width x height x 3 float32 values 0-255, checked against the size. */
struct ImageMessage: ImageMessageHeader
{
    std::vector<uint8_t> data;
};

/** Writes an image's bytes into `into`, of exactly the size announced; false when it cannot. */
using PixelWriter = std::function<bool(std::span<uint8_t> into)>;

/**
 * Writes "ImageData", a map of "Height", "Width", "Layout" and "Data", up to the "Data" key:
 * the pixels' bin is the caller's.
 */
void writeImageDataHead(MessageWriter& writer, uint64_t height, uint64_t width, int64_t layout);

/**
 * The image request: "Timestamp", "DeviceID", "DeviceName", "ImageData", and "UserSettings"
 * when there are any. Like the tensor request it is made where it is sent: its exact size is
 * counted first, then writeInto writes the header and has `pixels` write the image's bytes
 * straight after it, so that a large image is neither copied nor held twice. The header is
 * borrowed and must outlive the request.
 */
class ImageRequest: public InPlaceMessage
{
public:
    ImageRequest(const ImageMessageHeader& header, uint64_t pixelBytes, PixelWriter pixels);

private:
    void write(MessageWriter& writer) const override;

    const ImageMessageHeader& m_header;
    uint64_t m_pixelBytes;
    PixelWriter m_pixels;
};

/** An image reply, or nothing when malformed or when its bytes are not width x height x 3 floats. */
std::optional<ImageMessage> deserializeImageMessage(const uint8_t* data, size_t length);

} // namespace vyai
