#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The share of a disk that downloads leave to the server's recordings: one rule for models and
// runtime packages alike.

namespace vyai {

/** The capacity and free space of the disk that holds a path; none when it cannot be told. */
using DiskSpaceQuery = std::function<std::optional<std::filesystem::space_info>(const std::string& path)>;

/** The system's own account of the disk. */
std::optional<std::filesystem::space_info> queryDiskSpace(const std::string& path);

/** What a download must leave free on a disk of this capacity. */
uint64_t diskSpaceToKeepFree(uint64_t capacity);

/** What a download may write to a disk and still leave the disk's reserve free. */
struct DiskRoom
{
    uint64_t available = 0; //< free on the disk now
    uint64_t keepFree = 0; //< the reserve

    uint64_t bytes() const { return available > keepFree ? available - keepFree : 0; }
    bool fits(uint64_t size) const { return size <= bytes(); }
};

/** The room for a download into folder, as diskSpace tells it; none when it cannot be told. */
std::optional<DiskRoom> diskRoomFor(const DiskSpaceQuery& diskSpace, const std::string& folder);

/** Logs that `what` needs more than the room leaves. */
void logNotEnoughDiskSpace(const std::string& what, uint64_t needed, const DiskRoom& room);

} // namespace vyai
