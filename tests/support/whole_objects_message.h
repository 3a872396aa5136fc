#pragma once

// The objects request as it was made before it was made where it is sent: written whole into a
// buffer of its own, the pixels from the frame's own float copy. The reference for the request
// made in place.

#include <optional>

#include "inference/messages/objects_message.h"

namespace vyai::test {

inline std::optional<MessageBuffer> wholeObjectsMessage(const ObjectsRequestContent_t& content)
{
    MessageWriter writer;
    writeObjectsRequest(writer, content, [](MessageWriter& to, const VideoFrame& frame) { to.bin(frame.pixels()); });
    return writer.finish("Error: the whole objects message could not be written\n");
}

} // namespace vyai::test
