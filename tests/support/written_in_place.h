#pragma once

#include <cstdint>
#include <vector>

namespace vyai::test {

/**
 * A request made where it is sent (image, objects) written into bytes of exactly its size, as a
 * shared-memory segment or a send buffer is, whose old bytes it must all overwrite; empty when
 * it could not be written.
 */
template <typename Request>
std::vector<uint8_t> writtenInPlace(const Request& request)
{
    if (!request.size())
        return {};
    std::vector<uint8_t> bytes(*request.size(), 0xee);
    return request.writeInto(bytes) ? bytes : std::vector<uint8_t>{};
}

} // namespace vyai::test
