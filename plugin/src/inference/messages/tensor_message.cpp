/*
 * Converts tensor sets to and from MessagePack for an external processor. TensorRequest counts and
 * then writes the request through InPlaceMessage, laying out names with data, shapes and type
 * codes as three sections kept in the same tensor order. deserializeTensorMessage reads a reply of
 * the same three sections, matches them up by index, and rebuilds each tensor on the C heap with
 * readTensor. Every tensor is checked for consistency first: a bounded rank and name, dimensions
 * that fit int32, a known type code, and data whose length equals element count times element
 * size.
 */
#include "inference/messages/tensor_message.h"

#include <cstdlib>
#include <cstring>

#include "foundations/log.h"
#include "inference/messages/message_reader.h"

namespace vyai {

namespace {

// Upper bounds on a reply tensor's name length and rank; a tensor over either bound fails the
// whole message.
constexpr size_t kMaxNameBytes = 2047;
constexpr size_t kMaxRank = 16;

// Bytes per element of the codes a reply may carry; 0 for codes whose size is unknown here
// (strings, undefined), which no reply may use.
size_t knownElementSize(int64_t type)
{
    switch (type)
    {
        case TensorDataType_Uint8: case TensorDataType_Int8: case TensorDataType_Bool: return 1;
        case TensorDataType_Uint16: case TensorDataType_Int16: case TensorDataType_Float16: return 2;
        case TensorDataType_Float: case TensorDataType_Int32: case 12: return 4; // 12: uint32
        case TensorDataType_Int64: case 11: case 13: return 8; // 11: double, 13: uint64
        default: return 0;
    }
}

// One reply tensor into *tensor (C heap, so freeTensorSet frees it); false when inconsistent.
bool readTensor(MessageReader& reader, const msgpack_object_kv& entry, const msgpack_object& shape,
    const msgpack_object& type, Tensor_t* tensor)
{
    const std::string_view name = reader.str(&entry.key);
    const std::span<const uint8_t> data = reader.bin(&entry.val);
    const std::span<const msgpack_object> dims = reader.arrayItems(&shape);
    const int64_t typeCode = reader.integer(&type);
    // A NUL inside the name is refused because strndup would cut the name short at it.
    if (reader.failed() || name.size() > kMaxNameBytes || name.find('\0') != std::string_view::npos
        || dims.size() > kMaxRank)
        return false;
    uint64_t elements = 1;
    // At least one slot is allocated, so a rank-0 tensor still gets a shape pointer that is not
    // null.
    tensor->shape = static_cast<int32_t*>(calloc(dims.size() ? dims.size() : 1, sizeof(int32_t)));
    tensor->name = strndup(name.data(), name.size());
    if (!tensor->shape || !tensor->name)
        return false;
    for (size_t i = 0; i < dims.size(); ++i)
    {
        const int64_t dim = reader.integer(&dims[i]);
        // The element count is checked for overflow as it is multiplied up; dimensions above
        // INT32_MAX are refused because shape holds int32 values.
        if (reader.failed() || dim < 0 || dim > INT32_MAX || __builtin_mul_overflow(elements, uint64_t(dim), &elements))
            return false;
        tensor->shape[i] = static_cast<int32_t>(dim);
    }
    tensor->rank = static_cast<int32_t>(dims.size());
    tensor->type = static_cast<int32_t>(typeCode);
    const size_t elementSize = knownElementSize(typeCode);
    uint64_t bytes = 0;
    // For shape [2, 3] with TensorDataType_Float the data must be exactly 2 × 3 × 4 = 24 bytes;
    // rank 0 means one element, and a zero dimension means the data must be empty.
    if (elementSize == 0 || __builtin_mul_overflow(elements, elementSize, &bytes) || bytes != data.size())
        return false;
    tensor->size = data.size();
    // Empty data leaves tensor->data null, since the tensor came from calloc.
    if (!data.empty())
    {
        tensor->data = malloc(data.size());
        if (!tensor->data)
            return false;
        memcpy(tensor->data, data.data(), data.size());
    }
    return true;
}

} // namespace

TensorRequest::TensorRequest(uint64_t timestamp, const DeviceAgentDetails_t& device, const TensorSet_t& tensors,
    const std::map<std::string, std::string>& userSettings):
    m_timestamp(timestamp), m_device(device), m_tensors(tensors), m_userSettings(userSettings)
{
    // Called last in the constructor body, once the members that write() reads are set.
    count("Error: Failed to serialize objects for postprocessor\n");
}

void TensorRequest::write(MessageWriter& writer) const
{
    const auto count = static_cast<uint32_t>(m_tensors.count > 0 ? m_tensors.count : 0);
    const std::span<const Tensor_t> all(m_tensors.tensors, count);
    // Six keys, or seven when "UserSettings" is present; the count has to match what is written
    // below.
    writer.map(m_userSettings.empty() ? 6 : 7);
    writer.str("Timestamp");
    writer.integer(static_cast<int64_t>(m_timestamp));
    writer.str("DeviceID");
    writer.str(m_device.id);
    writer.str("DeviceName");
    writer.str(m_device.name);
    writer.str("Tensors");
    // Data sits in a map keyed by tensor name, while shapes and types are arrays; all three follow
    // the order of m_tensors, and the reader pairs them up by that position.
    writer.map(count);
    for (const Tensor_t& tensor: all)
    {
        writer.str(tensor.name ? tensor.name : "");
        writer.bin({static_cast<const uint8_t*>(tensor.data), tensor.data ? tensor.size : 0});
    }
    writer.str("TensorShapes");
    writer.array(count);
    for (const Tensor_t& tensor: all)
    {
        writer.array(static_cast<uint32_t>(tensor.rank));
        for (int32_t i = 0; i < tensor.rank; ++i)
            writer.integer(tensor.shape[i]);
    }
    writer.str("TensorDataTypes");
    writer.array(count);
    for (const Tensor_t& tensor: all)
        writer.integer(tensor.type);
    if (!m_userSettings.empty())
    {
        writer.str("UserSettings");
        writer.textMap(m_userSettings);
    }
}

TensorSetPtr deserializeTensorMessage(const uint8_t* data, size_t length)
{
    MessageReader reader;
    if (!reader.parse(data, length))
    {
        logError("Error: failed to parse incoming tensor message\n");
        return nullptr;
    }
    // Each require fails the reader when its key is missing, so the single failed() check below
    // covers all three sections.
    const std::span<const msgpack_object_kv> entries = reader.mapEntries(reader.require(reader.root(), "Tensors"));
    const std::span<const msgpack_object> shapes = reader.arrayItems(reader.require(reader.root(), "TensorShapes"));
    const std::span<const msgpack_object> types = reader.arrayItems(reader.require(reader.root(), "TensorDataTypes"));
    if (reader.failed())
    {
        logError("Error: missing or invalid fields in tensor message\n");
        return nullptr;
    }
    TensorSetPtr set(static_cast<TensorSet_t*>(calloc(1, sizeof(TensorSet_t))));
    // All three sections must have the same length, and the count must fit the set's int32 count.
    bool ok = set && shapes.size() == entries.size() && types.size() == entries.size()
        && entries.size() <= INT32_MAX;
    if (ok && !entries.empty())
    {
        set->tensors = static_cast<Tensor_t*>(calloc(entries.size(), sizeof(Tensor_t)));
        // The count is set only when the allocation succeeded. A reply with no tensors passes with
        // tensors left null and count 0.
        set->count = set->tensors ? static_cast<int32_t>(entries.size()) : 0;
        ok = set->tensors != nullptr;
    }
    for (size_t i = 0; ok && i < entries.size(); ++i)
        ok = readTensor(reader, entries[i], shapes[i], types[i], &set->tensors[i]);
    if (!ok)
    {
        logError("Error: failed to read tensor fields from message\n");
        return nullptr;
    }
    return set;
}

} // namespace vyai
