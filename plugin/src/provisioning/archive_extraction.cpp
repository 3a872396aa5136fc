#include "provisioning/archive_extraction.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "foundations/file_helpers.h"
#include "provisioning/archive_entry_rules.h"
#include "provisioning/path_within.h"
#include "provisioning/placing_journal.h"

namespace vyai {

namespace {

namespace fs = std::filesystem;

struct ReaderDeleter
{
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter
{
    void operator()(archive* writer) const { archive_write_free(writer); }
};

constexpr size_t kReadBlockBytes = size_t{1} << 20;

// What a member takes of the disk beside its data, counted against the disk's reserve: the
// block a folder or a link takes, or the last one a file's data part-fills.
constexpr uint64_t kMemberFootprintBytes = 4096;

// The names are checked before libarchive sees them; these flags keep it from writing through a
// link that an earlier member placed, and from applying the archive's owners and set-id bits
// (neither ARCHIVE_EXTRACT_OWNER nor ARCHIVE_EXTRACT_PERM).
constexpr int kWriteFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

ArchiveEntryKind kindOf(archive_entry* entry)
{
    if (archive_entry_hardlink(entry))
        return ArchiveEntryKind::hardLink;
    switch (archive_entry_filetype(entry))
    {
        case AE_IFREG:
            return ArchiveEntryKind::file;
        case AE_IFDIR:
            return ArchiveEntryKind::directory;
        case AE_IFLNK:
            return ArchiveEntryKind::symbolicLink;
        case AE_IFCHR:
            return ArchiveEntryKind::characterDevice;
        case AE_IFBLK:
            return ArchiveEntryKind::blockDevice;
        case AE_IFIFO:
            return ArchiveEntryKind::fifo;
        case AE_IFSOCK:
            return ArchiveEntryKind::socket;
        default:
            return ArchiveEntryKind::unknown;
    }
}

ArchiveEntry_t describe(archive_entry* entry)
{
    ArchiveEntry_t described;
    described.kind = kindOf(entry);
    if (const char* path = archive_entry_pathname(entry))
        described.path = path;
    const char* target = described.kind == ArchiveEntryKind::hardLink ? archive_entry_hardlink(entry)
                                                                      : archive_entry_symlink(entry);
    if (target)
        described.linkTarget = target;
    described.sparse = archive_entry_sparse_count(entry) > 0;
    described.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    return described;
}

std::string errorOf(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text ? text : "unknown error";
}

ExtractionResult_t outcome(ExtractionOutcome kind, std::string problem)
{
    return {kind, std::move(problem), std::nullopt};
}

// One pass over the package into the staging folder.
class Extraction
{
public:
    Extraction(const std::string& archivePath, fs::path staging, const std::atomic<bool>& cancel,
        const ExtractionProgress& progress, const DiskSpaceQuery& diskSpace):
        m_archivePath(archivePath),
        m_staging(std::move(staging)),
        m_cancel(cancel),
        m_progress(progress),
        m_room(diskSpace, m_staging.string())
    {
        std::error_code error;
        m_packageBytes = fs::file_size(archivePath, error);
        if (error)
            m_packageBytes = 0;
    }

    ExtractionResult_t run();

private:
    ExtractionResult_t unpackMember(archive_entry* entry);
    std::optional<ExtractionResult_t> copyData(const std::string& name);
    ExtractionResult_t outOfRoom(const std::string& name) const;
    void reportProgress();

    const std::string& m_archivePath;
    const fs::path m_staging;
    const std::atomic<bool>& m_cancel;
    const ExtractionProgress& m_progress;
    DiskRoomKeeper m_room;
    uint64_t m_packageBytes = 0;
    uint64_t m_declaredBytes = 0;
    unsigned m_lastPercent = 0;
    std::unique_ptr<archive, ReaderDeleter> m_reader{archive_read_new()};
    std::unique_ptr<archive, WriterDeleter> m_writer{archive_write_disk_new()};
};

ExtractionResult_t Extraction::run()
{
    if (!m_reader || !m_writer)
        return outcome(ExtractionOutcome::failed, "out of memory");
    archive* reader = m_reader.get();
    archive_read_support_format_tar(reader);
    // Only what the library decodes itself: no helper program is ever started.
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_filter_zstd(reader);
    if (archive_read_open_filename(reader, m_archivePath.c_str(), kReadBlockBytes) != ARCHIVE_OK)
        return outcome(ExtractionOutcome::failed, "the package cannot be read: " + errorOf(reader));
    archive_write_disk_set_options(m_writer.get(), kWriteFlags);

    for (;;)
    {
        if (m_cancel.load())
            return outcome(ExtractionOutcome::cancelled, "cancelled");
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning (a name in another character set, say) still gives a usable header.
        if (status < ARCHIVE_WARN)
            return outcome(ExtractionOutcome::failed, "the archive cannot be read: " + errorOf(reader));
        if (ExtractionResult_t member = unpackMember(entry); member.outcome != ExtractionOutcome::extracted)
            return member;
        reportProgress();
    }
    // Folder times and modes are set here, once their content is in.
    if (archive_write_close(m_writer.get()) != ARCHIVE_OK)
        return outcome(ExtractionOutcome::failed, "the unpacked files cannot be finished: " + errorOf(m_writer.get()));
    return outcome(ExtractionOutcome::extracted, "");
}

ExtractionResult_t Extraction::unpackMember(archive_entry* entry)
{
    const ArchiveEntry_t member = describe(entry);
    if (!archive_entry_pathname(entry))
        return outcome(ExtractionOutcome::refused, "a member's name cannot be read");
    if (const auto refusal = entryRefusal(member))
        return outcome(ExtractionOutcome::refused, "member " + member.path + " " + *refusal);
    m_declaredBytes += static_cast<uint64_t>(member.size);
    if (m_declaredBytes > kMaxExtractedBytes)
    {
        return outcome(ExtractionOutcome::refused,
            "member " + member.path + " takes the content above " + std::to_string(kMaxExtractedBytes) + " bytes");
    }
    // Told before a byte of it is written; its data is counted again as it comes, whatever
    // the header said.
    if (!m_room.admits(kMemberFootprintBytes + static_cast<uint64_t>(member.size)))
        return outOfRoom(member.path);
    m_room.wrote(kMemberFootprintBytes);

    // libarchive writes relative to the process's current folder: every name is anchored in
    // the staging folder instead.
    archive_entry_set_pathname(entry, (m_staging / member.path).c_str());
    if (member.kind == ArchiveEntryKind::hardLink)
        archive_entry_set_hardlink(entry, (m_staging / member.linkTarget).c_str());
    // Whoever runs the host can always read, replace and remove what was unpacked.
    if (member.kind == ArchiveEntryKind::directory)
        archive_entry_set_perm(entry, archive_entry_perm(entry) | 0700);
    else if (member.kind == ArchiveEntryKind::file)
        archive_entry_set_perm(entry, archive_entry_perm(entry) | 0600);

    if (archive_write_header(m_writer.get(), entry) < ARCHIVE_WARN)
        return outcome(ExtractionOutcome::failed, "member " + member.path + " cannot be written: " + errorOf(m_writer.get()));
    if (member.kind == ArchiveEntryKind::file && member.size > 0)
    {
        if (auto failure = copyData(member.path))
            return *failure;
    }
    if (archive_write_finish_entry(m_writer.get()) < ARCHIVE_WARN)
        return outcome(ExtractionOutcome::failed, "member " + member.path + " cannot be written: " + errorOf(m_writer.get()));
    return outcome(ExtractionOutcome::extracted, "");
}

std::optional<ExtractionResult_t> Extraction::copyData(const std::string& name)
{
    for (;;)
    {
        if (m_cancel.load())
            return outcome(ExtractionOutcome::cancelled, "cancelled");
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(m_reader.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return std::nullopt;
        if (status < ARCHIVE_WARN)
            return outcome(ExtractionOutcome::failed, "member " + name + " cannot be read: " + errorOf(m_reader.get()));
        if (!m_room.admits(size))
            return outOfRoom(name);
        if (archive_write_data_block(m_writer.get(), block, size, offset) < ARCHIVE_WARN)
            return outcome(ExtractionOutcome::failed, "member " + name + " cannot be written: " + errorOf(m_writer.get()));
        m_room.wrote(size);
        reportProgress();
    }
}

ExtractionResult_t Extraction::outOfRoom(const std::string& name) const
{
    ExtractionResult_t result = outcome(ExtractionOutcome::outOfRoom, "member " + name + " would cross the disk's reserve");
    result.shortage = m_room.shortage();
    return result;
}

void Extraction::reportProgress()
{
    if (!m_progress || m_packageBytes == 0)
        return;
    const auto read = static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(m_reader.get(), -1), 0));
    const auto percent = static_cast<unsigned>(std::min<uint64_t>(read * 100 / m_packageBytes, 100));
    if (percent == m_lastPercent)
        return;
    m_lastPercent = percent;
    m_progress(percent);
}

// Whether anything, a dangling link included, has the name; an unreadable place counts as taken.
bool isTaken(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::atomic<PlacingStepHook> g_placingStepHook{nullptr};

// In the displaced folder, beside what went aside under the number of its step.
constexpr char kJournalName[] = "journal";
constexpr char kJournalScratchName[] = "journal.new";
constexpr char kRecordScratchName[] = "record.new";

fs::path asideOf(const fs::path& displaced, size_t step)
{
    return displaced / std::to_string(step);
}

// Written in full under another name and renamed over, so that a reader finds all or nothing
// while the machine runs; what a power loss leaves may still be cut short.
bool writeWhole(const fs::path& path, const fs::path& scratch, const std::string& text)
{
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    std::error_code error;
    return out && (fs::rename(scratch, path, error), !error);
}

bool writeJournal(const fs::path& displaced, const std::vector<PlacingStep_t>& steps)
{
    return writeWhole(displaced / kJournalName, displaced / kJournalScratchName, journalText(steps));
}

// What the journal in `displaced` says; none when it cannot be read, is not whole, or names a
// place this placing could not have taken: its places lie beside the staging folder.
std::optional<std::vector<PlacingStep_t>> readJournal(const fs::path& staging, const fs::path& displaced)
{
    std::error_code error;
    // The places were written without links.
    const fs::path folder = fs::weakly_canonical(staging, error).parent_path();
    const std::optional<std::string> text = readTextFile((displaced / kJournalName).string());
    if (error || !text)
        return std::nullopt;
    return parseJournal(*text, folder, {folder / staging.filename(), folder / displaced.filename()});
}

// Undone in reverse: what went aside comes back, what the placing added goes.
bool putBack(const fs::path& displaced, const std::vector<PlacingStep_t>& steps)
{
    bool whole = true;
    for (size_t i = steps.size(); i-- > 0;)
    {
        const fs::path aside = asideOf(displaced, i);
        const bool setAside = isTaken(aside);
        if (steps[i].existed && !setAside)
            continue; // still in its place
        std::error_code error;
        fs::remove_all(steps[i].target, error);
        if (!error && setAside)
            fs::rename(aside, steps[i].target, error);
        whole = whole && !error;
    }
    return whole;
}

// The journal goes first: a placing found without one never moved anything or has ended.
void discard(const fs::path& displaced)
{
    std::error_code error;
    fs::remove(displaced / kJournalName, error);
    fs::remove_all(displaced, error);
}

// Moves what was unpacked into the folder. Whatever a member displaces waits in `displaced`
// until every member is in place and the record is written, so that a failure halfway, or a
// crash (recoverInterruptedExtraction), can put the folder back as it was.
class Placement
{
public:
    Placement(fs::path staging, fs::path displaced, std::vector<fs::path> reserved, fs::path record,
        const Installation_t& installation):
        m_staging(std::move(staging)),
        m_displaced(std::move(displaced)),
        m_reserved(std::move(reserved)),
        m_record(std::move(record)),
        m_recordText(installation.recordText),
        m_keptFor(installation.keptFor)
    {
    }

    ExtractionResult_t replaceWhole(const fs::path& folder);
    ExtractionResult_t replaceMembers(const fs::path& folder);

private:
    struct Move_t
    {
        fs::path from;
        fs::path target;
    };

    ExtractionResult_t place(const std::vector<Move_t>& moves);
    std::string makeSteps(const std::vector<Move_t>& moves, const std::vector<PlacingStep_t>& steps);

    const fs::path m_staging;
    const fs::path m_displaced;
    const std::vector<fs::path> m_reserved; //< what no member may take the place of
    const fs::path m_record;
    const std::string m_recordText;
    const std::function<std::optional<std::string>(const std::string& name)> m_keptFor;
};

ExtractionResult_t Placement::replaceWhole(const fs::path& folder)
{
    if (isWithin(m_staging, folder))
        return outcome(ExtractionOutcome::failed, "the folder " + folder.string() + " holds its own staging folder");
    return place({{m_staging, folder}});
}

ExtractionResult_t Placement::replaceMembers(const fs::path& folder)
{
    std::error_code error;
    std::vector<fs::path> names;
    for (fs::directory_iterator members(m_staging, error); !error && members != fs::directory_iterator();
         members.increment(error))
        names.push_back(members->path().filename());
    if (error)
        return outcome(ExtractionOutcome::failed, "the unpacked files cannot be listed: " + error.message());
    // In name order, so that what is placed before a failure does not depend on the file system.
    std::sort(names.begin(), names.end());
    if (fs::create_directories(folder, error); error)
        return outcome(ExtractionOutcome::failed, "the folder " + folder.string() + " cannot be made: " + error.message());
    std::vector<Move_t> moves;
    for (const fs::path& name: names)
    {
        // Placing such a member would take away the unpacked files, the package or the record.
        for (const fs::path& reserved: m_reserved)
        {
            if (isWithin(reserved, folder / name))
                return outcome(ExtractionOutcome::refused, "member " + name.string() + " would take the place of " + reserved.string());
        }
        if (const auto kept = m_keptFor ? m_keptFor(name.string()) : std::nullopt)
            return outcome(ExtractionOutcome::refused, "member " + name.string() + " takes the name of " + *kept);
        moves.push_back({m_staging / name, folder / name});
    }
    return place(moves);
}

ExtractionResult_t Placement::place(const std::vector<Move_t>& moves)
{
    std::vector<PlacingStep_t> steps;
    if (!m_record.empty())
        steps.push_back({m_record, isTaken(m_record), true});
    for (const Move_t& move: moves)
        steps.push_back({move.target, isTaken(move.target)});
    if (!writeJournal(m_displaced, steps))
        return outcome(ExtractionOutcome::failed, "the journal of the placing cannot be written in " + m_displaced.string());
    std::string failure = makeSteps(moves, steps);
    if (failure.empty())
    {
        discard(m_displaced);
        return outcome(ExtractionOutcome::extracted, "");
    }
    // Kept for the next recovery when something could not go back.
    if (putBack(m_displaced, steps))
        discard(m_displaced);
    return outcome(ExtractionOutcome::failed, failure);
}

// What went wrong, or nothing when every step was made.
std::string Placement::makeSteps(const std::vector<Move_t>& moves, const std::vector<PlacingStep_t>& steps)
{
    unsigned made = 0;
    const auto stepMade = [&made] {
        if (const PlacingStepHook hook = g_placingStepHook.load())
            hook(++made);
    };
    const size_t firstMember = steps.size() - moves.size();
    std::error_code error;
    // A rename in place of whatever has the name, which goes aside first: a rename alone puts
    // neither a folder in place of something nor something in place of a folder.
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const std::string what = steps[i].record ? "the record " + steps[i].target.string()
                                                 : "member " + steps[i].target.filename().string();
        if (steps[i].existed)
        {
            fs::rename(steps[i].target, asideOf(m_displaced, i), error);
            if (error)
                return what + " cannot be put in place: what has its name cannot be set aside: " + error.message();
            stepMade();
        }
        if (i < firstMember)
            continue;
        fs::rename(moves[i - firstMember].from, steps[i].target, error);
        if (error)
            return what + " cannot be put in place: " + error.message();
        stepMade();
    }
    if (!m_record.empty())
    {
        if (!writeWhole(m_record, m_displaced / kRecordScratchName, m_recordText))
            return "the record " + m_record.string() + " cannot be written";
        stepMade();
    }
    return {};
}

// As the journal says: a placing whose record was written stays, any other is undone.
RecoveryOutcome followJournal(const fs::path& staging, const fs::path& displaced)
{
    const auto steps = readJournal(staging, displaced);
    // Followed, a journal cut or garbled could move or delete anything: nothing goes back,
    // and what went aside goes with it. The record goes aside first and is written last, so
    // the folder is either whole or unrecorded, and then the next install replaces it.
    if (!steps)
        return RecoveryOutcome::abandoned;
    // The record goes aside before any member moves and is written after the last: it is
    // there only beside a whole install.
    const bool finished = std::any_of(
        steps->begin(), steps->end(), [](const PlacingStep_t& step) { return step.record && isTaken(step.target); });
    if (finished)
        return RecoveryOutcome::completed;
    return putBack(displaced, *steps) ? RecoveryOutcome::undone : RecoveryOutcome::stuck;
}

} // namespace

void setPlacingStepHook(PlacingStepHook hook)
{
    g_placingStepHook.store(hook);
}

RecoveryOutcome recoverInterruptedExtraction(const std::string& stagingFolder)
{
    const fs::path displaced = stagingFolder + ".displaced";
    // A placing found without a journal never moved anything or has ended.
    const RecoveryOutcome recovered =
        isTaken(displaced / kJournalName) ? followJournal(stagingFolder, displaced) : RecoveryOutcome::nothingLeft;
    if (recovered == RecoveryOutcome::stuck)
        return recovered;
    discard(displaced);
    std::error_code error;
    fs::remove_all(stagingFolder, error);
    return recovered;
}

ExtractionResult_t extractArchive(const std::string& archivePath, const std::string& folder,
    const std::string& stagingFolder, bool replaceFolder, const std::atomic<bool>& cancel,
    const ExtractionProgress& progress, const Installation_t& installation, const DiskSpaceQuery& diskSpace)
{
    // Beside the staging folder, so on the same file system as the folder; named after it, so
    // the caller's choice of place keeps it out of the way too.
    const std::string displacedFolder = stagingFolder + ".displaced";
    // What a crash left behind would mix with this package's members.
    if (recoverInterruptedExtraction(stagingFolder) == RecoveryOutcome::stuck)
        return outcome(ExtractionOutcome::failed, "what an interrupted installation set aside in " + displacedFolder + " cannot be put back");
    std::error_code error;
    fs::create_directories(stagingFolder, error);
    if (!error)
        fs::create_directories(displacedFolder, error);
    // Without links in the anchor, the secure-link check judges only what the archive placed;
    // without links in the others, a member's name can be compared with theirs.
    const fs::path staging = error ? fs::path() : fs::canonical(stagingFolder, error);
    const fs::path displaced = error ? fs::path() : fs::canonical(displacedFolder, error);
    const fs::path target = error ? fs::path() : fs::weakly_canonical(folder, error);
    const fs::path package = error ? fs::path() : fs::weakly_canonical(archivePath, error);
    const fs::path record = error || installation.recordPath.empty() ? fs::path() : fs::weakly_canonical(installation.recordPath, error);

    ExtractionResult_t result;
    if (error)
        result = outcome(ExtractionOutcome::failed, "the folder " + stagingFolder + " cannot be made: " + error.message());
    else
        result = Extraction(archivePath, staging, cancel, progress, diskSpace).run();
    if (result.outcome == ExtractionOutcome::extracted && installation.complete && !installation.complete(staging.string()))
        result = outcome(ExtractionOutcome::incomplete, "the unpacked files make no install");
    if (result.outcome == ExtractionOutcome::extracted)
    {
        std::vector<fs::path> reserved = {staging, displaced, package};
        if (!record.empty())
            reserved.push_back(record);
        Placement placement(staging, displaced, std::move(reserved), record, installation);
        result = replaceFolder ? placement.replaceWhole(target) : placement.replaceMembers(target);
    }
    fs::remove_all(stagingFolder, error);
    // A journal left means something set aside could not go back: it waits for the recovery.
    if (!isTaken(fs::path(displacedFolder) / kJournalName))
        fs::remove_all(displacedFolder, error);
    return result;
}

} // namespace vyai
