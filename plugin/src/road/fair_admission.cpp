#include "road/fair_admission.h"

#include <algorithm>

namespace vyai {

namespace {

// A camera silent for this long has gone (removed, switched off); its record goes with it.
constexpr FairAdmission::Clock::duration kForgottenAfter = std::chrono::seconds(30);

} // namespace

FairAdmission::Place& FairAdmission::Place::operator=(Place&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_admission = std::exchange(other.m_admission, nullptr);
    }
    return *this;
}

void FairAdmission::Place::release()
{
    if (FairAdmission* admission = std::exchange(m_admission, nullptr))
        admission->releasePlace();
}

FairAdmission::Decision FairAdmission::tryTake(const std::string& camera, const Engine_t& engine, Clock::time_point now,
    int64_t timestampUs)
{
    std::lock_guard lock(m_mutex);
    Camera_t& self = offering(camera, now, timestampUs);
    // The inputs the engine holds are answered one after another, this frame's after them and
    // after those given places before it.
    const Clock::duration answeredIn =
        engine.workInHand + static_cast<int64_t>(m_placesGiven + 1) * engine.perAnswer();
    uint64_t leastTaken = UINT64_MAX;
    m_claims.clear();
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
            if (const std::optional<Claim_t> claim = claimOf(other, self, engine, answeredIn, now))
                m_claims.push_back(*claim);
        }
        ++it;
    }
    // A camera new or back from a pause comes next, just before the least served of the
    // others, not ahead of them all by the frames it did not send.
    if (!self.levelled && leastTaken != UINT64_MAX && leastTaken > 0)
        self.taken = std::max(self.taken, leastTaken - 1);
    self.levelled = true;

    if (engine.room == 0)
        return {Turn::noRoom, {}};
    // The places given to frames on their way count as taken: the engine counts them only once
    // they are in it. Yet a frame nobody waits for takes one, as the engine's room lets it.
    const size_t free = engine.room > m_placesGiven ? engine.room - m_placesGiven : 0;
    // The claims in the order their frames come: the n-th finds no place if this frame takes
    // one, unless the engine will have freed n - free + 1 of those it holds by then.
    std::sort(m_claims.begin(), m_claims.end(),
        [](const Claim_t& a, const Claim_t& b) { return a.dueIn < b.dueIn; });
    for (size_t n = 1; n <= m_claims.size(); ++n)
    {
        if (n >= free + m_claims[n - 1].freedBy)
            return {Turn::gaveWay, {}};
    }
    ++self.taken;
    ++m_placesGiven;
    return {Turn::taken, Place(*this)};
}

std::optional<FairAdmission::Claim_t> FairAdmission::claimOf(const Camera_t& other, const Camera_t& self,
    const Engine_t& engine, Clock::duration answeredIn, Clock::time_point now)
{
    if (other.taken + kLeadAllowed >= self.taken)
        return std::nullopt;
    const Clock::duration period = periodOf(other);
    // Of a camera whose pace is not known yet, nobody can tell when the next frame comes.
    if (period <= Clock::duration::zero())
        return std::nullopt;
    const Clock::duration dueIn = other.lastSeen + period - now;
    // Half a period overdue, its frames no longer come this far (turned away for want of a
    // worker, say).
    if (dueIn < -period / 2 || dueIn > period)
        return std::nullopt;
    const Clock::duration due = std::max(dueIn, Clock::duration::zero());
    // Far enough ahead for its count, a camera gives way even should the place stand idle a
    // while: the first comers of every period would otherwise draw ever further ahead. Only for
    // a camera about as fast: one of a frame a second is far behind one of 25 by count alone,
    // and a place held for it would stand idle a quarter of a second.
    const uint64_t leadWorthAnIdlePlace = std::max(kLeadAllowed + 1, self.taken / kLeadWorthAnIdlePlaceDivisor);
    const bool farAhead =
        other.taken + leadWorthAnIdlePlace < self.taken && period <= kIdlePlaceRatesWithin * periodOf(self);
    if (farAhead && due <= period / kIdlePlaceDueWithinPeriodDivisor)
        return Claim_t{due, 0};
    // Else only a frame due before this one would be answered: the place is free again by then.
    if (due > answeredIn)
        return std::nullopt;
    const Clock::duration perAnswer = engine.perAnswer();
    const size_t freedBy =
        perAnswer > Clock::duration::zero() ? std::min(engine.inFlight, static_cast<size_t>(due / perAnswer)) : 0;
    return Claim_t{due, freedBy};
}

void FairAdmission::turnedAway(const std::string& camera, Clock::time_point now, int64_t timestampUs)
{
    std::lock_guard lock(m_mutex);
    offering(camera, now, timestampUs);
}

void FairAdmission::releasePlace()
{
    std::lock_guard lock(m_mutex);
    if (m_placesGiven > 0)
        --m_placesGiven;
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

} // namespace vyai
