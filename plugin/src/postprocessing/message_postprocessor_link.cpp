/*
 * Exchanges a frame's data with an external postprocessor through its loaded process.
 * exchangeTensors returns the replied tensor set. exchangeObjects sends objects, events and
 * pixels. It applies the reply to a snapshot of the device's tracks and writes the changes back
 * into the tracker, finding each track through the address of its copy. It also turns the replied
 * events and best shots into the result. Both return nothing when the declaration has no process,
 * the request cannot be made, or no reply is read.
 */
#include "postprocessing/message_postprocessor_link.h"

#include <filesystem>
#include <map>

#include <vy/sdk/helpers/uuid.h>

#include "foundations/log.h"
#include "inference/external_process.h"
#include "inference/external_processor_loader.h"
#include "inference/messages/objects_message.h"
#include "inference/messages/tensor_message.h"
#include "inference/processor_exchange.h"
#include "postprocessing/object_tracking.h"

namespace vyai {

namespace {

std::string eventCaption(const ExternalPostprocessor_t& declaration, const std::string& typeId)
{
    // Linear search of the declared events; a type id the declaration does not name is captioned
    // with the id itself.
    for (const auto& [identifier, name]: declaration.Events)
    {
        if (identifier == typeId)
            return name;
    }
    return typeId;
}

/** The track id behind each copy of the device's objects, taken before a reply renames any. */
std::map<const VyAIObject_t*, vy::sdk::Uuid> trackIdsOf(const ObjectsByClass& deviceObjects)
{
    // Keyed by address, not id: a copy whose id the reply changes still leads back to the track it
    // came from.
    std::map<const VyAIObject_t*, vy::sdk::Uuid> ids;
    for (const auto& [className, objects]: deviceObjects)
    {
        for (const auto& object: objects)
            ids.emplace(object.get(), object->id);
    }
    return ids;
}

/**
 * Writes the reply's changes to objects named by id back into their tracks, so that the
 * track goes on under the id the frame was reported with.
 */
void updateTracks(const ObjectsByClass& replied, const std::map<const VyAIObject_t*, vy::sdk::Uuid>& trackIds,
    const std::string& deviceId, int64_t frameTimestamp, ObjectTracker& tracker)
{
    for (const auto& [className, objects]: replied)
    {
        for (const auto& object: objects)
        {
            const auto track = trackIds.find(object.get());
            // Objects the reply adds have no entry here and change no track.
            if (track != trackIds.end())
                tracker.updateTrackedObject(deviceId, className, track->second, *object, frameTimestamp);
        }
    }
}

bool exchangeWithPostprocessor(const ExternalPostprocessor_t& declaration, uint64_t length, const MessageFill& fill,
    Timer& timer, const std::function<void(std::span<const uint8_t> reply)>& read)
{
    // With no process loaded for the declaration, nothing is sent and read is never called.
    if (!declaration.process)
        return false;
    return exchangeWithProcessor(
        {*declaration.process, declaration.Name, "postprocessor", declaration.TimeoutMs, declaration.NoResponse}, length,
        fill, timer, read);
}

} // namespace

std::map<std::string, ExternalPostprocessor_t> MessagePostprocessorLink::loadDeclarations(
    const std::string& postprocessorsFolder)
{
    ExternalPostprocessorMap processors;
    // Declarations are loaded from the given folder's parent: "/a/b/post" searches "/a/b", but
    // "/a/b/post/" gives "/a/b/post" itself.
    loadExternalPostprocessors(std::filesystem::path(postprocessorsFolder).parent_path().string(), processors);
    return processors;
}

TensorSetPtr MessagePostprocessorLink::exchangeTensors(const ExternalPostprocessor_t& declaration,
    const InferenceInput_t& input, const TensorSet_t* tensors, Timer& timer)
{
    if (!tensors || !input.device || !input.stage)
        return nullptr;
    const TensorRequest request(input.timestamp, *input.device, *tensors, input.stage->postprocessorSettings);
    timer.lap("serialize");
    // An empty size means the request could not be made, so nothing is sent.
    if (!request.size())
        return nullptr;
    TensorSetPtr replied;
    // The result comes from what read stores, so replied stays null unless read is called with a
    // reply.
    exchangeWithPostprocessor(declaration, *request.size(), request.fill(), timer,
        [&](std::span<const uint8_t> reply) { replied = deserializeTensorMessage(reply.data(), reply.size()); });
    return replied;
}

std::optional<PostprocessorReply_t> MessagePostprocessorLink::exchangeObjects(const ExternalPostprocessor_t& declaration,
    const InferenceInput_t& input, const ObjectsByClass& objects, const EventList& events,
    const TensorSet_t* tensors, ObjectTracker& tracker, Timer& timer)
{
    std::vector<ObjectsEvent_t> requestEvents;
    for (const auto& event: events)
    {
        if (event)
            requestEvents.push_back({event->typeId(), event->description()});
    }
    // The frame's objects are its own copies: no track is read while the request is written.
    // The frame's floats are made straight into the segment or send buffer once the exchange is
    // taken: a request turned away converts nothing.
    const ObjectsRequest request({input, objects, requestEvents, declaration, tensors},
        [&input](std::span<uint8_t> into) { return input.frame->writePixels(into); });
    timer.lap("serialize");
    if (!request.size())
        return std::nullopt;
    std::optional<ObjectsReply_t> reply;
    exchangeWithPostprocessor(declaration, *request.size(), request.fill(), timer,
        [&](std::span<const uint8_t> bytes) { reply = deserializeObjectsResponse(bytes.data(), bytes.size()); });
    if (!reply)
        return std::nullopt;
    const std::string deviceId = input.device ? input.device->id : std::string();
    // Taken only after the exchange, so it holds the tracks as they stand now, including the
    // changes of frames handled in the meantime.
    const std::optional<ObjectsByClass> deviceObjects = tracker.snapshotDeviceObjects(deviceId);
    if (!deviceObjects)
    {
        logError("Warning! Device %s not found in cache during deserialization.\n", deviceId.c_str());
        return std::nullopt;
    }
    const auto trackIds = trackIdsOf(*deviceObjects);
    PostprocessorReply_t result;
    // The reply is applied to copies; the tracker itself changes only through updateTracks below.
    result.objects = applyObjectsReply(*reply, *deviceObjects, static_cast<int64_t>(input.timestamp));
    // updateTrackedObject leaves alone any track that a later frame has already updated.
    updateTracks(result.objects, trackIds, deviceId, static_cast<int64_t>(input.timestamp), tracker);
    for (const ObjectsEvent_t& event: reply->events)
        result.events.push_back(makeEvent(event.typeId, true, eventCaption(declaration, event.typeId), event.description));
    for (const ObjectsReplyBestShot_t& bestShot: reply->bestShots)
    {
        BestShot_t made;
        made.trackId = bestShot.trackId;
        // A best shot without a box keeps BestShot_t's default box.
        if (bestShot.box)
            made.box = *bestShot.box;
        result.bestShots.push_back(made);
    }
    return result;
}

} // namespace vyai
