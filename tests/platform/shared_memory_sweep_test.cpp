// The sweep of leftover shared-memory names, run by several processes at once, against live
// and dead creators: it removes only what no live creator holds, and never harms the process
// that runs it.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vy/platform/shared_memory_section.h>

#include "eventually.h"

namespace vy::platform {
namespace {

// Names of this test run alone: the shared-memory folder is the whole system's.
class SweptNames
{
public:
    SweptNames()
    {
        std::random_device device;
        char prefix[64];
        snprintf(prefix, sizeof prefix, "/vy_test_sweep_%08x%08x_", device(), device());
        m_prefix = prefix;
    }
    ~SweptNames() { removeAll(); }

    std::string name(size_t index) const { return m_prefix + std::to_string(index); }
    bool isSwept(std::string_view name) const { return name.starts_with(m_prefix); }
    size_t sweep() const
    {
        return removeUnusedSections([this](std::string_view name) { return isSwept(name); });
    }

    /** What a creator that died leaves: names no one holds. */
    void leave(size_t count) const
    {
        for (size_t i = 0; i < count; ++i)
        {
            const int fd = shm_open(name(i).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
            ASSERT_GE(fd, 0) << name(i);
            close(fd);
        }
    }

    void removeAll() const
    {
        forEach([](const std::string& name) { shm_unlink(name.c_str()); });
    }

    size_t count() const
    {
        size_t found = 0;
        forEach([&](const std::string&) { ++found; });
        return found;
    }

    /** What a tool that looks into every file of the folder does. */
    void openEach() const
    {
        forEach([](const std::string& name) {
            const int fd = open(("/dev/shm" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
        });
    }

private:
    void forEach(const std::function<void(const std::string&)>& visit) const
    {
        DIR* folder = opendir("/dev/shm");
        if (!folder)
            return;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(folder))
            if (isSwept(std::string("/") + entry->d_name))
                names.push_back(std::string("/") + entry->d_name);
        closedir(folder);
        for (const std::string& name: names)
            visit(name);
    }

    std::string m_prefix;
};

/** A child process that runs `work` and exits with its result. */
pid_t startProcess(const std::function<int()>& work)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(work());
    return pid;
}

/** How the process ended, as waitpid reports it. */
int endOf(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

/** Holds the processes that pass it until it is opened: all go on at the same instant. */
class ProcessGate
{
public:
    ProcessGate() { EXPECT_EQ(pipe(m_ends), 0); }
    ~ProcessGate()
    {
        closeEnd(0);
        closeEnd(1);
    }
    /** In a child: returns once the parent opened the gate. */
    void pass()
    {
        closeEnd(1);
        char byte;
        while (read(m_ends[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
    }
    void open() { closeEnd(1); }

private:
    void closeEnd(int end)
    {
        if (m_ends[end] >= 0)
            close(m_ends[end]);
        m_ends[end] = -1;
    }

    int m_ends[2] = {-1, -1};
};

// Two plug-ins starting at the same instant over what killed hosts left, while a third process
// opens the names as any tool may: no one dies, and together the sweeps leave nothing behind.
TEST(SharedMemorySweep, SweepsAtTheSameInstantOverManyLeftoverNamesHarmNoOne)
{
    constexpr size_t kLeftover = 1000;
    constexpr int kRounds = 20;
    SweptNames names;
    int killed = 0;
    int failed = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        names.leave(kLeftover);
        ProcessGate gate;
        std::vector<pid_t> processes;
        for (int sweeper = 0; sweeper < 2; ++sweeper)
            processes.push_back(startProcess([&] {
                gate.pass();
                names.sweep();
                return 0;
            }));
        processes.push_back(startProcess([&] {
            gate.pass();
            names.openEach();
            return 0;
        }));
        gate.open();
        for (const pid_t process: processes)
        {
            const int status = endOf(process);
            killed += WIFSIGNALED(status) ? 1 : 0;
            failed += WIFEXITED(status) && WEXITSTATUS(status) != 0 ? 1 : 0;
        }
        if (killed == 0)
        {
            EXPECT_EQ(names.count(), 0u) << "round " << round;
        }
        // Whatever a killed sweep left, the next round starts afresh.
        names.removeAll();
    }
    EXPECT_EQ(killed, 0) << "processes killed by a signal in " << kRounds << " rounds";
    EXPECT_EQ(failed, 0);
}

/**
 * A child process that creates sections of the given names and holds them until it is killed.
 * The parent is back once they are held.
 */
pid_t startCreator(const std::vector<std::string>& names)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = startProcess([&] {
        close(ready[0]);
        std::vector<SharedMemorySection> sections(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            if (sections[i].create(names[i]) != SectionCreateResult::created)
                return 1;
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            return 1;
        for (;;)
            pause();
    });
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the creator failed";
    close(ready[0]);
    return pid;
}

void kill(pid_t process)
{
    ::kill(process, SIGKILL);
    endOf(process);
}

/** Child processes that run until killed: killed when this goes. */
struct RunningProcesses
{
    ~RunningProcesses()
    {
        for (const pid_t process: processes)
            kill(process);
    }
    std::vector<pid_t> processes;
};

// What the plug-in's starts do with the names of two runs, one alive and one killed: the killed
// run's go at the next start, the live run's stay through every start until it is killed too.
TEST(SharedMemorySweep, ALiveCreatorsNamesStayThroughSweepsAndAKilledOnesGo)
{
    SweptNames names;
    const std::vector<std::string> live = {names.name(0), names.name(1), names.name(2), names.name(3)};
    const std::vector<std::string> killed = {names.name(4), names.name(5), names.name(6), names.name(7)};
    const pid_t liveCreator = startCreator(live);
    kill(startCreator(killed));
    const auto sweepElsewhere = [&] {
        int removed[2];
        EXPECT_EQ(pipe(removed), 0);
        const pid_t sweeper = startProcess([&] {
            const size_t count = names.sweep();
            return write(removed[1], &count, sizeof count) == sizeof count ? 0 : 1;
        });
        close(removed[1]);
        size_t count = 0;
        EXPECT_EQ(read(removed[0], &count, sizeof count), static_cast<ssize_t>(sizeof count));
        close(removed[0]);
        EXPECT_EQ(endOf(sweeper), 0);
        return count;
    };

    EXPECT_EQ(sweepElsewhere(), killed.size());
    for (int start = 0; start < 3; ++start)
        EXPECT_EQ(sweepElsewhere(), 0u) << "start " << start;
    SharedMemorySection peer;
    for (const std::string& name: live)
        EXPECT_TRUE(peer.open(name)) << name;
    for (const std::string& name: killed)
        EXPECT_FALSE(peer.open(name)) << name;
    kill(liveCreator);
    EXPECT_EQ(sweepElsewhere(), live.size());
}

/** Runs this thread, and the processes it starts from now on, on one processor until destroyed. */
class OneProcessor
{
public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof m_allowed, &m_allowed);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_allowed))
            {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof m_allowed, &m_allowed); }

private:
    cpu_set_t m_allowed{};
};

/** Sweeps whenever a name appears in the folder, each sweep counted in `*finished`. */
pid_t startWatchingSweeper(const SweptNames& names, std::atomic<uint64_t>* finished)
{
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, "/dev/shm", IN_CREATE), 0);
    const pid_t pid = startProcess([&] {
        char events[4096];
        while (read(watch, events, sizeof events) > 0)
        {
            names.sweep();
            finished->fetch_add(1);
        }
        return 0;
    });
    close(watch);
    return pid;
}

// Sweeps that start whenever a name appears, while sections are created: a sweep may take a
// name between its creation and the creator's hold on it, and the creator must then know the
// name lost, never keep a section whose name is gone. On one processor a sweep woken by the
// creation runs before the creator goes on, and has removed the name; on several, a sweep may
// still hold the name when the creator asks for it.
TEST(SharedMemorySweep, ACreatorRacingSweepsNeverKeepsARemovedName)
{
    constexpr size_t kBatch = 200;
    constexpr int kBatches = 10;
    constexpr int kSweepers = 2;
    SweptNames names;
    // Shared with the sweeping children: how many sweeps each made.
    void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* finished = new (shared) std::atomic<uint64_t>[kSweepers]{};
    size_t marks = 0;
    for (const bool onOneProcessor: {true, false})
    {
        SCOPED_TRACE(onOneProcessor ? "on one processor" : "on every processor");
        std::optional<OneProcessor> placement;
        if (onOneProcessor)
            placement.emplace();
        RunningProcesses sweepers;
        for (int sweeper = 0; sweeper < kSweepers; ++sweeper)
            sweepers.processes.push_back(startWatchingSweeper(names, &finished[sweeper]));
        // Every sweeper makes a sweep that begins after this call, and ends.
        const auto sweepAfresh = [&] {
            uint64_t before[kSweepers];
            for (int sweeper = 0; sweeper < kSweepers; ++sweeper)
                before[sweeper] = finished[sweeper].load();
            return vyai::test::eventually([&] {
                // A name no one holds wakes the sweepers, and goes.
                close(shm_open((names.name(0) + "_mark" + std::to_string(marks++)).c_str(), O_CREAT | O_RDWR, 0600));
                for (int sweeper = 0; sweeper < kSweepers; ++sweeper)
                    if (finished[sweeper].load() < before[sweeper] + 2)
                        return false;
                return true;
            });
        };

        size_t taken = 0;
        size_t lost = 0;
        for (int batch = 0; batch < kBatches; ++batch)
        {
            std::vector<SharedMemorySection> sections(kBatch);
            for (size_t i = 0; i < kBatch; ++i)
            {
                SharedMemorySection& section = sections[i];
                // As a creator that draws a number it gave up a moment ago: a sweep that
                // opened the first object must not take the name from the second.
                section.create(names.name(i));
                section.close();
                const SectionCreateResult result = section.create(names.name(i));
                ASSERT_NE(result, SectionCreateResult::failed);
                taken += result == SectionCreateResult::nameTaken ? 1 : 0;
            }
            ASSERT_TRUE(sweepAfresh());
            SharedMemorySection peer;
            for (const SharedMemorySection& section: sections)
                lost += section.isOpen() && !peer.open(section.name()) ? 1 : 0;
        }
        EXPECT_EQ(lost, 0u) << "of " << kBatch * kBatches << " created, " << taken << " taken by a sweep first";
    }
    munmap(shared, 4096);
}

} // namespace
} // namespace vy::platform
