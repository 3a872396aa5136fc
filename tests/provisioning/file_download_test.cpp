/*
 * Exercises downloadFile against a CloudStandin, a TLS server and raw socket servers, and also
 * tests modelFileNameFromUrl. SetUp loads kPackage into the CloudStandin's storage and starts it.
 * A test may set a package fault (status, truncation, stall, chunked framing) before calling
 * download(), which always writes the same target inside a temporary folder and reports progress
 * through m_messages. Tests then check the target's bytes, the folder listing and the messaging
 * entries, and they stop the captured log before searching it for the lines the download wrote.
 */
#include "provisioning/file_download.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <cloud/cloud_standin.h>

#include "captured_log.h"
#include "eventually.h"
#include "foundations/messaging_manager.h"
#include "raw_http_server.h"
#include "scoped_temp_directory.h"
#include "test_files.h"
#include "tls_identity.h"

namespace vyai {
namespace {

using test::readFile;
using test::writeFile;

using Fault = vy::standins::ProvisioningStorage::PackageFault;

// Three hundred thousand bytes whose values follow the offset (i * 7 mod 251), so a dropped,
// repeated or shifted range fails the byte-for-byte comparison. The 100 000-byte truncation and 50
// 000-byte stall points both fall well inside it.
const std::string kPackage = [] {
    std::string bytes(300'000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}();

class DownloadFileTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cloud.storage().setRuntimePackage(kPackage);
        ASSERT_TRUE(m_cloud.start());
    }

    std::string packageUrl() const { return m_cloud.baseUrl() + "/runtimes/CPU/x86_64/Linux/library.tar.gz"; }

    // Every test goes through this wrapper, which fixes the target, messaging manager, message key
    // and progress text. The cancel flag, checksum out-parameter and disk-space query default to
    // none, none and the real queryDiskSpace.
    bool download(const std::string& url, const std::atomic<bool>* cancel = nullptr, std::string* checksum = nullptr,
        const DiskSpaceQuery& diskSpace = queryDiskSpace)
    {
        return downloadFile(
            url, m_target, m_messages, "RUNTIME_PACKAGE", "Downloading runtime package", cancel, checksum, diskSpace);
    }

    // Nothing but the target (if any) is left in the folder.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry: std::filesystem::directory_iterator(m_folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test::CapturedLog m_log;
    vy::standins::CloudStandin m_cloud;
    ScopedTempDirectory m_folder;
    // Built from m_folder, so it must stay declared after it, because members initialise in
    // declaration order.
    std::string m_target = m_folder.file("Generic CPU.tar.gz");
    MessagingManager m_messages;
};

TEST_F(DownloadFileTest, AWholePackageArrivesWithItsChecksumAndProgress)
{
    std::string checksum;
    ASSERT_TRUE(download(packageUrl(), nullptr, &checksum));
    EXPECT_EQ(readFile(m_target), kPackage);
    // Only the checksum's length of 32 characters is checked, not its value.
    EXPECT_EQ(checksum.size(), 32u);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"Generic CPU.tar.gz"});
    // An empty list afterwards shows that the progress entry raised during the download is removed
    // once it ends.
    EXPECT_TRUE(m_messages.getMessages().empty());
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Downloading runtime package (100%)"));
}

TEST_F(DownloadFileTest, WithoutALengthProgressIsInBytes)
{
    Fault fault;
    // Chunked framing sends no Content-Length, so progress can only be reported as a byte count.
    fault.chunked = true;
    m_cloud.storage().setPackageFault(fault);
    ASSERT_TRUE(download(packageUrl()));
    EXPECT_EQ(readFile(m_target), kPackage);
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Warning! Could not get content length of download"));
    EXPECT_TRUE(m_log.contains(" bytes)\nPress 'Refresh' to see updated progress."));
}

TEST_F(DownloadFileTest, AFollowedRedirectDeliversTheFile)
{
    // putModel returns the stored encrypted bytes; the models path redirects to storage, and
    // downloadFile follows it.
    const std::string encrypted = m_cloud.storage().putModel("m.vyc", "model body", 1700000000);
    ASSERT_TRUE(download(m_cloud.baseUrl() + "/models/m.vyc"));
    EXPECT_EQ(readFile(m_target), encrypted);
}

TEST_F(DownloadFileTest, FailuresLeaveAnEarlierFileAndNoPartialOne)
{
    struct Case
    {
        const char* name;
        Fault fault;
        const char* logLine;
    };
    Fault missing;
    missing.status = 404;
    Fault truncated;
    truncated.truncateAfter = 100'000;
    Fault truncatedChunked;
    truncatedChunked.truncateAfter = 100'000;
    truncatedChunked.chunked = true;
    const Case cases[] = {
        {"404", missing, "Error! Could not request file data! Status code: 404"},
        {"truncated", truncated, "was interrupted before completing."},
        {"truncated chunked", truncatedChunked, "was interrupted before completing."},
    };
    // Each case fails the download over an earlier file, then checks that the file still holds
    // "earlier" and that nothing sits beside it. Log lines are checked only after all cases, from
    // one capture.
    for (const Case& c: cases)
    {
        writeFile(m_target, "earlier");
        m_cloud.storage().setPackageFault(c.fault);
        EXPECT_FALSE(download(packageUrl())) << c.name;
        EXPECT_EQ(readFile(m_target), "earlier") << c.name;
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"Generic CPU.tar.gz"}) << c.name;
        EXPECT_TRUE(m_messages.getMessages().empty()) << c.name;
    }
    m_log.stop();
    for (const Case& c: cases)
        EXPECT_TRUE(m_log.contains(c.logLine)) << c.name;
}

TEST_F(DownloadFileTest, ACancelEndsADownloadFromAStalledServer)
{
    Fault stalled;
    // The server holds the connection open after 50 000 bytes, so only the cancel flag can end the
    // download promptly.
    stalled.stallAfter = 50'000;
    m_cloud.storage().setPackageFault(stalled);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        // Cancel once the download is under way (its progress entry is up).
        EXPECT_TRUE(vyai::test::eventually([&] { return !m_messages.getMessages().empty(); }));
        cancel = true;
    });
    // Blocks on the stalled body until the flag is seen; joining afterwards keeps the canceller's
    // assertion inside the test.
    const bool downloaded = download(packageUrl(), &cancel);
    canceller.join();
    EXPECT_FALSE(downloaded);
    // No earlier file exists here, so the folder must be entirely empty.
    EXPECT_TRUE(folderEntries().empty());
    EXPECT_TRUE(m_messages.getMessages().empty());
    m_log.stop();
    EXPECT_TRUE(m_log.contains("was cancelled by the user."));
}

TEST_F(DownloadFileTest, ACancelBeforeTheStartFetchesNothing)
{
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(download(packageUrl(), &cancel));
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(DownloadFileTest, AnHttpsPackageNeverComesOverPlainHttp)
{
    test::TrustedTlsServer tls;
    const std::string plain = packageUrl();
    // A 302 from https to the CloudStandin's plain-http package URL, which is a downgrade.
    tls.http().Get("/package", [&plain](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", plain);
    });
    ASSERT_TRUE(tls.start());

    // A sentinel shows the checksum is left alone when the redirect is refused.
    std::string checksum = "untouched";
    EXPECT_FALSE(download(tls.url("/package"), nullptr, &checksum));
    EXPECT_TRUE(folderEntries().empty());
    // The plain URL was never requested.
    EXPECT_TRUE(m_cloud.storage().requests().empty());
    EXPECT_EQ(checksum, "untouched");
    m_log.stop();
    EXPECT_TRUE(m_log.contains("Reason: a redirect from https to " + plain + " was refused"));
}

// A storage that lies about the package's length: the download keeps nothing it cannot vouch for.
TEST_F(DownloadFileTest, ALengthThatCannotBeReadOrIsOverrunKeepsNothing)
{
    // 64 << 20 is 64 MiB, far more than the socket buffers can absorb.
    const std::string overrun(64 << 20, 'x');
    const struct {
        const char* name;
        std::string head;
        std::string body;
        bool downloaded;
        std::string kept; //< in the target afterwards
    } cases[] = {
        {"unreadable", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\nConnection: close\r\n\r\n",
            "0123456789", false, "earlier"},
        // What follows the announced length belongs to no body.
        {"overrun", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\nConnection: close\r\n\r\n", overrun, true,
            overrun.substr(0, 16)},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh raw server per case sends the head, and sends the body only if the head went
        // out.
        test::RawHttpServer storage([&c](const test::RawHttpServer::Send& send) {
            if (send(c.head))
                send(c.body);
        });
        writeFile(m_target, "earlier");
        // The unreadable length, too large for 64 bits, fails and keeps the earlier file. The
        // overrun succeeds and keeps exactly the first 16 bytes.
        EXPECT_EQ(download(storage.url("/package")), c.downloaded);
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"Generic CPU.tar.gz"});
        EXPECT_EQ(readFile(m_target), c.kept);
        // Not read to the end: what the socket buffers take is far below the overrun.
        EXPECT_LT(storage.bytesSent(), overrun.size() / 2);
    }
}

// A package leaves the disk's reserve free as a model does: a length that would cross it is
// refused before the body, and a body of no announced length that crosses it ends there. Either
// way the earlier file stays and nothing of the new one is left.
TEST_F(DownloadFileTest, APackageLeavesTheDisksReserveFree)
{
    constexpr uint64_t GiB = uint64_t{1} << 30;
    // size is 300 000, so "room for it" offers 2 GiB + 300 000 bytes available and "a byte short"
    // offers 2 GiB + 299 999.
    const uint64_t size = kPackage.size();
    // On a disk of 10 GiB the reserve is its floor of 2 GiB.
    const auto disk = [](uint64_t available) { return std::filesystem::space_info{10 * GiB, 0, available}; };
    const struct {
        const char* name;
        bool announced;
        std::optional<std::filesystem::space_info> space;
        const char* refusal; //< in the log; none: downloaded
    } cases[] = {
        {"announced, room for it", true, disk(2 * GiB + size), nullptr},
        {"announced, a byte short", true, disk(2 * GiB + size - 1), "Error! Not enough free disk space for "},
        {"unannounced, room for it", false, disk(2 * GiB + size), nullptr},
        {"unannounced, a byte short", false, disk(2 * GiB + size - 1),
            "stopped: its body outgrew the room on the disk."},
        {"unannounced, the reserve already taken", false, disk(GiB), "outgrew the room on the disk."},
        {"space unknown", false, std::nullopt, nullptr},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        Fault framing;
        // Chunked framing hides the length, so unannounced cases can only stop mid-body, while
        // announced ones are refused on the head.
        framing.chunked = !c.announced;
        m_cloud.storage().setPackageFault(framing);
        writeFile(m_target, "earlier");
        std::vector<std::string> asked;
        // The injected query records each path it is asked about and returns the case's space. A
        // null optional stands for an unknown disk, and that case must still download.
        const bool downloaded = download(packageUrl(), nullptr, nullptr, [&](const std::string& path) {
            asked.push_back(path);
            return c.space;
        });
        caseLog.stop();
        // Asked exactly once, and for the target's folder rather than the target itself.
        EXPECT_EQ(asked, std::vector<std::string>{m_folder.path().string()});
        // Refused or not, only the target remains, so any partial file from a stopped download has
        // been removed.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"Generic CPU.tar.gz"});
        EXPECT_TRUE(m_messages.getMessages().empty());
        if (!c.refusal)
        {
            EXPECT_TRUE(downloaded);
            EXPECT_EQ(readFile(m_target), kPackage);
            continue;
        }
        EXPECT_FALSE(downloaded);
        EXPECT_EQ(readFile(m_target), "earlier");
        EXPECT_TRUE(caseLog.contains(c.refusal)) << caseLog.text();
        // Refused with the head: no byte of the body was taken.
        if (c.announced)
        {
            EXPECT_FALSE(caseLog.contains("Downloading runtime package (")) << caseLog.text();
        }
    }
}

// Three of the four URLs give an empty name, yet only two warnings are expected.
TEST(ModelFileName, TheLastPathPart)
{
    test::CapturedLog log;
    EXPECT_EQ(modelFileNameFromUrl("https://cloud/models/abc.vyc"), "abc.vyc");
    EXPECT_EQ(modelFileNameFromUrl("https://cloud/models/"), "");
    EXPECT_EQ(modelFileNameFromUrl("no-slash"), "");
    EXPECT_EQ(modelFileNameFromUrl("https://cloud/models/.."), "");
    log.stop();
    EXPECT_EQ(log.count("Warning! Could not determine model filename"), 2);
}

} // namespace
} // namespace vyai
