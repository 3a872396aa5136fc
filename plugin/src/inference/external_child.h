#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <vy/platform/auto_reset_event.h>

class QProcess;

namespace vyai {

/**
 * An external processor's child process: started, watched by a thread of its own until it
 * ends (how it ended is logged), asked to exit, and forced to when it does not. The watcher
 * owns the QProcess: no other thread touches it. Once the child has ended (or did not start),
 * its ended event is signalled for good, so that any wait for the child can end at once.
 */
class ExternalChild
{
public:
    struct Launch
    {
        std::string command;
        std::string name; //< what the log calls the processor
        QStringList arguments;
        std::string logFilePath; //< empty: the output is kept for the crash report
        QProcessEnvironment environment; //< empty: the plug-in's own
        std::array<int, 4> inheritedFds{};
    };

    ExternalChild();
    /** Asks the child to exit and waits until it has ended. */
    ~ExternalChild();
    ExternalChild(const ExternalChild&) = delete;
    ExternalChild& operator=(const ExternalChild&) = delete;

    /** False when the child did not start (the reason is logged); `askToExit` is how requestExit asks. */
    bool start(Launch launch, std::function<void()> askToExit);
    /** Asks the child to exit without waiting: several processes end side by side, then awaitExit waits for each. */
    void requestExit();
    /** Asks the child to exit and waits until it has ended, and how is logged. */
    void awaitExit();

    bool running() const { return m_running.load(); }
    /**
     * A descriptor that becomes readable once the child has ended, and stays so: poll it, never
     * read it. -1 when it could not be made.
     */
    int endedHandle() const { return m_ended.handle(); }
    /** While it runs, else 0. */
    int64_t processId() const { return m_pid.load(); }

private:
    /** The signal the watcher sent a child that did not exit on request, and how long after the request. */
    struct EndingSent
    {
        int signal = 0;
        std::chrono::steady_clock::duration after{};
    };

    void monitor(const Launch& launch, std::promise<bool>& started);
    /** Says how the child ended: an exit, the watcher's own signal, or a signal from elsewhere. */
    void reportEnd(const QProcess& process, const EndingSent& sent, const QByteArray& standardOutput,
        const QByteArray& standardError) const;

    std::string m_name; //< for the log
    std::function<void()> m_askToExit;
    std::thread m_watcher;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_exitedGracefully{false}; //< it ran and ended by itself with code 0
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int64_t> m_pid{0};
    vy::platform::AutoResetEvent m_ended;
};

} // namespace vyai
