#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vy/sdk/analytics/i_uncompressed_video_frame.h>
#include <vy/sdk/ptr.h>

#include "foundations/messaging_manager.h"
#include "foundations/worker_pool.h"
#include "inference/external_processor_declarations.h"
#include "inference/external_process.h"
#include "inference/external_processor_loader.h"
#include "inference/inference_engine.h"
#include "inference/inference_input.h"
#include "inference/inference_output_queue.h"
#include "inference/model_input_plans.h"
#include "inference/repeated_warning.h"
#include "records/model_details.h"
#include "road/fair_admission.h"
#include "postprocessing/postprocessing_result.h"

namespace vyai {

class PostprocessingState;
struct InputWork;
struct OutputWork;

/** Why stage inputs were dropped before admission; the parts add up to the dropped count. */
struct DroppedInputs_t
{
    uint64_t noEngine = 0; //< no engine running: before it started (the runtime installing, say) or while it stops
    uint64_t engineNotReady = 0; //< the engine starting, or full (other cameras' turn when it is overloaded)
    uint64_t noInputWorker = 0; //< every input worker busy, or none could be started
    uint64_t notPrepared = 0; //< the frame could not be prepared for the model
    uint64_t withoutPipeline = 0; //< frames of a camera whose pipeline has not come yet
    uint64_t processorBusy = 0; //< frames whose pre-processor's turn would have come too late
};

/** How many frames the manager took in, dropped and answered, since it was made. */
struct InferenceCounts_t
{
    uint64_t admitted = 0; //< stage inputs, chained ones too, handed to the engine
    uint64_t dropped = 0; //< stage inputs dropped before admission, and frames with no stage
    uint64_t outputsDropped = 0; //< outputs of admitted inputs dropped by the manager, at a stop too
    uint64_t inferred = 0; //< outputs post-processed
    uint64_t answered = 0; //< completions called
    uint64_t lostInEngine = 0; //< inputs the engine took and gave no output for
    DroppedInputs_t droppedWhy; //< the dropped ones by reason
    uint64_t gaveWay = 0; //< of those with the engine not ready, turned away while it had room: other cameras' turn
};

/**
 * The engine's gateway to inference: admits frames per pipeline input on the host's thread,
 * prepares and submits them on a bounded input worker pool, post-processes and chains the
 * outputs on a bounded output worker pool, and hands the packets back through each frame's completion.
 * Admission never blocks: when workers, engine capacity or queue space run out, the input
 * or output is dropped with a warning written at most once a second per camera. The
 * engine's room goes first to the cameras served least, so an overloaded engine thins every
 * camera's frames alike.
 *
 * Threads: host threads call sendInputMessage and sendReferenceRun; the runtime manager
 * loop calls startEngines and stopEngines; the engine is held through a shared pointer by
 * every user, so a stop never frees it under a host thread, and the stop waits until it holds
 * the last reference, so the engine's teardown never runs on a host or worker thread.
 */
class InferenceManager
{
public:
    static constexpr int64_t kMaxWorkers = 1024;

    /** secondFolder is kept as the host gave it. `workers` below 0 reads the ini option. */
    InferenceManager(const std::string& rootFolder, std::string secondFolder, MessagingManager& messages,
        int64_t workers = -1);

    /** Marks the engine stopping, stops the output loop, waits for every worker, then frees the engine and the queue. */
    ~InferenceManager();

    InferenceManager(const InferenceManager&) = delete;
    InferenceManager& operator=(const InferenceManager&) = delete;

    /**
     * Loads the external post- and pre-processor declarations and starts their processes;
     * the engine calls it once. Returns at once: children may take seconds to start, and the
     * caller is the host's device-agent creation.
     */
    void initProcessors();

    /** True once both declaration files were loaded and their processes started; any thread. */
    bool processorsLoaded() const;

    /** The started pre-processors by name; empty until initProcessors has loaded them. Never changes once given. */
    std::shared_ptr<const ExternalPreprocessorMap> externalPreprocessors() const;

    /** The maps of started processors; empty until initProcessors has loaded them, then fixed. */
    const std::map<std::string, ExternalPreprocessor_t>& getExternalPreprocessors() const;
    const std::map<std::string, ExternalPostprocessor_t>& getExternalPostprocessors() const;

    /**
     * Admits the frame for inference on the caller's thread, or drops it with a warning. The
     * completion is called later, on an output worker, with the packets made for the frame;
     * the settings and details stay alive until then.
     */
    void sendInputMessage(vy::sdk::Ptr<const vy::sdk::analytics::IUncompressedVideoFrame> frame,
        std::shared_ptr<DeviceAgentSettings_t> settings,
        std::shared_ptr<DeviceAgentDetails_t> details, MetadataCompletion completion);

    /** Creates the engine for the ready models, or restarts it with them; starts the output loop. */
    void startEngines(const ModelDetailsMap& models);

    /** Waits for every worker, frees the engine and stops the output loop; queued outputs are dropped. */
    void stopEngines();

    /**
     * Asks every processor to exit and waits until each has ended, so that the log still takes
     * how they ended; for the teardown, after the last stopEngines.
     */
    void endProcessors();

    /** Asks post-processing for a reference run of the device's stage; any thread. */
    void sendReferenceRun(std::string deviceId, std::string stageId);

    /** Limits of the engine made by later startEngines calls; for tests and the bench. */
    void setEngineLimits(InferenceEngineLimits limits);

    /** Once stopped, admitted = inferred + outputsDropped + lostInEngine. */
    InferenceCounts_t counts() const;

    /** True when no input or output is under way anywhere on the road; for tests and the bench. */
    bool idle() const;

    int64_t workerLimit() const { return m_workers; }

    /** The warnings of the dropped inputs and outputs as written, one per reason; for tests that count them. */
    struct DropTexts
    {
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    static DropTexts dropTexts();

private:
    friend struct InferenceManagerTestAccess;

    /** Writes the counts as one "Inference frames:" line; every stop does, after the teardown. */
    void logCounts() const;
    void admitStage(const std::shared_ptr<InferenceEngine>& engine,
        const vy::sdk::analytics::IUncompressedVideoFrame& frame, const std::shared_ptr<DeviceAgentSettings_t>& settings,
        const std::shared_ptr<DeviceAgentDetails_t>& details, const MetadataCompletion& completion,
        const pipeline_stage_parameters_t& stage, Timer& timer);
    /** A stage input on its way to the engine: none when it was dropped (warned about). */
    using PreparedInput = std::pair<std::shared_ptr<InferenceInput_t>, TensorSetPtr>;

    /** Input worker: prepares the input, handing it to its pre-processor's own place when it has one. */
    void processAndSendInput(const std::shared_ptr<InputWork>& work);
    /** Processor's thread, or a worker when turned away: the frame's turn with its pre-processor, and what follows. */
    void preprocessInTurn(const std::shared_ptr<InputWork>& work, const std::shared_ptr<PreparedInput>& prepared,
        const ExternalPreprocessor_t& processor, ProcessorTurn turn);
    /** Hands what follows a processor's answer back to the workers; dropped with the pool's warnings when full. */
    static void handBack(WorkerPool& workers, std::function<void()> task, RepeatedWarning& full,
        RepeatedWarning& noThread, const std::string& camera);
    /** Runs `step`; false when it threw, the input then dropped and counted. */
    bool guarded(InputWork& work, const std::function<void()>& step);
    /** Sends what `prepare` makes to the engine. */
    void prepareAndSend(InputWork& work, const std::function<PreparedInput()>& prepare);
    /** What `prepare` makes; none when it threw, the input then dropped and counted. */
    PreparedInput prepareGuarded(InputWork& work, const std::function<PreparedInput()>& prepare);
    /** The input and its tensors, from `replacement` when given. May throw, as allocation does. */
    PreparedInput prepareInput(InputWork& work, std::shared_ptr<VideoFrame> replacement);
    void inferenceOutputLoop(const std::stop_token& stopToken);
    /** Output worker: post-processes the output, handing it to its post-processor's own place when it has one. */
    void processOutput(const std::shared_ptr<OutputWork>& work);
    /** Processor's thread, or a worker when turned away: the output's turn with its post-processor, and what follows. */
    void postprocessInTurn(const std::shared_ptr<OutputWork>& work, const ExternalPostprocessor_t& processor,
        ProcessorTurn turn);
    /** Chains the child stages and hands the packets to the completion. */
    void finishOutput(OutputWork& work, PostprocessingResult result);
    void submitChild(std::shared_ptr<InferenceInput_t> input, TensorSetPtr tensors);
    void stopOutputLoop();
    /** Takes the engine out and frees it on this thread once no one else holds it. */
    void releaseEngine();
    /** Marks the engine stopping, stops the output loop, closes both pools and waits for their work, then frees the engine. */
    void shutDownEngine();

    std::shared_ptr<InferenceEngine> engine() const;
    void setEngine(std::shared_ptr<InferenceEngine> engine);

    std::string m_rootFolder;
    std::string m_secondFolder;
    MessagingManager& m_messages;
    const int64_t m_workers;
    // Declared before the engine: the engine's output thread writes into it.
    InferenceOutputQueue m_outputQueue;
    std::unique_ptr<PostprocessingState> m_postprocessing;
    ModelInputPlans m_plans;
    FairAdmission m_fairAdmission;
    mutable std::mutex m_engineMutex; //< held only to copy or replace m_engine
    std::shared_ptr<InferenceEngine> m_engine; //< guarded by m_engineMutex
    std::mutex m_engineLimitsMutex;
    std::optional<InferenceEngineLimits> m_engineLimits; //< guarded by m_engineLimitsMutex
    std::mutex m_controlMutex; //< held by startEngines, stopEngines and the destructor
    std::jthread m_outputLoop; //< guarded by m_controlMutex

    // Stage inputs dropped before admission.
    RepeatedWarning m_notInitialised;
    RepeatedWarning m_notReady;
    RepeatedWarning m_inputQueueFull;
    RepeatedWarning m_noInputThread;
    RepeatedWarning m_notPreprocessed;
    RepeatedWarning m_preparationFailed;
    RepeatedWarning m_withoutStage;
    RepeatedWarning m_preprocessorTooLate;
    // Outputs of admitted inputs dropped.
    RepeatedWarning m_outputQueueFull;
    RepeatedWarning m_noOutputThread;
    RepeatedWarning m_queuedAtStop;
    RepeatedWarning m_postprocessorTooLate;
    std::atomic<uint64_t> m_admitted{0};
    std::atomic<uint64_t> m_gaveWay{0};
    std::atomic<uint64_t> m_inferred{0};
    std::atomic<uint64_t> m_answered{0};
    std::atomic<uint64_t> m_lostInReleasedEngines{0};

    std::thread m_processorLoader;
    mutable std::mutex m_processorsMutex;
    std::shared_ptr<const ExternalPreprocessorMap> m_preprocessors; //< guarded by m_processorsMutex; set once
    std::atomic<bool> m_postprocessorsLoaded{false};
    // Last: their idle threads are joined before anything their tasks use goes.
    WorkerPool m_inputWorkers;
    WorkerPool m_outputWorkers;
};

} // namespace vyai
