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

/** A write that would have crossed the reserve: all it took with it, and the room it found. */
struct DiskShortage_t
{
    uint64_t needed = 0;
    DiskRoom room;
};

/**
 * A run's own writes between two readings of its disk. Another writer's are seen only at the
 * next reading, so what the run takes past the reserve before it notices is at most this much:
 * under 1% of the smallest reserve. A reading is one statvfs; one per 16 MiB is nothing beside
 * the writing, where one per block would be a call every few KiB.
 */
inline constexpr uint64_t kDiskRereadBytes = uint64_t{16} << 20;

/**
 * Keeps one run of writes to a disk (a download's body, a package's unpacked files) within the
 * room the disk's reserve leaves. It counts what the run writes, and reads the disk again
 * after every kDiskRereadBytes of it, so that what another writer takes meanwhile counts too.
 */
class DiskRoomKeeper
{
public:
    /** Reads the disk that holds `folder`. */
    DiskRoomKeeper(DiskSpaceQuery diskSpace, std::string folder);

    /**
     * Whether `bytes` more may be written without crossing the reserve; the disk is read again
     * first when a reading is due. Always true while the disk cannot be told. A refusal is
     * kept in shortage().
     */
    bool admits(uint64_t bytes);
    /** Counts what the run wrote: data, and what the file system takes beside it. */
    void wrote(uint64_t bytes) { m_written += bytes; }

    const std::optional<DiskShortage_t>& shortage() const { return m_shortage; }

private:
    void read();

    DiskSpaceQuery m_diskSpace;
    std::string m_folder;
    // The disk as if the run had written nothing: free at the last reading, plus what the run
    // had written by then; none while the disk cannot be told.
    std::optional<DiskRoom> m_room;
    uint64_t m_written = 0;
    uint64_t m_writtenAtReading = 0;
    std::optional<DiskShortage_t> m_shortage;
};

/** Logs that `what` needs more than the room leaves. */
void logNotEnoughDiskSpace(const std::string& what, uint64_t needed, const DiskRoom& room);

/**
 * The cause shown to the user, "Not enough free disk space: " + `needs` + the amount in MB, then
 * what the disk has and keeps free; `needs` is "the model needs", say.
 */
std::string notEnoughDiskSpaceText(const std::string& needs, uint64_t needed, const DiskRoom& room);

} // namespace vyai
