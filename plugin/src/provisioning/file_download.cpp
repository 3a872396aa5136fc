/*
 * Fetches one file over HTTP(S) into a ".part" file beside its target, and renames it into place
 * only after the transfer succeeded, the body matches any nonzero declared length, and the disk's
 * room held. downloadFile sets the client's limits, checks the status and Content-Length, then
 * asks a DiskRoomKeeper before the body and again before writing each buffer, counting each buffer
 * once it is written. A ProgressEntry shows a percentage when a length was declared, bytes
 * otherwise. Failures once the body has started remove the partial file, and a file already at the
 * target is replaced only by the final rename.
 */
#include "provisioning/file_download.h"

#include <filesystem>
#include <system_error>

#include <vy/network/http/content_length.h>
#include <vy/network/http/http_client.h>

#include "foundations/file_helpers.h"
#include "foundations/log.h"
#include "foundations/messaging_manager.h"
#include "provisioning/bounded_text.h"
#include "provisioning/file_writer.h"
#include "provisioning/progress_entry.h"

namespace vyai {

namespace {

namespace http = vy::network::http;

// Returns the parsed length or none; on none, error says whether the header was absent (empty
// text) or unreadable, passing the text through boundedText with a limit of 64 for the log.
std::optional<uint64_t> declaredLength(const std::string& text, std::string& error)
{
    const auto value = http::parseContentLength(text);
    if (!value)
        error = text.empty() ? "no length given" : "not an unsigned decimal number: " + boundedText(text, 64);
    return value;
}

// An error from the existence check counts as absent, so nothing is removed then.
void removePartial(const std::string& path)
{
    std::error_code ignored;
    if (std::filesystem::exists(path, ignored))
        tryRemoveFile(path);
}

} // namespace

bool downloadFile(const std::string& url, const std::string& filePath, MessagingManager& messages,
    const std::string& messageCode, const std::string& messageText,
    const std::atomic<bool>* cancelFlag, std::string* checksumOut, const DiskSpaceQuery& diskSpace)
{
    logError("Downloading %s to file: %s\n", url.c_str(), filePath.c_str());
    // Clears what an earlier attempt left under this code before the new one shows progress.
    messages.removeMessage(messageCode);

    http::HttpClient client(vy::network::ssl::kDefaultCertificateCheck);
    client.setMaxBodySize(kMaxDownloadBytes);
    // Package storage may hand the file out from elsewhere.
    client.setMaxNumberOfRedirects(10);
    client.setMinimumRate(kMinimumDownloadRate, kDownloadRateWindow);
    if (cancelFlag)
        client.setCancelCheck([cancelFlag] { return cancelFlag->load(); });
    if (!client.doGet(vy::Url(url)) || !client.response())
    {
        logError("Failed to download file at: %s\n", url.c_str());
        logDownloadFailureReason(client);
        return false;
    }
    const http::Response& response = *client.response();
    if (response.statusLine.statusCode != 200)
    {
        logError("Error! Could not request file data! Status code: %d\n", response.statusLine.statusCode);
        logDownloadFailureReason(client);
        return false;
    }

    const std::string lengthText = http::getHeaderValue(response.headers, "Content-Length");
    std::string lengthError;
    // A missing header is only a warning: size becomes 0, so the first admits(0) checks only that
    // the reserve is not already crossed, and the body is measured buffer by buffer.
    const auto declared = declaredLength(lengthText, lengthError);
    if (!declared)
        logError("Warning! Could not get content length of download %s : %s\n", url.c_str(), lengthError.c_str());
    // A length that is given but cannot be read leaves no way to tell a whole package from a cut one.
    if (!declared && !lengthText.empty())
    {
        logError("Error! Refusing download %s: its length cannot be read.\n", url.c_str());
        return false;
    }
    const uint64_t size = declared.value_or(0);
    const std::string folder = std::filesystem::path(filePath).parent_path().string();
    // A bare file name such as "model.bin" has an empty parent path, so the current folder's disk
    // is read instead.
    DiskRoomKeeper room(diskSpace, folder.empty() ? "." : folder);
    if (!room.admits(size))
    {
        logNotEnoughDiskSpace(url, size, room.shortage()->room);
        return false;
    }

    const std::string partialPath = filePath + kPartialDownloadSuffix;
    FileWriter file(partialPath);
    if (!file.good())
    {
        logError("Error opening file for writing: %s (%s)\n", partialPath.c_str(), file.failure().c_str());
        return false;
    }
    if (checksumOut)
        *checksumOut = http::getHeaderValue(response.headers, "X-Checksum-Md5");

    // Counts each fetched buffer, including one refused or not written, so it drives both the
    // progress and the final length check.
    uint64_t received = 0;
    bool cancelled = false;
    bool roomLeft = true;
    {
        ProgressEntry progress(messages, messageCode, messageText);
        while (!client.eof())
        {
            if (cancelFlag && cancelFlag->load())
            {
                cancelled = true;
                break;
            }
            const vy::BasicBuffer buffer = client.fetchMessageBodyBuffer();
            received += buffer.size();
            // A body of unknown length, or another writer, may take the room as it comes.
            if (!room.admits(buffer.size()))
            {
                roomLeft = false;
                break;
            }
            // A failed write leaves the loop silently; file.good() reports it after the close.
            if (!file.write(buffer.data(), buffer.size()))
                break;
            room.wrote(buffer.size());
            // With 200 MiB declared and 50 MiB received this shows 25; received * 100 cannot
            // overflow, since bodies are capped at kMaxDownloadBytes.
            if (size != 0)
                progress.showPercent(received * 100 / size);
            else
                progress.showBytes(received);
        }
        // The check may have ended the transfer inside the client.
        cancelled = cancelled || (cancelFlag && cancelFlag->load() && !client.hasRequestSucceeded());
        file.close();
    }

    if (cancelled)
    {
        logError("Download of %s was cancelled by the user.\n", url.c_str());
        removePartial(partialPath);
        return false;
    }
    if (!roomLeft)
    {
        logError("Error! Download of %s stopped: its body outgrew the room on the disk.\n", url.c_str());
        logNotEnoughDiskSpace(url, room.shortage()->needed, room.shortage()->room);
        removePartial(partialPath);
        return false;
    }
    if (!file.good())
    {
        logError("Error writing file: %s (%s)\n", partialPath.c_str(), file.failure().c_str());
        removePartial(partialPath);
        return false;
    }
    // A declared length of 0 is treated as unknown and not compared; with 1000 declared and 900
    // received the download is refused as interrupted.
    if (!client.hasRequestSucceeded() || (declared && *declared != 0 && received != *declared))
    {
        logError("Download of %s was interrupted before completing.\n", url.c_str());
        logDownloadFailureReason(client);
        removePartial(partialPath);
        return false;
    }
    std::error_code error;
    // Only a whole body reaches this rename, so filePath never holds a partial download.
    std::filesystem::rename(partialPath, filePath, error);
    if (error)
    {
        logError("Error! Could not move %s to %s: %s\n", partialPath.c_str(), filePath.c_str(),
            error.message().c_str());
        removePartial(partialPath);
        return false;
    }
    return true;
}

void logDownloadFailureReason(const http::HttpClient& client)
{
    if (const std::string reason = client.failure(); !reason.empty())
        logError("Reason: %s\n", boundedText(reason).c_str());
}

std::string modelFileNameFromUrl(const std::string& url)
{
    const size_t slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? std::string() : url.substr(slash + 1);
    // The name is joined to the cache folder: it must not lead out of it.
    if (slash == std::string::npos || name == "." || name == ".." || name.find('\\') != std::string::npos)
    {
        logError("Warning! Could not determine model filename: %s\n", url.c_str());
        return {};
    }
    return name;
}

} // namespace vyai
