#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "provisioning/disk_reserve.h"

// Fetching one file over HTTP(S) with its progress shown to the user.

namespace vy::network::http {
class HttpClient;
}

namespace vyai {

class MessagingManager;

/** Bodies above this are refused: no runtime package or model comes near it. */
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{8} << 30;

/**
 * Large files have no deadline, however long they take, as long as they move: a download
 * ends when fewer than kMinimumDownloadRate bytes a second arrive over a whole window.
 */
inline constexpr uint64_t kMinimumDownloadRate = 1024;
inline constexpr std::chrono::milliseconds kDownloadRateWindow{60'000};

/** Appended to a download's path while its body comes in. */
inline constexpr char kPartialDownloadSuffix[] = ".part";

/**
 * Downloads url to filePath while the message store shows the progress under messageCode
 * (messageText, then the percentage or the bytes so far). The body goes to filePath + kPartialDownloadSuffix
 * and replaces filePath only once it is whole and as long as the server declared; a file
 * already at filePath is left alone on every failure. Redirects are followed, never from https
 * to plain http; a download slower than the minimum rate ends. It leaves the reserve of the
 * disk that diskSpace tells free (DiskRoomKeeper): a declared length that would cross it is
 * refused before the body, and a body that would cross it, with what other writers take
 * meanwhile, ends there. cancelFlag, when given, is read while
 * waiting for the server and ends the download. checksumOut, when given, receives the
 * "X-Checksum-Md5" header (empty when absent). True when the file is in place.
 */
bool downloadFile(const std::string& url, const std::string& filePath, MessagingManager& messages,
    const std::string& messageCode, const std::string& messageText,
    const std::atomic<bool>* cancelFlag, std::string* checksumOut, const DiskSpaceQuery& diskSpace = queryDiskSpace);

/**
 * Logs the client's own account of a failure (a time limit, the body bound, a refused
 * redirect), when it has one.
 */
void logDownloadFailureReason(const vy::network::http::HttpClient& client);

/** The part of a model download URL after its last "/"; empty, with a warning, when none. */
std::string modelFileNameFromUrl(const std::string& url);

} // namespace vyai
