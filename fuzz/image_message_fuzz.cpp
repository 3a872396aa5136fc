// Image replies of an external pre-processor from raw bytes. An accepted reply carries three
// 32-bit floats per pixel; written again as a message it reads back the same in every field.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "inference/messages/image_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes that are not an accepted reply give no message and nothing to check; only accepted
    // ones face the properties below.
    const auto message = vyai::deserializeImageMessage(data, size);
    if (!message)
        return 0;
    // The byte count is computed in 128 bits rather than in the fields' own type; for example,
    // width 2 and height 3 expect 2 × 3 × 3 × 4 = 72 bytes.
    unsigned __int128 expected = (unsigned __int128) message->width * message->height * 3 * sizeof(float);
    FUZZ_CHECK(expected == message->data.size(), "an accepted image has three floats a pixel");

    // The writer copies the pixels into the span it is handed and reports success only when that
    // span is exactly the pixel data's size.
    const vyai::ImageRequest request(*message, message->data.size(), [&](std::span<uint8_t> into) {
        memcpy(into.data(), message->data.data(), into.size());
        return into.size() == message->data.size();
    });
    FUZZ_CHECK(request.size().has_value(), "an accepted image can be written again");
    std::vector<uint8_t> written(*request.size());
    FUZZ_CHECK(request.writeInto(written), "an accepted image is written in full");
    // Reading back what was written closes the round trip that every field check below compares
    // against.
    const auto again = vyai::deserializeImageMessage(written.data(), written.size());
    FUZZ_CHECK(again.has_value(), "a written image message reads back");
    FUZZ_CHECK(again->timestamp == message->timestamp && again->deviceId == message->deviceId
            && again->deviceName == message->deviceName,
        "a re-read image keeps its time and device");
    FUZZ_CHECK(again->width == message->width && again->height == message->height
            && again->layout == message->layout && again->data == message->data,
        "a re-read image keeps its size, layout and pixels");
    FUZZ_CHECK(again->userSettings == message->userSettings, "a re-read image keeps its user settings");
    return 0;
}
