/*
 * Runs one stage output through the post-processing pipeline. An external tensor post-processor
 * may first replace the tensor set, and raw model output is then decoded in place. The tracker
 * turns the tensors into tracked objects, masks drop some of them, and each analysis step adds at
 * most one event. PostprocessingRun borrows the input and the caller's tensor pointer, builds up
 * the result and laps one timer. Its steps depend on one another through m_tensors and m_result,
 * so they run in the order postprocess() uses.
 */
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
    // A stage-less input has no declaration, so both external post-processors are skipped for it.
    return input.stage ? input.stage->externalPostprocessor : nullptr;
}

int32_t toInt32(uint64_t value)
{
    // Clamps instead of wrapping: a width of 5000000000 becomes 2147483647 rather than a truncated
    // or negative int32.
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

void decodeRawOutputInPlace(const InferenceInput_t& input, TensorSetPtr& tensors)
{
    const ModelDetails_t* model = input.stage && input.stage->model ? input.stage->model.get() : nullptr;
    if (!model || !model->rawPostprocessingApplied)
        return;
    // A null tensor set is decoded as an empty one, so the decoder always gets a valid pointer.
    const TensorSet_t empty{};
    TensorSetPtr decoded(decodeRawOutput(model->architecture, tensors ? tensors.get() : &empty,
        model->confidenceThreshold, model->iouThreshold, toInt32(model->width), toInt32(model->height)));
    // When the decoder returns null, the original tensors stay in place.
    if (decoded)
        tensors = std::move(decoded);
}

void filterByMasks(PostprocessingState& state, const InferenceInput_t& input, ObjectsByClass& objects)
{
    if (!input.stage || input.stage->masks.empty())
        return;
    // The usable masks are worked out once per call; any warnings go to the shared state.
    const std::vector<StageMask_t> masks = usableMasks(input.stage->masks, input.stage->id, state.warnings());
    for (auto entry = objects.begin(); entry != objects.end();) {
        entry->second = filterObjects(entry->second, masks);
        // A class left with no objects is erased. Erase returns the next entry, so the loop
        // advances without using an invalidated iterator.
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
        // Only copies that carry the mark are passed on. keepTrackAttribute keeps an attribute the
        // track already has, so repeating this on every frame changes nothing.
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

TensorSetPtr runTensorsPostprocessor(PostprocessingState& state, const InferenceInput_t& input,
    const TensorSet_t* tensors)
{
    const ExternalPostprocessor_t* declaration = declarationOf(input);
    // Only TENSOR-scheduled declarations run here; every other schedule is handled after analysis
    // by runObjectsPostprocessor.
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
    // An empty reply counts as no reply, so the objects and events found locally are kept.
    if (reply && reply->empty())
        return std::nullopt;
    return reply;
}

} // namespace

PostprocessingRun::PostprocessingRun(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
    const ThroughputFigures_t& throughput):
    m_state(state),
    m_input(input),
    m_tensors(tensors),
    m_throughput(throughput),
    m_timer(std::in_place, "Postprocessing")
{
}

void PostprocessingRun::postprocessTensors(bool served)
{
    if (served)
    {
        // A null return leaves the output's tensors untouched; a replacement takes the place of
        // the caller's set.
        if (TensorSetPtr replaced = runTensorsPostprocessor(m_state, m_input, m_tensors.get()))
            m_tensors = std::move(replaced);
    }
    lap("tensor postprocessors");
}

void PostprocessingRun::decode()
{
    decodeRawOutputInPlace(m_input, m_tensors);
    lap("decode raw postprocessing");
}

void PostprocessingRun::analyse()
{
    ObjectsByClass& objects = m_result.objectsByClass;
    EventList& events = m_result.events;
    // process_objects clears the objects before filling them, so any earlier content of the
    // result's objects is lost.
    m_state.tracker().process_objects(objects, m_input, m_tensors.get());
    lap("process objects");
    filterByMasks(m_state, m_input, objects);
    lap("filter objects");

    appendEvent(events, processThroughput(m_state.throughputLog(), m_throughput));
    lap("process throughput");
    appendEvent(events, processScores(m_input, m_tensors.get()));
    // Line crossing, counting and dumping read the objects after mask filtering, so masked-out
    // objects never reach them.
    appendEvent(events, m_state.lineCrossing().processLineCrossing(objects, m_input, m_state.warnings()));
    appendEvent(events, m_state.counting().processObjectCounting(objects, m_input));
    appendEvent(events, m_state.dumping().processDumping(objects, m_input));
    // Runs after processDumping, because that step sets the marks on this frame's copies.
    keepDumpedMarks(m_state, m_input, objects);
}

void PostprocessingRun::postprocessObjects(bool served)
{
    if (!served)
        return;
    std::optional<PostprocessorReply_t> reply =
        runObjectsPostprocessor(m_state, m_input, m_result.objectsByClass, m_result.events, m_tensors.get());
    if (!reply)
        return;
    // Best shots come only from the reply; without one, m_result keeps whatever it had.
    m_result.objectsByClass = std::move(reply->objects);
    m_result.events = std::move(reply->events);
    m_result.bestShots = std::move(reply->bestShots);
}

void PostprocessingRun::lap(const char* label)
{
    m_timer->lap(label);
}

PostprocessingResult PostprocessingRun::finish()
{
    // Destroying the timer writes its closing line. The result is then moved out, so finish is
    // meant to be called once.
    m_timer.reset();
    return std::move(m_result);
}

PostprocessingResult postprocess(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
    const ThroughputFigures_t& throughput)
{
    PostprocessingRun run(state, input, tensors, throughput);
    // The single-call pipeline always serves both external post-processors.
    run.postprocessTensors(true);
    run.decode();
    run.analyse();
    run.postprocessObjects(true);
    return run.finish();
}

} // namespace vyai
