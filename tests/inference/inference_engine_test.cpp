// The inference engine over the stand-in CPU runtime: start with encrypted models, slots,
// the in-flight bound, drops, runtime faults, restarts under load and teardown.
#include <atomic>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>

#include "inference_engine_fixture.h"
#include "time_factor.h"

namespace {

using namespace std::chrono_literals;
using vyai::InferenceEngine;
using vyai::InferenceInput_t;
using vyai::InferenceOutput_t;
using vyai::test::eventually;

// Adds nothing to the fixture; it only names the suite.
class InferenceEngineTest: public vyai::test::InferenceEngineFixture
{
};

TEST_F(InferenceEngineTest, StartsWithTheReadyModelsDecryptedIntoAPrivateFolder)
{
    const auto ready = model("ready");
    const auto downloading = model("downloading");
    downloading->status = vyai::kModelDownloading;
    // The third argument sets the key length in bytes, as the 16-byte log line below shows.
    const auto shortKey = model("short-key", 1, 16);
    auto engine = makeEngine({{"a", ready}, {"b", downloading}, {"c", shortKey}});

    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();
    EXPECT_TRUE(engine->isReady());
    EXPECT_TRUE(log.contains("Runtime initialized sucessfully.\n"));
    // A model that is still downloading is left untouched instead of being marked failed.
    EXPECT_EQ(downloading->status.load(), vyai::kModelDownloading);
    // Only the short-key model fails; the engine still runs with the ready one.
    EXPECT_EQ(shortKey->status.load(), vyai::kModelFailed);
    EXPECT_EQ(shortKey->errorsCopy(), std::vector<std::string>{"Could not decrypt model file: " + shortKey->modelFilePath});
    EXPECT_TRUE(log.contains("holds 16 bytes, 32 are needed"));

    const auto folders = decryptedFolders();
    ASSERT_EQ(folders.size(), 1u);
    struct stat info{};
    ASSERT_EQ(stat(folders[0].c_str(), &info), 0);
    // The folder holding plain models is readable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The plain model and the owner file that tells a live folder from a crash's leftover.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders[0]), {}), 2);
    EXPECT_TRUE(std::filesystem::exists(folders[0] / ".owner"));
    // The plain model is written inside the private folder, not at the model's own
    // decryptedFilePath.
    EXPECT_FALSE(std::filesystem::exists(ready->decryptedFilePath)) << "plain model under a predictable name";

    // Destroying the engine removes its decrypted folder.
    engine.reset();
    EXPECT_TRUE(decryptedFolders().empty());
}

TEST_F(InferenceEngineTest, StartRemovesTheDecryptedFoldersOfEndedProcessesOnly)
{
    namespace fs = std::filesystem;
    fs::create_directories(workingDirectory());
    // Builds a folder holding a plain model file and, optionally, an owner file that no live
    // process holds.
    const auto makeFolder = [&](const std::string& name, bool withOwnerFile) {
        const fs::path folder = workingDirectory() / name;
        fs::create_directories(folder);
        std::ofstream(folder / "0_model.onnx") << "plain model";
        if (withOwnerFile)
            std::ofstream(folder / ".owner");
        return folder;
    };
    // An ended owner leaves its owner file unlocked; a folder still without one is either
    // just being made or as old as a crash between the two steps.
    const fs::path killed = makeFolder("models.killed", true);
    const fs::path beingMade = makeFolder("models.young", false);
    const fs::path oldWithoutOwner = makeFolder("models.old", false);
    // Backdating by two hours makes a folder without an owner file old enough to be taken for a
    // crash's leftover, whereas the fresh one is not.
    fs::last_write_time(oldWithoutOwner, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // A name outside the models.* pattern is left alone even though it has an owner file.
    const fs::path unrelated = makeFolder("other", true);
    // A folder that this process holds open as a live owner must survive the engine's cleanup.
    vyai::DecryptedModelFolder live(workingDirectory());
    ASSERT_FALSE(live.path().empty());

    auto engine = makeEngine({{"a", model("m")}});
    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(oldWithoutOwner));
    EXPECT_TRUE(fs::exists(beingMade));
    EXPECT_TRUE(fs::exists(unrelated));
    EXPECT_TRUE(fs::exists(live.path() / ".owner"));
    EXPECT_EQ(decryptedFolders().size(), 3u); // the live one, the young one and the engine's own
}

TEST_F(InferenceEngineTest, TheModelKeyIsTheFirst32BytesOfAKeyLongEnough)
{
    // Keys of 0 and 31 bytes fail, while 32 and 33 decrypt, the latter by using its first 32
    // bytes.
    for (const size_t keyBytes: {0, 31, 32, 33}) {
        SCOPED_TRACE(keyBytes);
        const auto details = model("k" + std::to_string(keyBytes), 1, keyBytes);
        vyai::DecryptedModelFolder folder(root.path());
        const auto plain = folder.decrypt(*details, 0);
        EXPECT_EQ(plain.has_value(), keyBytes >= 32);
        if (plain) {
            // The plain file is placed inside the folder that decrypted it.
            EXPECT_EQ(plain->parent_path(), folder.path());
        }
    }
}

TEST_F(InferenceEngineTest, AnswersEachInputThroughTheQueueWithRatesOncePerSecond)
{
    const auto detector = model("m");
    const auto notLoaded = model("other");
    auto engine = makeEngine({{"a", detector}});
    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();

    std::vector<std::shared_ptr<InferenceInput_t>> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(input(detector));
        // Counts one input for the camera before sending it; these counts feed the rates carried
        // on outputs.
        engine->recordInput("cam-1");
        engine->sendInput(sent.back(), tensors());
    }
    // An input for a model that is not loaded is logged and gets no output.
    engine->sendInput(input(notLoaded), tensors());
    EXPECT_TRUE(log.contains("Received input for model not in runtime: other\n"));

    std::set<InferenceInput_t*> answered;
    std::vector<bool> fresh;
    for (int i = 0; i < 3; ++i) {
        std::optional<InferenceOutput_t> output = nextOutput();
        ASSERT_TRUE(output);
        ASSERT_TRUE(output->output);
        EXPECT_EQ(output->output->count, 1);
        answered.insert(output->input.get());
        fresh.push_back(output->fresh);
        // Only the first output within a second is fresh and carries the rates; the later ones
        // carry zeros.
        if (!output->fresh) {
            EXPECT_EQ(output->engineInputRate + output->deviceInputRate + output->engineOutputRate
                    + output->deviceOutputRate,
                0.0);
        }
    }
    EXPECT_EQ(answered, std::set<InferenceInput_t*>({sent[0].get(), sent[1].get(), sent[2].get()}));
    EXPECT_EQ(fresh, std::vector<bool>({true, false, false}));
    // The in-flight count drops just after an output is queued, so it is polled rather than read
    // once.
    EXPECT_TRUE(eventually([&] { return engine->inFlight() == 0; }));
}

// How long the engine stays busy tells the manager how long a place may wait for a camera's
// frame. It must not take the engine's idle time between bursts of frames for work.
TEST_F(InferenceEngineTest, WorkInHandIsTheRuntimesTimePerAnswerForEachInputItHolds)
{
    constexpr auto latency = 50ms;
    setRuntimeArgs(R"("latency_ms": "50")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}});
    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();
    // With nothing held, no work is in hand.
    EXPECT_EQ(engine->workInHand(), 0ns);

    engine->sendInput(input(detector), tensors());
    ASSERT_TRUE(nextOutput());
    std::this_thread::sleep_for(10 * latency); // the engine idles, as cameras of one rate leave it between periods
    // Four inputs go out and one output is awaited, which leaves up to three inputs held.
    for (int i = 0; i < 4; ++i)
        engine->sendInput(input(detector), tensors());
    ASSERT_TRUE(nextOutput());
    // Read between two answers: the inputs held and the work in hand must be of one moment.
    std::chrono::nanoseconds perInput{};
    // The in-flight count is read on both sides of workInHand, and the read is retried if it
    // changed. For example, 3 held with 150 ms in hand gives 50 ms per input.
    ASSERT_TRUE(eventually([&] {
        const int32_t before = engine->inFlight();
        const std::chrono::nanoseconds work = engine->workInHand();
        if (before <= 0 || engine->inFlight() != before)
            return false;
        perInput = work / before;
        return true;
    }));
    EXPECT_GE(perInput, latency) << "every answer takes the runtime its latency";
    // The upper bound is only checked when the build runs at its plain pace, since a slower build
    // lengthens every answer.
    if (vyai::test::atThePlainBuildsPace()) {
        EXPECT_LT(perInput, 2 * latency) << "the idle time was taken for work";
    }

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(nextOutput());
    // Once the last three answers are out, the work in hand returns to zero.
    EXPECT_TRUE(eventually([&] { return engine->workInHand() == 0ns; })) << "nothing held, nothing in hand";
}

TEST_F(InferenceEngineTest, AHundredAndFirstInputFindsNoSlot)
{
    // The stalled runtime never answers, so every slot stays taken.
    setRuntimeArgs(R"("fault": "stall")");
    const auto detector = model("m");
    // The capacity of 1000 lies above the 100 slots, so the slots are the limit here.
    auto engine = makeEngine({{"a", detector}}, 1000);
    std::vector<std::weak_ptr<InferenceInput_t>> held;
    std::vector<std::thread> threads;
    // Four threads of 26 inputs send 104 in all: 100 fill the slots and 4 find none.
    for (int t = 0; t < 4; ++t) {
        std::vector<std::shared_ptr<InferenceInput_t>> inputs;
        for (int i = 0; i < 26; ++i) {
            inputs.push_back(input(detector));
            held.push_back(inputs.back());
        }
        threads.emplace_back([&engine, inputs] {
            for (const auto& one: inputs)
                engine->sendInput(one, tensors());
        });
    }
    for (std::thread& thread: threads)
        thread.join();
    EXPECT_EQ(engine->inFlight(), 100);
    EXPECT_EQ(engine->lostInputs(), 4u);
    EXPECT_TRUE(log.contains("Error! No available input slot. (camera "));
    EXPECT_TRUE(engine->isReady()) << "a capacity above the slots is bounded by the slots alone";

    // Stopping drops the inputs held by the stalled runtime without answering them.
    engine->stop();
    EXPECT_EQ(engine->inFlight(), 0);
    // 104 lost: the 4 that found no slot plus the 100 dropped by the stop.
    EXPECT_EQ(engine->lostInputs(), 104u) << "the dropped inputs count as lost";
    EXPECT_EQ(queue.size(), 0u);
    // The threads have ended and their copies are gone, so an unexpired input would mean the
    // engine still holds it.
    for (const auto& one: held)
        EXPECT_TRUE(one.expired());
}

TEST_F(InferenceEngineTest, InFlightStaysBoundedUnderLoadFromManyThreads)
{
    setRuntimeArgs(R"("latency_ms": "1")");
    const auto detector = model("m");
    constexpr int kCapacity = 4;
    auto engine = makeEngine({{"a", detector}}, kCapacity);
    constexpr int kThreads = 16;
    constexpr int kPerThread = 30;
    // Records the highest in-flight count that any producer saw just after a send.
    std::atomic<int> highest{0};
    std::atomic<bool> producing{true};
    std::atomic<int> received{0};
    std::thread consumer([&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // Keeps receiving until production has ended and nothing is in flight or queued, with 30
        // seconds as a cap.
        while ((producing || engine->inFlight() > 0 || queue.size() > 0) && std::chrono::steady_clock::now() < deadline) {
            if (queue.popUntil(std::chrono::steady_clock::now() + 20ms))
                ++received;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::shared_ptr<InferenceInput_t>> inputs;
        for (int i = 0; i < kPerThread; ++i)
            inputs.push_back(input(detector, "cam-" + std::to_string(t)));
        producers.emplace_back([&, inputs] {
            for (const auto& one: inputs) {
                const auto deadline = std::chrono::steady_clock::now() + 5s;
                // Waits up to 5 seconds for the engine to be ready before each send, which holds
                // the count near the capacity.
                while (!engine->isReady() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                engine->recordInput(one->device->id);
                engine->sendInput(one, tensors());
                int now = engine->inFlight();
                int seen = highest.load();
                // Raises highest to now unless another thread already stored more; on failure,
                // compare_exchange_weak reloads seen, so the loop also ends once seen reaches now.
                while (now > seen && !highest.compare_exchange_weak(seen, now)) {
                }
            }
        });
    }
    for (std::thread& thread: producers)
        thread.join();
    producing = false;
    consumer.join();
    EXPECT_EQ(engine->inFlight(), 0);
    // A consumer that falls 64 outputs behind loses the next ones, with a warning each.
    EXPECT_EQ(received.load() + log.count("Warning! Output processing queue is full!"), kThreads * kPerThread);
    // The check and the submission are not one step, so each racing thread may add one.
    EXPECT_LE(highest.load(), kCapacity + kThreads);
    // The capacity check keeps the engine far below its slots, so no input should find the slots
    // full.
    EXPECT_FALSE(log.contains("Error! No available input slot."));
}

TEST_F(InferenceEngineTest, AFullOutputQueueDropsWithAWarning)
{
    const auto detector = model("m");
    // An output queue of two with no consumer: the third and later outputs have nowhere to go.
    vyai::InferenceOutputQueue small(2);
    vyai::InferenceEngineLimits limits;
    limits.retrieveTimeoutMs = 20;
    std::vector<std::weak_ptr<InferenceInput_t>> sent;
    {
        // Built directly, not through the fixture, so it can take the small queue and the short
        // retrieve timeout.
        InferenceEngine engine(root.path().string(), {{"a", detector}}, small, messages, limits);
        for (int i = 0; i < 5; ++i) {
            auto one = input(detector);
            sent.push_back(one);
            engine.sendInput(one, tensors());
        }
        ASSERT_TRUE(eventually([&] { return engine.inFlight() == 0; }));
        EXPECT_EQ(small.size(), 2u);
        // Five inputs: 2 are queued and 3 are dropped, and the dropped ones count as lost.
        EXPECT_EQ(engine.lostInputs(), 3u);
        EXPECT_TRUE(log.contains("Warning! Output processing queue is full! (camera "));
        EXPECT_TRUE(engine.isReady());
    }
    int released = 0;
    for (const auto& one: sent)
        released += one.expired() ? 1 : 0;
    // Only the three dropped inputs are released; the two queued outputs still hold theirs after
    // the engine is gone.
    EXPECT_EQ(released, 3);
}

TEST_F(InferenceEngineTest, RuntimeStartFailuresAreShownToTheUser)
{
    struct Case {
        const char* fault;
        const char* text;
    };
    // One fault in the runtime's init step and one in its model load, each with the text expected
    // under RUNTIME_INIT_FAILED.
    for (const Case& c: {Case{"init", "Failed to initialize the AI runtime: Injected fault in runtime_init."},
             Case{"load_models", "The AI runtime failed to load the assigned models: Injected fault in runtime_load_models."}}) {
        SCOPED_TRACE(c.fault);
        setRuntimeArgs(std::string(R"("fault": ")") + c.fault + "\"");
        const auto detector = model("m");
        auto engine = makeEngine({{"a", detector}});
        EXPECT_EQ(engine->state(), vyai::kEngineFailed);
        EXPECT_FALSE(engine->isReady());
        EXPECT_EQ(messageText("RUNTIME_INIT_FAILED"), c.text);
        auto refused = input(detector);
        // A failed engine rejects the input and counts it as lost.
        engine->sendInput(refused, tensors());
        EXPECT_TRUE(log.contains("Warning! Inference Engine is not running. Rejecting input (camera "));
        EXPECT_EQ(engine->lostInputs(), 1u);

        // A failed engine starts again with the same models once the runtime works.
        setRuntimeArgs("");
        engine->start({{"a", detector}});
        EXPECT_EQ(engine->state(), vyai::kEngineRunning);
        // A successful start withdraws the failure message.
        EXPECT_FALSE(hasMessage("RUNTIME_INIT_FAILED"));
    }
}

TEST_F(InferenceEngineTest, ARuntimeErrorWhileRetrievingStopsTheEngineVisibly)
{
    // The fault comes after three retrievals, so the engine first runs and then fails on its own
    // thread; hence the polling below.
    setRuntimeArgs(R"("fault": "retrieve", "fault_after": "3")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}});
    ASSERT_TRUE(eventually([&] { return engine->state() == vyai::kEngineFailed; })) << log.text();
    EXPECT_FALSE(engine->isReady());
    EXPECT_TRUE(log.contains("Warning! Runtime gave error: Injected fault in runtime_retrieve_output.\n"));
    EXPECT_EQ(messageText("RUNTIME_FAILED"),
        "The AI runtime failed while returning results: Injected fault in runtime_retrieve_output.");

    setRuntimeArgs("");
    // The same models start a working runtime again once the fault is gone.
    engine->start({{"a", detector}});
    ASSERT_EQ(engine->state(), vyai::kEngineRunning);
    EXPECT_FALSE(hasMessage("RUNTIME_FAILED"));
    engine->sendInput(input(detector), tensors());
    EXPECT_TRUE(nextOutput());
}

TEST_F(InferenceEngineTest, RefusedInputsGiveTheirSlotsBack)
{
    // The first input reaches the runtime and is answered; each later one is refused.
    setRuntimeArgs(R"("fault": "enqueue", "fault_after": "1")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}}, 1000);
    std::vector<std::weak_ptr<InferenceInput_t>> refused;
    engine->sendInput(input(detector), tensors());
    // 120 refusals exceed the 100 slots, so a slot kept by a refused input would have led to "No
    // available input slot."
    for (int i = 0; i < 120; ++i) {
        auto one = input(detector);
        refused.push_back(one);
        engine->sendInput(one, tensors());
    }
    EXPECT_EQ(engine->lostInputs(), 120u);
    // Grouped: one line, not one per input, with the runtime's reason on it.
    EXPECT_EQ(log.count("Warning: Failed to send input to runtime: "), 1);
    EXPECT_TRUE(log.contains("Warning: Failed to send input to runtime: Injected fault in runtime_enqueue_input."));
    EXPECT_FALSE(log.contains("Error! No available input slot."));
    // The refused inputs are not held anywhere after they are refused.
    for (const auto& one: refused)
        EXPECT_TRUE(one.expired());
    EXPECT_TRUE(nextOutput());
    EXPECT_TRUE(eventually([&] { return engine->inFlight() == 0; }));
}

TEST_F(InferenceEngineTest, OutputsOfNoPendingInputAreFreedAndIgnored)
{
    struct Case {
        const char* fault;
        const char* logged;
        size_t queued;
    };
    // An out-of-range ID queues nothing and leaves its input in flight. A repeated ID queues the
    // first output once and ignores the copy.
    for (const Case& c: {Case{"bad_output_id", "Error! Output tensor ID 1000 out of range\n", 0},
             Case{"duplicate_output", "Error! Output tensor ID 0 answers no pending input.", 1}}) {
        SCOPED_TRACE(c.fault);
        setRuntimeArgs(std::string(R"("fault": ")") + c.fault + "\"");
        const auto detector = model("m");
        auto engine = makeEngine({{"a", detector}});
        engine->sendInput(input(detector), tensors());
        ASSERT_TRUE(eventually([&] { return log.contains(c.logged); })) << log.text();
        EXPECT_EQ(queue.size(), c.queued);
        EXPECT_EQ(engine->inFlight(), c.queued == 0 ? 1 : 0);
        EXPECT_EQ(engine->state(), vyai::kEngineRunning);
        // Destroys the engine, then drains the shared queue so the next case starts empty.
        engine.reset();
        while (queue.popUntil(std::chrono::steady_clock::now())) {
        }
    }
}

// A runtime that repeats every output would otherwise write a line per frame.
TEST_F(InferenceEngineTest, RepeatedOutputsAreWarnedOnceASecondWithTheirCount)
{
    setRuntimeArgs(R"("fault": "duplicate_output")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}});
    const auto start = std::chrono::steady_clock::now();
    constexpr int kFrames = 60;
    for (int frame = 0; frame < kFrames; ++frame) {
        engine->sendInput(input(detector), tensors());
        ASSERT_TRUE(nextOutput()) << frame;
    }
    ASSERT_TRUE(eventually([&] { return engine->inFlight() == 0; }));
    // Elapsed whole seconds bound the warning lines: a 2.4 s run gives 2, so at most 3 lines.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const int lines = log.count("answers no pending input.");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + static_cast<int>(seconds.count())) << log.text();
    // The grouped warning carries a suffix with the runtime's details.
    EXPECT_TRUE(log.contains("answers no pending input. (runtime ")) << log.text();
}

// A slow runtime: the warning goes up once while the input waits, and down when its output comes.
TEST_F(InferenceEngineTest, AnInputWaitingTooLongForItsOutputIsWarnedOnceUntilTheOutputComes)
{
    // Answers take 1500 ms, so the stall message is expected while the input still waits.
    setRuntimeArgs(R"("latency_ms": "1500")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}}, 8, 200);
    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();
    engine->recordInput("cam-1");
    engine->sendInput(input(detector), tensors());

    ASSERT_TRUE(eventually([&] { return hasMessage("RUNTIME_STALLED"); })) << log.text();
    // Waiting longer must not add a second warning line for the same wait.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.count("Warning! The AI runtime has returned no output for an input"), 1);
    ASSERT_TRUE(nextOutput());
    EXPECT_TRUE(eventually([&] { return !hasMessage("RUNTIME_STALLED"); }));
    EXPECT_TRUE(log.contains("Info: The AI runtime returns outputs again."));
}

// A lost output holds its slot while the others' outputs flow: that is warned too.
TEST_F(InferenceEngineTest, AnOutputThatNeverComesIsWarnedWhileOthersFlow)
{
    // The first input is answered and the second never is.
    setRuntimeArgs(R"("fault": "stall", "fault_after": "1")");
    const auto detector = model("m");
    auto engine = makeEngine({{"a", detector}}, 8, 200);
    ASSERT_EQ(engine->state(), vyai::kEngineRunning) << log.text();
    for (int i = 0; i < 2; ++i) {
        engine->recordInput("cam-1");
        engine->sendInput(input(detector), tensors());
    }
    ASSERT_TRUE(nextOutput());
    EXPECT_TRUE(eventually([&] { return hasMessage("RUNTIME_STALLED"); })) << log.text();
    // The lost output keeps its slot, so one input stays in flight.
    EXPECT_EQ(engine->inFlight(), 1);

    engine->stop();
    EXPECT_FALSE(hasMessage("RUNTIME_STALLED")) << "a stop empties every slot";
}

TEST_F(InferenceEngineTest, AStalledRuntimeFillsTheCapacityAndStillStops)
{
    setRuntimeArgs(R"("fault": "stall", "fault_after": "1")");
    const auto detector = model("m");
    // A capacity of 3; the first input is answered before the stall begins.
    auto engine = makeEngine({{"a", detector}}, 3);
    engine->sendInput(input(detector), tensors());
    EXPECT_TRUE(nextOutput());
    // The output is counted off right after it was queued.
    ASSERT_TRUE(eventually([&] { return engine->inFlight() == 0; }));
    std::vector<std::weak_ptr<InferenceInput_t>> stuck;
    for (int i = 0; i < 3; ++i) {
        // Below capacity the engine stays ready, so each of the three can be sent.
        ASSERT_TRUE(engine->isReady());
        auto one = input(detector);
        stuck.push_back(one);
        engine->sendInput(one, tensors());
    }
    EXPECT_TRUE(eventually([&] { return engine->inFlight() == 3; }));
    // At capacity the engine is no longer ready, yet it is still running.
    EXPECT_FALSE(engine->isReady());
    EXPECT_EQ(engine->state(), vyai::kEngineRunning);
    // Destruction must finish despite the stalled runtime, releasing the stuck inputs and removing
    // the folder.
    engine.reset();
    for (const auto& one: stuck)
        EXPECT_TRUE(one.expired());
    EXPECT_TRUE(decryptedFolders().empty());
}

TEST_F(InferenceEngineTest, StartRestartsOnlyForChangedReadyModels)
{
    const auto first = model("m", 1);
    auto engine = makeEngine({{"a", first}});
    ASSERT_EQ(engine->state(), vyai::kEngineRunning);
    const auto notReady = model("later");
    notReady->status = vyai::kModelDownloading;

    // The same ready model, plus one that is not ready, causes no restart.
    engine->start({{"a", first}, {"b", notReady}});
    EXPECT_EQ(log.count("Stopping runtime"), 0);

    // A new version of a ready model restarts the runtime.
    engine->start({{"a", model("m", 2)}});
    EXPECT_EQ(log.count("Stopping runtime"), 1);
    EXPECT_TRUE(log.contains("Runtime initialized\n"));
    EXPECT_EQ(engine->state(), vyai::kEngineRunning);
    // The previous decrypted folder is removed on restart, leaving one.
    EXPECT_EQ(decryptedFolders().size(), 1u);

    // An empty model set still leaves a running engine, and later inputs for m are refused as not
    // in the runtime.
    engine->start({});
    EXPECT_EQ(engine->state(), vyai::kEngineRunning);
    EXPECT_TRUE(log.contains("Runtime initialized sucessfully.\n"));
    engine->sendInput(input(first), tensors());
    EXPECT_TRUE(log.contains("Received input for model not in runtime: m\n"));
}

TEST_F(InferenceEngineTest, ARemovalFailureDoesNotKeepARestartStopped)
{
    // Root bypasses the permission that should block the removal.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from removing files";
    auto engine = makeEngine({{"a", model("m", 1)}});
    const auto folders = decryptedFolders();
    ASSERT_EQ(folders.size(), 1u);
    // Without write permission on the folder, its files cannot be removed during the restart.
    ASSERT_EQ(chmod(folders[0].c_str(), 0500), 0);
    engine->start({{"a", model("m", 2)}});
    // Restores the permission so the folder can be cleaned up afterwards.
    chmod(folders[0].c_str(), 0700);
    EXPECT_TRUE(log.contains("Warning! Could not remove decrypted model folder"));
    EXPECT_EQ(engine->state(), vyai::kEngineRunning);
}

TEST_F(InferenceEngineTest, RestartsWithNewModelsWhileInputsArrive)
{
    setRuntimeArgs(R"("latency_ms": "1")");
    const auto a = model("a");
    const auto b = model("b");
    auto engine = makeEngine({{"a", a}}, 16);
    std::atomic<bool> running{true};
    std::atomic<int> received{0};
    std::thread consumer([&] {
        while (running) {
            if (queue.popUntil(std::chrono::steady_clock::now() + 20ms))
                ++received;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 8; ++t) {
        // Each producer alternates inputs for a and b, so some inputs arrive while their model is
        // out of the runtime.
        std::vector<std::shared_ptr<InferenceInput_t>> inputs{input(a), input(b)};
        producers.emplace_back([&, inputs] {
            for (size_t i = 0; running; ++i) {
                engine->recordInput("cam-1");
                if (engine->isReady())
                    engine->sendInput(inputs[i % 2], tensors());
                else
                    std::this_thread::yield();
            }
        });
    }
    // Each round gives a new version and so forces a restart; odd rounds drop model a.
    for (int64_t round = 2; round < 8; ++round) {
        std::this_thread::sleep_for(10ms);
        if (round % 2 == 0)
            engine->start({{"a", model("a", round)}, {"b", model("b", round)}});
        else
            engine->start({{"b", model("b", round)}});
        EXPECT_EQ(engine->state(), vyai::kEngineRunning) << log.text();
    }
    running = false;
    for (std::thread& thread: producers)
        thread.join();
    consumer.join();
    EXPECT_GT(received.load(), 0);
    // No input was lost to a restart: nothing stays counted in flight.
    while (queue.popUntil(std::chrono::steady_clock::now() + 10ms)) {
    }
    EXPECT_TRUE(eventually([&] { return engine->inFlight() == 0; })) << engine->inFlight();
    EXPECT_TRUE(engine->isReady());
    // Six restarts still leave a single decrypted folder.
    EXPECT_EQ(decryptedFolders().size(), 1u);
}

TEST_F(InferenceEngineTest, DestroyedWhileOutputsArePending)
{
    // Answers take 200 ms, so the five inputs are still pending when the engine is destroyed.
    setRuntimeArgs(R"("latency_ms": "200")");
    const auto detector = model("m");
    std::vector<std::weak_ptr<InferenceInput_t>> pending;
    {
        auto engine = makeEngine({{"a", detector}});
        for (int i = 0; i < 5; ++i) {
            auto one = input(detector);
            pending.push_back(one);
            engine->sendInput(one, tensors());
        }
    }
    // An output that made it out before the stop is the queue's to hand on.
    while (queue.popUntil(std::chrono::steady_clock::now())) {
    }
    for (const auto& one: pending)
        EXPECT_TRUE(one.expired());
    EXPECT_TRUE(decryptedFolders().empty());
}

TEST_F(InferenceEngineTest, AMissingWorkingDirectoryFailsWithoutARuntime)
{
    // A file where the working directory should be.
    ScopedTempDirectory other;
    vyai::test::writeFile(other.path() / "inference_engine", "not a folder");
    vyai::InferenceEngineLimits limits;
    // The working directory cannot be created over the file, so the engine fails before it starts
    // a runtime.
    InferenceEngine engine(other.path().string(), {{"a", model("m")}}, queue, messages, limits);
    EXPECT_EQ(engine.state(), vyai::kEngineFailed);
    EXPECT_TRUE(log.contains("Error! Could not create working directory"));
    EXPECT_FALSE(engine.isReady());
}

} // namespace
