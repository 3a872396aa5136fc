/*
 * Builds the objects request for an external postprocessor and reads its reply back into the
 * device's tracked objects. writeObjectsRequest lays out the whole map through a MessageWriter,
 * and ObjectsRequest runs it twice through InPlaceMessage, first to count the bytes and then to
 * write them, with the frame's pixels supplied by a PixelWriter only on the real pass.
 * deserializeObjectsResponse parses the reply into plain ObjectsReply_t values, skipping bad
 * entries one at a time, and touches no shared state. applyObjectsReply then matches those entries
 * to the device's objects by class and id, updating them or creating new ones.
 */
#include "inference/messages/objects_message.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <vy/sdk/helpers/attribute.h>
#include <vy/sdk/helpers/uuid.h>

#include "foundations/log.h"
#include "foundations/text_helpers.h"
#include "inference/messages/message_reader.h"

namespace vyai {

namespace {

using vy::sdk::UuidFormatOptions;

void writeObject(MessageWriter& writer, const VyAIObject_t& object)
{
    // Seven entries: "ID", the four box keys written by the loop, "confidence" and "attributes".
    writer.map(7);
    writer.str("ID");
    writer.str(vy::sdk::uuidToString(object.id, UuidFormatOptions::hyphens));
    const char* const boxKeys[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i)
    {
        writer.str(boxKeys[i]);
        writer.real(object.box[i]);
    }
    writer.str("confidence");
    writer.real(object.confidence);
    writer.str("attributes");
    writer.map(static_cast<uint32_t>(object.attributes.size()));
    for (const auto& attribute: object.attributes)
    {
        writer.str(attribute->name());
        writer.str(attribute->value());
    }
}

void writeTensors(MessageWriter& writer, const TensorSet_t& outputs)
{
    // A negative count is read as zero tensors, so the span never takes a length that has wrapped
    // around.
    const std::span<const Tensor_t> tensors(outputs.tensors, outputs.count > 0 ? outputs.count : 0);
    writer.array(static_cast<uint32_t>(tensors.size()));
    for (const Tensor_t& tensor: tensors)
    {
        writer.map(4);
        writer.str("Name");
        writer.str(tensor.name ? tensor.name : "");
        writer.str("DataType");
        writer.integer(tensor.type);
        writer.str("Shape");
        writer.array(static_cast<uint32_t>(tensor.rank));
        for (int32_t i = 0; i < tensor.rank; ++i)
            writer.integer(tensor.shape[i]); // non-negative dimensions come out as uint
        writer.str("Data");
        // A tensor without data goes out as an empty bin whatever its size field says, so no read
        // is made through a null pointer.
        writer.bin({static_cast<const uint8_t*>(tensor.data), tensor.data ? tensor.size : 0});
    }
}

std::optional<std::string> optionalStr(MessageReader& reader, MessageReader::Node map, const char* key)
{
    MessageReader::Node node = reader.find(map, key);
    if (!node)
        return std::nullopt;
    // Nothing only when the key is absent; a key that is present is read with reader.str, and the
    // item's failure check in readObjects picks up a failed read.
    return std::string(reader.str(node));
}

// A number beyond a float's range has no float to stand for it: it reads as not a number.
float readFloat(MessageReader& reader, MessageReader::Node map, const char* key)
{
    // With a value of 1e39 the comparison fails and NaN is returned, which isFiniteBox or the
    // confidence check then rejects.
    const double value = reader.number(reader.require(map, key));
    return std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                  : std::numeric_limits<float>::quiet_NaN();
}

std::array<float, 4> readBox(MessageReader& reader, MessageReader::Node map)
{
    return {readFloat(reader, map, "x"), readFloat(reader, map, "y"), readFloat(reader, map, "width"),
        readFloat(reader, map, "height")};
}

bool isFiniteBox(const std::array<float, 4>& box)
{
    // NaN and both infinities fail, so a box that readFloat could not represent as a float never
    // reaches the reply.
    return std::all_of(box.begin(), box.end(), [](float value) { return std::isfinite(value); });
}

void readObjects(MessageReader& reader, MessageReader::Node objects, ObjectsReply_t& reply)
{
    // Keys are class names; each maps to an array of objects, and every object in it is given that
    // class.
    for (const msgpack_object_kv& byClass: reader.mapEntries(objects))
    {
        if (!MessageReader::isStr(&byClass.key))
        {
            logError("Warning! Class key is not a string. Skipping.\n");
            continue;
        }
        const std::string className(reader.str(&byClass.key));
        for (const msgpack_object& item: reader.arrayItems(&byClass.val))
        {
            // Cleared for each item so that a failure in one object marks only that object;
            // reader.failed() below then covers every read since this point.
            reader.clearError();
            ObjectsReplyEntry_t entry;
            entry.className = className;
            entry.id = optionalStr(reader, &item, "ID");
            entry.newId = optionalStr(reader, &item, "NewID");
            entry.box = readBox(reader, &item);
            entry.confidence = readFloat(reader, &item, "confidence");
            // Optional: an object without the key keeps the default of false.
            if (MessageReader::Node skip = reader.find(&item, "skipFeatureExtraction"))
                entry.skipFeatureExtraction = reader.boolean(skip);
            // Required, but it may be nil, which is read below as no attributes at all.
            MessageReader::Node attributes = reader.require(&item, "attributes");
            if (reader.failed())
            {
                logError("Warning! Object of class %s lacks a required field. Ignoring.\n", className.c_str());
                continue;
            }
            // The box and confidence go on into the tracks and the host's packets.
            if (!isFiniteBox(entry.box) || !std::isfinite(entry.confidence))
            {
                logError("Warning! Object of class %s has a box or confidence that is not a finite number. Ignoring.\n",
                    className.c_str());
                continue;
            }
            // One attribute whose key or value is not a string is dropped on its own, and the
            // object keeps the rest.
            if (!MessageReader::isNil(attributes))
                for (const msgpack_object_kv& attribute: reader.mapEntries(attributes))
                {
                    if (!MessageReader::isStr(&attribute.key) || !MessageReader::isStr(&attribute.val))
                    {
                        logError("Warning! Failed to read attribute strings. Skipping.\n");
                        continue;
                    }
                    entry.attributes.emplace_back(reader.str(&attribute.key), reader.str(&attribute.val));
                }
            reply.objects.push_back(std::move(entry));
        }
    }
}

void readEvents(MessageReader& reader, MessageReader::Node events, ObjectsReply_t& reply)
{
    for (const msgpack_object& item: reader.arrayItems(events))
    {
        MessageReader::Node id = reader.find(&item, "ID");
        MessageReader::Node description = reader.find(&item, "Description");
        // A missing key and a non-string value both fail this test, and the event is skipped
        // without stopping the loop.
        if (!MessageReader::isStr(id) || !MessageReader::isStr(description))
        {
            logError("Warning! Event missing required string fields. Skipping.\n");
            continue;
        }
        reply.events.push_back({std::string(reader.str(id)), std::string(reader.str(description))});
    }
}

void readBestShots(MessageReader& reader, MessageReader::Node bestShots, ObjectsReply_t& reply)
{
    for (const msgpack_object& item: reader.arrayItems(bestShots))
    {
        MessageReader::Node trackId = reader.find(&item, "TrackId");
        if (!MessageReader::isStr(trackId))
        {
            logError("Warning! BestShots entry missing or invalid TrackId. Skipping.\n");
            continue;
        }
        reader.clearError();
        ObjectsReplyBestShot_t shot{vy::sdk::uuidFromString(std::string(reader.str(trackId))), std::nullopt};
        MessageReader::Node box = reader.find(&item, "BoundingBox");
        // A BoundingBox that is missing or nil leaves shot.box empty; a box that is present but
        // unreadable or not finite drops the whole entry rather than keeping it without a box.
        if (box && !MessageReader::isNil(box))
        {
            shot.box = readBox(reader, box);
            if (reader.failed() || !isFiniteBox(*shot.box))
            {
                logError("Warning! BestShots entry has an invalid BoundingBox. Skipping.\n");
                continue;
            }
        }
        reply.bestShots.push_back(shot);
    }
}

void readSection(MessageReader& reader, const char* key, bool required,
    void (*read)(MessageReader&, MessageReader::Node, ObjectsReply_t&), ObjectsReply_t& reply)
{
    MessageReader::Node node = reader.find(reader.root(), key);
    // A nil section counts as present and empty, so only a missing required key is logged.
    if (!node || MessageReader::isNil(node))
    {
        if (!node && required)
            logError("Warning! Response of objects postprocessor lacks \"%s\".\n", key);
        return;
    }
    // Cleared so that a failure logged below belongs to this section alone; entries the section
    // already appended before a failure stay in the reply.
    reader.clearError();
    read(reader, node, reply);
    if (reader.failed())
        logError("Warning! Response of objects postprocessor has an invalid \"%s\".\n", key);
}

// A processor may send back what it received: an attribute of a name the object already
// holds replaces it, so the list cannot grow from frame to frame.
void setAttribute(VyAIObject_t& object, const std::string& name, const std::string& value)
{
    // Attributes written back from a reply get a confidence of 1.0.
    auto attribute = vy::sdk::newRefCounted<vy::sdk::Attribute>(name, value, 1.0f);
    for (auto& held: object.attributes)
    {
        // Null entries are passed over, and only the first entry with a matching name is replaced.
        if (held && name == held->name())
        {
            held = std::move(attribute);
            return;
        }
    }
    object.attributes.push_back(std::move(attribute));
}

void updateObject(VyAIObject_t& object, const ObjectsReplyEntry_t& entry)
{
    // Box, confidence and skip flag are overwritten outright, while attributes are merged by name,
    // so attributes the reply leaves out stay on the object.
    object.box = entry.box;
    object.confidence = entry.confidence;
    object.skipFeatureExtraction = entry.skipFeatureExtraction;
    for (const auto& [name, value]: entry.attributes)
        setAttribute(object, name, value);
}

vy::sdk::Uuid uuidOrRandom(const std::string& text)
{
    const vy::sdk::Uuid uuid = vy::sdk::uuidFromString(text);
    // A NewID that converts to the null uuid is swapped for a random one, so an object never takes
    // the null id.
    return uuid.isNull() ? vy::sdk::randomUuid() : uuid;
}

} // namespace

void writeObjectsRequest(MessageWriter& writer, const ObjectsRequestContent_t& content,
    const std::function<void(MessageWriter& writer, const VideoFrame& frame)>& framePixels)
{
    // Static, so that `settings` can bind a reference to it when there is no stage.
    static const std::map<std::string, std::string> kNoSettings;
    const InferenceInput_t& input = content.input;
    const auto& settings = input.stage ? input.stage->postprocessorSettings : kNoSettings;
    const bool withImage = content.declaration.ReceiveInputImage && input.frame;
    const bool withTensors = content.declaration.ReceiveBinaryData && content.outputs;
    // The map's count must match the keys written below. With an original object and an image but
    // no settings and no tensors it is 5 + 1 + 0 + 1 + 0 = 7.
    writer.map(5 + (input.object ? 1 : 0) + (settings.empty() ? 0 : 1) + (withImage ? 1 : 0) + (withTensors ? 1 : 0));
    writer.str("Timestamp");
    writer.integer(static_cast<int64_t>(input.timestamp));
    writer.str("DeviceID");
    writer.str(input.device ? input.device->id : "");
    writer.str("DeviceName");
    writer.str(input.device ? input.device->name : "");
    writer.str("Objects");
    writer.map(static_cast<uint32_t>(content.objects.size()));
    for (const auto& [className, list]: content.objects)
    {
        writer.str(className);
        writer.array(static_cast<uint32_t>(list.size()));
        for (const auto& object: list)
            writeObject(writer, *object);
    }
    writer.str("Events");
    writer.array(static_cast<uint32_t>(content.events.size()));
    for (const ObjectsEvent_t& event: content.events)
    {
        writer.map(2);
        writer.str("ID");
        writer.str(event.typeId);
        writer.str("Description");
        writer.str(event.description);
    }
    if (input.object)
    {
        writer.str("OriginalObjectID");
        writer.str(vy::sdk::uuidToString(input.object->id, UuidFormatOptions::hyphens));
    }
    if (!settings.empty())
    {
        writer.str("UserSettings");
        writer.textMap(settings);
    }
    if (withImage)
    {
        const VideoFrame& frame = *input.frame;
        writer.str("ImageData");
        // Only the head is written here; the pixel bin that must follow the "Data" key is left to
        // framePixels, so that the caller decides how the pixels are produced.
        writeImageDataHead(writer, static_cast<uint64_t>(frame.height()), static_cast<uint64_t>(frame.width()),
            frame.layout());
        framePixels(writer, frame);
    }
    if (withTensors)
    {
        writer.str("Tensors");
        writeTensors(writer, *content.outputs);
    }
}

ObjectsRequest::ObjectsRequest(const ObjectsRequestContent_t& content, PixelWriter pixels):
    m_content(content), m_pixels(std::move(pixels))
{
    for (const auto& [className, list]: content.objects)
        logInfo("Writing class %s with length %zu to postprocessor...\n", className.c_str(), list.size());
    // Counting writes no bytes: the frame is not converted.
    count("Error: Failed to serialize objects for postprocessor\n");
}

void ObjectsRequest::write(MessageWriter& writer) const
{
    writeObjectsRequest(writer, m_content,
        [this](MessageWriter& to, const VideoFrame& frame) { to.bin(frame.pixelBytes(), m_pixels); });
}

std::optional<ObjectsReply_t> deserializeObjectsResponse(const uint8_t* data, size_t length)
{
    MessageReader reader;
    // A root that is not a map is the only case that yields nothing; missing sections below are
    // only logged, and the rest of the reply is still returned.
    if (!reader.parse(data, length) || !MessageReader::isMap(reader.root()))
    {
        logError("Error: failed to parse incoming msgpack response\n");
        return std::nullopt;
    }
    ObjectsReply_t reply;
    readSection(reader, "Objects", true, &readObjects, reply);
    readSection(reader, "Events", true, &readEvents, reply);
    // BestShots is optional: a reply without it is not logged.
    readSection(reader, "BestShots", false, &readBestShots, reply);
    return reply;
}

ObjectsByClass applyObjectsReply(const ObjectsReply_t& reply, const ObjectsByClass& deviceObjects, int64_t timestamp)
{
    ObjectsByClass result;
    for (const ObjectsReplyEntry_t& entry: reply.objects)
    {
        std::shared_ptr<VyAIObject_t> object;
        if (entry.id)
        {
            // The id is looked up only among the device's objects of the entry's own class, so an
            // id listed under another class is not found.
            const vy::sdk::Uuid id = vy::sdk::uuidFromString(*entry.id);
            const auto known = deviceObjects.find(entry.className);
            if (known != deviceObjects.end())
                for (const auto& candidate: known->second)
                    if (candidate->id == id)
                        object = candidate;
            if (!object)
            {
                logError("Warning! Could not find object ID: %s in class %s. Ignoring.\n", entry.id->c_str(),
                    entry.className.c_str());
                continue;
            }
            if (entry.newId)
                object->id = uuidOrRandom(*entry.newId);
        }
        else if (entry.newId)
        {
            object = std::make_shared<VyAIObject_t>();
            object->id = uuidOrRandom(*entry.newId);
            // The class name is passed through sanitizeIdentifier and prefixed, so the type id is
            // built from the class name rather than taken from it as is.
            object->typeId = "vy.vyai." + sanitizeIdentifier(entry.className);
            object->firstSeen = timestamp;
            object->lastSeen = timestamp;
        }
        else
        {
            logError("Warning! Object returned without ID or NewID. Ignoring.\n");
            continue;
        }
        updateObject(*object, entry);
        // Appended in reply order under the entry's class, so an object that the reply names twice
        // appears twice.
        result[entry.className].push_back(std::move(object));
    }
    return result;
}

} // namespace vyai
