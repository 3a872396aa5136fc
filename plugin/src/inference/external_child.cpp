#include "inference/external_child.h"

#include <csignal>
#include <cstring>
#include <optional>
#include <system_error>

#include <QProcess>

#include <vy/platform/auto_reset_event.h>

#include "foundations/log.h"

namespace vyai {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 5000;
constexpr auto kGracefulExitWait = std::chrono::milliseconds(2000);
constexpr auto kTerminateWait = std::chrono::milliseconds(1000);
constexpr auto kKillWait = std::chrono::milliseconds(1000);
constexpr int kWatchPollMs = 20;
// What is kept of a child's output that goes to no log file, for the crash report.
constexpr qsizetype kOutputTail = 64 * 1024;

long long wholeMilliseconds(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

/** Signals a program gets for a fault of its own, rather than from another process. */
bool isFaultSignal(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT
        || signal == SIGTRAP || signal == SIGSYS;
}

void appendTail(QByteArray& tail, const QByteArray& more)
{
    tail += more;
    if (tail.size() > kOutputTail)
        tail.remove(0, tail.size() - kOutputTail);
}

void logStartFailure(QProcess& process)
{
    const std::string text = process.errorString().toStdString();
    switch (process.error())
    {
        case QProcess::FailedToStart:
            logError("ERROR: Failed to start external process (file not found or no permissions): %s\n",
                text.c_str());
            break;
        case QProcess::Crashed:
            logError("ERROR: External process crashed during startup: %s\n", text.c_str());
            break;
        case QProcess::Timedout: logError("ERROR: External process timed out during startup\n"); break;
        case QProcess::ReadError: logError("ERROR: Failed to read from external process\n"); break;
        case QProcess::WriteError: logError("ERROR: Failed to write to external process\n"); break;
        default: logError("ERROR: External process error: %d\n", static_cast<int>(process.error())); break;
    }
    const QByteArray output = process.readAll();
    if (!output.isEmpty())
        logError("External process output:\n%s\n", output.constData());
}

} // namespace

ExternalChild::ExternalChild()
{
    m_ended.create();
}

ExternalChild::~ExternalChild()
{
    awaitExit();
}

bool ExternalChild::start(Launch launch, std::function<void()> askToExit)
{
    m_name = launch.name.empty() ? launch.command : launch.name;
    m_askToExit = std::move(askToExit);
    logInfo("Starting external process at: %s\n", launch.command.c_str());
    if (!launch.logFilePath.empty())
        logInfo("External process log file: %s\n", launch.logFilePath.c_str());

    std::promise<bool> started;
    std::future<bool> startedResult = started.get_future();
    try
    {
        m_watcher = std::thread([this, launch = std::move(launch), &started] { monitor(launch, started); });
    }
    catch (const std::system_error& error)
    {
        logError("ERROR: Could not start the watcher of external process: %s\n", error.what());
        return false;
    }
    return startedResult.get(); // not started: the destructor joins the watcher, which has already ended
}

void ExternalChild::monitor(const Launch& launch, std::promise<bool>& started)
{
    QProcess process;
    process.setProgram(QString::fromStdString(launch.command));
    process.setArguments(launch.arguments);
    // Output that goes to a file has no channel to read: reading it anyway makes Qt warn
    // on every poll.
    const bool outputToFile = !launch.logFilePath.empty();
    if (outputToFile)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QString::fromStdString(launch.logFilePath), QIODevice::Truncate);
    }
    if (!launch.environment.isEmpty())
        process.setProcessEnvironment(launch.environment);
    // The four events are close-on-exec everywhere else, so no other child gets them.
    process.setChildProcessModifier([fds = launch.inheritedFds] {
        for (const int fd: fds)
            vy::platform::inheritFd(fd);
    });
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartTimeoutMs))
    {
        logStartFailure(process);
        m_ended.signal();
        started.set_value(false);
        return;
    }
    m_pid = process.processId();
    m_running = true;
    started.set_value(true); // the promise is gone after this; the launch lives in the thread

    QByteArray standardOutput;
    QByteArray standardError;
    const auto keepOutput = [&] {
        if (outputToFile)
            return;
        appendTail(standardOutput, process.readAllStandardOutput());
        appendTail(standardError, process.readAllStandardError());
    };
    std::optional<Clock::time_point> stopRequestedAt;
    EndingSent sent;
    bool reaped = true;
    while (!process.waitForFinished(kWatchPollMs) && process.state() != QProcess::NotRunning)
    {
        // Reading keeps a chatty child from blocking on a full pipe.
        keepOutput();
        if (!m_stopRequested)
            continue;
        if (!stopRequestedAt)
            stopRequestedAt = Clock::now();
        const auto waited = Clock::now() - *stopRequestedAt;
        if (sent.signal == 0 && waited >= kGracefulExitWait)
        {
            logError("External process did not exit gracefully, terminating forcefully.\n");
            process.terminate();
            sent = {SIGTERM, waited};
        }
        else if (sent.signal == SIGTERM && waited >= kGracefulExitWait + kTerminateWait)
        {
            // A child that ignores termination, or is stopped, must not hold the host's shut-down.
            process.kill();
            sent = {SIGKILL, waited};
        }
        else if (sent.signal == SIGKILL && waited >= kGracefulExitWait + kTerminateWait + kKillWait)
        {
            reaped = false;
            break;
        }
    }
    keepOutput();
    // Before the child shows as ended, so that an exit request finds it said.
    m_exitedGracefully = reaped && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    m_running = false;
    m_pid = 0;
    // After the flag: whoever the event wakes finds the child ended.
    m_ended.signal();
    if (!reaped)
    {
        logError("Error! External process %s still runs %lld ms after it was killed; left behind.\n",
            m_name.c_str(), wholeMilliseconds(kKillWait));
        return;
    }
    reportEnd(process, sent, standardOutput, standardError);
}

void ExternalChild::reportEnd(const QProcess& process, const EndingSent& sent, const QByteArray& standardOutput,
    const QByteArray& standardError) const
{
    // On a crash exit the code is the number of the signal that ended the child, not an exit code.
    const bool bySignal = process.exitStatus() == QProcess::CrashExit;
    const int code = process.exitCode();
    if (!bySignal && code == 0)
    {
        logError("INFO: External process exited normally with code: %d\n", code);
        return;
    }
    if (bySignal && sent.signal != 0 && code == sent.signal)
    {
        logError("External process %s did not exit within %lld ms of the exit request and was %s.\n",
            m_name.c_str(), wholeMilliseconds(sent.after),
            sent.signal == SIGKILL ? "killed" : "terminated");
        return;
    }
    if (!bySignal)
        logError("ERROR: External process crashed! Exit code: %d\n", code);
    else if (isFaultSignal(code))
        logError("ERROR: External process crashed! Signal: %d (%s)\n", code, strsignal(code));
    else
    {
        // Sent by no one here: a stopped child, for one, cannot end by itself.
        logError("ERROR: External process %s was ended by signal %d (%s), which the plug-in did not send.\n",
            m_name.c_str(), code, strsignal(code));
    }
    if (!standardOutput.isEmpty())
        logError("External process stdout_data:\n%s\n", standardOutput.constData());
    if (!standardError.isEmpty())
        logError("External process stderr:\n%s\n", standardError.constData());
}

void ExternalChild::awaitExit()
{
    if (!m_watcher.joinable())
        return;
    requestExit();
    m_watcher.join();
}

void ExternalChild::requestExit()
{
    if (!m_watcher.joinable() || m_stopRequested.exchange(true))
        return;
    if (m_running)
    {
        logError("Sending graceful exit signal to external process.\n");
        m_askToExit();
    }
    else if (m_exitedGracefully)
        logError("External process already exited gracefully.\n");
    // Otherwise how it ended, or that it never started, is logged already.
}

} // namespace vyai
