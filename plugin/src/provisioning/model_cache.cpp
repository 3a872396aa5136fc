/*
 * Keeps the cache of encrypted model files and their keys, and downloads each model whose file or
 * key is missing or older than the cloud's copy. ModelCache::checkModelFileAndDownload walks the
 * model map and skips models that are current or already failed. It hands each other model to a
 * ModelDownload, which fetches it over HTTP. On a 307 answer, the request is repeated at the
 * storage's location without the Authorization header. The key and body go to ".tmp" files, and
 * both are renamed into place at the end. A shared atomic stop flag ends the loop, the client's
 * transfer and the body loop, and failed model ids collect under a mutex until
 * clearFailedDownloads.
 */
#include "provisioning/model_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <vy/network/http/content_length.h>
#include <vy/network/http/http_client.h>
#include <vy/network/http/redirect.h>

#include "foundations/plugin_version.h"
#include "foundations/file_helpers.h"
#include "foundations/ini.h"
#include "foundations/log.h"
#include "foundations/message_codes.h"
#include "foundations/text_helpers.h"
#include "foundations/time_helpers.h"
#include "provisioning/bounded_text.h"
#include "provisioning/file_download.h"
#include "provisioning/file_writer.h"
#include "vyai_crypto/encoding.h"

namespace vyai {

namespace {

namespace fs = std::filesystem;
namespace http = vy::network::http;

// decodeKey accepts a decoded key of exactly this many bytes and no other length.
constexpr size_t kModelKeyBytes = 32; // AES-256

// Deleter for the buffer base64Decode returns, so the buffer is released with std::free on every
// return path of decodeKey.
struct FreeDeleter
{
    void operator()(unsigned char* bytes) const { std::free(bytes); }
};

// The model's key, decoded; empty when the header is not base64 of exactly one AES-256 key.
std::string decodeKey(const std::string& header)
{
    size_t length = 0;
    // length is set by base64Decode; for example, a valid base64 text of 16 bytes yields an empty
    // string, which run reports as an invalid key.
    const std::unique_ptr<unsigned char, FreeDeleter> bytes(base64Decode(header.data(), header.size(), &length));
    if (!bytes || length != kModelKeyBytes)
        return {};
    // The length is passed explicitly, so key bytes that are zero are kept rather than ending the
    // string.
    return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

// Created readable by the owner only from the start, never world-readable for a moment. The
// system's reason when it could not be written; none when it was.
std::optional<std::string> writeKeyFile(const std::string& path, const std::string& key)
{
    FileWriter file(path, 0600);
    // Opening an existing ".tmp" file only truncates it and keeps its old mode, so the mode is set
    // to 0600 here as well; this is skipped when opening failed.
    if (file.good())
        chmodFile(path.c_str(), 0600);
    // write does nothing once the writer has failed, so a failure to open, write or close surfaces
    // through close below.
    file.write(key.data(), key.size());
    if (file.close())
        return std::nullopt;
    // The first failure's system message, which run quotes in the model's error.
    return file.failure();
}

void removeIfPresent(const std::string& path)
{
    // With an error_code, exists does not throw; a path that cannot be checked is left where it
    // is.
    std::error_code error;
    if (fs::exists(path, error))
        tryRemoveFile(path);
}

int64_t fileWriteSeconds(const std::string& path)
{
    // Converted to system_clock so the seconds are comparable with the model's lastModified
    // seconds since the epoch.
    const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
}

// The start of an error answer's body: enough to say what went wrong, never the whole of it.
std::string errorBodyStart(http::HttpClient& client)
{
    std::string body;
    // Whole buffers are appended while the body holds at most kMaxQuotedTextBytes, so it may
    // overshoot by one buffer before boundedText trims it.
    while (!client.eof() && body.size() <= kMaxQuotedTextBytes)
        body += client.fetchMessageBodyBuffer().toString();
    return boundedText(body);
}

// One model's download into temporary files, moved into place together at the end.
class ModelDownload
{
public:
    // The temporary files sit beside the final ones, in the same folders, so moveIntoPlace only
    // renames them.
    ModelDownload(ModelDetails_t& model, const std::atomic<bool>& stopping, const DiskSpaceQuery& diskSpace):
        m_model(model), m_stopping(stopping), m_diskSpace(diskSpace),
        m_temporaryModel(model.modelFilePath + ".tmp"), m_temporaryKey(model.keyFilePath + ".tmp")
    {
    }

    // Runs on every return from run; after moveIntoPlace succeeds, the ".tmp" files no longer
    // exist and nothing is removed.
    ~ModelDownload()
    {
        removeIfPresent(m_temporaryModel);
        removeIfPresent(m_temporaryKey);
    }

    ModelDownload(const ModelDownload&) = delete;
    ModelDownload& operator=(const ModelDownload&) = delete;

    bool run(const char* authorization);

private:
    // What the model's errors of its download begin with.
    std::string failedFrom() const { return "Failed to download model from:" + m_model.url; }

    // Marks the model failed and returns false so that callers can end with return fail(...); an
    // empty error, as when stopping, adds no message.
    bool fail(const std::string& error)
    {
        m_model.status = kModelFailed;
        if (!error.empty())
            m_model.addError(error);
        return false;
    }

    // The client's account of a failed transfer, where it has one the user can act on.
    bool failTransfer(const http::HttpClient& client, const std::string& otherwise);
    bool isWithinTheLargestDownload();
    bool fitsOnDisk();
    bool receiveBody(http::HttpClient& client);
    bool moveIntoPlace();

    // The caller's model: status, downloadProgress and errors are updated in place.
    ModelDetails_t& m_model;
    const std::atomic<bool>& m_stopping;
    const DiskSpaceQuery& m_diskSpace;
    std::string m_temporaryModel;
    std::string m_temporaryKey;
};

bool ModelDownload::run(const char* authorization)
{
    const std::string& url = m_model.url;
    // Reset before the checks, so a retried model starts again from 0 percent.
    m_model.status = kModelDownloading;
    m_model.downloadProgress = 0;
    logError("Downloading %s to temp file: %s then moving to %s\n", url.c_str(), m_temporaryModel.c_str(),
        m_model.modelFilePath.c_str());
    // Both checks run before any connection, so a model that is too large or does not fit costs no
    // transfer.
    if (!isWithinTheLargestDownload() || !fitsOnDisk())
        return false;

    http::HttpClient client(vy::network::ssl::kDefaultCertificateCheck);
    client.addAdditionalHeader("Authorization", authorization ? authorization : "");
    client.addAdditionalHeader("User-Agent", std::string("VYAI-Plugin/") + kPluginVersion);
    // With redirects off, a 307 from the cloud comes back here and is followed by hand below,
    // after the credentials are dropped.
    client.setMaxNumberOfRedirects(0);
    // The configured seconds are clamped to at least 1; for example, 0 or -5 gives a 1000 ms
    // timeout.
    client.setAllTimeouts(std::chrono::milliseconds(int64_t{std::max(ini().modelDownloadSeconds, 1)} * 1000));
    // A body longer than the model's description is no such model: it ends there, whatever the
    // storage sends, and a slow one ends within the size's worth of the minimum rate.
    client.setMaxBodySize(m_model.size != 0 ? m_model.size : kMaxDownloadBytes);
    client.setMinimumRate(kMinimumDownloadRate, kDownloadRateWindow);
    // Lets stop, from another thread, end a transfer that is under way.
    client.setCancelCheck([this] { return m_stopping.load(); });

    if (!client.doGet(vy::Url(url)) || !client.response())
        return failTransfer(client, "\nCouldn't get a response.");
    // Only 307 is followed here; any other status other than 200 falls through to the error below.
    if (client.response()->statusLine.statusCode == 307)
    {
        // The storage behind the redirect must not see the cloud's credentials.
        client.removeAdditionalHeader("Authorization");
        // From here on, the client itself follows up to 10 redirects that the storage gives.
        client.setMaxNumberOfRedirects(10);
        const std::string location = http::getHeaderValue(client.response()->headers, "Location");
        if (location.empty())
        {
            logError("Error! Got redirection code without 'Location'!\n");
            return fail(failedFrom() + "\nThe server's redirection named no location.");
        }
        logError("Got redirection link: %s\n", location.c_str());
        // The Location may be relative, so it is resolved against the cloud's URL.
        const auto storageUrl = http::resolveLocation(url, location);
        if (!storageUrl)
            return fail(failedFrom() + "\nThe server's redirection named no valid location.");
        // The key arrives with the model: neither may come over a line anyone can read or change.
        if (http::isDowngrade(url, *storageUrl))
        {
            logError("Error! Refusing the redirection from HTTPS to %s\n", storageUrl->c_str());
            return fail(failedFrom() + "\nThe server redirected to a plain-text address.");
        }
        if (!client.doGet(vy::Url(*storageUrl)) || !client.response())
            return failTransfer(client, "\nCouldn't get a response.");
    }
    const http::Response& response = *client.response();
    // The error quotes the status code, the bounded status line and the bounded start of the body.
    if (response.statusLine.statusCode != 200)
    {
        return fail(failedFrom() + " Code: " + std::to_string(response.statusLine.statusCode) + " Line: "
            + boundedText(response.statusLine.toString()) + " Body: " + errorBodyStart(client));
    }

    logError("Getting model symmetric key and save to file.\n");
    // The key is checked and saved before the body is read, so a missing or bad key fails without
    // downloading the model.
    const std::string keyHeader = http::getHeaderValue(response.headers, "X-Key");
    if (keyHeader.empty())
    {
        logError("Error! Model is encrypted but could not get symmetric key!\n");
        return fail(failedFrom() + "\nThe server sent no key for the model.");
    }
    const std::string key = decodeKey(keyHeader);
    if (key.empty())
    {
        logError("Error! The model's symmetric key is not a base64 text of %zu bytes.\n", kModelKeyBytes);
        return fail(failedFrom() + "\nThe server sent an invalid key for the model.");
    }
    logError("Got symmetric key length %zu for model saved to %s\n", key.size(), m_temporaryModel.c_str());
    if (const auto failure = writeKeyFile(m_temporaryKey, key))
    {
        logError("ERROR: Failed to save the symmetric key.\n");
        return fail(failedFrom() + "\nThe model's key could not be saved: " + *failure + ".");
    }
    if (const std::string modified = http::getHeaderValue(response.headers, "Last-Modified"); !modified.empty())
        parseTimeString(modified, "%a, %d %b %Y %H:%M:%S GMT");

    // Any failure from here leaves the key only as a ".tmp" file, which the destructor removes.
    if (!receiveBody(client))
        return false;
    if (!moveIntoPlace())
        return false;
    // Set only after both files are renamed, so the model shows as ready only when it is complete.
    m_model.downloadProgress = 100;
    m_model.status = kModelFileReady;
    logError("Download completed of %s to %s\n", url.c_str(), m_model.modelFilePath.c_str());
    return true;
}

bool ModelDownload::failTransfer(const http::HttpClient& client, const std::string& otherwise)
{
    logDownloadFailureReason(client);
    // A transfer cut off at the maximum body size is reported as oversize rather than with the
    // generic text.
    if (client.isBodyAboveBound())
    {
        return fail(failedFrom() + "\nThe storage sent more than the model's described size of "
            + std::to_string(m_model.size) + " bytes.");
    }
    return fail(failedFrom() + otherwise);
}

// Such a model would be fetched only to fail once the bound's worth of it was written.
bool ModelDownload::isWithinTheLargestDownload()
{
    // A size of 0 passes here, and run then bounds the body by kMaxDownloadBytes instead.
    if (m_model.size <= kMaxDownloadBytes)
        return true;
    logError("Error! Model %s is described as %llu bytes, above the largest download of %llu bytes.\n",
        m_model.uuid.c_str(), static_cast<unsigned long long>(m_model.size),
        static_cast<unsigned long long>(kMaxDownloadBytes));
    // Shifting by 30 gives whole GiB, rounded down.
    return fail(failedFrom() + "\nThe model is described as "
        + std::to_string(m_model.size) + " bytes, more than the largest download of "
        + std::to_string(kMaxDownloadBytes >> 30) + " GiB.");
}

bool ModelDownload::fitsOnDisk()
{
    // Room is measured on the disk of the model folder; when there is no answer, the model is
    // taken to fit, so an unanswered query does not block the download.
    const auto room = diskRoomFor(m_diskSpace, fs::path(m_model.modelFilePath).parent_path().string());
    if (!room || room->fits(m_model.size))
        return true;
    logNotEnoughDiskSpace("model " + m_model.uuid, m_model.size, *room);
    return fail(failedFrom() + "\n" + notEnoughDiskSpaceText("the model needs", m_model.size, *room));
}

bool ModelDownload::receiveBody(http::HttpClient& client)
{
    // Created with the default mode, 0666 less the umask; an existing ".tmp" file is truncated.
    FileWriter file(m_temporaryModel);
    if (!file.good())
    {
        logError("Error opening file for writing: %s\n", m_temporaryModel.c_str());
        return fail(failedFrom() + "\nThe model file could not be written: " + file.failure() + ".");
    }
    // The divisor is at least 1: with size 200 and 50 bytes received, progress is 25; with size 0,
    // any byte received gives 100.
    const uint64_t size = std::max<uint64_t>(m_model.size, 1);
    uint64_t received = 0;
    // Ends at the end of the body, on stop, or at the first failed write, whose reason the writer
    // keeps.
    while (!client.eof() && !m_stopping.load() && file.good())
    {
        const vy::BasicBuffer buffer = client.fetchMessageBodyBuffer();
        file.write(buffer.data(), buffer.size());
        received += buffer.size();
        m_model.downloadProgress = static_cast<int64_t>(std::min<uint64_t>(received * 100 / size, 100));
    }
    // A failure on closing joins the write failures that are checked just below.
    file.close();
    // Stopping is not the model's fault, so no error text is added.
    if (m_stopping.load())
        return fail("");
    // A disk filled meanwhile is no fault of the connection.
    if (!file.good())
    {
        logError("Error writing file: %s (%s)\n", m_temporaryModel.c_str(), file.failure().c_str());
        return fail(failedFrom() + "\nThe model file could not be written: " + file.failure() + ".");
    }
    const std::string lengthText = http::getHeaderValue(client.response()->headers, "Content-Length");
    // Without a Content-Length, any length is accepted; with one, the count of received bytes must
    // equal it exactly.
    const bool lengthMatches = lengthText.empty() || http::parseContentLength(lengthText) == received;
    if (!client.hasRequestSucceeded() || !lengthMatches)
        return failTransfer(client, "\nConnection was interrupted before the download completed.");
    return true;
}

// The old key goes first: whatever happens next, an old model never meets a new key; a model
// without its key is downloaded again.
bool ModelDownload::moveIntoPlace()
{
    std::error_code error;
    // The key's removal and the renames share one error_code; each rename sets or clears it, so
    // only the renames decide failure.
    fs::remove(m_model.keyFilePath, error);
    fs::rename(m_temporaryModel, m_model.modelFilePath, error);
    if (error)
    {
        return fail("Failed to rename file " + m_temporaryModel + " to: " + m_model.modelFilePath
            + "\nEnsure file is accessible and not being used by another program.");
    }
    fs::rename(m_temporaryKey, m_model.keyFilePath, error);
    if (error)
    {
        return fail("Failed to rename file " + m_temporaryKey + " to: " + m_model.keyFilePath
            + "\nEnsure file is accessible and not being used by another program.");
    }
    return true;
}

} // namespace

// m_modelFilesDirectory is built from m_cacheDirectory, which the header declares before it, so it
// is already set here.
ModelCache::ModelCache(const std::string& rootDirectory, MessagingManager& messages, DiskSpaceQuery diskSpace):
    m_messages(&messages),
    m_diskSpace(std::move(diskSpace)),
    m_cacheDirectory((fs::path(rootDirectory) / "cache").string()),
    m_modelFilesDirectory((fs::path(m_cacheDirectory) / "model_files").string()),
    m_keysDirectory((fs::path(m_cacheDirectory) / "keys").string())
{
    createDirectories();
}

void ModelCache::createDirectories()
{
    for (const std::string* directory: {&m_modelFilesDirectory, &m_keysDirectory})
    {
        // A folder that cannot be made is reported below, not thrown.
        std::error_code error;
        fs::create_directories(*directory, error);
    }
    // Checked after the attempts, so a folder that already existed counts as made.
    if (!fs::exists(m_modelFilesDirectory) || !fs::exists(m_keysDirectory))
    {
        m_messages->addMessage(kMessageFailedCreateCacheDir,
            failedCreateCacheDirText({m_modelFilesDirectory, m_keysDirectory}),
            kMessageTypeWarning);
    }
}

bool ModelCache::isFailed(const std::string& modelId) const
{
    // Locked because clearFailedDownloads and the check loop also change the list.
    std::lock_guard lock(m_mutex);
    return std::find(m_failedDownloads.begin(), m_failedDownloads.end(), modelId) != m_failedDownloads.end();
}

void ModelCache::checkModelFileAndDownload(
    const std::map<std::string, std::shared_ptr<ModelDetails_t>>& models, const char* authorization)
{
    for (const auto& [key, model]: models)
    {
        // Checked before each model, so stop ends the walk between downloads.
        if (m_stopping.load())
            return;
        // Models already in the failed list are skipped until clearFailedDownloads empties it.
        if (!model || !model->downloadAvailable || isFailed(model->uuid))
            continue;
        std::error_code error;
        // With the error_code, a path that cannot be checked counts as missing and leads to a
        // download.
        const bool missing = !fs::exists(model->modelFilePath, error) || !fs::exists(model->keyFilePath, error);
        bool updated = false;
        if (!missing)
        {
            // For example, a lastModified of 1000 against a file written at 900 means an update,
            // and the model is downloaded again; equal times do not.
            updated = model->lastModified > fileWriteSeconds(model->modelFilePath);
            if (!updated)
            {
                model->status = kModelFileReady;
                continue;
            }
        }
        logError("Model %s needs to be downloaded. Model file missing: %s Model updated on cloud: %s\n",
            key.c_str(), boolToString(missing), boolToString(updated));
        const bool downloaded = downloadModel(model, authorization);
        // A download that ended because of stop is not recorded as failed.
        if (m_stopping.load())
            return;
        if (!downloaded)
        {
            std::lock_guard lock(m_mutex);
            m_failedDownloads.push_back(model->uuid);
        }
    }
}

bool ModelCache::downloadModel(const std::shared_ptr<ModelDetails_t>& model, const char* authorization)
{
    if (m_stopping.load() || !model)
        return false;
    // When run returns, the download's destructor removes any ".tmp" files that are left.
    ModelDownload download(*model, m_stopping, m_diskSpace);
    return download.run(authorization);
}

void ModelCache::clearFailedDownloads()
{
    logError("Clearing failed model downloads. This will cause model downloads to be retried.");
    std::lock_guard lock(m_mutex);
    m_failedDownloads.clear();
}

void ModelCache::clearCache()
{
    clearCachedFiles(m_modelFilesDirectory);
    clearCachedFiles(m_keysDirectory);
}

void ModelCache::clearCachedFiles(const std::string& directory)
{
    logError("Clearing cached files from %s\n", directory.c_str());
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error)
    {
        logError("Warning! Failed to list directory %s: %s\n", directory.c_str(), error.message().c_str());
        return;
    }
    // Stops at the first error in listing; a file that fails to remove is logged and the rest are
    // still tried.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
    {
        std::error_code removeError;
        // remove returns false without an error when the entry is already gone; only a real error
        // is logged.
        if (!fs::remove(entries->path(), removeError) && removeError)
        {
            logError("Warning! Failed to remove %s: %s\n", entries->path().c_str(), removeError.message().c_str());
        }
    }
}

std::string ModelCache::modelFilePath(const std::string& fileName)
{
    return (fs::temp_directory_path() / fileName).string();
}

} // namespace vyai
