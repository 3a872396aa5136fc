#include "provisioning/disk_reserve.h"

#include <algorithm>
#include <system_error>
#include <utility>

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

DiskRoomKeeper::DiskRoomKeeper(DiskSpaceQuery diskSpace, std::string folder):
    m_diskSpace(std::move(diskSpace)), m_folder(std::move(folder))
{
    read();
}

bool DiskRoomKeeper::admits(uint64_t bytes)
{
    if (m_written - m_writtenAtReading >= kDiskRereadBytes)
        read();
    if (!m_room || m_room->fits(m_written + bytes))
        return true;
    m_shortage = DiskShortage_t{m_written + bytes, *m_room};
    return false;
}

void DiskRoomKeeper::read()
{
    m_writtenAtReading = m_written;
    // A disk that cannot be told now keeps the room it was last seen with.
    if (const auto room = diskRoomFor(m_diskSpace, m_folder))
        m_room = DiskRoom{room->available + m_written, room->keepFree};
}

void logNotEnoughDiskSpace(const std::string& what, uint64_t needed, const DiskRoom& room)
{
    logError("Error! Not enough free disk space for %s: it needs %llu bytes, %llu are free and %llu kept free.\n",
        what.c_str(), static_cast<unsigned long long>(needed), static_cast<unsigned long long>(room.available),
        static_cast<unsigned long long>(room.keepFree));
}

std::string notEnoughDiskSpaceText(const std::string& needs, uint64_t needed, const DiskRoom& room)
{
    constexpr uint64_t kMegabyte = 1 << 20;
    return "Not enough free disk space: " + needs + " " + std::to_string((needed + kMegabyte - 1) / kMegabyte)
        + " MB, the disk has " + std::to_string(room.available / kMegabyte) + " MB free and keeps "
        + std::to_string(room.keepFree / kMegabyte) + " MB free for the server.";
}

} // namespace vyai
