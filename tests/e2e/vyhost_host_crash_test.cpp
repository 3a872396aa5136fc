// What a host killed in the middle of a run leaves, and what the plug-in's next start does
// with it.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eventually.h"
#include "processor_harness.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "vyhost_process.h"

#include "host/exit_status.h"

namespace {

using vyai::test::eventually;
using vyai::test::processExists;
using vyai::test::segmentExists;
using vyai::test::segmentNamesOf;

// A declared processor that never served a request still has its four segments named when the
// host is killed: nothing of the dead run removes them. The plug-in's next start does.
TEST(VyhostHostCrash, TheNextStartRemovesTheSegmentNamesOfAKilledHostsProcessor)
{
    ScopedTempDirectory directory;
    ScopedTempDirectory temporary; //< vyhost's own temporary folder, which a killed host leaves
    ScopedTempDirectory iniDirectory;
    // The processor says who it is and who started it, then runs as the stand-in processor.
    const std::string started = directory.file("started");
    const std::string processor = directory.file("processor.sh");
    vyai::test::writeFile(processor, "#!/bin/sh\necho \"$$ $PPID\" > '" + started + ".part' && mv '" + started
            + ".part' '" + started + "'\nexec '" VY_PROCESSOR "' \"$@\"\n");
    std::filesystem::permissions(processor, std::filesystem::perms::owner_all);
    vyai::test::writeFile(directory.file("idle_processor.json"),
        R"({"cameras": [{"name": "door"}], "preprocessors": [{"Name": "idle", "Command": ")" + processor + R"("}]})");
    const auto run = [&](const std::string& frames) {
        return runVyhost(VYHOST_PATH,
            {"--plugin", VY_PLUGIN_PATH, "--scenario", directory.file("idle_processor.json"), "--host-dir",
                directory.file("host"), "--frames", frames},
            {"TMPDIR=" + temporary.path().string(), "VY_INI_DIR=" + iniDirectory.path().string()});
    };

    std::future<VyhostRun> killed = std::async(std::launch::async, run, "1000000");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    pid_t child = 0;
    pid_t host = 0;
    std::ifstream(started) >> child >> host;
    // Read while the shell replaces itself with the processor, the command line may be empty.
    std::vector<std::string> names;
    ASSERT_TRUE(eventually([&] { return (names = segmentNamesOf(child)).size() == 4; }));
    for (const std::string& name: names)
        EXPECT_TRUE(segmentExists(name)) << name;
    ASSERT_EQ(kill(host, SIGKILL), 0);
    EXPECT_EQ(killed.get().exitCode, -1);
    // The processor ends with its host. (Another test's plug-in starting meanwhile may remove
    // the names already.)
    EXPECT_TRUE(eventually([&] { return !processExists(child); }));

    const VyhostRun next = run("1");
    EXPECT_EQ(next.exitCode, vyhost::kExitCompleted) << next.describe();
    for (const std::string& name: names)
        EXPECT_FALSE(segmentExists(name)) << name << " left behind";
}

} // namespace
