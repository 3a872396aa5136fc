#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "inference/messages/message_writer.h"
#include "inference/model_vocabulary.h"
#include "records/device_agent_details.h"

namespace vyai {

/**
 * The tensor request: "Timestamp", "DeviceID", "DeviceName", "Tensors" (name → bytes),
 * "TensorShapes", "TensorDataTypes", and "UserSettings" when there are any. It is made where
 * it is sent, so that the tensors' bytes are copied once: its exact size is counted first,
 * then writeInto puts it into the bytes given (a shared-memory segment, a send buffer).
 * Everything given is borrowed and must outlive the request.
 */
class TensorRequest: public InPlaceMessage
{
public:
    TensorRequest(uint64_t timestamp, const DeviceAgentDetails_t& device, const TensorSet_t& tensors,
        const std::map<std::string, std::string>& userSettings);

private:
    void write(MessageWriter& writer) const override;

    uint64_t m_timestamp;
    const DeviceAgentDetails_t& m_device;
    const TensorSet_t& m_tensors;
    const std::map<std::string, std::string>& m_userSettings;
};

/**
 * A tensor reply as a new set (id 0: the caller's to set), or null when it is malformed or a
 * tensor's bytes do not match its shape and element type.
 */
TensorSetPtr deserializeTensorMessage(const uint8_t* data, size_t length);

} // namespace vyai
