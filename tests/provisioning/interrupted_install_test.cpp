#include "provisioning/runtimes_manager.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.h"
#include "crafted_archive.h"
#include "fake_tools.h"
#include "folder_snapshot.h"
#include "scoped_temp_directory.h"
#include "test_files.h"

namespace vyai {
namespace {

namespace fs = std::filesystem;
using test::CraftedMember;

constexpr int kCrashed = 42;
unsigned g_crashAfterStep = 0; // 0: never

void crashAfterChosenStep(unsigned stepsDone)
{
    // As a crash would: nothing is cleaned up on the way out.
    if (stepsDone == g_crashAfterStep)
        _exit(kCrashed);
}

// Installs from a cached package over an earlier install, in a process that ends after a
// chosen step of placing the runtime's files; then the plug-in starts again over the folder.
class InterruptedInstallTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::writeCraftedArchive(m_package.string(),
            {{kRuntimeLibraryFileName, CraftedMember::file, "new library"}, {"lib/", CraftedMember::directory, ""},
                {"lib/new.so", CraftedMember::file, "new"}, {"models/", CraftedMember::directory, ""},
                {"models/m.bin", CraftedMember::file, "model"}}));
    }

    // The folder as an earlier install and a cached package left it.
    void prepare()
    {
        fs::remove_all(m_root);
        test::writeFile(m_root / kRuntimeLibraryFileName, "earlier library");
        test::writeFile(m_root / kInstalledRuntimeFileName, "Intel");
        test::writeFile(m_root / "lib" / "old.so", "earlier");
        test::writeFile(m_root / "notes.txt", "kept");
        fs::copy_file(m_package, m_root / "Generic CPU.tar.gz");
    }

    std::unique_ptr<RuntimesManager> start()
    {
        RuntimeOptions_t options{{"", "http://127.0.0.1:9/runtimes", false}, true, {m_tools.pciRoot()}};
        auto manager = std::make_unique<RuntimesManager>(m_root.string(), std::move(options));
        manager->init(m_messages);
        return manager;
    }

    // The exit status of a process that installs the runtime, ended after `step` steps.
    int installEndedAfter(unsigned step)
    {
        auto manager = start();
        g_crashAfterStep = step;
        const pid_t child = fork();
        if (child == 0)
        {
            setPlacingStepHook(crashAfterChosenStep);
            manager->installRuntime("Generic CPU", m_messages, false);
            _exit(manager->getState() == kRuntimeInstalled ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::FakeTools m_tools; // no accelerator tools, no PCI devices
    ScopedTempDirectory m_work;
    fs::path m_root = m_work.path() / "inference_engine";
    fs::path m_package = m_work.path() / "package.tar.gz";
    MessagingManager m_messages;
};

TEST_F(InterruptedInstallTest, TheNextStartKeepsARecordedInstallAndUndoesAnyOther)
{
    prepare();
    const auto before = test::snapshot(m_root);
    ASSERT_EQ(installEndedAfter(0), 0);
    const auto installed = test::snapshot(m_root);
    ASSERT_EQ(installed.at(kInstalledRuntimeFileName), "file Generic CPU");

    int undone = 0;
    int kept = 0;
    for (unsigned step = 1;; ++step)
    {
        prepare();
        const int status = installEndedAfter(step);
        if (status == 0)
            break; // the install has fewer steps
        ASSERT_EQ(status, kCrashed) << step;
        ASSERT_NE(test::snapshot(m_root), before) << "the crash after step " << step << " left nothing to mend";
        const bool recorded = test::readFile(m_root / kInstalledRuntimeFileName) == "Generic CPU";
        start();
        EXPECT_EQ(test::snapshot(m_root), recorded ? installed : before) << "crashed after step " << step;
        ++(recorded ? kept : undone);
    }
    // Set aside and placed: the record, the library, "lib"; placed: "models"; the record written.
    EXPECT_EQ(undone, 6);
    EXPECT_EQ(kept, 1);
}

// A power loss can leave the placing's journal cut at any byte, or garbled. Followed, such a
// journal could move or delete what it never named: the next start leaves the runtime folder
// as the crash did, unrecorded, says so, and the next install replaces it.
TEST_F(InterruptedInstallTest, AJournalCutOrGarbledMovesNothingAndTheNextInstallReplacesTheFolder)
{
    prepare();
    ASSERT_EQ(installEndedAfter(0), 0);
    const auto installed = test::snapshot(m_root);
    prepare();
    // The record and the library went aside, the new library is in place; the rest is not.
    ASSERT_EQ(installEndedAfter(3), kCrashed);
    const fs::path staging = m_root / ".Generic CPU.extracting";
    const fs::path journal = m_root / ".Generic CPU.extracting.displaced" / "journal";
    const std::string whole = test::readFile(journal);
    ASSERT_FALSE(whole.empty());
    const fs::path crashed = m_work.path() / "crashed";
    fs::copy(m_root, crashed, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // What recovery may do: take the staging folders away, and nothing else.
    auto expected = test::snapshot(m_root);
    std::erase_if(expected, [](const auto& entry) { return entry.first.starts_with(".Generic CPU.extracting"); });
    ASSERT_FALSE(expected.contains(kInstalledRuntimeFileName));

    std::vector<std::string> journals = {std::string(whole.size(), '\0')};
    for (size_t length = 0; length < whole.size(); ++length)
        journals.push_back(whole.substr(0, length));
    for (size_t at = 0; at < whole.size(); ++at)
    {
        std::string garbled = whole;
        garbled[at] ^= 0x20;
        journals.push_back(garbled);
    }
    const auto crashWith = [&](const std::string& text) {
        fs::remove_all(m_root);
        fs::copy(crashed, m_root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        test::writeFile(journal, text);
    };
    for (const std::string& text: journals)
    {
        crashWith(text);
        const RecoveryOutcome outcome = recoverInterruptedExtraction(staging.string());
        EXPECT_EQ(outcome, RecoveryOutcome::abandoned) << testing::PrintToString(text);
        EXPECT_EQ(test::snapshot(m_root), expected) << testing::PrintToString(text);
    }

    crashWith(whole.substr(0, whole.size() / 2));
    test::CapturedLog log;
    auto manager = start();
    EXPECT_TRUE(log.contains("Warning: The journal of an interrupted runtime installation cannot be read"))
        << log.text();
    EXPECT_EQ(test::snapshot(m_root), expected);
    EXPECT_FALSE(manager->isInstalledRuntimePresent());
    manager->installRuntime("Generic CPU", m_messages, false);
    EXPECT_EQ(manager->getState(), kRuntimeInstalled);
    EXPECT_EQ(test::snapshot(m_root), installed);
}

} // namespace
} // namespace vyai
