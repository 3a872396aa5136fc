#include "road/fair_admission.h"

#include <algorithm>

namespace vyai {

namespace {

// A camera silent for this long has gone (removed, switched off); its record goes with it.
constexpr FairAdmission::Clock::duration kForgottenAfter = std::chrono::seconds(30);

} // namespace

bool FairAdmission::tryTake(const std::string& camera, size_t room, Clock::duration workInHand, Clock::time_point now,
    int64_t timestampUs)
{
    std::lock_guard lock(m_mutex);
    Camera_t& self = offering(camera, now, timestampUs);
    if (room == 0)
        noteNoRoom(now);
    // With room for every camera, a place held for another would only stand idle.
    const bool short_ = shortOfRoom(now);
    uint64_t leastTaken = UINT64_MAX;
    size_t aheadOfSelf = 0;
    const uint64_t leadWorthAnIdlePlace = std::max(kLeadAllowed + 1, self.taken / kLeadWorthAnIdlePlaceDivisor);
    for (auto it = m_cameras.begin(); it != m_cameras.end();)
    {
        const Camera_t& other = it->second;
        if (now - other.lastSeen > kForgottenAfter)
        {
            it = m_cameras.erase(it);
            continue;
        }
        // A camera that sends nothing more leaves its claim and its count behind.
        if (&other != &self && now - other.lastSeen <= kWaitRemembered)
        {
            leastTaken = std::min(leastTaken, other.taken);
            // Far enough ahead for its count, it gives way even should the place stand idle a
            // while: the first comers of every period would otherwise draw ever further ahead.
            // Only for a camera about as fast: one of a frame a second is far behind one of 25 by
            // count alone, and a place held for it would stand idle a quarter of a second.
            const bool farAhead = other.taken + leadWorthAnIdlePlace < self.taken
                && periodOf(other) <= kIdlePlaceRatesWithin * periodOf(self);
            const Clock::duration holdFor =
                farAhead ? std::max(workInHand, other.interval / kIdlePlaceDueWithinIntervalDivisor) : workInHand;
            if (short_ && other.taken + kLeadAllowed < self.taken && claims(other, now, holdFor))
                ++aheadOfSelf;
        }
        ++it;
    }
    // A camera new or back from a pause comes next, just before the least served of the
    // others, not ahead of them all by the frames it did not send.
    if (!self.levelled && leastTaken != UINT64_MAX && leastTaken > 0)
        self.taken = std::max(self.taken, leastTaken - 1);
    self.levelled = true;
    if (room == 0 || aheadOfSelf >= room)
        return false;
    ++self.taken;
    return true;
}

void FairAdmission::turnedAway(const std::string& camera, bool forWantOfRoom, Clock::time_point now,
    int64_t timestampUs)
{
    std::lock_guard lock(m_mutex);
    offering(camera, now, timestampUs);
    if (forWantOfRoom)
        noteNoRoom(now);
}

void FairAdmission::noteNoRoom(Clock::time_point now)
{
    m_noRoom[m_noRoomNext] = now;
    m_noRoomNext = (m_noRoomNext + 1) % m_noRoom.size();
    if (now - m_noRoom[m_noRoomNext] <= kShortRemembered)
        m_short = true;
}

bool FairAdmission::shortOfRoom(Clock::time_point now)
{
    const Clock::time_point last = m_noRoom[(m_noRoomNext + m_noRoom.size() - 1) % m_noRoom.size()];
    if (now - last > kShortRemembered)
        m_short = false;
    return m_short;
}

FairAdmission::Camera_t& FairAdmission::offering(const std::string& camera, Clock::time_point now, int64_t timestampUs)
{
    Camera_t& self = m_cameras.try_emplace(camera).first->second;
    // Two stages of one frame share its time; a camera that starts again starts it anew.
    if (timestampUs > self.lastTimestampUs && self.lastTimestampUs > 0)
    {
        const Clock::duration gap = std::chrono::microseconds(timestampUs - self.lastTimestampUs);
        self.period = self.period == Clock::duration::zero() ? gap : (3 * self.period + gap) / 4;
    }
    if (timestampUs != 0)
        self.lastTimestampUs = timestampUs;
    const Clock::duration gap = now - self.lastSeen;
    if (gap > kWaitRemembered)
        self.levelled = false;
    else
        self.interval = self.interval == Clock::duration::zero() ? gap : (3 * self.interval + gap) / 4;
    self.lastSeen = now;
    return self;
}

FairAdmission::Clock::duration FairAdmission::periodOf(const Camera_t& camera)
{
    return camera.period > Clock::duration::zero() ? camera.period : camera.interval;
}

bool FairAdmission::claims(const Camera_t& other, Clock::time_point now, Clock::duration holdFor)
{
    const Clock::duration dueIn = other.lastSeen + other.interval - now;
    // Half a period overdue, its frames no longer come this far (turned away for want of a
    // worker, say). A camera of one frame so far keeps its claim while it is remembered.
    if (other.interval > Clock::duration::zero() && dueIn < -other.interval / 2)
        return false;
    return dueIn <= std::min(other.interval / kDueWithinIntervalDivisor, holdFor);
}

} // namespace vyai
