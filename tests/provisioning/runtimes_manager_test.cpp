#include "provisioning/runtimes_manager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cloud/cloud_standin.h>

#include "captured_log.h"
#include "crafted_archive.h"
#include "eventually.h"
#include "fake_tools.h"
#include "folder_snapshot.h"
#include "foundations/child_process.h"
#include "foundations/message_codes.h"
#include "scoped_temp_directory.h"
#include "small_disk.h"
#include "test_files.h"
#include "vyai_crypto/file_md5.h"

namespace vyai {
namespace {

namespace fs = std::filesystem;
using Fault = vy::standins::ProvisioningStorage::PackageFault;

class RuntimesManagerTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(VY_TEST_RUNTIME_PACKAGE));
        ASSERT_TRUE(m_cloud.start());
    }

    RuntimeOptions_t options(bool cacheArchives = false, bool configuredStorage = false) const
    {
        const std::string storage = m_cloud.baseUrl() + "/runtimes";
        return {{configuredStorage ? storage : "", storage, false}, cacheArchives, {m_tools.pciRoot()}};
    }

    std::unique_ptr<RuntimesManager> makeManager(RuntimeOptions_t runtimeOptions)
    {
        // The manager owns root() as its runtime folder; nothing is created there until it acts.
        auto manager = std::make_unique<RuntimesManager>(root(), std::move(runtimeOptions));
        // init runs the manager's start-up step; the interrupted-install test relies on this call
        // alone to do its cleanup.
        manager->init(m_messages);
        return manager;
    }

    std::string root() const { return m_folder.file("inference_engine"); }
    std::string library() const { return (fs::path(root()) / kRuntimeLibraryFileName).string(); }
    // A runtime's package lives in the root as "<runtime name>.tar.gz", so "Generic CPU" gives
    // "Generic CPU.tar.gz".
    std::string package() const { return (fs::path(root()) / "Generic CPU.tar.gz").string(); }
    // Looks only at the code's presence in the shared MessagingManager, not at its text or type.
    bool posted(const char* code) const { return m_messages.getMessages().contains(code); }

    // Tests call stop before contains, so all log lines written so far are in.
    test::CapturedLog m_log;
    test::FakeTools m_tools; // no accelerator tools, no PCI devices
    vy::standins::CloudStandin m_cloud;
    ScopedTempDirectory m_folder;
    MessagingManager m_messages;
};

TEST_F(RuntimesManagerTest, AFreshFolderGetsTheCpuRuntimeInstalledAndRecorded)
{
    auto manager = makeManager(options());
    // An empty MIME type lists every runtime in this order; a MIME type narrows the list to the
    // runtimes that take it.
    EXPECT_EQ(manager->getCompatibleRuntimes(""), (std::vector<std::string>{"Generic CPU", "Intel"}));
    EXPECT_EQ(manager->getCompatibleRuntimes("application/x-onnx"), std::vector<std::string>{"Generic CPU"});
    EXPECT_FALSE(manager->isInstalledRuntimePresent());

    manager->installRuntime("Generic CPU", m_messages, false);
    ASSERT_EQ(manager->getState(), kRuntimeInstalled);
    manager->saveInstalledRuntimeName("Generic CPU");
    EXPECT_TRUE(fs::exists(library()));
    // Without caching, the package is deleted once it is unpacked.
    EXPECT_FALSE(fs::exists(package()));
    EXPECT_EQ(test::readFile(fs::path(root()) / kInstalledRuntimeFileName), "Generic CPU");
    EXPECT_TRUE(manager->isInstalledRuntimePresent());
    EXPECT_EQ(manager->getRuntimeMimeType("Generic CPU"), "application/x-onnx");
    // A clean install leaves neither the package nor the extraction message posted.
    EXPECT_FALSE(posted(kMessageRuntimePackage));
    EXPECT_FALSE(posted(kMessageRuntimeExtraction));

    // A second manager over the same folder finds what the first installed.
    auto later = makeManager(options());
    EXPECT_TRUE(later->isInstalledRuntimePresent());
    EXPECT_EQ(later->readInstalledRuntimeName(), "Generic CPU");
}

TEST_F(RuntimesManagerTest, RemovalThenReinstall)
{
    auto manager = makeManager(options());
    manager->installRuntime("Generic CPU", m_messages, false);
    manager->saveInstalledRuntimeName("Generic CPU");
    test::writeFile(fs::path(root()) / "notes.txt", "kept");
    // The "already installed" log line checked at the end comes from this call.
    manager->installRuntime("Generic CPU", m_messages, false); // installed: nothing happens

    // Removal is tried from the reselect state, and on success it returns the manager to
    // kRuntimeNothingDecided.
    manager->setState(kRuntimeReselect);
    manager->removeInstalledRuntime();
    EXPECT_EQ(manager->getState(), kRuntimeNothingDecided);
    EXPECT_FALSE(fs::exists(library()));
    // Removal takes the runtime library, not everything in the folder.
    EXPECT_TRUE(fs::exists(fs::path(root()) / "notes.txt"));
    EXPECT_FALSE(manager->isInstalledRuntimePresent());
    // An empty name means no runtime is recorded.
    EXPECT_EQ(manager->readInstalledRuntimeName(), "");

    manager->installRuntime("Generic CPU", m_messages, false);
    EXPECT_EQ(manager->getState(), kRuntimeInstalled);
    EXPECT_TRUE(fs::exists(library()));
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Info: runtime is already installed."));
    EXPECT_TRUE(m_log.contains("Succesfully removed runtime library."));
}

TEST_F(RuntimesManagerTest, TheChecksumDecidesWheneverTheServerSendsOne)
{
    // An empty checksum means the server sends none; a non-empty one is compared with the
    // downloaded package.
    const struct {
        const char* name;
        std::optional<std::string> checksum;
        bool configuredStorage;
        bool installed;
    } cases[] = {
        {"wrong", "0123456789abcdef0123456789abcdef", false, false},
        {"absent", "", false, true},
        {"wrong, configured storage", "0123456789abcdef0123456789abcdef", true, false},
        {"absent, configured storage", "", true, true},
    };
    // The cases run in table order. "absent" follows "wrong", so its check that the corrupted code
    // is not posted holds only if that manager's run clears the earlier message.
    for (const auto& c: cases)
    {
        Fault fault;
        fault.checksum = c.checksum;
        m_cloud.storage().setPackageFault(fault);
        auto manager = makeManager(options(false, c.configuredStorage));
        manager->installRuntime("Generic CPU", m_messages, false);
        EXPECT_EQ(manager->getState(), c.installed ? kRuntimeInstalled : kRuntimeInstallFailed) << c.name;
        // Only a mismatch posts the corrupted code, and it does so with or without a configured
        // storage URL.
        EXPECT_EQ(posted(kMessageRuntimeDownloadCorrupted), !c.installed) << c.name;
        // The package is gone in every case: after a mismatch it is deleted, and after an install
        // it is not cached.
        EXPECT_FALSE(fs::exists(package())) << c.name;
        // Each case starts from a missing root, which the manager creates again.
        fs::remove_all(root());
    }
}

TEST_F(RuntimesManagerTest, AnUpperCaseChecksumMatches)
{
    std::string digest = fileMd5Hex(VY_TEST_RUNTIME_PACKAGE).value_or("");
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    Fault fault;
    fault.checksum = digest;
    m_cloud.storage().setPackageFault(fault);
    auto manager = makeManager(options());
    manager->installRuntime("Generic CPU", m_messages, false);
    ASSERT_EQ(manager->getState(), kRuntimeInstalled);
}

// Archives that would write outside the runtime folder, or are not archives at all.
std::string unsafeArchive(const std::string& kind, const fs::path& work)
{
    // evil.txt sits one level above "sub", which plays the runtime folder in the archive, so a
    // member reaching evil.txt has left that folder.
    fs::create_directories(work / "sub");
    test::writeFile(work / "evil.txt", "evil");
    test::writeFile(work / "sub" / kRuntimeLibraryFileName, "library");
    const std::string archive = (work / (kind + ".tar.gz")).string();
    std::vector<std::string> command{"tar", "-czf", archive};
    // With -P, tar keeps the leading slash, so the member's name is the absolute path of evil.txt.
    if (kind == "absolute")
        command.insert(command.end(), {"-P", (work / "evil.txt").string()});
    else if (kind == "dot-dot")
        command.insert(command.end(), {"-P", "-C", (work / "sub").string(), kRuntimeLibraryFileName, "../evil.txt"});
    else if (kind == "link-out")
    {
        // The link target climbs two levels from where the member lands, which puts it outside the
        // runtime root.
        fs::create_symlink("../../evil.txt", work / "sub" / "escape");
        command.insert(command.end(), {"-C", (work / "sub").string(), kRuntimeLibraryFileName, "escape"});
    }
    else if (kind == "absolute-link")
    {
        // A link member whose target is an absolute path outside the runtime folder.
        fs::create_symlink("/etc/passwd", work / "sub" / "passwd");
        command.insert(command.end(), {"-C", (work / "sub").string(), kRuntimeLibraryFileName, "passwd"});
    }
    else if (kind == "device")
        command.insert(command.end(), {"-C", "/dev", "null"});
    else
    {
        // The corrupt case writes plain text under the archive name and runs no tar.
        test::writeFile(archive, "this is not a tar archive at all");
        return archive;
    }
    // A failing tar is reported per kind instead of feeding the manager an empty or missing
    // archive.
    EXPECT_EQ(runProgram(command).exitCode, 0) << kind;
    return archive;
}

TEST_F(RuntimesManagerTest, UnsafeOrBrokenArchivesAreNotExtracted)
{
    for (const std::string kind: {"absolute", "dot-dot", "link-out", "absolute-link", "device", "corrupt"})
    {
        ScopedTempDirectory work;
        ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(unsafeArchive(kind, work.path())));
        // A library from an earlier install must not make a failed extraction pass.
        fs::create_directories(root());
        test::writeFile(library(), "stale");
        // The code stays posted from the previous kind, so it is cleared to make the check below
        // apply to this kind alone.
        m_messages.removeMessage(kMessageRuntimeExtractionFailed);

        auto manager = makeManager(options());
        manager->installRuntime("Generic CPU", m_messages, false);
        EXPECT_EQ(manager->getState(), kRuntimeInstallFailed) << kind;
        EXPECT_TRUE(posted(kMessageRuntimeExtractionFailed)) << kind;
        EXPECT_FALSE(fs::exists(package())) << kind;
        // The stale library is unchanged, so extraction never wrote over the live library in
        // place.
        EXPECT_EQ(test::readFile(library()), "stale") << kind;
        // The folder above root() is where a member named "../evil.txt" would land.
        EXPECT_FALSE(fs::exists(m_folder.path() / "evil.txt")) << kind;
        EXPECT_FALSE(fs::exists(fs::path(root()) / "escape")) << kind;
        fs::remove_all(root());
    }
}

// A package that unpacks but brings no runtime library is no install, whatever library an
// earlier install left where the runtime's layout puts it.
TEST_F(RuntimesManagerTest, APackageWithoutTheRuntimeLibraryFailsAndIsRemoved)
{
    ScopedTempDirectory work;
    test::writeFile(work.path() / "README.txt", "no library here");
    const std::string archive = (work.path() / "library.tar.gz").string();
    // The package holds only README.txt and no runtime library.
    ASSERT_EQ(runProgram({"tar", "-czf", archive, "-C", work.path().string(), "README.txt"}).exitCode, 0);
    ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(archive));

    const struct {
        const char* name;
        std::string earlierLibrary; //< relative to the runtime folder; empty: none
    } cases[] = {
        {"fresh folder", ""},
        {"a library at the top", kRuntimeLibraryFileName},
        {"a library in the CPU runtime's folder", std::string("Generic CPU/") + kRuntimeLibraryFileName},
    };
    for (const auto& c: cases)
    {
        fs::remove_all(root());
        fs::create_directories(root());
        // The earlier library is placed either at the top of the root or in a "Generic CPU"
        // subfolder, the two places the cases say a library may sit.
        if (!c.earlierLibrary.empty())
            test::writeFile(fs::path(root()) / c.earlierLibrary, "earlier");
        // The snapshot includes the earlier library, so leaving it as it was is part of what is
        // checked.
        const auto before = test::snapshot(root());
        m_messages.removeMessage(kMessageRuntimeExtractionFailed);
        // Caching is on for the second pass, yet the folder must still match the snapshot, so a
        // package that unpacks wrongly is not kept in the cache.
        for (const bool cached: {false, true})
        {
            auto manager = makeManager(options(cached));
            manager->installRuntime("Generic CPU", m_messages, false);
            EXPECT_EQ(manager->getState(), kRuntimeInstallFailed) << c.name << (cached ? ", cached" : "");
            EXPECT_TRUE(posted(kMessageRuntimeExtractionFailed)) << c.name;
            // The package is gone too: the next attempt fetches it again.
            EXPECT_EQ(test::snapshot(root()), before) << c.name;
        }
    }
}

// The engine loads the library: a folder, or a link to anything but a file inside the runtime,
// named like it is no runtime, whatever else the package holds.
TEST_F(RuntimesManagerTest, ARuntimeLibraryThatIsNoFileIsRefused)
{
    using test::CraftedMember;
    const std::string cpuLibrary = std::string("Generic CPU/") + kRuntimeLibraryFileName;
    const struct {
        const char* name;
        std::vector<CraftedMember> members;
        bool installs;
    } cases[] = {
        {"a folder", {{std::string(kRuntimeLibraryFileName) + "/", CraftedMember::directory, ""},
            {std::string(kRuntimeLibraryFileName) + "/code.so", CraftedMember::file, "code"}}, false},
        {"a folder in the CPU runtime's folder", {{"Generic CPU/", CraftedMember::directory, ""},
            {cpuLibrary + "/", CraftedMember::directory, ""}}, false},
        {"a link to a folder", {{"lib/", CraftedMember::directory, ""}, {"lib/code.so", CraftedMember::file, "code"},
            {kRuntimeLibraryFileName, CraftedMember::symbolicLink, "lib"}}, false},
        {"a dangling link", {{kRuntimeLibraryFileName, CraftedMember::symbolicLink, "missing.so"}}, false},
        {"a link to a file", {{"lib/", CraftedMember::directory, ""}, {"lib/code.so", CraftedMember::file, "code"},
            {kRuntimeLibraryFileName, CraftedMember::symbolicLink, "lib/code.so"}}, true},
    };
    for (const auto& c: cases)
    {
        ScopedTempDirectory work;
        const std::string archive = (work.path() / "package.tar.gz").string();
        // Builds the archive from exactly these members, so a library name can be given to a
        // folder or a link.
        ASSERT_TRUE(test::writeCraftedArchive(archive, c.members)) << c.name;
        ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(archive)) << c.name;
        fs::remove_all(root());
        fs::create_directories(root());
        m_messages.removeMessage(kMessageRuntimeExtractionFailed);

        auto manager = makeManager(options());
        manager->installRuntime("Generic CPU", m_messages, false);
        EXPECT_EQ(manager->getState(), c.installs ? kRuntimeInstalled : kRuntimeInstallFailed) << c.name;
        EXPECT_EQ(posted(kMessageRuntimeExtractionFailed), !c.installs) << c.name;
        EXPECT_EQ(manager->isInstalledRuntimePresent(), c.installs) << c.name;
        if (!c.installs)
        {
            // On refusal nothing stays in the root, neither the package nor any member.
            EXPECT_TRUE(fs::is_empty(root())) << c.name;
        }
    }
}

// A runtime folder left by an earlier build, or changed by hand, counts as installed only with
// a library the engine can load.
TEST_F(RuntimesManagerTest, AnInstalledRuntimeWhoseLibraryIsNoFileIsNotPresent)
{
    ScopedTempDirectory outside;
    test::writeFile(outside.path() / "code.so", "code");
    // The local copy hides the member function; the lambdas below capture it by reference.
    const fs::path library = this->library();
    const struct {
        const char* name;
        std::function<void()> make;
        bool present;
    } cases[] = {
        {"a file", [&] { test::writeFile(library, "code"); }, true},
        {"a folder", [&] { fs::create_directories(library); }, false},
        {"a folder in the CPU runtime's folder",
            [&] { fs::create_directories(fs::path(root()) / "Generic CPU" / kRuntimeLibraryFileName); }, false},
        {"a link to a file inside", [&] {
            // The link targets are relative, so they resolve inside the root.
            test::writeFile(fs::path(root()) / "lib" / "code.so", "code");
            fs::create_symlink("lib/code.so", library);
        }, true},
        {"a link to a folder inside", [&] {
            fs::create_directories(fs::path(root()) / "lib");
            fs::create_symlink("lib", library);
        }, false},
        {"a link to a file outside", [&] { fs::create_symlink(outside.path() / "code.so", library); }, false},
    };
    for (const auto& c: cases)
    {
        fs::remove_all(root());
        fs::create_directories(root());
        // Every case records "Generic CPU", so only the shape of the library decides presence.
        test::writeFile(fs::path(root()) / kInstalledRuntimeFileName, "Generic CPU");
        c.make();
        // A library counts as present only as a regular file or a link that resolves to a file
        // inside the root.
        EXPECT_EQ(makeManager(options())->isInstalledRuntimePresent(), c.present) << c.name;
    }
}

// A process that stopped during an install left its download: the next start removes a
// partial one, and a whole package unless packages are cached.
TEST_F(RuntimesManagerTest, TheNextStartRemovesTheDownloadAnInterruptedInstallLeft)
{
    for (const bool cached: {false, true})
    {
        fs::remove_all(root());
        fs::create_directories(root());
        test::writeFile(package() + ".part", "the first bytes");
        test::writeFile(fs::path(root()) / "Intel.tar.gz.part", "the first bytes");
        test::writeFile(package(), "a whole package");
        // A ".part" file that is not named after a runtime is left alone.
        test::writeFile(fs::path(root()) / "notes.tar.gz.part", "not a runtime's");

        // The manager is discarded, since construction and init are the whole start being tested.
        makeManager(options(cached));
        EXPECT_FALSE(fs::exists(package() + ".part")) << cached;
        EXPECT_FALSE(fs::exists(fs::path(root()) / "Intel.tar.gz.part")) << cached;
        // A whole package survives only when caching is on.
        EXPECT_EQ(fs::exists(package()), cached);
        EXPECT_TRUE(fs::exists(fs::path(root()) / "notes.tar.gz.part")) << cached;
    }
}

// Members land in the runtime folder, beside the packages of every runtime (cached for their
// next install) and the staging folders that the next start takes for an interrupted install's.
// A member named like either was deleted with the package or taken for it by the next install,
// or wiped, or read as an install's journal, by the next start.
TEST_F(RuntimesManagerTest, APackageHoldingAMemberNamedLikeAPackageOrAStagingFolderIsRefused)
{
    const struct {
        const char* member;
        const char* file; //< a file in the member, which is then a folder
    } cases[] = {
        {"Generic CPU.tar.gz", ""},
        {"Intel.tar.gz", ""},
        {".Intel.extracting", "RuntimeLibrary.so"},
        {".Intel.extracting.displaced", "journal"},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.member);
        ScopedTempDirectory work;
        test::writeFile(work.path() / kRuntimeLibraryFileName, "library");
        // A non-empty file turns the member into a folder holding that file; otherwise the member
        // is a plain file.
        test::writeFile(*c.file ? work.path() / c.member / c.file : work.path() / c.member, "a member");
        const std::string archive = (work.path() / "named.tar.gz").string();
        ASSERT_EQ(runProgram({"tar", "-czf", archive, "-C", work.path().string(), kRuntimeLibraryFileName, c.member})
                      .exitCode,
            0);
        ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(archive));
        for (const bool cached: {false, true})
        {
            fs::remove_all(root());
            // Cached by an earlier install of the other runtime; without caching, the start
            // removes it.
            test::writeFile(fs::path(root()) / "Intel.tar.gz", "the Intel package");
            m_messages.removeMessage(kMessageRuntimeExtractionFailed);
            auto manager = makeManager(options(cached));
            const auto before = test::snapshot(root());
            manager->installRuntime("Generic CPU", m_messages, false);
            EXPECT_EQ(manager->getState(), kRuntimeInstallFailed) << (cached ? "cached" : "");
            EXPECT_TRUE(posted(kMessageRuntimeExtractionFailed)) << (cached ? "cached" : "");
            // A refused package changes nothing the start left, including the other runtime's
            // cached package.
            EXPECT_EQ(test::snapshot(root()), before) << (cached ? "cached" : "");
        }
    }
}

// On a file system of its own whose reserve (its floor of 2 GiB) leaves 32 MiB of room, beside
// an earlier install: the package, a little compressed zeros, passes the download's rule, and
// what it unpacks to decides.
TEST_F(RuntimesManagerTest, UnpackingLeavesTheDisksReserveOnARealFileSystem)
{
    using test::CraftedMember;
    constexpr uint64_t MiB = uint64_t{1} << 20;
    // kReserve is 2 GiB, and the small file system is made 32 MiB larger than that.
    constexpr uint64_t kReserve = uint64_t{2} << 30;
    const struct {
        const char* name;
        int members; //< of 16 MiB each
        bool installs;
    } cases[] = {
        {"unpacks within the room", 1, true},
        {"unpacks past the reserve", 4, false},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempDirectory work;
        std::vector<CraftedMember> members = {{kRuntimeLibraryFileName, CraftedMember::file, "new library"},
            {"data/", CraftedMember::directory, ""}};
        for (int i = 0; i < c.members; ++i)
            members.push_back({"data/part" + std::to_string(i) + ".bin", CraftedMember::file, std::string(16 * MiB, '\0')});
        const std::string archive = work.file("zeros.tar.gz");
        ASSERT_TRUE(test::writeCraftedArchive(archive, members));
        ASSERT_TRUE(m_cloud.storage().loadRuntimePackage(archive));
        const fs::path disk = work.path() / "disk";
        const fs::path root = disk / "inference_engine";
        fs::create_directories(disk);
        // The root is inside disk, so all the manager's files land on the small file system once
        // it is in place.
        auto manager = std::make_unique<RuntimesManager>(root.string(), options());
        manager->init(m_messages);

        // onSmallDisk runs the lambda with a file system of the given size at disk, or returns why
        // it could not, in which case the test skips.
        const auto whyNot = test::onSmallDisk(disk, kReserve + 32 * MiB, [&] {
            test::writeFile(root / kRuntimeLibraryFileName, "earlier library");
            test::writeFile(root / kInstalledRuntimeFileName, "Intel");
            const auto before = test::snapshot(root);
            const uint64_t freeBefore = fs::space(disk).available;

            manager->installRuntime("Generic CPU", m_messages, false);
            // The reserve holds whether or not the install succeeds.
            EXPECT_GE(fs::space(disk).available, kReserve);
            const auto messages = m_messages.getMessages();
            const auto failed = messages.find(kMessageRuntimeExtractionFailed);
            if (c.installs)
            {
                EXPECT_EQ(manager->getState(), kRuntimeInstalled);
                EXPECT_EQ(test::readFile(root / kRuntimeLibraryFileName), "new library");
                // A successful install replaces both the library and the recorded name.
                EXPECT_EQ(test::readFile(root / kInstalledRuntimeFileName), "Generic CPU");
                EXPECT_EQ(failed, messages.end());
                return;
            }
            EXPECT_EQ(manager->getState(), kRuntimeInstallFailed);
            // A space failure is not reported as a user cancel.
            EXPECT_FALSE(manager->wasCancelledByUser());
            // A refused unpack leaves the earlier install exactly as it was, and frees at least
            // what it used while staging.
            EXPECT_EQ(test::snapshot(root), before);
            EXPECT_EQ(manager->readInstalledRuntimeName(), "Intel");
            EXPECT_GE(fs::space(disk).available, freeBefore);
            ASSERT_NE(failed, messages.end());
            EXPECT_EQ(failed->second.type, kMessageTypeWarning);
            const std::string& text = failed->second.text;
            // rfind with position 0 matches only at the start, so this checks that the message
            // opens with the base text and then the disk-space sentence.
            EXPECT_EQ(text.rfind(std::string(kRuntimeExtractionFailedText) + "\nNot enough free disk space: the runtime's "
                "files need at least ", 0), 0u) << text;
            // 2048 MB is kReserve expressed in MB.
            EXPECT_NE(text.find(" MB free and keeps 2048 MB free for the server."), std::string::npos) << text;
        });
        if (whyNot)
            GTEST_SKIP() << "no file system of the test's own: " << *whyNot;
    }
}

TEST_F(RuntimesManagerTest, ACancelledDownloadFailsAndLeavesNoPackage)
{
    Fault stalled;
    stalled.stallAfter = 1000;
    m_cloud.storage().setPackageFault(stalled);
    auto manager = makeManager(options());
    std::thread button([&] {
        // The package message is posted while the download runs, which makes it the signal that a
        // cancel will land mid-download.
        EXPECT_TRUE(vyai::test::eventually([&] { return posted(kMessageRuntimePackage); }));
        manager->requestCancel();
    });
    manager->installRuntime("Generic CPU", m_messages, false);
    button.join();
    EXPECT_EQ(manager->getState(), kRuntimeInstallFailed);
    EXPECT_TRUE(manager->wasCancelledByUser());
    // A cancelled download leaves no partial file behind.
    EXPECT_TRUE(fs::is_empty(root()));
}

TEST_F(RuntimesManagerTest, ACancelPressedBeforeTheInstallBeganEndsItThenTheNextInstallRuns)
{
    auto manager = makeManager(options());
    manager->selectRuntime("Generic CPU");
    // A cancel requested before installRuntime is honoured by the next install, which ends before
    // any request is sent.
    manager->requestCancel();
    manager->installRuntime("Generic CPU", m_messages, false);
    EXPECT_EQ(manager->getState(), kRuntimeInstallFailed);
    EXPECT_TRUE(manager->wasCancelledByUser());
    EXPECT_TRUE(m_cloud.storage().requests().empty());

    manager->selectRuntime("Generic CPU");
    manager->installRuntime("Generic CPU", m_messages, false);
    // That install succeeds, so the earlier cancel applied to one install only.
    EXPECT_EQ(manager->getState(), kRuntimeInstalled) << "the cancel was spent";
    EXPECT_FALSE(manager->wasCancelledByUser());

    // The engine's shut-down cancels every install to come.
    manager->removeInstalledRuntime();
    // After stop, every later install fails. The single request counted below is the successful
    // install's.
    manager->stop();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        manager->selectRuntime("Generic CPU");
        manager->installRuntime("Generic CPU", m_messages, false);
        EXPECT_EQ(manager->getState(), kRuntimeInstallFailed) << attempt;
    }
    EXPECT_EQ(m_cloud.storage().requests().size(), 1u);
}

// What the user decides while the loop works on the runtime is what counts afterwards.
TEST_F(RuntimesManagerTest, TheUsersDecisionMadeMeanwhileStays)
{
    auto manager = makeManager(options());

    // The loop read state 0 and found a runtime present; the user chose meanwhile.
    manager->selectRuntime("Intel");
    // A stale state passed by the loop does not override the choice just made: the call returns
    // false and the state stays kRuntimeChosen.
    EXPECT_FALSE(manager->reportRuntimeDocumentation(m_messages, "Generic CPU", kRuntimeNothingDecided));
    EXPECT_EQ(manager->getState(), kRuntimeChosen);

    // The loop was about to install an earlier choice.
    manager->installRuntime("Generic CPU", m_messages, false);
    EXPECT_EQ(manager->getState(), kRuntimeChosen);
    EXPECT_EQ(manager->getSelectedRuntime(), "Intel");

    // A reselect pressed as the loop began an install.
    manager->setState(kRuntimeReselect);
    manager->installRuntime("Intel", m_messages, false);
    // A pending reselect wins over the install, which sends no request.
    EXPECT_EQ(manager->getState(), kRuntimeReselect);
    EXPECT_TRUE(m_cloud.storage().requests().empty());

    // Another choice made during the install.
    Fault stalled;
    stalled.stallAfter = 1000;
    m_cloud.storage().setPackageFault(stalled);
    manager->selectRuntime("Generic CPU");
    std::thread user([&] {
        EXPECT_TRUE(vyai::test::eventually([&] { return posted(kMessageRuntimePackage); }));
        // A new choice followed by a cancel during the download leaves the state at that choice,
        // not at failure.
        manager->selectRuntime("Intel");
        manager->requestCancel();
    });
    manager->installRuntime("Generic CPU", m_messages, false);
    user.join();
    EXPECT_EQ(manager->getState(), kRuntimeChosen);
    EXPECT_EQ(manager->getSelectedRuntime(), "Intel");
}

TEST_F(RuntimesManagerTest, RemovalTakesVersionedLibrariesAndLeavesOtherFiles)
{
    auto manager = makeManager(options());
    manager->installRuntime("Generic CPU", m_messages, false);
    manager->saveInstalledRuntimeName("Generic CPU");
    const struct {
        const char* name;
        bool removed;
    } files[] = {
        {"libonnx.so", true},
        {"libonnx.so.1", true},
        {"libonnx.so.1.17.3", true},
        {"notes.txt", false},
        {"libonnx.so.txt", false},
        {"libonnx.sox", false},
        {"config.so.json", false},
    };
    for (const auto& file: files)
        test::writeFile(fs::path(root()) / file.name, "x");

    EXPECT_TRUE(manager->removeInstalledRuntime());
    EXPECT_FALSE(fs::exists(library()));
    for (const auto& file: files)
        EXPECT_EQ(fs::exists(fs::path(root()) / file.name), !file.removed) << file.name;
    EXPECT_EQ(manager->getState(), kRuntimeNothingDecided);
}

/** While it lives, the process can open no new file; removing and inspecting files still works. */
class NoFreeFileDescriptors
{
public:
    NoFreeFileDescriptors()
    {
        // The current limit is saved so the destructor can restore it.
        getrlimit(RLIMIT_NOFILE, &m_saved);
        // Every descriptor below the probe is taken: a limit just above it leaves none free.
        m_probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rlimit tight = m_saved;
        // A soft limit of probe + 1 allows no descriptor above the probe, so no new file can be
        // opened.
        tight.rlim_cur = static_cast<rlim_t>(m_probe + 1);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoFreeFileDescriptors()
    {
        // The limit is restored before the probe is closed.
        setrlimit(RLIMIT_NOFILE, &m_saved);
        ::close(m_probe);
    }

private:
    rlimit m_saved{};
    int m_probe = -1;
};

TEST_F(RuntimesManagerTest, AFolderThatCannotBeListedIsAFailedRemoval)
{
    auto manager = makeManager(options());
    manager->installRuntime("Generic CPU", m_messages, false);
    manager->saveInstalledRuntimeName("Generic CPU");
    manager->setState(kRuntimeReselect);
    bool removed = true;
    {
        // The guard's scope ends before the checks, so the log and the file checks can open files
        // again.
        const NoFreeFileDescriptors exhausted;
        removed = manager->removeInstalledRuntime();
    }
    EXPECT_FALSE(removed);
    // Listing the folder failed, so the library is still there.
    EXPECT_TRUE(fs::exists(library())) << "the library was never seen";
    // A failed removal keeps the state at reselect, so the removal is tried again at the next
    // pass.
    EXPECT_EQ(manager->getState(), kRuntimeReselect) << "tried again at the next pass";
    // The recorded name is still readable.
    EXPECT_EQ(manager->readInstalledRuntimeName(), "Generic CPU");
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Warning! Failed to list "));
    EXPECT_FALSE(m_log.contains("Succesfully removed runtime library."));
}

TEST_F(RuntimesManagerTest, ACachedPackageIsReusedWithoutDownload)
{
    auto manager = makeManager(options(true));
    manager->installRuntime("Generic CPU", m_messages, false);
    ASSERT_EQ(manager->getState(), kRuntimeInstalled);
    // With caching on, the package stays after install.
    EXPECT_TRUE(fs::exists(package()));

    manager->removeInstalledRuntime();
    Fault gone;
    gone.status = 404;
    // The server now answers 404, so the reinstall can only succeed from the cached package.
    m_cloud.storage().setPackageFault(gone);
    manager->installRuntime("Generic CPU", m_messages, false);
    EXPECT_EQ(manager->getState(), kRuntimeInstalled);
    EXPECT_TRUE(fs::exists(library()));
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Info: Runtime package file already exists. Skipping download step."));
}

TEST_F(RuntimesManagerTest, UnknownNamesGiveNothing)
{
    auto manager = makeManager(options());
    EXPECT_EQ(manager->getRuntimeMimeType(""), "");
    EXPECT_EQ(manager->getRuntimeMimeType("Hailo"), "");
    // A name containing "../" fails like an unknown name, so no install is attempted.
    for (const char* name: {"Hailo", "../../Generic CPU"})
    {
        manager->selectRuntime(name);
        manager->installRuntime(name, m_messages, false);
        EXPECT_EQ(manager->getState(), kRuntimeInstallFailed) << name;
    }
}

TEST_F(RuntimesManagerTest, HostThreadsReadTheNamesWhileTheLoopWritesThem)
{
    auto manager = makeManager(options());
    std::atomic<bool> done{false};
    std::thread dialogs([&] {
        // do-while makes at least one selectRuntime call even if done is already set when the
        // thread starts, which the final check relies on.
        do
        {
            manager->getOfferedRuntimes();
            manager->getSelectedRuntime();
            manager->readInstalledRuntimeName();
            manager->selectRuntime("Generic CPU");
        } while (!done);
    });
    for (int i = 0; i < 200; ++i)
    {
        manager->setOfferedRuntimes({"Generic CPU", "Intel"});
        // Alternates the recorded name between the two runtimes, and the next line removes it each
        // time.
        manager->saveInstalledRuntimeName(i % 2 ? "Generic CPU" : "Intel");
        manager->removeInstalledRuntime();
    }
    done = true;
    dialogs.join();
    // Only the dialogs thread selects, and always "Generic CPU", so the selection ends there
    // however the two threads interleave.
    EXPECT_EQ(manager->getSelectedRuntime(), "Generic CPU");
}

} // namespace
} // namespace vyai
