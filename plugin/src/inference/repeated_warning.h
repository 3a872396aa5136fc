#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyai {

/**
 * A warning that would otherwise be written for every frame of a camera (refused, dropped):
 * written at most once per second per camera and text, with the number of times it occurred
 * since it was last written: the text, then "(camera ID, N times)". The key may name
 * something else than a camera (a processor): `subject` says what. Safe from any thread.
 *
 * A count held back inside its second is written when the second is up, by one flusher
 * thread shared by every warning, whether or not the warning occurs again; flushAll writes
 * every held count at once, and the destructor writes its own. The flusher's thread, started
 * with the first count held, stays for the next ones and is joined when the plug-in is unloaded.
 */
class RepeatedWarning
{
public:
    using Clock = std::chrono::steady_clock;

    /**
     * `text` is the warning as written, ending in a new line; a "%s" in it takes the detail
     * reported with the occurrence written. `detail` writes it at the log's detail level.
     */
    explicit RepeatedWarning(std::string text, bool detail = false, std::string subject = "camera"):
        m_text(std::move(text)), m_subject(std::move(subject)), m_detail(detail)
    {
    }

    /** Writes the counts it still holds. */
    ~RepeatedWarning();

    RepeatedWarning(const RepeatedWarning&) = delete;
    RepeatedWarning& operator=(const RepeatedWarning&) = delete;

    /** Counts one occurrence for the camera and writes the warning when its second is up. */
    void report(const std::string& camera, const std::string& detail = {}, Clock::time_point now = Clock::now());

    /** Occurrences of every camera since construction. */
    uint64_t total() const;

    /** Writes every count any warning holds now: a stop's summary then adds up with the lines before it. */
    static void flushAll();

private:
    class Flusher;

    struct CameraCount
    {
        Clock::time_point lastWritten{};
        uint64_t sinceWritten = 0;
        std::string heldDetail; //< of the last occurrence counted since written
        bool written = false;
    };
    struct Line
    {
        std::string camera;
        std::string detail;
        uint64_t count = 0;
    };

    /**
     * Writes the held counts whose second is up by `now` (all of them when `all`); returns when
     * the next one is due, none when nothing is held any more (the flusher lets go of it then).
     */
    std::optional<Clock::time_point> flushHeld(Clock::time_point now, bool all);
    void write(const Line& line) const;

    const std::string m_text;
    const std::string m_subject;
    const bool m_detail;
    mutable std::mutex m_mutex;
    std::map<std::string, CameraCount, std::less<>> m_cameras; //< guarded by m_mutex
    uint64_t m_total = 0; //< guarded by m_mutex
    bool m_withFlusher = false; //< guarded by m_mutex: handed to the flusher for its held counts
};

} // namespace vyai
