/*
 * Tests ModelCache's check-and-download path against a CloudStandin whose model URL redirects to
 * storage, and also against raw socket servers and a TLS server. The fixture stores one encrypted
 * model, describes it with paths in the cache's model and key folders, and check() asks the cache
 * to make it ready with the bearer token. Tests then read the model's status, progress and error
 * list, count the requests the storage recorded, and decrypt the cached file with the cached key.
 * A failed model is not requested again until clearFailedDownloads, so looping tests call it
 * between cases.
 */
#include "provisioning/model_cache.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cloud/cloud_standin.h>

#include "captured_log.h"
#include "provisioning/file_download.h"
#include "eventually.h"
#include "raw_http_server.h"
#include "scoped_temp_directory.h"
#include "small_disk.h"
#include "test_files.h"
#include "tls_identity.h"
#include "vyai_crypto/model_decryption.h"

namespace vyai {
namespace {

namespace fs = std::filesystem;
using Fault = vy::standins::ProvisioningStorage::ModelFault;

// Each helper builds a model fault with one field set and leaves the others at their defaults.
Fault keyFault(std::string key)
{
    Fault fault;
    fault.key = std::move(key);
    return fault;
}

Fault noLocationFault()
{
    Fault fault;
    fault.omitLocation = true;
    return fault;
}

Fault statusFault(int status)
{
    Fault fault;
    fault.status = status;
    return fault;
}

Fault truncatedFault(size_t bytes)
{
    Fault fault;
    fault.truncateAfter = bytes;
    return fault;
}

Fault stalledFault(size_t bytes)
{
    Fault fault;
    fault.stallAfter = bytes;
    return fault;
}

// Sized for EVP_EncodeBlock: four characters per started three bytes, plus the NUL it writes. For
// a 32-byte key that is 4 * 11 + 1 = 45, trimmed to the 44 characters returned.
std::string base64(const std::string& bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

// Used as lastModified both in storage and in the description, so the two sides agree on the
// model's age.
constexpr int64_t kLastModified = 1'750'000'000;
// Set as the storage's token and passed by every check. The model request must carry it, and the
// storage request must not.
constexpr char kToken[] = "Bearer token-1";

// A cloud copy newer than any file this test writes.
int64_t newerThanNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()
        + 3600;
}

class ModelCacheTest: public ::testing::Test
{
protected:
    // The model is stored before describe runs, because describe copies m_encrypted's size.
    void SetUp() override
    {
        m_cloud.storage().setToken(kToken);
        m_encrypted = m_cloud.storage().putModel("m1.vyc", R"({"detector":"boxes"})", kLastModified);
        ASSERT_TRUE(m_cloud.start());
        m_model = describe(kLastModified);
    }

    // Returns a fresh description each time, so status or errors from an earlier case cannot carry
    // over.
    std::shared_ptr<ModelDetails_t> describe(int64_t lastModified) const
    {
        auto model = std::make_shared<ModelDetails_t>();
        model->uuid = "m1";
        model->url = m_cloud.baseUrl() + "/models/m1.vyc";
        model->downloadAvailable = true;
        model->size = m_encrypted.size();
        model->lastModified = lastModified;
        model->modelFilePath = (fs::path(m_cache.modelFilesDirectory()) / "m1.vyc").string();
        model->keyFilePath = (fs::path(m_cache.keysDirectory()) / "m1.key").string();
        return model;
    }

    // Blocks until the model is ready or failed, which is why tests read its status straight
    // after.
    void check() { m_cache.checkModelFileAndDownload({{"m1", m_model}}, kToken); }
    size_t requestCount() { return m_cloud.storage().requests().size(); }
    bool modelFilesPresent() const
    {
        // True if either file exists, so a failure that left only the model or only the key is
        // caught.
        return fs::exists(m_model->modelFilePath) || fs::exists(m_model->keyFilePath);
    }
    std::vector<std::string> strayTemporaries() const
    {
        std::vector<std::string> found;
        for (const auto& folder: {m_cache.modelFilesDirectory(), m_cache.keysDirectory()})
        {
            for (const auto& entry: fs::directory_iterator(folder))
            {
                // Temporary downloads carry a .tmp extension, and any found in either folder fails
                // the checks.
                if (entry.path().extension() == ".tmp")
                    found.push_back(entry.path().string());
            }
        }
        return found;
    }

    // The file and the key in the cache decrypt to the model the cloud holds.
    std::string decrypted() const
    {
        const std::string key = test::readFile(m_model->keyFilePath);
        const std::string plainPath = m_root.file("plain.json");
        // Only a 32-byte key is tried. Anything else, or a failed decryption, yields a marker that
        // no expected text equals.
        if (key.size() != 32
            || !decryptModelFile(reinterpret_cast<const unsigned char*>(key.data()), m_model->modelFilePath.c_str(),
                plainPath.c_str()))
            return "<not decryptable>";
        return test::readFile(plainPath);
    }

    test::CapturedLog m_log;
    vy::standins::CloudStandin m_cloud;
    ScopedTempDirectory m_root;
    MessagingManager m_messages;
    // Declared after m_root and m_messages, which it is built from, because members initialise in
    // declaration order.
    ModelCache m_cache{m_root.path().string(), m_messages};
    std::string m_encrypted;
    std::shared_ptr<ModelDetails_t> m_model;
};

TEST_F(ModelCacheTest, AFreshModelArrivesWithItsKeyThroughTheRedirect)
{
    check();
    EXPECT_EQ(m_model->status.load(), kModelFileReady);
    EXPECT_EQ(m_model->downloadProgress.load(), 100);
    EXPECT_EQ(test::readFile(m_model->modelFilePath), m_encrypted);
    EXPECT_EQ(decrypted(), R"({"detector":"boxes"})");
    EXPECT_EQ(fs::status(m_model->keyFilePath).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(strayTemporaries().empty());

    // Two requests: the model URL with the bearer token, then the storage location it redirected
    // to, with no Authorization header.
    const auto requests = m_cloud.storage().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/models/m1.vyc");
    EXPECT_EQ(requests[0].authorization, kToken);
    EXPECT_EQ(requests[1].path, "/storage/m1.vyc");
    EXPECT_EQ(requests[1].authorization, "<absent>");
}

TEST_F(ModelCacheTest, ACurrentFileIsReusedAStaleOneReplaced)
{
    // A full download costs two requests, so the count stays at 2 while the file is reused. It
    // rises to 4 after the stale file and to 6 after the lost key.
    check();
    check();
    EXPECT_EQ(requestCount(), 2u);
    EXPECT_EQ(m_model->status.load(), kModelFileReady);

    // Written in the cloud's second: current. A second earlier: stale.
    const auto at = [](int64_t seconds) {
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    // 900 ms into kLastModified's second still counts as current, so the comparison works in whole
    // seconds.
    fs::last_write_time(m_model->modelFilePath, at(kLastModified) + std::chrono::milliseconds(900));
    check();
    EXPECT_EQ(requestCount(), 2u);
    fs::last_write_time(m_model->modelFilePath, at(kLastModified - 1));
    check();
    EXPECT_EQ(requestCount(), 4u);
    EXPECT_EQ(m_model->status.load(), kModelFileReady);

    // A missing key alone makes the model missing.
    fs::remove(m_model->keyFilePath);
    check();
    EXPECT_EQ(requestCount(), 6u);
    EXPECT_EQ(decrypted(), R"({"detector":"boxes"})");
}

TEST_F(ModelCacheTest, ANewerModelReplacesTheCachedOne)
{
    check();
    // The cloud copy is now newer than the cached file's write time, so the cached file is
    // replaced.
    m_encrypted = m_cloud.storage().putModel("m1.vyc", R"({"detector":"newer"})", newerThanNow());
    m_model = describe(newerThanNow());
    check();
    EXPECT_EQ(m_model->status.load(), kModelFileReady);
    EXPECT_EQ(decrypted(), R"({"detector":"newer"})");
}

TEST_F(ModelCacheTest, FailuresLeaveTheModelFailedAndNoFiles)
{
    const struct {
        const char* name;
        Fault fault;
        const char* error; //< in the model's error list
    } cases[] = {
        {"no key", keyFault(""), "The server sent no key for the model."},
        {"key not base64", keyFault("not base64 at all!"), "invalid key"},
        {"key of 16 bytes", keyFault("AAECAwQFBgcICQoLDA0ODw=="), "invalid key"},
        {"key of 33 bytes", keyFault("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"), "invalid key"},
        {"no location", noLocationFault(), "named no location"},
        {"storage answers 404", statusFault(404), " Code: 404 Line: HTTP/1.1 404 Not Found Body: {\"error\":\"storage fault\"}"},
        {"truncated", truncatedFault(10), "Connection was interrupted before the download completed."},
    };
    // The key cases cover a missing, a non-base64, a 16-byte and a 33-byte key, and decrypted()
    // accepts only 32 bytes. Each case expects exactly one error that starts with the failure
    // prefix and the URL.
    for (const auto& c: cases)
    {
        m_cloud.storage().setModelFault(c.fault);
        m_model = describe(kLastModified);
        check();
        EXPECT_EQ(m_model->status.load(), kModelFailed) << c.name;
        EXPECT_FALSE(modelFilesPresent()) << c.name;
        EXPECT_TRUE(strayTemporaries().empty()) << c.name;
        const auto errors = m_model->errorsCopy();
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << c.name << ": " << errors[0];
        EXPECT_EQ(errors[0].rfind("Failed to download model from:" + m_model->url, 0), 0u) << c.name;
        // AFailedModelWaitsForRetry shows that a failed model is otherwise not requested again.
        m_cache.clearFailedDownloads();
    }
}

TEST_F(ModelCacheTest, AFailedModelWaitsForRetry)
{
    m_cloud.storage().setModelFault(keyFault(""));
    check();
    EXPECT_EQ(m_model->status.load(), kModelFailed);
    // No new request: the failed model waits.
    const size_t afterFailure = requestCount();
    check();
    EXPECT_EQ(requestCount(), afterFailure);

    // An empty fault restores normal serving.
    m_cloud.storage().setModelFault({});
    m_cache.clearFailedDownloads();
    check();
    EXPECT_EQ(m_model->status.load(), kModelFileReady);
    EXPECT_EQ(decrypted(), R"({"detector":"boxes"})");
}

TEST_F(ModelCacheTest, AFailedUpdateKeepsTheOldModelAndKeyTogether)
{
    check();
    const std::string oldModel = test::readFile(m_model->modelFilePath);
    m_cloud.storage().putModel("m1.vyc", R"({"detector":"newer"})", newerThanNow());
    // The newer copy is cut after 20 bytes, so the update fails mid-body.
    m_cloud.storage().setModelFault(truncatedFault(20));
    m_model = describe(newerThanNow());
    check();
    EXPECT_EQ(m_model->status.load(), kModelFailed);
    // The old file and the old key survive as a pair that still decrypts.
    EXPECT_EQ(test::readFile(m_model->modelFilePath), oldModel);
    EXPECT_EQ(decrypted(), R"({"detector":"boxes"})");
}

TEST_F(ModelCacheTest, AStalledServerFailsAtTheIdleLimit)
{
    // After 10 bytes storage sends nothing more, and only the idle limit ends the download.
    m_cloud.storage().setModelFault(stalledFault(10));
    check();
    EXPECT_EQ(m_model->status.load(), kModelFailed);
    EXPECT_FALSE(modelFilesPresent());
    EXPECT_TRUE(strayTemporaries().empty());
}

TEST_F(ModelCacheTest, StopEndsADownloadFromAStalledServer)
{
    m_cloud.storage().setModelFault(stalledFault(10));
    // Stops the cache from another thread once the model is downloading, while check blocks on the
    // stalled body.
    std::thread engineEnd([&] {
        EXPECT_TRUE(vyai::test::eventually([&] { return m_model->status.load() == kModelDownloading; }));
        m_cache.stop();
    });
    check();
    engineEnd.join();
    // Any status other than downloading passes, since only the end of the download is required.
    EXPECT_NE(m_model->status.load(), kModelDownloading);
    EXPECT_FALSE(modelFilesPresent());
    EXPECT_TRUE(strayTemporaries().empty());
}

// A storage sending more than the model's description says: the download ends at the
// described size, however the body comes, and leaves nothing behind.
TEST_F(ModelCacheTest, ABodyPastTheDescribedSizeEndsThereAndLeavesNothing)
{
    Fault chunked;
    chunked.chunked = true;
    // The stall comes after 40 bytes, past the 16-byte bound, so the bound must end the download
    // before the stall is reached.
    Fault chunkedThenStalled = chunked;
    chunkedThenStalled.stallAfter = 40;
    const struct {
        const char* name;
        Fault fault;
        std::string reason;
    } cases[] = {
        {"announced", {},
            "Reason: the body of " + std::to_string(m_encrypted.size()) + " bytes is above the bound of 16 bytes"},
        {"chunked", chunked, "Reason: the body is above the bound of 16 bytes"},
        // Without the bound it would wait out the idle limit.
        {"chunked, then stalled", chunkedThenStalled, "Reason: the body is above the bound of 16 bytes"},
    };
    // The body must exceed both the 16-byte bound and the 40-byte stall point for the cases to
    // mean anything.
    ASSERT_GT(m_encrypted.size(), 40u);
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        test::CapturedLog caseLog;
        m_cloud.storage().setModelFault(c.fault);
        m_model = describe(kLastModified);
        m_model->size = 16;
        check();
        EXPECT_EQ(m_model->status.load(), kModelFailed);
        EXPECT_FALSE(modelFilesPresent());
        EXPECT_TRUE(strayTemporaries().empty());
        caseLog.stop();
        EXPECT_TRUE(caseLog.contains(c.reason)) << caseLog.text();
        // The error always names the described size. The log reason differs by framing: with a
        // length it states the announced body size, otherwise only the bound.
        EXPECT_EQ(m_model->errorsCopy(), std::vector<std::string>{"Failed to download model from:" + m_model->url
            + "\nThe storage sent more than the model's described size of 16 bytes."});
        m_cache.clearFailedDownloads();
    }
}

// A storage sending a body one byte past the model's described size, with no length to tell it
// by and all of it at once: wherever the client's buffering puts the byte past the size, the
// model fails for that cause and nothing of it is kept.
TEST_F(ModelCacheTest, ABodyJustPastTheDescribedSizeWithoutALengthIsNeverKept)
{
    // A valid 32-byte key in base64, so only the body's size can fail the model.
    const std::string key = "X-Key: " + base64(std::string(32, 'k')) + "\r\n";
    for (const test::BodyFraming framing: {test::BodyFraming::close, test::BodyFraming::chunked})
    {
        // From below the 64 KiB the client takes before it holds the rest back to well past it.
        for (size_t size = 48 * 1024; size <= 176 * 1024; size += 4 * 1024 + 7)
        {
            // Sizes run from 49 152 in steps of 4 103, giving 32 sizes up to 176 345 per framing.
            // The odd step moves the extra byte across different offsets in the client's reads.
            SCOPED_TRACE(testing::Message() << (framing == test::BodyFraming::chunked ? "chunked, " : "") << size);
            // The body is size + 1 bytes, one more than described.
            const std::string answer = test::okAnswer(std::string(size + 1, 'm'), framing, key);
            test::RawHttpServer storage([&answer](const test::RawHttpServer::Send& send) { send(answer); });
            m_model = describe(kLastModified);
            // Points the model at the raw server instead of the CloudStandin.
            m_model->url = storage.url("/m1.vyc");
            m_model->size = size;
            check();
            EXPECT_EQ(m_model->status.load(), kModelFailed);
            EXPECT_FALSE(modelFilesPresent());
            EXPECT_TRUE(strayTemporaries().empty());
            EXPECT_EQ(m_model->errorsCopy(), std::vector<std::string>{"Failed to download model from:" + m_model->url
                + "\nThe storage sent more than the model's described size of " + std::to_string(size) + " bytes."});
            m_cache.clearFailedDownloads();
        }
    }
}

// Such a model could only fail once the bound's worth of it was on the disk.
TEST_F(ModelCacheTest, AModelDescribedAsLargerThanTheLargestDownloadIsNeverRequested)
{
    bool diskAsked = false;
    // Records whether it was asked and reports unknown space, so only the size bound can refuse.
    ModelCache cache(m_root.path().string(), m_messages, [&](const std::string&) {
        diskAsked = true;
        return std::optional<fs::space_info>();
    });
    // By the expected message kMaxDownloadBytes is 8 GiB, so one more is 8 589 934 593 bytes. The
    // model must fail before any request or disk query.
    m_model->size = kMaxDownloadBytes + 1;
    cache.checkModelFileAndDownload({{"m1", m_model}}, kToken);
    EXPECT_EQ(m_model->status.load(), kModelFailed);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_FALSE(diskAsked);
    EXPECT_EQ(m_model->errorsCopy(), std::vector<std::string>{"Failed to download model from:" + m_model->url
        + "\nThe model is described as 8589934593 bytes, more than the largest download of 8 GiB."});

    // The largest download itself is asked for.
    m_model = describe(kLastModified);
    // Exactly the bound passes this check and reaches storage.
    m_model->size = kMaxDownloadBytes;
    cache.clearFailedDownloads();
    cache.checkModelFileAndDownload({{"m1", m_model}}, kToken);
    EXPECT_GT(requestCount(), 0u);
}

TEST_F(ModelCacheTest, AModelThatWouldLeaveTooLittleOfTheDiskFreeIsRefused)
{
    // On 10 GiB the reserve is its 2 GiB floor. On 1000 GiB it lies between 49 GiB, which is
    // refused, and 50 GiB, which with the model's size added is accepted. Unknown space does not
    // block the download.
    constexpr uint64_t GiB = uint64_t{1} << 30;
    const uint64_t size = m_encrypted.size();
    const struct {
        const char* name;
        std::optional<fs::space_info> space;
        bool downloaded;
    } cases[] = {
        {"small disk, room for the model and the floor", fs::space_info{10 * GiB, 0, 2 * GiB + size}, true},
        {"small disk, a byte short of the floor", fs::space_info{10 * GiB, 0, 2 * GiB + size - 1}, false},
        {"large disk, the floor is not enough", fs::space_info{1000 * GiB, 0, 49 * GiB}, false},
        {"large disk, its share kept", fs::space_info{1000 * GiB, 0, 50 * GiB + size}, true},
        {"space unknown", std::nullopt, true},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        // A fresh cache per case with the injected query; clearCache keeps the previous case's
        // file from satisfying the check.
        ModelCache cache(m_root.path().string(), m_messages, [&](const std::string& path) {
            asked.push_back(path);
            return c.space;
        });
        cache.clearCache();
        m_model = describe(kLastModified);
        const size_t requestsBefore = requestCount();
        cache.checkModelFileAndDownload({{"m1", m_model}}, kToken);
        // Asked once, for the model files folder.
        EXPECT_EQ(asked, std::vector<std::string>{cache.modelFilesDirectory()});
        if (c.downloaded)
        {
            EXPECT_EQ(m_model->status.load(), kModelFileReady);
            continue;
        }
        EXPECT_EQ(m_model->status.load(), kModelFailed);
        // A refusal sends no request.
        EXPECT_EQ(requestCount(), requestsBefore);
        EXPECT_FALSE(modelFilesPresent());
        const auto errors = m_model->errorsCopy();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Failed to download model from:" + m_model->url + "\nNot enough free disk space: "
            "the model needs 1 MB, the disk has ", 0), 0u) << errors[0];
    }
}

// A disk that another writer filled, all but a little of it, while the model was described as
// fitting: the model fails for that cause, not the connection's, and nothing of it is left.
TEST_F(ModelCacheTest, AModelFileThatCannotBeWrittenSaysWhy)
{
    // A 1024 KiB disk with 896 KiB taken by another writer leaves at most 128 KiB, below the 512
    // KiB model, so the write runs out of room partway.
    constexpr uint64_t KiB = 1024;
    const std::string encrypted = m_cloud.storage().putModel("big.vyc", std::string(512 * KiB, 'b'), kLastModified);
    ScopedTempDirectory work;
    const fs::path disk = work.path() / "disk";
    fs::create_directories(disk);
    // Runs the body on a small file system at disk, or returns a reason when none can be made.
    const auto whyNot = test::onSmallDisk(disk, 1024 * KiB, [&] {
        // The disk's reserve is not what this test is about: the disk tells no room.
        ModelCache cache(disk.string(), m_messages, [](const std::string&) { return std::optional<fs::space_info>(); });
        test::writeFile(disk / "other writer's file", std::string(896 * KiB, 'o'));
        auto model = describe(kLastModified);
        model->url = m_cloud.baseUrl() + "/models/big.vyc";
        model->size = encrypted.size();
        model->modelFilePath = (fs::path(cache.modelFilesDirectory()) / "big.vyc").string();
        model->keyFilePath = (fs::path(cache.keysDirectory()) / "big.key").string();

        cache.checkModelFileAndDownload({{"big", model}}, kToken);
        EXPECT_EQ(model->status.load(), kModelFailed);
        EXPECT_EQ(model->errorsCopy(), std::vector<std::string>{"Failed to download model from:" + model->url
            + "\nThe model file could not be written: No space left on device."});
        // The partial model and any key are removed after the write fails.
        EXPECT_TRUE(fs::is_empty(cache.modelFilesDirectory()));
        EXPECT_TRUE(fs::is_empty(cache.keysDirectory()));
    });
    if (whyNot)
        GTEST_SKIP() << "no file system of the test's own: " << *whyNot;
}

TEST_F(ModelCacheTest, ClearingTheCacheEmptiesBothFolders)
{
    // After clearing, the next check downloads again.
    check();
    m_cache.clearCache();
    EXPECT_TRUE(fs::is_empty(m_cache.modelFilesDirectory()));
    EXPECT_TRUE(fs::is_empty(m_cache.keysDirectory()));
    check();
    EXPECT_EQ(m_model->status.load(), kModelFileReady);
}

// A cloud on https whose redirect for the model names a relative location or a plain-http one.
class SecureCloudModelTest: public ModelCacheTest
{
protected:
    // The TLS server gets three routes: a 307 to a relative location, a 307 to the plain-http
    // storage, and a storage path that records the Authorization header and serves the model with
    // its key.
    void SetUp() override
    {
        ModelCacheTest::SetUp();
        m_tls.http().Get("/models/relative.vyc", [](const httplib::Request&, httplib::Response& response) {
            response.status = 307;
            // Against /models/relative.vyc this resolves to /storage/m1.vyc on the same https
            // server.
            response.set_header("Location", "../storage/m1.vyc");
        });
        m_tls.http().Get("/models/plain.vyc", [this](const httplib::Request&, httplib::Response& response) {
            response.status = 307;
            response.set_header("Location", m_cloud.baseUrl() + "/storage/m1.vyc");
        });
        m_tls.http().Get("/storage/m1.vyc", [this](const httplib::Request& request, httplib::Response& response) {
            m_storageAuthorization = request.get_header_value("Authorization");
            response.set_header("X-Key", base64(m_cloud.storage().modelKey("m1.vyc")));
            response.set_header("Last-Modified", "Sun, 15 Jun 2025 15:06:40 GMT");
            response.set_content(m_encrypted, "application/octet-stream");
        });
        ASSERT_TRUE(m_tls.start());
    }

    test::TrustedTlsServer m_tls;
    // Stays at this text if storage is never reached, which tells that apart from an empty header.
    std::string m_storageAuthorization = "<not asked>";
};

TEST_F(SecureCloudModelTest, ARelativeLocationIsResolvedAgainstTheModelsUrl)
{
    m_model->url = m_tls.url("/models/relative.vyc");
    check();
    ASSERT_EQ(m_model->status.load(), kModelFileReady) << (m_model->errorsCopy().empty() ? "" : m_model->errorsCopy()[0]);
    EXPECT_EQ(decrypted(), R"({"detector":"boxes"})");
    // Storage was reached without any Authorization header.
    EXPECT_EQ(m_storageAuthorization, "");
}

TEST_F(SecureCloudModelTest, ARedirectToPlainHttpIsRefused)
{
    m_model->url = m_tls.url("/models/plain.vyc");
    check();
    EXPECT_EQ(m_model->status.load(), kModelFailed);
    EXPECT_FALSE(modelFilesPresent());
    // The plain-http storage saw no request, so the downgrade was never followed.
    EXPECT_TRUE(m_cloud.storage().requests().empty());
    const auto errors = m_model->errorsCopy();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to download model from:" + m_model->url + "\nThe server redirected to a plain-text address.");
}

} // namespace
} // namespace vyai
