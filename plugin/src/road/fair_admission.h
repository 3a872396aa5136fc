#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vyai {

/**
 * Which camera takes the room left in the engine when there is less than the cameras ask for.
 * Cameras that share a rate send their frames within a few milliseconds of each other every
 * period, so first come, first served would turn the same cameras away every period. Here a
 * camera gives way while enough cameras that got fewer frames through than it did have their
 * next frame due: the least served go first, and an overloaded engine gives each camera what it
 * asks or an equal share of frames a second, whichever is less (a camera of one frame a second
 * is served before those of 25, which share the rest alike). A place is held only for a frame
 * due soon, and before the engine has done the work it holds: held longer, it would stand idle
 * while the engine runs out of work. Nor is it held for a camera whose frames are long overdue:
 * they no longer come this far. Only while the engine is short of room does anybody give way:
 * with room enough for all, whatever their rates, a frame is turned away only when the engine
 * has no room for it. A frame turned away before its turn here is told through turnedAway, so
 * that its camera's next frame is known to be due.
 *
 * Threads: any; one lock, held for a walk over the cameras seen lately.
 */
class FairAdmission
{
public:
    using Clock = std::chrono::steady_clock;

    /**
     * A camera keeps its claim for this long after its last frame: longer than the frame period
     * of a camera that analyses one frame a second, so that the claim lasts till its next
     * frame, and short enough that a camera gone quiet soon leaves the room to others.
     */
    static constexpr Clock::duration kWaitRemembered = std::chrono::seconds(2);

    /**
     * Claims count only while the engine is short of room: from when it has had no room for
     * this many frames within kShortRemembered, until it has had room for every frame that long.
     * With room for every camera, nobody gives way; nor after a moment's stall of the machine,
     * which fills the engine for a few frames only.
     */
    static constexpr size_t kShortOfRoomFrames = 8;
    static constexpr Clock::duration kShortRemembered = std::chrono::seconds(1);

    /** A camera's claim counts once its next frame is due within this part of its frame interval. */
    static constexpr int kDueWithinIntervalDivisor = 2;

    /**
     * A camera gives way only to cameras more than this many frames behind it. Cameras about
     * level are served as they come: a place held for one whose frame is still to come stands
     * idle meanwhile, and held at every frame, that costs the road a third of its answers.
     */
    static constexpr uint64_t kLeadAllowed = 2;

    /**
     * A camera ahead of a waiting one by more than this part of the frames it got through (and
     * by more than the lead allowed) gives way to it even if the place stands idle meanwhile:
     * otherwise the first comers of every period, who find the engine idle, would draw ever
     * further ahead of the cameras that come after them. A part, not a number of frames, so
     * that the shares stay alike in a short run as in a long one; the cameras that come last
     * trail those before them by a step of this lead each.
     */
    static constexpr uint64_t kLeadWorthAnIdlePlaceDivisor = 16;

    /**
     * A place left idle for a camera far behind is held only for a frame due within this part
     * of its interval: enough for the cameras that send in the same few milliseconds, while a
     * place held half a period would leave the engine without work for as long.
     */
    static constexpr int kIdlePlaceDueWithinIntervalDivisor = 4;

    /**
     * A place is left idle only for a camera at least this part as fast as the one giving way
     * (by their frame periods): cameras of different rates part by count however fairly they
     * are served.
     */
    static constexpr int kIdlePlaceRatesWithin = 2;

    /**
     * True when `camera` takes one of `room` free places now; false when it gives way or there
     * is no room. `workInHand` is how long the engine will be busy with the inputs it holds.
     * `timestampUs` is when the camera took the frame (0: not known); the camera's rate is told
     * by these, which a loaded machine's late hand-overs do not change.
     */
    bool tryTake(const std::string& camera, size_t room, Clock::duration workInHand, Clock::time_point now = Clock::now(),
        int64_t timestampUs = 0);

    /**
     * The camera's frame was turned away before its turn here: it counts as offered all the same.
     * `forWantOfRoom`: the engine had no room for it (not: the engine not running).
     */
    void turnedAway(const std::string& camera, bool forWantOfRoom, Clock::time_point now = Clock::now(),
        int64_t timestampUs = 0);

private:
    struct Camera_t
    {
        uint64_t taken = 0; //< frames it got through, lifted to just below the others' when it comes (back)
        Clock::time_point lastSeen; //< its last frame offered
        Clock::duration interval{}; //< between its frames' arrivals, smoothed; zero until it has sent two
        int64_t lastTimestampUs = 0; //< its last frame's time of capture; 0 while none was told
        Clock::duration period{}; //< between its frames' times of capture, smoothed; zero while not told
        bool levelled = false; //< its count was lifted since it came (back)
    };

    /** The camera's record, marked as offering a frame now. Called with the lock held. */
    Camera_t& offering(const std::string& camera, Clock::time_point now, int64_t timestampUs);

    /** The camera's frame period: from the frames' times of capture when told, else from their arrivals. */
    static Clock::duration periodOf(const Camera_t& camera);

    /** The engine had no room for a frame. Called with the lock held. */
    void noteNoRoom(Clock::time_point now);
    /** True while claims count. Called with the lock held. */
    bool shortOfRoom(Clock::time_point now);

    /** True when `other`'s next frame is due about `now`, within `holdFor` at the latest. */
    static bool claims(const Camera_t& other, Clock::time_point now, Clock::duration holdFor);

    std::mutex m_mutex;
    std::map<std::string, Camera_t, std::less<>> m_cameras; //< guarded by m_mutex
    // Guarded by m_mutex: when the engine had no room for the last frames, the oldest at m_noRoomNext.
    std::array<Clock::time_point, kShortOfRoomFrames> m_noRoom{};
    size_t m_noRoomNext = 0;
    bool m_short = false; //< guarded by m_mutex
};

} // namespace vyai
