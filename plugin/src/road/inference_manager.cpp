#include "road/inference_manager.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "foundations/ini.h"
#include "foundations/log.h"
#include "inference/external_preprocessing.h"
#include "inference/external_process.h"
#include "inference/frame_preprocessing.h"
#include "inference/host_frame_view.h"
#include "road/metadata_packets.h"
#include "road/model_chaining.h"
#include "postprocessing/message_postprocessor_link.h"
#include "postprocessing/postprocessing.h"
#include "postprocessing/postprocessing_state.h"

namespace vyai {

/** One stage input of one frame on its way from the host thread to an input worker. */
struct InputWork
{
    std::shared_ptr<InferenceEngine> engine;
    std::shared_ptr<VideoFrame> frame; //< empty when converted directly
    uint64_t width = 0;
    uint64_t height = 0;
    std::shared_ptr<DeviceAgentSettings_t> settings;
    std::shared_ptr<DeviceAgentDetails_t> device;
    const pipeline_stage_parameters_t* stage = nullptr;
    uint64_t timestamp = 0;
    MetadataCompletion completion;
    TensorSetPtr tensors; //< from the direct conversion; empty otherwise
    FairAdmission::Place place; //< the engine's, until the input is in it or goes to a processor's turn
    std::optional<Timer> timer; //< from the input worker on, across the pre-processor's turn
};

/** One output on its way from the output loop to its completion, across its post-processor's turn. */
struct OutputWork
{
    explicit OutputWork(InferenceOutput_t output): entry(std::move(output)) {}

    InferenceOutput_t entry;
    std::optional<Timer> timer; //< from the output worker on
    std::optional<PostprocessingRun> postprocessing; //< when the output waits for its post-processor
};

namespace {

// The warnings of the inputs dropped before admission, and of the outputs dropped.
constexpr const char* kNotInitialised =
    "Warning! Tried sending message to inference engine before it's initialized or while it's stopping.\n";
constexpr const char* kNotReady = "Warning! Engine not ready for input.\n";
constexpr const char* kInputQueueFull = "Warning! Input processing queue is full!\n";
constexpr const char* kNoWorkerThread = "Warning! Could not start a worker thread; the input is dropped.\n";
constexpr const char* kNotPreprocessed = "Warning! Could not preprocess frame!\n";
constexpr const char* kPreparationFailed = "Warning! Could not prepare a frame for inference: %s\n";
constexpr const char* kWithoutStage = "Warning! Device has no pipeline assigned yet; frame dropped.\n";
constexpr const char* kPreprocessorTooLate =
    "Warning! External pre-processor could not take the frame within its wait; frame dropped.\n";
constexpr const char* kOutputQueueFull = "Warning! Output processing queue is full!\n";
constexpr const char* kQueuedAtStop = "Warning! Output still queued when the engine stopped; dropped.\n";
constexpr const char* kPostprocessorTooLate =
    "Warning! External post-processor could not take the output within its wait; output dropped.\n";

/** Calls `action` with the process of every started pre- and post-processor. */
void forEachProcess(const ExternalPreprocessorMap& preprocessors, const ExternalPostprocessorMap& postprocessors,
    const std::function<void(ExternalProcess&)>& action)
{
    for (const auto& [name, processor]: preprocessors)
    {
        if (processor.process)
            action(*processor.process);
    }
    for (const auto& [name, processor]: postprocessors)
    {
        if (processor.process)
            action(*processor.process);
    }
}

int64_t workersFromOption(int64_t requested)
{
    const int64_t configured = requested >= 0 ? requested : ini().MaxNumberConcurrentInputOutputThreads;
    return std::clamp<int64_t>(configured, 0, InferenceManager::kMaxWorkers);
}

const std::string& cameraOf(const std::shared_ptr<DeviceAgentDetails_t>& details)
{
    static const std::string unknown;
    return details ? details->id : unknown;
}

/** A processor's "TimeoutMs" as the wait its frames may have for their turn. */
uint32_t deadlineOf(uint64_t timeoutMs)
{
    return static_cast<uint32_t>(std::min<uint64_t>(timeoutMs, INT32_MAX));
}

ThroughputFigures_t throughputOf(const InferenceOutput_t& entry)
{
    return {entry.fresh, entry.engineInputRate, entry.deviceInputRate, entry.engineOutputRate, entry.deviceOutputRate};
}

} // namespace

InferenceManager::InferenceManager(const std::string& rootFolder, std::string secondFolder,
    MessagingManager& messages, int64_t workers):
    m_rootFolder(std::filesystem::path(rootFolder).make_preferred().string()),
    m_secondFolder(std::move(secondFolder)),
    m_messages(messages),
    m_workers(workersFromOption(workers)),
    m_postprocessing(std::make_unique<PostprocessingState>(m_rootFolder, std::make_unique<MessagePostprocessorLink>())),
    m_notInitialised(kNotInitialised),
    m_notReady(kNotReady, /*detail*/ true),
    m_inputQueueFull(kInputQueueFull),
    m_noInputThread(kNoWorkerThread),
    m_notPreprocessed(kNotPreprocessed),
    m_preparationFailed(kPreparationFailed),
    m_withoutStage(kWithoutStage),
    m_preprocessorTooLate(kPreprocessorTooLate),
    m_outputQueueFull(kOutputQueueFull),
    m_noOutputThread(kNoWorkerThread),
    m_queuedAtStop(kQueuedAtStop),
    m_postprocessorTooLate(kPostprocessorTooLate),
    // The two bounded worker sets: N threads at most per direction, started once and then
    // waiting for work, in place of a new thread per frame. A full pool refuses at once.
    m_inputWorkers("vyai-input", static_cast<size_t>(m_workers)),
    m_outputWorkers("vyai-output", static_cast<size_t>(m_workers))
{
    logError("Using Veltrin root folder: %s\n", m_rootFolder.c_str());
}

InferenceManager::~InferenceManager()
{
    if (m_processorLoader.joinable())
        m_processorLoader.join();
    std::lock_guard lock(m_controlMutex);
    // The engine's output thread writes into the queue: the engine goes first.
    shutDownEngine();
    endProcessors();
}

InferenceManager::DropTexts InferenceManager::dropTexts()
{
    return {{kNotInitialised, kNotReady, kInputQueueFull, kNoWorkerThread, kNotPreprocessed, kPreparationFailed,
                kWithoutStage, kPreprocessorTooLate},
        {kOutputQueueFull, kNoWorkerThread, kQueuedAtStop, kPostprocessorTooLate}};
}

void InferenceManager::endProcessors()
{
    if (m_processorLoader.joinable())
        m_processorLoader.join();
    // Asked all at once, the processors end side by side, not one exit wait after another.
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(), &ExternalProcess::requestExit);
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(), &ExternalProcess::awaitExit);
}

void InferenceManager::initProcessors()
{
    if (m_processorLoader.joinable())
        return;
    try
    {
        m_processorLoader = std::thread([this] {
            m_postprocessing->initPostprocessing();
            m_postprocessorsLoaded.store(true);
            auto processors = std::make_shared<ExternalPreprocessorMap>();
            loadExternalPreprocessors(m_rootFolder, *processors);
            std::lock_guard lock(m_processorsMutex);
            m_preprocessors = std::move(processors);
        });
    }
    catch (const std::system_error& error)
    {
        logError("Error: Could not start loading external processors: %s\n", error.what());
    }
}

bool InferenceManager::processorsLoaded() const
{
    std::lock_guard lock(m_processorsMutex);
    return m_preprocessors != nullptr;
}

std::shared_ptr<const ExternalPreprocessorMap> InferenceManager::externalPreprocessors() const
{
    std::lock_guard lock(m_processorsMutex);
    return m_preprocessors ? m_preprocessors : std::make_shared<const ExternalPreprocessorMap>();
}

const std::map<std::string, ExternalPreprocessor_t>& InferenceManager::getExternalPreprocessors() const
{
    static const ExternalPreprocessorMap none;
    std::lock_guard lock(m_processorsMutex);
    // Set once and kept for the manager's life, so the reference stays valid.
    return m_preprocessors ? *m_preprocessors : none;
}

const std::map<std::string, ExternalPostprocessor_t>& InferenceManager::getExternalPostprocessors() const
{
    static const ExternalPostprocessorMap none;
    return m_postprocessorsLoaded.load() ? m_postprocessing->externalPostprocessors() : none;
}

void InferenceManager::sendReferenceRun(std::string deviceId, std::string stageId)
{
    m_postprocessing->setReferenceRun(deviceId, stageId);
}

void InferenceManager::setEngineLimits(InferenceEngineLimits limits)
{
    std::lock_guard lock(m_engineLimitsMutex);
    m_engineLimits = limits;
}

InferenceCounts_t InferenceManager::counts() const
{
    const DroppedInputs_t why{m_notInitialised.total(), m_notReady.total(),
        m_inputQueueFull.total() + m_noInputThread.total(), m_notPreprocessed.total() + m_preparationFailed.total(),
        m_withoutStage.total(), m_preprocessorTooLate.total()};
    const uint64_t dropped =
        why.noEngine + why.engineNotReady + why.noInputWorker + why.notPrepared + why.withoutPipeline + why.processorBusy;
    const uint64_t outputsDropped = m_outputQueueFull.total() + m_noOutputThread.total() + m_queuedAtStop.total()
        + m_postprocessorTooLate.total();
    const auto engine = this->engine();
    const uint64_t lostInEngine = m_lostInReleasedEngines.load() + (engine ? engine->lostInputs() : 0);
    return {m_admitted.load(), dropped, outputsDropped, m_inferred.load(), m_answered.load(), lostInEngine, why,
        m_gaveWay.load()};
}

void InferenceManager::logCounts() const
{
    // The counts still held go first, so that the lines above add up to this one.
    RepeatedWarning::flushAll();
    const InferenceCounts_t counts = this->counts();
    // The reasons follow the counts, so that frames dropped while the engine starts are not
    // taken for an overloaded engine's.
    const DroppedInputs_t& why = counts.droppedWhy;
    logError("Inference frames: admitted %llu, dropped %llu, outputs dropped %llu, inferred %llu, answered %llu, "
             "lost in the engine %llu; dropped with no engine running %llu, with the engine not ready %llu, "
             "with no input worker %llu, not prepared %llu, without a pipeline %llu, with the pre-processor busy %llu; "
             "of those with the engine not ready, giving way to cameras served less %llu\n",
        static_cast<unsigned long long>(counts.admitted), static_cast<unsigned long long>(counts.dropped),
        static_cast<unsigned long long>(counts.outputsDropped), static_cast<unsigned long long>(counts.inferred),
        static_cast<unsigned long long>(counts.answered), static_cast<unsigned long long>(counts.lostInEngine),
        static_cast<unsigned long long>(why.noEngine), static_cast<unsigned long long>(why.engineNotReady),
        static_cast<unsigned long long>(why.noInputWorker), static_cast<unsigned long long>(why.notPrepared),
        static_cast<unsigned long long>(why.withoutPipeline), static_cast<unsigned long long>(why.processorBusy),
        static_cast<unsigned long long>(counts.gaveWay));
}

bool InferenceManager::idle() const
{
    const auto engine = this->engine();
    bool processorsIdle = true;
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(),
        [&](ExternalProcess& process) { processorsIdle = processorsIdle && process.idle(); });
    return m_inputWorkers.busy() == 0 && m_outputWorkers.busy() == 0 && processorsIdle && m_outputQueue.size() == 0
        && (!engine || engine->inFlight() == 0);
}

void InferenceManager::startEngines(const ModelDetailsMap& models)
{
    if (models.empty())
        return;
    bool anyReady = false;
    for (const auto& [key, model]: models)
    {
        if (model && model->status == kModelFileReady)
            anyReady = true;
        else
            logError("Not starting inference engine for model %s\n", model ? model->uuid.c_str() : key.c_str());
    }
    if (!anyReady)
        return;

    std::lock_guard lock(m_controlMutex);
    if (auto engine = this->engine())
    {
        engine->start(models);
    }
    else
    {
        std::optional<InferenceEngineLimits> limits;
        {
            std::lock_guard limitsLock(m_engineLimitsMutex);
            limits = m_engineLimits;
        }
        setEngine(std::make_shared<InferenceEngine>(m_rootFolder, models, m_outputQueue, m_messages,
            limits.value_or(InferenceEngineLimits::fromIni())));
    }
    if (!m_outputLoop.joinable())
    {
        logError("Starting output loop thread...\n");
        try
        {
            m_outputLoop = std::jthread([this](std::stop_token stopToken) { inferenceOutputLoop(stopToken); });
        }
        catch (const std::system_error& error)
        {
            logError("Error: Could not start the inference output loop: %s\n", error.what());
        }
    }
}

void InferenceManager::stopEngines()
{
    std::lock_guard lock(m_controlMutex);
    shutDownEngine();
    m_inputWorkers.reopen();
    m_outputWorkers.reopen();
    m_plans.clear();
    logCounts();
}

void InferenceManager::shutDownEngine()
{
    if (auto engine = this->engine())
        engine->markStopping();
    // Exchanges under way end at once and the frames waiting for their processor are dropped, so
    // that no processor holds the stop for its deadline.
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(), &ExternalProcess::stopExchanges);
    stopOutputLoop();
    // Closed pools refuse new work as full ones do, until reopened. What the workers hand the
    // processors meanwhile is turned away at once.
    m_inputWorkers.closeAndWait();
    m_outputWorkers.closeAndWait();
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(), &ExternalProcess::waitIdle);
    forEachProcess(getExternalPreprocessors(), getExternalPostprocessors(), &ExternalProcess::resumeExchanges);
    releaseEngine();
    // Nothing adds outputs any more. Those the loop did not take end here, rather than be
    // answered late by the next start.
    while (const auto entry = m_outputQueue.popUntil(std::chrono::steady_clock::now()))
        m_queuedAtStop.report(entry->input ? cameraOf(entry->input->device) : std::string());
}

std::shared_ptr<InferenceEngine> InferenceManager::engine() const
{
    std::lock_guard lock(m_engineMutex);
    return m_engine;
}

void InferenceManager::setEngine(std::shared_ptr<InferenceEngine> engine)
{
    std::lock_guard lock(m_engineMutex);
    m_engine = std::move(engine);
}

void InferenceManager::stopOutputLoop()
{
    if (!m_outputLoop.joinable())
        return;
    m_outputLoop.request_stop();
    m_outputLoop.join();
    m_outputLoop = std::jthread();
}

void InferenceManager::releaseEngine()
{
    std::shared_ptr<InferenceEngine> engine;
    {
        std::lock_guard lock(m_engineMutex);
        engine.swap(m_engine);
    }
    if (!engine)
        return;
    // A host thread admitting a frame may still hold it for a moment (workers are done by
    // now). No new holder can appear, and the last one must be this thread: the teardown
    // stops threads and the runtime, which a host thread must never wait for.
    while (engine.use_count() > 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine->stop(); // inputs still in flight are counted as lost before the count is taken
    m_lostInReleasedEngines.fetch_add(engine->lostInputs());
    engine.reset();
}

void InferenceManager::sendInputMessage(vy::sdk::Ptr<const vy::sdk::analytics::IUncompressedVideoFrame> frame,
    std::shared_ptr<DeviceAgentSettings_t> settings, std::shared_ptr<DeviceAgentDetails_t> details,
    MetadataCompletion completion)
{
    Timer timer("sendInputMessage");
    // The engine stays alive for this whole call even if a stop happens meanwhile.
    const std::shared_ptr<InferenceEngine> engine = this->engine();
    if (!engine || engine->state() == kEngineStopped)
    {
        m_notInitialised.report(cameraOf(details));
        return;
    }
    if (!frame || !settings)
        return;
    // Nothing to infer until the device's pipeline comes; counted, so that every frame is.
    if (settings->pipelines.empty())
        m_withoutStage.report(cameraOf(details));
    for (const pipeline_stage_parameters_t& stage: settings->pipelines)
        admitStage(engine, *frame, settings, details, completion, stage, timer);
}

void InferenceManager::admitStage(const std::shared_ptr<InferenceEngine>& engine,
    const vy::sdk::analytics::IUncompressedVideoFrame& frame, const std::shared_ptr<DeviceAgentSettings_t>& settings,
    const std::shared_ptr<DeviceAgentDetails_t>& details, const MetadataCompletion& completion,
    const pipeline_stage_parameters_t& stage, Timer& timer)
{
    const std::string& camera = cameraOf(details);
    engine->recordInput(camera);
    timer.lap("input logging");
    const int64_t timestampUs = frame.timestampUs();
    if (!engine->isReady())
    {
        m_fairAdmission.turnedAway(camera, FairAdmission::Clock::now(), timestampUs);
        m_notReady.report(camera);
        return;
    }
    if (!m_inputWorkers.tryReserve())
    {
        m_fairAdmission.turnedAway(camera, FairAdmission::Clock::now(), timestampUs);
        m_inputQueueFull.report(camera);
        return;
    }
    // Cameras of one rate come in the same order every period: the engine's room goes to the
    // cameras served least, not to the first comers. Workers are not shared out so: a camera
    // whose frames hold them long (a slow processor) must not take turns ahead of the others.
    const FairAdmission::Engine_t standing{
        engine->room(), static_cast<size_t>(std::max(engine->inFlight(), 0)), engine->workInHand()};
    FairAdmission::Decision decision =
        m_fairAdmission.tryTake(camera, standing, FairAdmission::Clock::now(), timestampUs);
    if (!decision.taken())
    {
        m_inputWorkers.cancelReservation();
        m_notReady.report(camera);
        if (decision.turn == FairAdmission::Turn::gaveWay)
            m_gaveWay.fetch_add(1);
        return;
    }
    auto work = std::make_shared<InputWork>();
    work->place = std::move(decision.place);
    work->engine = engine;
    work->timestamp = static_cast<uint64_t>(timestampUs);
    const std::optional<YuvFrameView> view = hostFrameView(frame);
    const auto plan = m_plans.planFor(stage);
    if (!view || !plan || !stage.model)
    {
        m_notPreprocessed.report(camera);
        m_inputWorkers.cancelReservation();
        return;
    }
    if (!stage.requiresFullFrame)
    {
        work->tensors = prepareModelInput(*view, *plan, stageSampling(stage, stageRegion(stage)));
        if (!work->tensors)
        {
            m_notPreprocessed.report(camera);
            m_inputWorkers.cancelReservation();
            return;
        }
        timer.lap("preprocessDirect");
    }
    else
    {
        work->frame = std::make_shared<VideoFrame>(*view, stage.model->order);
        timer.lap("rgb_frame");
    }
    work->width = static_cast<uint64_t>(view->width);
    work->height = static_cast<uint64_t>(view->height);
    work->settings = settings;
    work->device = details;
    work->stage = &stage;
    work->completion = completion;
    // The work item's hold on the engine ends on the worker, or on its processor's thread,
    // before its place there is given back.
    const auto admission = m_inputWorkers.submitReserved([this, work = std::move(work)] { processAndSendInput(work); });
    if (admission != WorkerPool::Admission::accepted)
    {
        m_noInputThread.report(camera);
        return;
    }
    timer.lap("thread_dispatch");
}

void InferenceManager::processAndSendInput(const std::shared_ptr<InputWork>& work)
{
    work->timer.emplace("processAndSendInput");
    const ExternalPreprocessor_t* processor = work->stage->externalPreprocessor;
    const bool imageExchange = processor && processor->schedule != kPreprocessTensor;
    // An image pre-processor is given the frame copy: a stage converted directly has none.
    if (!processor || !processor->process || !work->device || (imageExchange && (!work->frame || work->tensors)))
    {
        prepareAndSend(*work, [&] { return prepareInput(*work, nullptr); });
        return;
    }
    // A tensor pre-processor is given the prepared tensors: prepared here, on the worker, while
    // the processor serves other frames.
    auto prepared = std::make_shared<PreparedInput>();
    if (!imageExchange)
    {
        *prepared = prepareGuarded(*work, [&] { return prepareInput(*work, nullptr); });
        if (!prepared->first)
            return;
    }
    // The frame waits for its turn in the processor's own place: this worker goes back to the
    // pool, and its place in the engine to the other cameras until the turn has come.
    work->place.release();
    const ExchangeCaller caller{work->device->id, static_cast<int64_t>(work->timestamp)};
    processor->process->submit(caller, deadlineOf(processor->TimeoutMs),
        [this, work, prepared, processor](ProcessorTurn turn) { preprocessInTurn(work, prepared, *processor, turn); });
}

void InferenceManager::preprocessInTurn(const std::shared_ptr<InputWork>& work,
    const std::shared_ptr<PreparedInput>& prepared, const ExternalPreprocessor_t& processor, ProcessorTurn turn)
{
    const std::string& camera = cameraOf(work->device);
    if (dropsTheFrame(turn))
    {
        (turn == ProcessorTurn::stopping ? m_notInitialised : m_preprocessorTooLate).report(camera);
        return;
    }
    const bool imageExchange = processor.schedule != kPreprocessTensor;
    std::shared_ptr<VideoFrame> replacement;
    // A replacement set takes the place of the prepared one, which is freed here. An exchange
    // that threw (memory ran out for the reply, say) has dropped the frame and counted it.
    if (turn == ProcessorTurn::taken && !guarded(*work, [&] {
            if (imageExchange)
                replacement = runExternalImagePreprocessor(work->timestamp, *work->frame, *work->stage, *work->device);
            else if (TensorSetPtr replaced =
                         runExternalTensorPreprocessor(work->timestamp, *prepared->second, *work->device, *work->stage))
                prepared->second = std::move(replaced);
        }))
        return;
    // A processor yet to answer once is starting, not failing: the frame waits for it or is dropped.
    if (turn == ProcessorTurn::taken && processor.process->starting())
    {
        m_preprocessorTooLate.report(camera);
        return;
    }
    std::function<void()> send = [this, work, prepared, replacement, imageExchange] {
        prepareAndSend(*work, [&] { return imageExchange ? prepareInput(*work, replacement) : std::move(*prepared); });
    };
    if (turn != ProcessorTurn::taken)
        send();
    else
        handBack(m_inputWorkers, std::move(send), m_inputQueueFull, m_noInputThread, camera);
}

void InferenceManager::handBack(WorkerPool& workers, std::function<void()> task, RepeatedWarning& full,
    RepeatedWarning& noThread, const std::string& camera)
{
    // The processor's thread serves the next frame meanwhile.
    switch (workers.trySubmit(std::move(task)))
    {
        case WorkerPool::Admission::accepted: return;
        case WorkerPool::Admission::full: full.report(camera); return;
        case WorkerPool::Admission::noThread: noThread.report(camera); return;
    }
}

void InferenceManager::prepareAndSend(InputWork& work, const std::function<PreparedInput()>& prepare)
{
    PreparedInput prepared = prepareGuarded(work, prepare);
    if (!prepared.first)
        return;
    // A tensor pre-processor's exchange lies between the preparation and here.
    work.timer->lap("inference input");
    m_admitted.fetch_add(1);
    work.engine->sendInput(std::move(prepared.first), std::move(prepared.second));
    // Only now does the engine count the input as held.
    work.place.release();
    work.timer->lap("sendInput");
}

bool InferenceManager::guarded(InputWork& work, const std::function<void()>& step)
{
    try
    {
        step();
        return true;
    }
    catch (const std::exception& error)
    {
        // Memory ran out on the way, say: the frame is dropped like one that could not be
        // prepared, so that every frame is counted once, as refused, dropped or admitted.
        m_preparationFailed.report(cameraOf(work.device), error.what());
    }
    catch (...)
    {
        m_preparationFailed.report(cameraOf(work.device), "unknown exception");
    }
    return false;
}

InferenceManager::PreparedInput InferenceManager::prepareGuarded(InputWork& work,
    const std::function<PreparedInput()>& prepare)
{
    PreparedInput prepared;
    guarded(work, [&] { prepared = prepare(); });
    return prepared;
}

InferenceManager::PreparedInput InferenceManager::prepareInput(InputWork& work, std::shared_ptr<VideoFrame> replacement)
{
    // An input that cannot be prepared never reaches the engine: it is dropped before admission.
    const auto notPreprocessed = [&] {
        m_notPreprocessed.report(cameraOf(work.device));
        return PreparedInput();
    };
    TensorSetPtr tensors = std::move(work.tensors);
    const pipeline_stage_parameters_t& stage = *work.stage;
    auto input = std::make_shared<InferenceInput_t>();
    input->timestamp = work.timestamp;
    input->frame = work.frame;
    input->width = work.width;
    input->height = work.height;
    if (!tensors)
    {
        if (!work.frame || !work.device)
            return notPreprocessed();
        const auto plan = m_plans.planFor(stage);
        if (!plan)
            return notPreprocessed();
        const VideoFrame& source = replacement ? *replacement : *work.frame;
        tensors = preprocessVideoFrame(source, *plan, stageSampling(stage, stageRegion(stage)));
        if (!tensors)
            return notPreprocessed();
        if (replacement)
            useReplacementFrame(*input, std::move(replacement));
    }
    input->settings = work.settings;
    input->device = work.device;
    input->stage = &stage;
    input->region = regionAsBox(stageRegion(stage));
    input->completion = work.completion;
    work.timer->lap("preprocess");
    return {std::move(input), std::move(tensors)};
}

void InferenceManager::inferenceOutputLoop(const std::stop_token& stopToken)
{
    logError("Started inference output loop\n");
    while (!stopToken.stop_requested())
    {
        Timer timer("inferenceOutputLoop");
        logInfo("Inference engine output queue size: %zu\n", m_outputQueue.size());
        std::optional<InferenceOutput_t> entry =
            m_outputQueue.popUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1), stopToken);
        if (!entry)
        {
            timer.lap("timeout");
            continue;
        }
        timer.lap("output wait");
        const std::string camera = entry->input ? cameraOf(entry->input->device) : std::string();
        auto owned = std::make_shared<OutputWork>(std::move(*entry));
        const auto admission = m_outputWorkers.trySubmit([this, owned = std::move(owned)] { processOutput(owned); });
        if (admission == WorkerPool::Admission::full)
        {
            m_outputQueueFull.report(camera);
            continue;
        }
        if (admission == WorkerPool::Admission::noThread)
        {
            m_noOutputThread.report(camera);
            continue;
        }
        timer.lap("thread dispatch");
    }
}

void InferenceManager::processOutput(const std::shared_ptr<OutputWork>& work)
{
    InferenceOutput_t& entry = work->entry;
    if (!entry.input || !entry.input->stage)
        return;
    work->timer.emplace("processOutput");
    const InferenceInput_t& input = *entry.input;
    const ExternalPostprocessor_t* processor = input.stage->externalPostprocessor;
    if (!processor || !processor->process)
    {
        finishOutput(*work, postprocess(*m_postprocessing, input, entry.output, throughputOf(entry)));
        return;
    }
    // The output waits for its turn in the post-processor's own place: this worker goes back to
    // the pool. What an objects post-processor's turn does not change is done here first.
    PostprocessingRun& run = work->postprocessing.emplace(*m_postprocessing, input, entry.output, throughputOf(entry));
    if (processor->schedule != kPostprocessTensor)
    {
        run.postprocessTensors(false);
        run.decode();
    }
    const ExchangeCaller caller{input.device ? std::string_view(input.device->id) : std::string_view(),
        static_cast<int64_t>(input.timestamp)};
    processor->process->submit(caller, deadlineOf(processor->TimeoutMs),
        [this, work, processor](ProcessorTurn turn) { postprocessInTurn(work, *processor, turn); });
}

void InferenceManager::postprocessInTurn(const std::shared_ptr<OutputWork>& work,
    const ExternalPostprocessor_t& processor, ProcessorTurn turn)
{
    const std::string& camera = cameraOf(work->entry.input->device);
    if (dropsTheFrame(turn))
    {
        (turn == ProcessorTurn::stopping ? m_queuedAtStop : m_postprocessorTooLate).report(camera);
        return;
    }
    const bool served = turn == ProcessorTurn::taken;
    const bool objectsExchange = processor.schedule != kPostprocessTensor;
    PostprocessingRun& run = *work->postprocessing;
    if (objectsExchange)
    {
        // The processor is given what the analytics found, so they run in its turn: an output
        // dropped for want of one has moved no track, count or dumping record on, and the events
        // it would have made come with the next output that goes on.
        run.lap("postprocessor turn");
        run.analyse();
        run.postprocessObjects(served);
    }
    else
    {
        run.postprocessTensors(served);
    }
    // A processor yet to answer once is starting: the output waits for it or is dropped, never
    // sent on without it.
    if (served && processor.process->starting())
    {
        m_postprocessorTooLate.report(camera);
        return;
    }
    std::function<void()> finish = [this, work, objectsExchange] {
        PostprocessingRun& run = *work->postprocessing;
        if (!objectsExchange)
        {
            run.decode();
            run.analyse();
        }
        finishOutput(*work, run.finish());
    };
    if (!served)
        finish();
    else
        handBack(m_outputWorkers, std::move(finish), m_outputQueueFull, m_noOutputThread, camera);
}

void InferenceManager::finishOutput(OutputWork& work, PostprocessingResult result)
{
    Timer& timer = *work.timer;
    timer.lap("process");
    const InferenceInput_t& input = *work.entry.input;
    m_inferred.fetch_add(1);
    if (!input.stage->children.empty())
    {
        chainModels(input, work.entry.output.get(), result, m_plans,
            [this](std::shared_ptr<InferenceInput_t> child, TensorSetPtr tensors) {
                submitChild(std::move(child), std::move(tensors));
            });
        timer.lap("chaining");
    }
    MetadataPackets_t packets = gatherPackets(input, result);
    timer.lap("gather packets");
    if (packets.empty() || !input.completion)
        return;
    input.completion(std::move(packets.objects), std::move(packets.events), std::move(packets.bestShots));
    m_answered.fetch_add(1);
    timer.lap("callback");
}

void InferenceManager::submitChild(std::shared_ptr<InferenceInput_t> input, TensorSetPtr tensors)
{
    // Chained inputs bypass the workers; the engine's slots bound them. Each is an input of its
    // own, counted as the stage inputs are.
    const auto engine = this->engine();
    if (!engine)
    {
        m_notInitialised.report(cameraOf(input->device));
        return;
    }
    m_admitted.fetch_add(1);
    engine->sendInput(std::move(input), std::move(tensors));
}

} // namespace vyai
