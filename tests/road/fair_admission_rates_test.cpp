// Cameras of different frame rates before an engine of a given pace, in simulated time: with room
// to spare nobody gives way, and an overloaded engine gives each camera what it asks or an equal
// share of frames a second, whichever is less.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equal_share.h"
#include "road/fair_admission.h"

namespace vyai::test {
namespace {

using namespace std::chrono_literals;
using Clock = FairAdmission::Clock;

const Clock::time_point kStart = Clock::time_point() + 1h;
constexpr int kSeconds = 30;
// The engine's places, as MaxNumberConcurrentInferences sets them by default.
constexpr int kPlaces = 8;
// How often the machine stalls the engine, when it does: an odd time, so that the stalls fall at
// another point of each camera's period each time.
constexpr Clock::duration kStallsEvery = 2971ms;

/** What a simulated road gave each camera. */
struct Served_t
{
    std::vector<double> fps; //< admitted per second, per camera, in the order of the rates
    std::vector<double> asked; //< each camera's frame rate
    int64_t admitted = 0;
    std::vector<Clock::duration> gaveWayAt; //< when frames were turned away while the engine had room, from the start
};

/** How the simulated cameras send and the engine answers. */
struct Road_t
{
    Clock::duration service; //< the engine's time per answer, one after another
    bool fair = true; //< false: the frames are taken as they come while there is room
    Clock::duration stall{}; //< the engine held up for this long every kStallsEvery
    double lateness = 0.1; //< a frame is late by up to this part of its period now and then
    bool together = false; //< every camera's frames at the same instants, not from a random phase each
};

/**
 * Every camera sends its frames at its own rate for kSeconds; the engine takes at most kPlaces
 * inputs at a time.
 */
Served_t simulate(const std::vector<Rate_t>& rates, const Road_t& road)
{
    struct Frame_t
    {
        Clock::time_point at;
        size_t camera;
        int64_t number;
        bool operator>(const Frame_t& other) const { return at > other.at; }
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Clock::duration> periods;
    Served_t served;
    for (const Rate_t& rate: rates)
    {
        for (int camera = 0; camera < rate.cameras; ++camera)
        {
            periods.push_back(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / rate.fps)));
            served.asked.push_back(rate.fps);
        }
    }
    std::vector<Clock::time_point> phases;
    for (const Clock::duration period: periods)
        phases.push_back(kStart + std::chrono::duration_cast<Clock::duration>(period * (road.together ? 0 : unit(random))));
    // A frame is late now and then; its time of capture is not.
    const auto frameOf = [&](size_t camera, int64_t number) {
        const double late = unit(random) < road.lateness ? road.lateness * unit(random) : 0.0;
        return Frame_t{phases[camera] + number * periods[camera]
                + std::chrono::duration_cast<Clock::duration>(periods[camera] * late),
            camera, number};
    };
    std::priority_queue<Frame_t, std::vector<Frame_t>, std::greater<>> frames;
    for (size_t camera = 0; camera < periods.size(); ++camera)
        frames.push(frameOf(camera, 0));

    FairAdmission admission;
    std::vector<int64_t> admitted(periods.size(), 0);
    std::deque<Clock::time_point> answers; //< when each input held is answered, in order
    const Clock::time_point end = kStart + std::chrono::seconds(kSeconds);
    while (!frames.empty() && frames.top().at < end)
    {
        const Frame_t frame = frames.top();
        frames.pop();
        frames.push(frameOf(frame.camera, frame.number + 1));
        while (!answers.empty() && answers.front() <= frame.at)
            answers.pop_front();
        const size_t room = kPlaces - answers.size();
        const std::string camera = "camera" + std::to_string(frame.camera);
        const Clock::duration workInHand = static_cast<int64_t>(answers.size()) * road.service;
        bool taken = false;
        const int64_t capturedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(phases[frame.camera] + frame.number * periods[frame.camera]
                - kStart + 1s).count();
        if (room == 0)
            admission.turnedAway(camera, frame.at, capturedUs);
        else
        {
            // The input is in the engine at once: its place goes back before the next frame comes.
            const FairAdmission::Turn turn =
                admission.tryTake(camera, {room, answers.size(), workInHand}, frame.at, capturedUs).turn;
            taken = !road.fair || turn == FairAdmission::Turn::taken;
            if (!taken)
                served.gaveWayAt.push_back(frame.at - kStart);
        }
        if (!taken)
            continue;
        ++admitted[frame.camera];
        ++served.admitted;
        Clock::time_point answer = std::max(frame.at, answers.empty() ? frame.at : answers.back()) + road.service;
        // What the engine would answer while the machine stalls it comes after.
        const Clock::duration intoStalls = (answer - kStart) % kStallsEvery;
        if (intoStalls < road.stall)
            answer += road.stall - intoStalls;
        answers.push_back(answer);
    }
    for (const int64_t count: admitted)
        served.fps.push_back(static_cast<double>(count) / kSeconds);
    return served;
}

std::string describe(const Served_t& served)
{
    std::map<double, std::pair<double, double>> byRate; // asked -> fewest, most
    for (size_t camera = 0; camera < served.fps.size(); ++camera)
    {
        auto [it, made] = byRate.try_emplace(served.asked[camera], served.fps[camera], served.fps[camera]);
        it->second.first = std::min(it->second.first, served.fps[camera]);
        it->second.second = std::max(it->second.second, served.fps[camera]);
    }
    std::string text;
    for (const auto& [asked, range]: byRate)
        text += " cameras at " + std::to_string(asked) + " fps got " + std::to_string(range.first) + " to "
            + std::to_string(range.second) + ";";
    return text + " gave way " + std::to_string(served.gaveWayAt.size()) + ", admitted " + std::to_string(served.admitted);
}

struct RatesCase_t
{
    const char* name;
    std::vector<Rate_t> rates;
};

void PrintTo(const RatesCase_t& c, std::ostream* out)
{
    *out << c.name;
}

class SimulatedRoomToSpare: public testing::TestWithParam<RatesCase_t>
{
};

// An engine answering in 1 ms has room for all: no frame is turned away while it has room.
TEST_P(SimulatedRoomToSpare, NobodyGivesWay)
{
    const Served_t served = simulate(GetParam().rates, {.service = 1ms});
    EXPECT_TRUE(served.gaveWayAt.empty()) << describe(served);
}

const std::vector<RatesCase_t> kMixedRates{{"fortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}},
    {"thirtyTwoAt2AndEightAt10", {{32, 2}, {8, 10}}}, {"twentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}}};

// The machine stalls the engine for 60 ms every few seconds: the few frames that find it full then
// are lost, and a camera gives way only while the engine is still full of what it held up, to a
// camera served less whose frame would find no room.
TEST_P(SimulatedRoomToSpare, NobodyGivesWayButWhileAStallLasts)
{
    const Road_t road{.service = 1ms, .stall = 60ms};
    const Served_t served = simulate(GetParam().rates, road);
    for (const Clock::duration at: served.gaveWayAt)
    {
        EXPECT_LT(at % kStallsEvery, road.stall + kPlaces * road.service)
            << std::chrono::duration<double>(at).count() << " s;" << describe(served);
    }
}

INSTANTIATE_TEST_SUITE_P(MixedRates, SimulatedRoomToSpare, testing::ValuesIn(kMixedRates),
    [](const testing::TestParamInfo<RatesCase_t>& info) { return info.param.name; });

/** Cameras whose frames come together, the slowest ones' with every other camera's. */
struct TogetherCase_t
{
    const char* name;
    std::vector<Rate_t> rates;
    Clock::duration burstsEvery; //< the slowest cameras' period: all frames come together then
};

void PrintTo(const TogetherCase_t& c, std::ostream* out)
{
    *out << c.name;
}

class SimulatedFramesTogether: public testing::TestWithParam<TogetherCase_t>
{
};

// Cameras started together send their frames at the same instants: a burst larger than the
// engine's places finds no room for some, and the cameras served least take the places there
// are. Between the bursts there is room for every frame, and nobody gives way: each camera but
// the slowest keeps all it asks but its frames of the bursts.
TEST_P(SimulatedFramesTogether, NobodyGivesWayBetweenTheBursts)
{
    const TogetherCase_t c = GetParam();
    const Served_t served = simulate(c.rates, {.service = 1ms, .lateness = 0, .together = true});
    for (const Clock::duration at: served.gaveWayAt)
    {
        const Clock::duration intoBursts = at % c.burstsEvery;
        EXPECT_TRUE(intoBursts < 1ms || intoBursts > c.burstsEvery - 1ms)
            << std::chrono::duration<double>(at).count() << " s;" << describe(served);
    }
    const double burstsASecond = 1.0 / std::chrono::duration<double>(c.burstsEvery).count();
    for (size_t camera = 0; camera < served.fps.size(); ++camera)
    {
        EXPECT_GE(served.fps[camera], served.asked[camera] - burstsASecond)
            << "camera " << camera << " at " << served.asked[camera] << " fps;" << describe(served);
    }
}

INSTANTIATE_TEST_SUITE_P(MixedRates, SimulatedFramesTogether,
    testing::Values(TogetherCase_t{"fortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}, 1s},
        TogetherCase_t{"twentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}, 200ms}),
    [](const testing::TestParamInfo<TogetherCase_t>& info) { return info.param.name; });

class SimulatedOverload: public testing::TestWithParam<RatesCase_t>
{
};

// An engine answering 100 frames a second (10 ms each), below what the cameras ask: each camera
// gets at least half of what it asks or of the equal share, whichever is less, and the engine
// answers about as many frames as when they are taken as they come.
TEST_P(SimulatedOverload, EachCameraGetsItsShareOfFramesASecond)
{
    const Served_t fair = simulate(GetParam().rates, {.service = 10ms});
    const Served_t asTheyCome = simulate(GetParam().rates, {.service = 10ms, .fair = false});
    const double share = equalShare(fair.asked, static_cast<double>(asTheyCome.admitted) / kSeconds);
    for (size_t camera = 0; camera < fair.fps.size(); ++camera)
    {
        EXPECT_GE(fair.fps[camera], std::min(fair.asked[camera], share) / 2)
            << "camera " << camera << " at " << fair.asked[camera] << " fps;" << describe(fair);
    }
    std::cout << GetParam().name << ":" << describe(fair) << "\n  as they come:" << describe(asTheyCome) << "\n";
    EXPECT_GE(static_cast<double>(fair.admitted), 0.9 * static_cast<double>(asTheyCome.admitted))
        << describe(fair) << " as they come:" << describe(asTheyCome);
}

// A loaded machine hands a third of the frames over late, by up to most of a period, so that
// a camera's frames arrive in pairs now and then: cameras of one rate still share alike, their
// rates told by the frames' times of capture.
TEST(SimulatedOverload, LateHandOversLeaveCamerasOfOneRateAlike)
{
    const Served_t served = simulate({{32, 30}}, {.service = 10ms, .lateness = 0.8});
    const auto [fewest, most] = std::minmax_element(served.fps.begin(), served.fps.end());
    const double mean = static_cast<double>(served.admitted) / kSeconds / static_cast<double>(served.fps.size());
    EXPECT_GE(*fewest, mean / 2) << describe(served);
    EXPECT_LE(*most, 2 * *fewest) << describe(served);
}

INSTANTIATE_TEST_SUITE_P(MixedRates, SimulatedOverload,
    testing::Values(RatesCase_t{"fortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}},
        RatesCase_t{"twentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}}, RatesCase_t{"thirtyTwoAt30", {{32, 30}}},
        RatesCase_t{"sixteenAt10AndOneAt1", {{16, 10}, {1, 1}}}),
    [](const testing::TestParamInfo<RatesCase_t>& info) { return info.param.name; });

} // namespace
} // namespace vyai::test
