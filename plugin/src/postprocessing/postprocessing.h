#pragma once

#include <memory>
#include <optional>

#include "foundations/timer.h"
#include "inference/inference_input.h"
#include "inference/model_vocabulary.h"
#include "postprocessing/postprocessing_result.h"
#include "postprocessing/postprocessing_state.h"

namespace vyai {

/**
 * One output of one stage through the whole pipeline: external tensor post-processor, raw
 * decoding, object extraction and tracking, masks, performance, category, line crossing,
 * counting, dumping, external objects post-processor. `tensors` stays the caller's; a step
 * that replaces it frees the old set. Runs on any output worker, for any device, at once.
 */
PostprocessingResult postprocess(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
    const ThroughputFigures_t& throughput);

/**
 * The same pipeline step by step, for a caller that spreads the steps over threads around the
 * stage's external post-processor's turn. Each step laps the one "Postprocessing" timer, whose
 * closing line finish() writes. The input and `tensors` are borrowed for the run's life; used
 * by one thread at a time.
 */
class PostprocessingRun
{
public:
    PostprocessingRun(PostprocessingState& state, const InferenceInput_t& input, TensorSetPtr& tensors,
        const ThroughputFigures_t& throughput);

    PostprocessingRun(const PostprocessingRun&) = delete;
    PostprocessingRun& operator=(const PostprocessingRun&) = delete;

    /**
     * The stage's TENSOR post-processor's tensors replace the output's; `served` false: the
     * output goes on without it.
     */
    void postprocessTensors(bool served);
    /** Raw decoding; remembers nothing, so it may run before the post-processor's turn is known. */
    void decode();
    /**
     * Object extraction and tracking, masks, performance, category, line crossing, counting and
     * dumping. These move the devices' tracks, counts and records on: only for an output that goes on.
     */
    void analyse();
    /**
     * The objects post-processor's non-empty reply takes the place of the objects and events
     * found; `served` as above.
     */
    void postprocessObjects(bool served);
    /** A step of the caller's own, such as a wait for the post-processor's turn. */
    void lap(const char* label);
    /** Writes the timer's closing line and hands the result over. */
    PostprocessingResult finish();

private:
    PostprocessingState& m_state;
    const InferenceInput_t& m_input;
    TensorSetPtr& m_tensors;
    const ThroughputFigures_t m_throughput;
    std::optional<Timer> m_timer; //< ended by finish()
    PostprocessingResult m_result;
};

} // namespace vyai
