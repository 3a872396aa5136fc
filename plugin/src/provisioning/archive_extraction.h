#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "provisioning/disk_reserve.h"

// Unpacking a runtime archive in process, in one pass over the package, so that a package
// never runs a child process and is never decompressed twice.

namespace vyai {

/** The declared data of all members together may not exceed this. */
inline constexpr uint64_t kMaxExtractedBytes = uint64_t{32} << 30;

enum class ExtractionOutcome {
    extracted,
    refused, //< a member would reach outside the folder or is of a kind not taken
    incomplete, //< unpacked, but the members make no install
    failed, //< unreadable, truncated or corrupt archive, or a file that could not be written
    cancelled,
    outOfRoom, //< the unpacked files would cross the disk's reserve
};

struct ExtractionResult_t
{
    ExtractionOutcome outcome = ExtractionOutcome::failed;
    std::string problem; //< what went wrong, naming the member where there is one
    std::optional<DiskShortage_t> shortage; //< outOfRoom: what the files needed, and the room
};

/** Told the share of the package read so far, 0 to 100, between blocks. */
using ExtractionProgress = std::function<void(unsigned percent)>;

/** What makes the unpacked members an install. */
struct Installation_t
{
    /** Whether the members, unpacked in a folder laid out as the target will be, make an install. */
    std::function<bool(const std::string& unpacked)> complete;
    /**
     * The install's record: what it held is set aside with what the members replace, and it is
     * written with `recordText` once every member is in place, so that it exists only beside a
     * whole install. Empty: the install has no record.
     */
    std::string recordPath;
    std::string recordText;
    /**
     * What the folder keeps a top-level name for beside the install, which no member may take
     * (another install's package, say); none when the name is free. Empty: every name is free.
     */
    std::function<std::optional<std::string>(const std::string& name)> keptFor;
};

/**
 * Unpacks the tar archive (plain, or compressed with gzip, bzip2, xz or zstd) into `folder`.
 * The members go first into `stagingFolder` (made afresh; on the same file system as
 * `folder`, and outside it when the folder is replaced whole), each checked (entryRefusal)
 * before it is written there; only when the whole archive has unpacked, and makes an install,
 * are they renamed into `folder`: with replaceFolder the folder is replaced whole, otherwise
 * each top-level member replaces what has its name there and the rest of the folder stays.
 * What they replace waits in `stagingFolder` + ".displaced", with a journal of the moves
 * written before the first, until all are in place and the record is written, so that a
 * package that fails leaves `folder` as it was, and so does a crash once
 * recoverInterruptedExtraction has run. A top-level member that would take the place of
 * either of the two folders, the package or the record, or a name the installation keeps, is
 * refused. Both folders are gone afterwards in every case. `cancel` is read between blocks.
 * Owners and special permission bits in the archive are not applied. The unpacking leaves the
 * reserve of the disk that diskSpace tells free: each member is measured before it is written,
 * by its declared size, and what is written is counted as it goes (DiskRoomKeeper).
 */
ExtractionResult_t extractArchive(const std::string& archivePath, const std::string& folder,
    const std::string& stagingFolder, bool replaceFolder, const std::atomic<bool>& cancel,
    const ExtractionProgress& progress, const Installation_t& installation = {},
    const DiskSpaceQuery& diskSpace = queryDiskSpace);

enum class RecoveryOutcome {
    nothingLeft, //< no placing was under way
    completed, //< the record was written: the install stays, what it replaced goes
    undone, //< the folder is as before the placing
    stuck, //< something could not be put back; what it replaced stays set aside
    abandoned, //< the journal is not whole: nothing was put back, what was set aside is gone
};

/**
 * Ends what a process that stopped during extractArchive with this staging folder left: a
 * placing whose record was written is kept, any other is undone, as the journal says. Then
 * the staging folders go, unless something set aside could not be put back. A journal that is
 * not whole, or names a place not directly beside the staging folder, is not followed: the
 * folder stays as the placing left it (unrecorded unless the placing ended) for the next
 * install to replace.
 */
RecoveryOutcome recoverInterruptedExtraction(const std::string& stagingFolder);

/** Called after each step of a placing with the steps made so far; a test ends its process there. */
using PlacingStepHook = void (*)(unsigned stepsDone);
void setPlacingStepHook(PlacingStepHook hook);

} // namespace vyai
