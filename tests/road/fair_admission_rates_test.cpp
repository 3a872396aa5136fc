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
    int64_t gaveWay = 0; //< frames turned away while the engine had room
};

/**
 * Every camera sends its frames at its own rate from a random phase, a little late now and then,
 * for kSeconds; the engine answers one input after another, each in `service`, and takes at most
 * kPlaces at a time. `fair` false: the frames are taken as they come while there is room.
 */
Served_t simulate(const std::vector<Rate_t>& rates, Clock::duration service, bool fair, Clock::duration stall = {},
    double lateness = 0.1)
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
        phases.push_back(kStart + std::chrono::duration_cast<Clock::duration>(period * unit(random)));
    // A frame is late by up to `lateness` of its period now and then; its time of capture is not.
    const auto frameOf = [&](size_t camera, int64_t number) {
        const double late = unit(random) < lateness ? lateness * unit(random) : 0.0;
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
        const Clock::duration workInHand = static_cast<int64_t>(answers.size()) * service;
        bool taken = false;
        const int64_t capturedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(phases[frame.camera] + frame.number * periods[frame.camera]
                - kStart + 1s).count();
        if (room == 0)
            admission.turnedAway(camera, true, frame.at, capturedUs);
        else
        {
            taken = !fair || admission.tryTake(camera, room, workInHand, frame.at, capturedUs);
            served.gaveWay += taken ? 0 : 1;
        }
        if (!taken)
            continue;
        ++admitted[frame.camera];
        ++served.admitted;
        Clock::time_point answer = std::max(frame.at, answers.empty() ? frame.at : answers.back()) + service;
        // Every few seconds the machine stalls the engine for `stall`: what it would answer
        // meanwhile comes after.
        const Clock::duration intoStalls = (answer - kStart) % kStallsEvery;
        if (intoStalls < stall)
            answer += stall - intoStalls;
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
    return text + " gave way " + std::to_string(served.gaveWay) + ", admitted " + std::to_string(served.admitted);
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
    const Served_t served = simulate(GetParam().rates, 1ms, true);
    EXPECT_EQ(served.gaveWay, 0) << describe(served);
}

const std::vector<RatesCase_t> kMixedRates{{"fortyEightAt1AndFourAt25", {{48, 1}, {4, 25}}},
    {"thirtyTwoAt2AndEightAt10", {{32, 2}, {8, 10}}}, {"twentyFourAt5AndEightAt15", {{24, 5}, {8, 15}}}};

// The machine stalls the engine for 60 ms every few seconds: the few frames that find it full then
// are lost, and nobody gives way for them.
TEST_P(SimulatedRoomToSpare, NobodyGivesWayAfterAMomentsStall)
{
    const Served_t served = simulate(GetParam().rates, 1ms, true, 60ms);
    EXPECT_EQ(served.gaveWay, 0) << describe(served);
}

INSTANTIATE_TEST_SUITE_P(MixedRates, SimulatedRoomToSpare, testing::ValuesIn(kMixedRates),
    [](const testing::TestParamInfo<RatesCase_t>& info) { return info.param.name; });

class SimulatedOverload: public testing::TestWithParam<RatesCase_t>
{
};

// An engine answering 100 frames a second (10 ms each), below what the cameras ask: each camera
// gets at least half of what it asks or of the equal share, whichever is less, and the engine
// answers about as many frames as when they are taken as they come.
TEST_P(SimulatedOverload, EachCameraGetsItsShareOfFramesASecond)
{
    const Served_t fair = simulate(GetParam().rates, 10ms, true);
    const Served_t asTheyCome = simulate(GetParam().rates, 10ms, false);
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
    const Served_t served = simulate({{32, 30}}, 10ms, true, {}, 0.8);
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
