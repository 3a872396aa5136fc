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
 * Frames of a camera passing by that the engine has no room for, as many as make it short of
 * room from `at` on; the camera then claims nothing (its frames long overdue, by its own pace).
 */
void fillTheEngine(FairAdmission& admission, Clock::time_point at)
{
    const std::string camera = "passing" + std::to_string(at.time_since_epoch().count());
    for (size_t frame = 0; frame < FairAdmission::kShortOfRoomFrames; ++frame)
        admission.turnedAway(camera, true, at + static_cast<int>(frame) * 10us);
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
            if (admission.tryTake("camera" + std::to_string(camera), left, engine.workInHand, now))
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
        fillTheEngine(admission, kStart - 1ms);
        EXPECT_FALSE(admission.tryTake("waiting", 0, kEngineBusy, kStart));
        EXPECT_FALSE(admission.tryTake("waiting", 0, kEngineBusy, kStart + interval));
        for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed; ++frame)
            EXPECT_TRUE(admission.tryTake("busy", 1, kEngineBusy, kStart + interval + 1ms + frame * 1ms));
    }

    static constexpr Clock::duration interval = 40ms;
    const Clock::time_point due = kStart + 2 * interval;
    FairAdmission admission;
};

// Room held for a camera whose next frame is most of a period away would leave the engine
// without work meanwhile: a place is held only once the waiting camera's frame is about due.
TEST_F(BusyAheadOfWaiting, APlaceIsHeldOnlyForAFrameDueSoon)
{
    EXPECT_TRUE(admission.tryTake("busy", 1, kEngineBusy, due - interval * 3 / 4)) << "held a period ahead";
    EXPECT_FALSE(admission.tryTake("busy", 1, kEngineBusy, due - interval / 4)) << "the camera served less comes first";
    EXPECT_TRUE(admission.tryTake("waiting", 1, kEngineBusy, due));
}

// An engine that will have answered all it holds before the waiting camera's frame comes
// would stand idle meanwhile: the place goes to the frame at hand.
TEST_F(BusyAheadOfWaiting, APlaceIsHeldOnlyWhileTheEngineHasWorkTillTheFrameComes)
{
    EXPECT_TRUE(admission.tryTake("busy", 1, interval / 8, due - interval / 4)) << "held while the engine ran dry";
    EXPECT_FALSE(admission.tryTake("busy", 1, interval / 2, due - interval / 4)) << "the camera served less comes first";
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
            ASSERT_TRUE(admission.tryTake("waiting", 1, kEngineBusy, now));
            ASSERT_TRUE(admission.tryTake("busy", 2, kEngineBusy, now + 1ms));
        }
        // Ten periods in which the engine has no room left for "waiting", whose frames come first.
        for (int frame = 0; frame < 10; ++frame, now += interval)
        {
            admission.turnedAway("waiting", true, now);
            ASSERT_TRUE(admission.tryTake("busy", 1, 0s, now + 1ms));
        }
        now -= interval;
        EXPECT_TRUE(admission.tryTake("busy", 1, interval / 8, now + interval / 2))
            << "held half a period; waiting took " << c.waitingTook;
        EXPECT_EQ(admission.tryTake("busy", 1, interval / 8, now + interval * 3 / 4), !c.busyGivesWay)
            << "waiting took " << c.waitingTook;
    }
}

// A camera whose frames stop coming this far (turned away before, for want of a worker, say)
// would otherwise hold a place that nobody takes for as long as it is remembered.
TEST(FairAdmission, AClaimLapsesOnceItsFramesAreHalfAPeriodOverdue)
{
    FairAdmission admission;
    const auto interval = 40ms;
    fillTheEngine(admission, kStart - 1ms);
    for (int frame = 0; frame < 3; ++frame)
        admission.turnedAway("behind", true, kStart + frame * interval);
    for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed + 1; ++frame)
        ASSERT_TRUE(admission.tryTake("busy", 2, kEngineBusy, kStart + 2 * interval + 1ms + frame * 1ms));
    const Clock::time_point due = kStart + 3 * interval;
    EXPECT_FALSE(admission.tryTake("busy", 1, kEngineBusy, due - interval / 4)) << "the camera served less comes first";
    EXPECT_FALSE(admission.tryTake("busy", 1, kEngineBusy, due + interval / 4)) << "a late frame is still to come";
    EXPECT_TRUE(admission.tryTake("busy", 1, kEngineBusy, due + interval * 3 / 4)) << "held for frames that no longer come";
}

TEST(FairAdmission, NoRoomTurnsEveryCameraAway)
{
    FairAdmission admission;
    EXPECT_FALSE(admission.tryTake("camera1", 0, kEngineBusy, kStart));
    EXPECT_TRUE(admission.tryTake("camera1", 1, kEngineBusy, kStart + 1ms));
}

// A camera that waits keeps its claim only while it still sends: once it has gone quiet, the
// room goes back to the others.
TEST(FairAdmission, AClaimLapsesWhenItsCameraGoesQuiet)
{
    FairAdmission admission;
    fillTheEngine(admission, kStart - 1ms);
    admission.turnedAway("quiet", true, kStart);
    for (uint64_t frame = 0; frame <= FairAdmission::kLeadAllowed + 1; ++frame)
        ASSERT_TRUE(admission.tryTake("busy", 2, kEngineBusy, kStart + frame * 1ms));
    EXPECT_FALSE(admission.tryTake("busy", 1, kEngineBusy, kStart + 10ms)) << "the camera served less comes first";
    // The engine still short of room.
    const Clock::time_point remembered = kStart + FairAdmission::kWaitRemembered;
    fillTheEngine(admission, remembered - 10ms);
    EXPECT_FALSE(admission.tryTake("busy", 1, kEngineBusy, remembered)) << "lapsed too soon";
    EXPECT_TRUE(admission.tryTake("busy", 1, kEngineBusy, remembered + 1ms));
}

} // namespace
} // namespace vyai::test
