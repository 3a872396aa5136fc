#pragma once

// Two cameras on one plug-in in vyhost: A's pipeline uses an external processor, B's the same
// pipeline without it. A run with A's processor beside a run without it, at the same time and
// so under the same load, tells what A's processor costs B.

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "example_scenarios.h"
#include "sampling_chance.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "time_factor.h"
#include "vyhost_process.h"

namespace two_camera_runs {

using namespace std::chrono_literals;

// What the plug-in promises from the last frame to its unload.
constexpr auto kUnloadBound = 5s;
// What its release takes at most, whatever its processors do and however many of them hang: one
// processor's own exit wait (2 s for a graceful exit, then 1 s after the terminate signal) and 1 s.
constexpr auto kReleaseBound = 4s;
// The share of camera B's answers that A's processor leaves it, against a run without it.
constexpr double kKeptShare = 0.9;
// The same on a machine that starves B even without the processor, where the two runs side by
// side get uneven shares of the cores, and in a sanitizer build.
constexpr double kKeptShareWhenStarved = 2.0 / 3.0;
// The tracker reports a box matched less than 0.5 s before: frames at most a quarter of a second
// apart, however slow the build, leave it room.
constexpr double kLowestFps = 4.0;

/** A camera's frame rate for a run at 25 frames a second: fewer on a slower build. */
inline double fpsAt25()
{
    return std::max(kLowestFps, 25 / vyai::test::timeFactor());
}

/** A run's length: longer on a slower build, which answers fewer frames a second. */
inline std::chrono::seconds runLength(std::chrono::seconds length)
{
    return std::chrono::duration_cast<std::chrono::seconds>(vyai::test::scaled(length));
}


inline VyhostRun runScenario(const std::string& scenarioText, const std::vector<std::string>& more = {})
{
    ScopedTempDirectory hostDirectory;
    ScopedTempDirectory iniDirectory;
    const std::string scenario = hostDirectory.file("scenario.json");
    vyai::test::writeFile(scenario, scenarioText);
    std::vector<std::string> arguments{"--plugin", VY_PLUGIN_PATH, "--host-dir", hostDirectory.path().string(),
        "--scenario", scenario};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runVyhost(VYHOST_PATH, arguments, {"VY_INI_DIR=" + iniDirectory.path().string()},
        std::chrono::duration_cast<std::chrono::seconds>(vyai::test::scaled(90s)));
}

/** Where the truth line of a frame was read: the frame's push. */
inline std::vector<size_t> truthLines(const VyhostRun& run)
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < run.lines.size(); ++i)
    {
        if (run.lines[i].type() == "truth")
            indices.push_back(i);
    }
    return indices;
}

/** From the last frame pushed to the end of vyhost, which unloads the plug-in before it exits. */
inline std::chrono::steady_clock::duration unloadTime(const VyhostRun& run)
{
    const std::vector<size_t> truths = truthLines(run);
    EXPECT_FALSE(truths.empty()) << run.describe();
    EXPECT_EQ(run.lines.size(), run.lineTimes.size());
    return !truths.empty() && truths.back() < run.lineTimes.size() ? run.exitedAt - run.lineTimes[truths.back()]
                                                                   : std::chrono::steady_clock::duration::max();
}

/** From vyhost's note that it releases the plug-in to its exit. */
inline std::chrono::steady_clock::duration releaseTime(const VyhostRun& run)
{
    for (size_t i = 0; i < run.lines.size() && i < run.lineTimes.size(); ++i)
    {
        if (run.lines[i].type() == "log" && run.lines[i].string("message") == "releasing the plug-in")
            return run.exitedAt - run.lineTimes[i];
    }
    ADD_FAILURE() << "vyhost never said that it releases the plug-in: " << run.describe();
    return std::chrono::steady_clock::duration::max();
}

/**
 * The plug-in's release keeps its bound, give or take the machine's pace: beside a full suite, a
 * sanitizer build's runtime alone may take a second or two to finish the inference under way.
 */
inline void expectReleasedInTime(const VyhostRun& run)
{
    EXPECT_LT(releaseTime(run), kReleaseBound + vyai::test::scaled(std::chrono::seconds(1))) << run.describe();
}

/** Camera A's processor, and how the two cameras run. */
struct TwoCameras_t
{
    TwoCameras_t(const char* example, const char* declarations, const char* stageMember):
        example(example), declarations(declarations), stageMember(stageMember)
    {
    }

    const char* example; //< the example scenario whose stage uses the processor
    const char* declarations; //< its declarations' member in the scenario
    const char* stageMember; //< the pipeline node's member naming it
    bool withProcessor = true; //< false: A runs B's pipeline
    std::optional<uint16_t> port; //< a TCP peer there; else a child with `childArguments`
    std::vector<std::string> childArguments;
    std::chrono::milliseconds deadline{1000}; //< the processor's reply deadline
    int width = 0; //< the scenes' size; 0 keeps the example's
    int height = 0;
    int processorCameras = 1; //< A, and from 2 on A2, A3, ... like A
    int ownProcessorsFrom = 0; //< from this processor camera on (2 or more), each has a processor of its own
    std::vector<std::string> ownChildArguments; //< theirs, when not A's
    bool cameraB = true;
    bool processorAnswers = false; //< A's processor is healthy: A's frames too count from its first answer
    bool withFrame = false; //< the processor asks for the frame ("ReceiveInputImage")
    int engineInputs = 0; //< the engine's places ("MaxNumberConcurrentInferences"); 0 keeps the default
};

inline constexpr const char* kPlainPipeline = "{6c1d9f3b-8e52-4a4f-8d7b-2f3a4b5c6d7e}";

/** The pipeline of processor camera `number` (from 2) with a processor of its own. */
inline std::string ownProcessorPipeline(int number)
{
    char uuid[48];
    std::snprintf(uuid, sizeof uuid, "{7d2e0a4c-9f63-4b5b-9e8c-3a4b5c6d%04x}", number);
    return uuid;
}

/** Whether processor camera `number` (A is 1) has a processor of its own. */
inline bool hasOwnProcessor(const TwoCameras_t& setup, int number)
{
    return setup.ownProcessorsFrom >= 2 && number >= setup.ownProcessorsFrom && number <= setup.processorCameras;
}

/** The processor cameras' names, then B's. */
inline std::vector<std::string> cameraNames(const TwoCameras_t& setup)
{
    std::vector<std::string> names{"A"};
    for (int i = 2; i <= setup.processorCameras; ++i)
        names.push_back("A" + std::to_string(i));
    if (setup.cameraB)
        names.push_back("B");
    return names;
}

/**
 * The example with cameras A (A2, ... like it) and B: B runs the example's pipeline without its
 * processor, A the example's own with the processor (or, `withProcessor` false, the same as B).
 */
inline std::string twoCameraScenario(const TwoCameras_t& setup)
{
    example_scenarios::MutableScenario scenario(setup.example);
    yyjson_mut_doc* doc = scenario.doc;
    yyjson_mut_val* cloud = scenario.at(scenario.root, "cloud");
    yyjson_mut_val* pipelines = scenario.at(cloud, "pipelines");
    yyjson_mut_val* withStage = yyjson_mut_arr_get_first(pipelines);
    yyjson_mut_val* plain = yyjson_mut_val_mut_copy(doc, withStage);
    scenario.put(plain, "name", yyjson_mut_str(doc, "Plain colour boxes"));
    scenario.put(plain, "uuid", yyjson_mut_str(doc, kPlainPipeline));
    yyjson_mut_obj_remove_key(yyjson_mut_arr_get_first(scenario.at(plain, "pipelines")), setup.stageMember);
    yyjson_mut_arr_append(pipelines, plain);
    const std::vector<std::string> names = cameraNames(setup);
    yyjson_mut_val* offers = yyjson_mut_obj(doc);
    for (size_t i = 0; i < names.size(); ++i)
    {
        const bool ownProcessor = hasOwnProcessor(setup, static_cast<int>(i) + 1) && names[i] != "B";
        std::string pipeline = yyjson_mut_get_str(scenario.at(withStage, "uuid"));
        if (ownProcessor)
            pipeline = ownProcessorPipeline(static_cast<int>(i) + 1);
        yyjson_mut_val* offer = yyjson_mut_arr(doc);
        yyjson_mut_arr_add_strcpy(doc, offer, setup.withProcessor && names[i] != "B" ? pipeline.c_str() : kPlainPipeline);
        scenario.put(offers, names[i].c_str(), offer);
    }
    scenario.put(cloud, "offers", offers);

    if (setup.engineInputs > 0)
    {
        scenario.put(scenario.at(scenario.root, "ini"), "MaxNumberConcurrentInferences",
            yyjson_mut_int(doc, setup.engineInputs));
    }
    yyjson_mut_val* declaration = scenario.firstOf(setup.declarations);
    scenario.put(declaration, "TimeoutMs", yyjson_mut_uint(doc, static_cast<uint64_t>(setup.deadline.count())));
    if (setup.withFrame)
        scenario.put(declaration, "ReceiveInputImage", yyjson_mut_true(doc));
    if (setup.port)
    {
        yyjson_mut_obj_remove_key(declaration, "Command");
        yyjson_mut_obj_remove_key(declaration, "arguments");
        yyjson_mut_obj_remove_key(declaration, "LogFilepath");
        scenario.put(declaration, "Port", yyjson_mut_uint(doc, *setup.port));
    }
    else
    {
        yyjson_mut_val* arguments = yyjson_mut_arr(doc);
        for (const std::string& argument: setup.childArguments)
            yyjson_mut_arr_add_strcpy(doc, arguments, argument.c_str());
        scenario.put(declaration, "arguments", arguments);
    }
    // Copies of A's declaration and pipeline under names of their own, made once A's is complete.
    for (int number = setup.ownProcessorsFrom; hasOwnProcessor(setup, number); ++number)
    {
        const std::string name = std::string(yyjson_mut_get_str(scenario.at(declaration, "Name"))) + " "
            + std::to_string(number);
        yyjson_mut_val* own = yyjson_mut_val_mut_copy(doc, declaration);
        scenario.put(own, "Name", yyjson_mut_strcpy(doc, name.c_str()));
        if (yyjson_mut_obj_get(own, "LogFilepath"))
        {
            const std::string log = "{host}/processor-" + std::to_string(number) + ".log";
            scenario.put(own, "LogFilepath", yyjson_mut_strcpy(doc, log.c_str()));
        }
        if (!setup.ownChildArguments.empty() && !setup.port)
        {
            yyjson_mut_val* arguments = yyjson_mut_arr(doc);
            for (const std::string& argument: setup.ownChildArguments)
                yyjson_mut_arr_add_strcpy(doc, arguments, argument.c_str());
            scenario.put(own, "arguments", arguments);
        }
        yyjson_mut_arr_append(scenario.at(scenario.root, setup.declarations), own);
        yyjson_mut_val* pipeline = yyjson_mut_val_mut_copy(doc, withStage);
        scenario.put(pipeline, "uuid", yyjson_mut_strcpy(doc, ownProcessorPipeline(number).c_str()));
        scenario.put(yyjson_mut_arr_get_first(scenario.at(pipeline, "pipelines")), setup.stageMember,
            yyjson_mut_strcpy(doc, name.c_str()));
        yyjson_mut_arr_append(pipelines, pipeline);
    }

    yyjson_mut_val* cameras = scenario.at(scenario.root, "cameras");
    yyjson_mut_val* cameraA = yyjson_mut_arr_get_first(cameras);
    scenario.put(cameraA, "name", yyjson_mut_str(doc, "A"));
    if (setup.width > 0)
    {
        yyjson_mut_val* scene = scenario.at(cameraA, "scene");
        scenario.put(scene, "width", yyjson_mut_uint(doc, static_cast<uint64_t>(setup.width)));
        scenario.put(scene, "height", yyjson_mut_uint(doc, static_cast<uint64_t>(setup.height)));
    }
    // The frames of a camera expected to answer count from its first answer, so that a run
    // whose engine starts late still answers all of them.
    const auto countFromFirstAnswer = [&](yyjson_mut_val* camera, bool answers) {
        scenario.put(scenario.at(camera, "scene"), "stillUntilAnswered", yyjson_mut_bool(doc, answers));
    };
    countFromFirstAnswer(cameraA, setup.processorAnswers || !setup.withProcessor);
    for (size_t i = 1; i < names.size(); ++i)
    {
        yyjson_mut_val* camera = yyjson_mut_val_mut_copy(doc, cameraA);
        scenario.put(camera, "name", yyjson_mut_strcpy(doc, names[i].c_str()));
        if (names[i] == "B")
            countFromFirstAnswer(camera, true);
        yyjson_mut_arr_append(cameras, camera);
    }

    example_scenarios::switchOnEveryCamera(scenario, names);
    return scenario.text();
}

inline bool isAnswer(const VyhostLine& line)
{
    return line.type() == "objects" || line.type() == "events";
}

/**
 * The camera's frames answered, by timestamp: with objects, or with events alone (a slow build
 * infers too few frames for the tracker to report its objects on each).
 */
inline std::set<int64_t> answeredFrames(const VyhostRun& run, const std::string& camera)
{
    std::set<int64_t> frames;
    for (const VyhostLine& line: run.lines)
    {
        if (isAnswer(line) && line.string("camera") == camera)
            frames.insert(integerAt(line, {"timestampUs"}));
    }
    return frames;
}

/** When the run's first answer (of any camera) was read; the end of time when none came. */
inline std::chrono::steady_clock::time_point firstAnswerRead(const VyhostRun& run)
{
    for (size_t i = 0; i < run.lines.size() && i < run.lineTimes.size(); ++i)
    {
        if (isAnswer(run.lines[i]))
            return run.lineTimes[i];
    }
    return std::chrono::steady_clock::time_point::max();
}

/**
 * The time two runs side by side both answer frames: from the later of their first answers to
 * the earlier of their last frames. How long the plug-in takes to start its runtime differs from
 * run to run, most on a loaded machine, and a run still starting loads the machine otherwise
 * than one that answers: only over this time do both see the same load.
 */
struct CommonTime
{
    CommonTime(const VyhostRun& one, const VyhostRun& other)
    {
        from = std::max(firstAnswerRead(one), firstAnswerRead(other));
        to = std::min(lastFrameRead(one), lastFrameRead(other));
    }

    static std::chrono::steady_clock::time_point lastFrameRead(const VyhostRun& run)
    {
        const std::vector<size_t> truths = truthLines(run);
        return truths.empty() || truths.back() >= run.lineTimes.size() ? std::chrono::steady_clock::time_point::min()
                                                                       : run.lineTimes[truths.back()];
    }

    std::chrono::steady_clock::time_point from;
    std::chrono::steady_clock::time_point to;
};

inline int64_t millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

/** The camera's frames pushed in the common time, and how many of them were answered. */
struct AnsweredShare
{
    AnsweredShare(const VyhostRun& run, const std::string& camera, const CommonTime& time)
    {
        const std::set<int64_t> answers = answeredFrames(run, camera);
        for (size_t i = 0; i < run.lines.size() && i < run.lineTimes.size(); ++i)
        {
            const VyhostLine& line = run.lines[i];
            if (line.type() != "truth" || line.string("camera") != camera || run.lineTimes[i] < time.from
                || run.lineTimes[i] > time.to)
                continue;
            ++pushed;
            if (answers.count(integerAt(line, {"timestampUs"})))
                ++answered;
            else
                unanswered += " " + std::to_string(millisecondsBetween(time.from, run.lineTimes[i]));
        }
    }

    double share() const { return pushed == 0 ? 0.0 : static_cast<double>(answered) / static_cast<double>(pushed); }

    size_t answered = 0;
    size_t pushed = 0;
    std::string unanswered; //< when the frames not answered were pushed, in ms into the common time
};

/** A run with camera A's processor and one without it, side by side. */
struct RunsBeside
{
    VyhostRun with;
    VyhostRun without;
    bool slowedDown = false; //< the machine starved B at the rate asked, and the pair ran again slower
};

/**
 * Runs `setup` for `length` at `fps` beside the same cameras without A's processor, at the same
 * time, so that both see the same load. A machine so loaded that it starves camera B even
 * without the processor cannot tell what the processor costs B: the pair then runs again at half
 * the frame rate, twice at most, unless it ran at kLowestFps already.
 */
inline RunsBeside runBeside(const TwoCameras_t& setup, double fps, std::chrono::seconds length)
{
    TwoCameras_t plainSetup = setup;
    plainSetup.withProcessor = false;
    for (int attempt = 1;; ++attempt, fps = std::max(kLowestFps, fps / 2))
    {
        const std::vector<std::string> frames{"--fps", std::to_string(fps), "--seconds", std::to_string(length.count())};
        auto without = std::async(std::launch::async, [&] { return runScenario(twoCameraScenario(plainSetup), frames); });
        RunsBeside runs{runScenario(twoCameraScenario(setup), frames), without.get(), attempt > 1};
        const AnsweredShare baseline(runs.without, "B", CommonTime(runs.without, runs.with));
        if (attempt == 3 || baseline.share() >= kKeptShare || fps <= kLowestFps)
            return runs;
    }
}

/**
 * Camera B answers `keptShare` (nine in ten unless said) of the share of its frames that it answers without A's processor,
 * less two standard deviations of the difference between two such samples: a slow build answers
 * only some tens of frames, where chance alone parts two runs by a few. On a machine that starves
 * B even without the processor, at the lowest frame rate too, the share of B's frames either run
 * answers follows how much of the cores that run got, which differs between two runs side by
 * side by more than chance: B then keeps two thirds of it (a machine starving B down to a few
 * answers cannot tell what the processor costs). So it does when the machine starved B at the
 * rate asked and the pair ran again slower: the machine is as loaded, and the processor's own
 * work (its program, its exchanges) takes a part of its cores that the run without it leaves to
 * B: beside other suites, B once answered 71 frames beside eight cameras on a healthy objects
 * post-processor, against 74 without it. So does a sanitizer build, whose runs side by
 * side part by the processor's own load on the cores: two cores under ThreadSanitizer left B 82
 * of 97 frames beside a stuck objects post-processor, against 97 of 97 without it. A B held by
 * A's processor (none or a fifth of its frames answered) on a machine that is not starving it
 * stays far below.
 */
inline void expectCameraBKeepsItsAnswers(const RunsBeside& runs, double keptShare = kKeptShare)
{
    const CommonTime time(runs.without, runs.with);
    const AnsweredShare baseline(runs.without, "B", time);
    const AnsweredShare kept(runs.with, "B", time);
    // A sanitizer build beside a full suite may answer B a few frames even without the
    // processor, at the lowest frame rate too: such a run cannot tell what the processor costs.
    if (baseline.answered < 5 && !vyai::test::atThePlainBuildsPace())
        GTEST_SKIP() << "the machine starves B even without the processor: " << baseline.answered << " of "
                     << baseline.pushed << " frames answered in the time both runs answer";
    ASSERT_GE(baseline.answered, 5u) << "too few frames in the time both runs answer: " << runs.without.describe();
    const double share = baseline.share();
    const double pushed = static_cast<double>(kept.pushed);
    // At a sanitizer build's pace, or on a machine loaded enough to starve B at the rate asked,
    // the processor's own work (its program, exchanges, time-outs and their warnings) takes a
    // part of the cores that the run without it leaves to B.
    const bool partedByLoad = share < kKeptShare || runs.slowedDown || !vyai::test::atThePlainBuildsPace();
    const double expected = (partedByLoad ? std::min(keptShare, kKeptShareWhenStarved) : keptShare) * share * pushed;
    const double chance = vyai::test::answeredCountsChance(pushed, static_cast<double>(baseline.answered),
        static_cast<double>(baseline.pushed));
    EXPECT_GE(static_cast<double>(kept.answered) + chance, expected)
        << "B: " << kept.answered << " of " << kept.pushed << " frames answered in the time both runs answer, against "
        << baseline.answered << " of " << baseline.pushed << " without A's processor; frames not answered at (ms):"
        << kept.unanswered << " with it," << baseline.unanswered << " without it; the run with it:\n"
        << runs.with.errorOutput;
}

/**
 * The run's log shows A's processor stuck: a request unanswered or not sent. On a loaded
 * machine the acknowledgement may come after the send's deadline, so either counts.
 */
inline bool processorSeenStuck(const VyhostRun& run)
{
    for (const char* text : {"Warning! Timed out waiting for response from preprocessor: ",
             "Warning! Failed to send to preprocessor: ", "Warning: No response from objects postprocessor",
             "Failed to send a request to external processor"})
    {
        if (run.errorOutput.find(text) != std::string::npos)
            return true;
    }
    return false;
}

/** How a frame reached the model, told by where its red box is. */
enum class Reached { processed, asItCame, unknown };

// processor.json's pre-processor keeps the top half of the picture: the scene's red box (rows 40
// to 100 of 360) comes back stretched to twice its height, and the blue one below is gone.
inline Reached howReached(yyjson_val* items)
{
    Reached reached = Reached::unknown;
    size_t index = 0;
    size_t count = 0;
    yyjson_val* item = nullptr;
    yyjson_arr_foreach(items, index, count, item)
    {
        const char* typeId = yyjson_get_str(yyjson_obj_get(item, "typeId"));
        const std::string type = typeId ? typeId : "";
        const double y = yyjson_get_num(yyjson_obj_get(yyjson_obj_get(item, "box"), "y"));
        if (type.ends_with("blue") || (type.ends_with("red") && std::abs(y - 40 / 360.0) < 0.03))
            return Reached::asItCame;
        if (type.ends_with("red") && std::abs(y - 80 / 360.0) < 0.03)
            reached = Reached::processed;
    }
    return reached;
}

} // namespace two_camera_runs
