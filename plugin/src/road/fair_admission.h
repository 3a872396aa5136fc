#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyai {

/**
 * Which camera takes the room left in the engine when there is less than the cameras ask for.
 * Cameras that share a rate send their frames within a few milliseconds of each other every
 * period, so first come, first served would turn the same cameras away every period. Here a
 * camera gives way only when a camera that got fewer frames through than it did has its next
 * frame due before a place would be free for it: before the engine has answered enough of
 * what it holds, and before it would have answered this camera's frame. The least served go
 * first, and an overloaded engine gives each camera what it asks or an equal share of frames a
 * second, whichever is less (a camera of one frame a second is served before those of 25,
 * which share the rest alike). With room enough for all, whatever their rates, and between
 * the bursts of cameras whose frames come together, nobody gives way: a place would be free
 * again before any camera served less comes. Only a camera far ahead of one about as fast gives
 * way to it even should the place stand idle a moment: else the first comers of every period
 * would draw ever further ahead. Nor is a place held for a camera whose pace is
 * not known yet, or whose frames are long overdue: they no longer come this far. A frame turned
 * away before its turn here is told through turnedAway, so that its camera's next frame is known
 * to be due. A place given counts as taken, for whether a camera gives way, until the frame's
 * input is in the engine: the engine counts it only from then, and the place held for a camera
 * served less must not go to an input on its way. Which frames find no room is the engine's
 * say: a frame nobody waits for takes a place while the engine has one.
 *
 * Threads: any; one lock, held for a walk over the cameras seen lately.
 */
class FairAdmission
{
public:
    using Clock = std::chrono::steady_clock;

    /** How the engine stands when a frame comes. */
    struct Engine_t
    {
        size_t room = 0; //< inputs it takes before it is full
        size_t inFlight = 0; //< inputs it holds, to be answered one after another
        Clock::duration workInHand{}; //< how long it will take to answer those it holds; zero while not known

        /** Its time per answer, one after another; zero while not known. */
        Clock::duration perAnswer() const
        {
            return inFlight > 0 ? workInHand / static_cast<int64_t>(inFlight) : Clock::duration::zero();
        }
    };

    enum class Turn
    {
        taken,
        gaveWay, //< turned away with a place free, for a camera served less
        noRoom,
    };

    /**
     * A place given to a frame: taken from the engine's room until released, when the frame's
     * input is in the engine or will never be (dropped, or waiting for a processor's turn, which
     * the engine's room does not bound). Released at the latest when destroyed; the admission
     * must outlive it.
     */
    class Place
    {
    public:
        Place() = default;
        explicit Place(FairAdmission& admission): m_admission(&admission) {}
        Place(Place&& other) noexcept: m_admission(std::exchange(other.m_admission, nullptr)) {}
        Place& operator=(Place&& other) noexcept;
        ~Place() { release(); }

        void release();

    private:
        FairAdmission* m_admission = nullptr;
    };

    struct Decision
    {
        Turn turn = Turn::noRoom;
        Place place; //< held when taken

        bool taken() const { return turn == Turn::taken; }
    };

    /**
     * A camera keeps its claim for this long after its last frame: longer than the frame period
     * of a camera that analyses one frame a second, so that the claim lasts till its next
     * frame, and short enough that a camera gone quiet soon leaves the room to others.
     */
    static constexpr Clock::duration kWaitRemembered = std::chrono::seconds(2);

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
     * of its period: enough for the cameras that send in the same few milliseconds, while a
     * place held half a period would leave the engine without work for as long.
     */
    static constexpr int kIdlePlaceDueWithinPeriodDivisor = 4;

    /**
     * A place is left idle only for a camera at least this part as fast as the one giving way
     * (by their frame periods): cameras of different rates part by count however fairly they
     * are served.
     */
    static constexpr int kIdlePlaceRatesWithin = 2;

    /**
     * Whether `camera` takes one of the engine's free places now. `timestampUs` is when the camera
     * took the frame (0: not known); the camera's pace is told by these, which a loaded machine's
     * late hand-overs do not change.
     */
    Decision tryTake(const std::string& camera, const Engine_t& engine, Clock::time_point now = Clock::now(),
        int64_t timestampUs = 0);

    /** The camera's frame was turned away before its turn here: it counts as offered all the same. */
    void turnedAway(const std::string& camera, Clock::time_point now = Clock::now(), int64_t timestampUs = 0);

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

    /** A frame due from a camera served less than the one offering now. */
    struct Claim_t
    {
        Clock::duration dueIn; //< from now; zero when due already
        size_t freedBy; //< places the engine will have freed by then, of those it holds now
    };

    /**
     * The claim of `other` on a place that `self` would take now, if it has one: it got fewer
     * frames through and its next frame is due before the place is free again. `answeredIn` is
     * when the engine would have answered `self`'s frame.
     */
    static std::optional<Claim_t> claimOf(const Camera_t& other, const Camera_t& self, const Engine_t& engine,
        Clock::duration answeredIn, Clock::time_point now);

    /** A given place is in the engine now, or will never be. */
    void releasePlace();

    std::mutex m_mutex;
    std::map<std::string, Camera_t, std::less<>> m_cameras; //< guarded by m_mutex
    size_t m_placesGiven = 0; //< guarded by m_mutex: places given to frames not yet in the engine
    std::vector<Claim_t> m_claims; //< guarded by m_mutex: tryTake's, kept for its storage
};

} // namespace vyai
