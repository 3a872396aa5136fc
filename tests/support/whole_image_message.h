#pragma once

// The image request written whole into a buffer of its own, as a reference for the request that
// is made where it is sent: same keys, same order, same shortest forms.

#include <optional>
#include <span>

#include "inference/messages/image_message.h"

namespace vyai::test {

inline std::optional<MessageBuffer> wholeImageMessage(const ImageMessageHeader& header, std::span<const uint8_t> pixels)
{
    MessageWriter writer;
    writer.map(header.userSettings.empty() ? 4 : 5);
    writer.str("Timestamp");
    writer.integer(header.timestamp);
    writer.str("DeviceID");
    writer.str(header.deviceId);
    writer.str("DeviceName");
    writer.str(header.deviceName);
    writer.str("ImageData");
    writeImageDataHead(writer, header.height, header.width, header.layout);
    writer.bin(pixels);
    if (!header.userSettings.empty())
    {
        writer.str("UserSettings");
        writer.textMap(header.userSettings);
    }
    return writer.finish("Error: the whole image message could not be written\n");
}

} // namespace vyai::test
