#include "postprocessing/postprocessing.h"

#include <algorithm>
#include <limits>

#include "foundations/log.h"
#include "postprocessing/decoders/raw_output_decoding.h"
#include "postprocessing/object_attributes.h"
#include "postprocessing/polygon_masks.h"
#include "postprocessing/scores_event.h"

namespace vyai {

namespace {

const ExternalPostprocessor_t* declarationOf(const InferenceInput_t& input)
{
    return input.stage ? input.stage->externalPostprocessor : nullptr;
}

int32_t toInt32(uint64_t value)
{
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

void decodeRawOutputInPlace(const InferenceInput_t& input, TensorSetPtr& tensors)
{
    const ModelDetails_t* model = input.stage && input.stage->model ? input.stage->model.get() : nullptr;
    if (!model || !model->rawPostprocessingApplied)
        return;
    const TensorSet_t empty{};
    TensorSetPtr decoded(decodeRawOutput(model->architecture, tensors ? tensors.get() : &empty,
        model->confidenceThreshold, model->iouThreshold, toInt32(model->width), toInt32(model->height)));
    if (decoded)
        tensors = std::move(decoded);
}

void filterByMasks(PostprocessingState& state, const InferenceInput_t& input, ObjectsByClass& objects)
{
    if (!input.stage || input.stage->masks.empty())
        return;
    const std::vector<StageMask_t> masks = usableMasks(input.stage->masks, input.stage->id, state.warnings());
    for (auto entry = objects.begin(); entry != objects.end();) {
        entry->second = filterObjects(entry->second, masks);
        entry = entry->second.empty() ? objects.erase(entry) : std::next(entry);
    }
}

// The dumping step marks this frame's copies; the mark stays with the object, so it goes
// to the track too, where later frames (moving or not) take it from.
void keepDumpedMarks(PostprocessingState& state, const InferenceInput_t& input, const ObjectsByClass& objects)
{
    if (!input.stage || !input.stage->dumping || !input.device)
        return;
    const std::string& className = input.stage->dumping->objectType;
    const auto classObjects = objects.find(className);
    if (classObjects == objects.end())
        return;
    for (const auto& object: classObjects->second) {
        if (hasAttribute(*object, DumpingDetector::kDumpedObject))
            state.tracker().keepTrackAttribute(input.device->id, className, object->id, DumpingDetector::kDumpedObject,
                "True");
    }
}

void appendEvent(EventList& events, vy::sdk::Ptr<vy::sdk::analytics::EventMetadata> event)
{
    if (event)
        events.push_back(std::move(event));
}

} // namespace

TensorSetPtr runTensorsPostprocessor(PostprocessingState& state, const InferenceInput_t& input,
    const TensorSet_t* tensors)
{
    const ExternalPostprocessor_t* declaration = declarationOf(input);
    if (!declaration || declaration->schedule != kPostprocessTensor)
        return nullptr;
    Timer timer("TensorsPostprocessor");
    return state.link().exchangeTensors(*declaration, input, tensors, timer);
}

std::optional<PostprocessorReply_t> runObjectsPostprocessor(PostprocessingState& state,
    const InferenceInput_t& input, const ObjectsByClass& objects, const EventList& events,
    const TensorSet_t* tensors)
{
    const ExternalPostprocessor_t* declaration = declarationOf(input);
    if (!declaration || declaration->schedule == kPostprocessTensor)
        return std::nullopt;
    Timer timer("ObjectsPostprocessor");
    auto reply = state.link().exchangeObjects(*declaration, input, objects, events, tensors, state.tracker(), timer);
    if (reply && reply->empty())
        return std::nullopt;
    return reply;
}

PostprocessingResult analyseOutput(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
    const ThroughputFigures_t& throughput)
{
    Timer timer("Postprocessing");
    decodeRawOutputInPlace(input, tensors);
    timer.lap("decode raw postprocessing");

    PostprocessingResult result;
    state.tracker().process_objects(result.objectsByClass, input, tensors.get());
    timer.lap("process objects");
    filterByMasks(state, input, result.objectsByClass);
    timer.lap("filter objects");

    appendEvent(result.events, processThroughput(state.throughputLog(), throughput));
    timer.lap("process throughput");
    appendEvent(result.events, processScores(input, tensors.get()));
    appendEvent(result.events, state.lineCrossing().processLineCrossing(result.objectsByClass, input, state.warnings()));
    appendEvent(result.events, state.counting().processObjectCounting(result.objectsByClass, input));
    appendEvent(result.events, state.dumping().processDumping(result.objectsByClass, input));
    keepDumpedMarks(state, input, result.objectsByClass);
    return result;
}

void takeObjectsReply(PostprocessingResult& result, std::optional<PostprocessorReply_t> reply)
{
    if (!reply)
        return;
    result.objectsByClass = std::move(reply->objects);
    result.events = std::move(reply->events);
    result.bestShots = std::move(reply->bestShots);
}

PostprocessingResult postprocess(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
    const ThroughputFigures_t& throughput)
{
    if (TensorSetPtr replaced = runTensorsPostprocessor(state, input, tensors.get()))
        tensors = std::move(replaced);
    PostprocessingResult result = analyseOutput(state, input, tensors, throughput);
    takeObjectsReply(result,
        runObjectsPostprocessor(state, input, result.objectsByClass, result.events, tensors.get()));
    return result;
}

} // namespace vyai
