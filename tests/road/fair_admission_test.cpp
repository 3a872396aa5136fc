#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "road/fair_admission.h"

namespace vyai::test {
namespace {

using namespace std::chrono_literals;
using Clock = FairAdmission::Clock;

const Clock::time_point kStart = Clock::time_point() + 1h;
// Work the engine holds, enough that no place held for a frame due within a period stands idle.
constexpr Clock::duration kEngineBusy = 1s;
// Cameras about level are served as they come: their counts part by a few frames, and no more
// however long the road runs.
constexpr int kSpread = 2 * (static_cast<int>(FairAdmission::kLeadAllowed) + 1);

/**
 * Whether the camera takes one of `room` places of an engine busy for `workInHand`, the inputs
 * it holds not told: so it frees none before it has answered them all.
 */
bool takes(FairAdmission& admission, const std::string& camera, size_t room, Clock::duration workInHand,
    Clock::time_point now)
{
    return admission.tryTake(camera, {room, 0, workInHand}, now).taken();
}

/** One camera of a simulated road: it offers a frame in every `every`-th period from period `from` on. */
struct Offer_t
{
    int every = 1;
    int from = 0;
};

/** How the engine stands when the frames come: the work it holds, and the time between two cameras' frames. */
struct Engine_t
{
    Clock::duration workInHand = kEngineBusy;
    Clock::duration betweenCameras = 10us;
};

/**
 * Cameras offering their frames in the same order every 40 ms period, the road having room for
 * `room` frames per period. The frames each camera got through from period `countFrom` on.
 */
std::vector<int> admittedPerCamera(
    const std::vector<Offer_t>& cameras, size_t room, int periods, int countFrom = 0, Engine_t engine = {})
{
    FairAdmission admission;
    std::vector<int> admitted(cameras.size(), 0);
    for (int period = 0; period < periods; ++period)
    {
        size_t left = room;
        for (size_t camera = 0; camera < cameras.size(); ++camera)
        {
            const Offer_t offer = cameras[camera];
            if (period < offer.from || (period - offer.from) % offer.every != 0)
                continue;
            const Clock::time_point now = kStart + period * 40ms + static_cast<int>(camera) * engine.betweenCameras;
            if (takes(admission, "camera" + std::to_string(camera), left, engine.workInHand, now))
            {
                --left;
                admitted[camera] += period >= countFrom ? 1 : 0;
            }
        }
    }
    return admitted;
}

std::string describe(const std::vector<int>& admitted)
{
    std::string text;
    for (const int count: admitted)
        text += " " + std::to_string(count);
    return text;
}

struct ShareCase_t
{
    const char* name;
    int cameras;
    size_t room;
};

class FairAdmissionShares: public testing::TestWithParam<ShareCase_t>
{
};

// First come, first served would give the first `room` cameras every frame and the rest none.
TEST_P(FairAdmissionShares, CamerasOfOneRateTakeTurns)
{
    const ShareCase_t c = GetParam();
    constexpr int kPeriods = 960;
    const std::vector<int> admitted =
        admittedPerCamera(std::vector<Offer_t>(static_cast<size_t>(c.cameras)), c.room, kPeriods);
    const auto [fewest, most] = std::minmax_element(admitted.begin(), admitted.end());
    EXPECT_LE(*most - *fewest, kSpread) << "frames per camera:" << describe(admitted);
    int total = 0;
    for (const int count: admitted)
        total += count;
    // Room is never left idle while a camera asks for it.
    EXPECT_EQ(total, static_cast<int>(std::min<size_t>(c.room, static_cast<size_t>(c.cameras))) * kPeriods);
}

INSTANTIATE_TEST_SUITE_P(Overload, FairAdmissionShares,
    testing::Values(ShareCase_t{"thirtyTwoCamerasEightPlaces", 32, 8}, ShareCase_t{"sixteenCamerasThreePlaces", 16, 3},
        ShareCase_t{"threeCamerasOnePlace", 3, 1}, ShareCase_t{"roomForAll", 4, 6}),
    [](const testing::TestParamInfo<ShareCase_t>& info) { return info.param.name; });

// A camera that comes once the others have got hundreds of frames through starts level with
// them: it takes its turn, not every place until it has caught up.
TEST(FairAdmission, ACameraThatComesLaterTakesTurnsWithTheOthers)
{
    const std::vector<int> admitted = admittedPerCamera({{}, {}, {}, {}, {1, 100}}, 2, 200, 100);
    const auto [fewest, most] = std::minmax_element(admitted.begin(), admitted.end());
    EXPECT_LE(*most - *fewest, kSpread) << "frames per camera from the fifth one's first:" << describe(admitted);
}

// A camera that sends fewer frames than its share, and always after the others have taken the
// room, still gets about every other frame through: once turned away, it is served first.
TEST(FairAdmission, ACameraAskingLessThanItsShareIsNotStarved)
{
    const std::vector<int> admitted = admittedPerCamera({{}, {}, {}, {}, {4, 0}}, 2, 200);
    EXPECT_GE(admitted[4], 50 * 2 / 5) << describe(admitted);
    const auto [fewest, most] = std::minmax_element(admitted.begin(), admitted.begin() + 4);
    EXPECT_LE(*most - *fewest, kSpread) << describe(admitted);
}

// An engine that answers faster than the frames come has no work in hand to hold a place with,
// and the cameras last in every period find it taken. Over a run of 12 s at 25 fps they still
// keep a fair share: the promise to an overloaded server's cameras.
TEST(FairAdmission, CamerasLastInEveryPeriodKeepTheirShareWhileTheEngineRunsDry)
{
    const std::vector<int> admitted =
        admittedPerCamera(std::vector<Offer_t>(16), 3, 300, 0, Engine_t{.workInHand = 0s, .betweenCameras = 1ms});
    const auto [fewest, most] = std::minmax_element(admitted.begin(), admitted.end());
    const double mean = 3.0 * 300 / 16;
    EXPECT_GE(*fewest, mean / 2) << describe(admitted);
    EXPECT_LE(*most, 2 * *fewest) << describe(admitted);
}

/** "busy", more than the allowed lead ahead of "waiting", whose frames come every 40 ms and the next at `due`. */
class BusyAheadOfWaiting: public testing::Test
{
protected:
    BusyAheadOfWaiting()
    {
        EXPECT_FALSE(takes(admission, "waiting", 0, kEngineBusy, kStart));
        EXPECT_FALSE(takes(admission, "waiting", 0, kEngineBusy, kStart + interval));
        for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed; ++frame)
            EXPECT_TRUE(takes(admission, "busy", 1, kEngineBusy, kStart + interval + 1ms + frame * 1ms));
    }

    static constexpr Clock::duration interval = 40ms;
    const Clock::time_point due = kStart + 2 * interval;
    FairAdmission admission;
};

// An engine answering every 10 ms frees three places in 30 ms: a place held for a frame due
// then would stand idle while others are free for it. Only a frame due before the engine frees
// one finds none but the one held.
TEST_F(BusyAheadOfWaiting, APlaceIsHeldOnlyForAFrameThatWouldFindNone)
{
    const FairAdmission::Engine_t answeringEvery10ms{1, 8, 80ms};
    EXPECT_TRUE(admission.tryTake("busy", answeringEvery10ms, due - 30ms).taken()) << "held while places came free";
    EXPECT_EQ(admission.tryTake("busy", answeringEvery10ms, due - 5ms).turn, FairAdmission::Turn::gaveWay)
        << "the camera served less comes first";
    EXPECT_TRUE(admission.tryTake("waiting", answeringEvery10ms, due).taken());
}

// An engine that will have answered all it holds before the waiting camera's frame comes
// would stand idle meanwhile: the place goes to the frame at hand.
TEST_F(BusyAheadOfWaiting, APlaceIsHeldOnlyWhileTheEngineHasWorkTillTheFrameComes)
{
    EXPECT_TRUE(takes(admission, "busy", 1, interval / 8, due - interval / 4)) << "held while the engine ran dry";
    EXPECT_FALSE(takes(admission, "busy", 1, interval / 2, due - interval / 4)) << "the camera served less comes first";
}

// A lead is far by its part of the frames the camera ahead got through: 10 ahead of 200 is
// level enough, 10 ahead of 20 is not. Even far ahead, it keeps a place that would stand idle
// half a period: the engine would run dry for as long, every period.
TEST(FairAdmission, ACameraFarAheadGivesWayEvenWhileTheEngineWouldRunDry)
{
    struct Case_t
    {
        uint64_t waitingTook;
        bool busyGivesWay;
    };
    for (const Case_t c: {Case_t{20, true}, Case_t{200, false}})
    {
        FairAdmission admission;
        const auto interval = 40ms;
        Clock::time_point now = kStart;
        for (uint64_t frame = 0; frame < c.waitingTook; ++frame, now += interval)
        {
            ASSERT_TRUE(takes(admission, "waiting", 1, kEngineBusy, now));
            ASSERT_TRUE(takes(admission, "busy", 2, kEngineBusy, now + 1ms));
        }
        // Ten periods in which the engine has no room left for "waiting", whose frames come first.
        for (int frame = 0; frame < 10; ++frame, now += interval)
        {
            admission.turnedAway("waiting", now);
            ASSERT_TRUE(takes(admission, "busy", 1, 0s, now + 1ms));
        }
        now -= interval;
        EXPECT_TRUE(takes(admission, "busy", 1, interval / 8, now + interval / 2))
            << "held half a period; waiting took " << c.waitingTook;
        EXPECT_EQ(takes(admission, "busy", 1, interval / 8, now + interval * 3 / 4), !c.busyGivesWay)
            << "waiting took " << c.waitingTook;
    }
}

// A camera whose frames stop coming this far (turned away before, for want of a worker, say)
// would otherwise hold a place that nobody takes for as long as it is remembered.
TEST(FairAdmission, AClaimLapsesOnceItsFramesAreHalfAPeriodOverdue)
{
    FairAdmission admission;
    const auto interval = 40ms;
    for (int frame = 0; frame < 3; ++frame)
        admission.turnedAway("behind", kStart + frame * interval);
    for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed + 1; ++frame)
        ASSERT_TRUE(takes(admission, "busy", 2, kEngineBusy, kStart + 2 * interval + 1ms + frame * 1ms));
    const Clock::time_point due = kStart + 3 * interval;
    EXPECT_FALSE(takes(admission, "busy", 1, kEngineBusy, due - interval / 4)) << "the camera served less comes first";
    EXPECT_FALSE(takes(admission, "busy", 1, kEngineBusy, due + interval / 4)) << "a late frame is still to come";
    EXPECT_TRUE(takes(admission, "busy", 1, kEngineBusy, due + interval * 3 / 4)) << "held for frames that no longer come";
}

TEST(FairAdmission, NoRoomTurnsEveryCameraAway)
{
    FairAdmission admission;
    EXPECT_FALSE(takes(admission, "camera1", 0, kEngineBusy, kStart));
    EXPECT_TRUE(takes(admission, "camera1", 1, kEngineBusy, kStart + 1ms));
}

// A camera seen once may send its next frame in 40 ms or in a second: a place held for it
// stood idle for as long as it was remembered, and beside 48 cameras at one frame a second that
// came together, and found no worker or no room now and then, the cameras at 25 gave way for
// whole seconds.
TEST(FairAdmission, NoPlaceIsHeldForACameraWhosePaceIsNotKnown)
{
    FairAdmission admission;
    admission.turnedAway("new", kStart);
    for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed + 1; ++frame)
        ASSERT_TRUE(takes(admission, "busy", 2, kEngineBusy, kStart + frame * 1ms));
    EXPECT_TRUE(takes(admission, "busy", 1, kEngineBusy, kStart + 10ms)) << "held for a camera seen once";
    // Its pace known, it is served first when its frame is due.
    admission.turnedAway("new", kStart + 40ms);
    EXPECT_FALSE(takes(admission, "busy", 1, kEngineBusy, kStart + 70ms)) << "the camera served less comes first";
}

// The engine counts an input from when it is in the engine, milliseconds after its frame was let
// through on a loaded machine. The cameras that came meanwhile found its place free still, took
// the place held for a camera served less, and that camera found the engine full: on 2 cores,
// one of 16 cameras got half its share.
TEST_F(BusyAheadOfWaiting, APlaceGivenIsTakenUntilItsInputIsInTheEngine)
{
    const FairAdmission::Engine_t twoFree{2, 6, 60ms};
    FairAdmission::Decision first = admission.tryTake("first", twoFree, due - 5ms);
    ASSERT_TRUE(first.taken());
    EXPECT_EQ(admission.tryTake("busy", twoFree, due - 4ms).turn, FairAdmission::Turn::gaveWay)
        << "the place held for the camera served less given to another";
    // In the engine, the input is counted there.
    first.place.release();
    EXPECT_EQ(admission.tryTake("busy", {1, 7, 70ms}, due - 3ms).turn, FairAdmission::Turn::gaveWay);
    EXPECT_TRUE(admission.tryTake("waiting", {1, 7, 70ms}, due).taken());
    // With nobody waiting, a frame takes a place while the engine has one, however many are given.
    FairAdmission::Decision waiting = admission.tryTake("waiting", {1, 7, 70ms}, due + interval);
    ASSERT_TRUE(waiting.taken());
    EXPECT_TRUE(admission.tryTake("busy", {1, 7, 70ms}, due + interval + 1ms).taken());
}

} // namespace
} // namespace vyai::test
