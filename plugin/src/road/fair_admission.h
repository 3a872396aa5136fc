#pragma once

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
 * next frame due: the least served go first, and an overloaded engine thins every camera's
 * frames alike. A place is held only for a frame due soon, and before the engine has done the
 * work it holds: held longer, it would stand idle while the engine runs out of work. Nor is it
 * held for a camera whose frames are long overdue: they no longer come this far. With room
 * enough for all, nobody gives way. A frame turned away before its turn here (the engine
 * full) is told through turnedAway, so that its camera's next frame is known to be due.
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
     * True when `camera` takes one of `room` free places now; false when it gives way or there
     * is no room. `workInHand` is how long the engine will be busy with the inputs it holds.
     */
    bool tryTake(const std::string& camera, size_t room, Clock::duration workInHand, Clock::time_point now = Clock::now());

    /** The camera's frame was turned away before its turn here: it counts as offered all the same. */
    void turnedAway(const std::string& camera, Clock::time_point now = Clock::now());

private:
    struct Camera_t
    {
        uint64_t taken = 0; //< frames it got through, lifted to just below the others' when it comes (back)
        Clock::time_point lastSeen; //< its last frame offered
        Clock::duration interval{}; //< between its frames, smoothed; zero until it has sent two
        bool levelled = false; //< its count was lifted since it came (back)
    };

    /** The camera's record, marked as offering a frame now. Called with the lock held. */
    Camera_t& offering(const std::string& camera, Clock::time_point now);

    /** True when `other`'s next frame is due about `now`, within `holdFor` at the latest. */
    static bool claims(const Camera_t& other, Clock::time_point now, Clock::duration holdFor);

    std::mutex m_mutex;
    std::map<std::string, Camera_t, std::less<>> m_cameras; //< guarded by m_mutex
};

} // namespace vyai
