#include "provisioning/disk_reserve.h"

#include <algorithm>
#include <system_error>

#include "foundations/log.h"

namespace vyai {

std::optional<std::filesystem::space_info> queryDiskSpace(const std::string& path)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    if (error)
        return std::nullopt;
    return space;
}

// The disk also takes the server's recordings: a download must never take the last of it. A
// fixed floor serves small disks; on large ones, where a few GiB are minutes of video from
// many cameras, a share of the capacity does.
uint64_t diskSpaceToKeepFree(uint64_t capacity)
{
    return std::max(uint64_t{2} << 30, capacity / 20);
}

std::optional<DiskRoom> diskRoomFor(const DiskSpaceQuery& diskSpace, const std::string& folder)
{
    const auto space = diskSpace(folder);
    if (!space)
        return std::nullopt;
    return DiskRoom{space->available, diskSpaceToKeepFree(space->capacity)};
}

void logNotEnoughDiskSpace(const std::string& what, uint64_t needed, const DiskRoom& room)
{
    logError("Error! Not enough free disk space for %s: it needs %llu bytes, %llu are free and %llu kept free.\n",
        what.c_str(), static_cast<unsigned long long>(needed), static_cast<unsigned long long>(room.available),
        static_cast<unsigned long long>(room.keepFree));
}

} // namespace vyai
