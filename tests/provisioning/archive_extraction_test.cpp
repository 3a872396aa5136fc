/*
 * Tests extractArchive, which unpacks a tar package into a runtime folder through a staging folder
 * and reports an outcome: extracted, refused, failed, cancelled or outOfRoom. Each test writes a
 * package next to an earlier install inside a scoped temporary work area. It compares folder
 * snapshots before and after, so a refusal or failure is checked to leave the whole area
 * unchanged. Crafted archives cover names and links leading out of the root, special file kinds,
 * oversized members, and names that clash with the staging, displaced, package or record paths.
 * Further tests cover broken packages, progress reports, cancelling, the disk reserve through
 * FakeDisk, and undoing a placement that fails halfway.
 */
#include "provisioning/archive_extraction.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "crafted_archive.h"
#include "folder_snapshot.h"
#include "scoped_temp_directory.h"
#include "test_files.h"

namespace vyai {
namespace {

namespace fs = std::filesystem;
using test::CraftedMember;
using test::snapshot;
using Outcome = ExtractionOutcome;

// A root folder entry, a library that replaces the stale one, a dependency with a symbolic link
// and a hard link to it, and an empty folder two levels deep. The expected result shows "models"
// being created even though only "models/empty/" is listed.
const std::vector<CraftedMember> kGoodPackage = {
    {"./", CraftedMember::directory, ""},
    {"RuntimeLibrary.so", CraftedMember::file, "new library"},
    {"lib/", CraftedMember::directory, ""},
    {"lib/libdep.so.1", CraftedMember::file, "dependency"},
    {"lib/libdep.so", CraftedMember::symbolicLink, "libdep.so.1"},
    {"lib/libdep.copy", CraftedMember::hardLink, "lib/libdep.so.1"},
    {"models/empty/", CraftedMember::directory, ""},
};

// A work area: the runtime folder holding an earlier install, and the package beside it.
class ArchiveExtractionTest: public ::testing::Test
{
protected:
    // The stale library is what a good package must replace. notes.txt is named by no member, so
    // it must survive. outside.txt lies in the work area but outside the root, where escaping
    // members would land.
    void SetUp() override
    {
        test::writeFile(m_root / "RuntimeLibrary.so", "stale");
        test::writeFile(m_root / "notes.txt", "kept");
        test::writeFile(m_work.path() / "outside.txt", "canary");
    }

    ExtractionResult_t extract(bool replaceFolder = false, const ExtractionProgress& progress = {})
    {
        // Every call uses the fixture's package, root and staging paths; an empty progress
        // callback means no reports are taken.
        return extractArchive(m_package, m_root.string(), m_staging.string(), replaceFolder, m_cancel, progress);
    }

    bool craft(const std::vector<CraftedMember>& members) { return test::writeCraftedArchive(m_package, members); }

    ScopedTempDirectory m_work;
    fs::path m_root = m_work.path() / "inference_engine";
    // The staging folder lies inside the root and is named after the package, so several tests can
    // check that it is gone after extraction.
    fs::path m_staging = m_root / ".Generic CPU.extracting";
    std::string m_package = m_work.file("Generic CPU.tar.gz");
    // Shared with progress callbacks, which set it to cancel from inside an extraction.
    std::atomic<bool> m_cancel{false};
};

// snapshot maps each relative path to its kind and content. A symbolic link shows as "link to" its
// target. The hard link shows as a file with the dependency's content, and a link count of 2
// proves it shares that file rather than copying it.
TEST_F(ArchiveExtractionTest, AGoodPackageReplacesWhatItNamesAndKeepsTheRest)
{
    ASSERT_TRUE(craft(kGoodPackage));
    const ExtractionResult_t result = extract();
    ASSERT_EQ(result.outcome, Outcome::extracted) << result.problem;
    const std::map<std::string, std::string> expected = {
        {"RuntimeLibrary.so", "file new library"},
        {"notes.txt", "file kept"},
        {"lib", "folder"},
        {"lib/libdep.so.1", "file dependency"},
        {"lib/libdep.so", "link to libdep.so.1"},
        {"lib/libdep.copy", "file dependency"},
        {"models", "folder"},
        {"models/empty", "folder"},
    };
    EXPECT_EQ(snapshot(m_root), expected);
    EXPECT_EQ(test::readFile(m_root / "lib" / "libdep.so"), "dependency");
    EXPECT_EQ(fs::hard_link_count(m_root / "lib" / "libdep.copy"), 2u);
}

// With replaceFolder true the target folder is swapped as a whole: its old.so disappears. m_root's
// own stale library is untouched because the target is the subfolder, and the staging folder is
// removed afterwards.
TEST_F(ArchiveExtractionTest, AFolderOfItsOwnIsReplacedWhole)
{
    const fs::path own = m_root / "Generic CPU";
    test::writeFile(own / "old.so", "old");
    ASSERT_TRUE(craft(kGoodPackage));
    const ExtractionResult_t result =
        extractArchive(m_package, own.string(), m_staging.string(), true, m_cancel, {});
    ASSERT_EQ(result.outcome, Outcome::extracted) << result.problem;
    EXPECT_FALSE(fs::exists(own / "old.so"));
    EXPECT_EQ(test::readFile(own / "RuntimeLibrary.so"), "new library");
    EXPECT_EQ(test::readFile(m_root / "RuntimeLibrary.so"), "stale");
    EXPECT_FALSE(fs::exists(m_staging));
}

TEST_F(ArchiveExtractionTest, OwnersAndSpecialBitsAreNotApplied)
{
    // Mode 06755 carries set-uid and set-gid, the folder's 0100 gives its owner execute only, and
    // 0400 makes the file inside read-only.
    ASSERT_TRUE(craft({{"RuntimeLibrary.so", CraftedMember::file, "library", -1, false, 06755},
        {"locked/", CraftedMember::directory, "", -1, false, 0100},
        {"locked/inside.txt", CraftedMember::file, "x", -1, false, 0400}}));
    ASSERT_EQ(extract().outcome, Outcome::extracted);
    const auto mode = fs::status(m_root / "RuntimeLibrary.so").permissions();
    EXPECT_EQ(mode & (fs::perms::set_uid | fs::perms::set_gid), fs::perms::none);
    // Whoever runs the host can always replace and remove what it unpacked.
    EXPECT_NE(fs::status(m_root / "locked").permissions() & fs::perms::owner_all, fs::perms::none);
    // Removing "locked" and its contents succeeds only if the owner bits checked above were given
    // to it.
    EXPECT_TRUE(fs::remove_all(m_root / "locked"));
}

// Raw ustar bytes of one member announcing `size` bytes (base-256 above what octal holds),
// followed by a little of its data: a header no packer writes without its data.
std::string headerAnnouncing(const std::string& name, uint64_t size)
{
    // One 512-byte ustar header block. The name starts at offset 0 (at most 99 bytes), followed by
    // the octal mode, uid and gid fields at 100, 108 and 116.
    std::string header(512, '\0');
    name.copy(header.data(), 99);
    std::string("0000644").copy(header.data() + 100, 7);
    std::string("0000000").copy(header.data() + 108, 7);
    std::string("0000000").copy(header.data() + 116, 7);
    // The high bit of the size field's first byte (offset 124) selects base-256. The size is then
    // written big-endian into bytes 128 to 135, the lowest byte at 135. For example 1 << 40 puts
    // 0x01 at offset 130.
    header[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i)
        header[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
    // The mtime field is at 136, typeflag '0' (a regular file) at 156, the magic "ustar" at 257
    // and the version "00" at 263.
    std::string("00000000000").copy(header.data() + 136, 11);
    header[156] = '0';
    std::string("ustar").copy(header.data() + 257, 5);
    std::string("00").copy(header.data() + 263, 2);
    // ustar sums the header with its own checksum field set to eight spaces. The sum is then
    // written as six octal digits and a NUL at 154, leaving the space at 155.
    std::string(8, ' ').copy(header.data() + 148, 8);
    unsigned sum = 0;
    for (const char c: header)
        sum += static_cast<unsigned char>(c);
    const std::string checksum = [sum] {
        char text[8];
        std::snprintf(text, sizeof(text), "%06o", sum);
        return std::string(text, 6);
    }();
    checksum.copy(header.data() + 148, 6);
    header[154] = '\0';
    // Only 4096 bytes of data follow, so the expected refusal must come from the announced size
    // and not from what is read.
    return header + std::string(4096, 'x');
}

struct CraftedCase
{
    const char* name;
    std::vector<CraftedMember> members;
    Outcome outcome;
};

// gtest prints a case through this, so failures name the case instead of dumping its members.
void PrintTo(const CraftedCase& c, std::ostream* out)
{
    *out << c.name;
}

class CraftedArchives: public ArchiveExtractionTest, public ::testing::WithParamInterface<CraftedCase>
{
};

TEST_P(CraftedArchives, NothingReachesOutsideAndNothingHalfDone)
{
    const CraftedCase& c = GetParam();
    // A copy is taken because GetParam() is const and the placeholders below are rewritten.
    std::vector<CraftedMember> members = c.members;
    // Names of the work area itself, which a wrong extraction would write into.
    for (CraftedMember& member: members)
    {
        // "<work>" is six characters long and is swapped for the work area's absolute path, so
        // absolute_name points at a real place inside the snapshotted area.
        const auto at = member.path.find("<work>");
        if (at != std::string::npos)
            member.path.replace(at, 6, m_work.path().string());
    }
    ASSERT_TRUE(craft(members));
    // The whole work area is snapshotted, not only the root, so a write next to outside.txt shows
    // up too.
    const auto before = snapshot(m_work.path());

    const ExtractionResult_t result = extract();
    EXPECT_EQ(result.outcome, c.outcome) << result.problem;
    EXPECT_EQ(snapshot(m_work.path()), before);
}

// In link_climbing_back_through_a_link, "up/.." reads as the root itself, but "up" resolves to the
// root, so following it leads to the root's parent. In good_members_then_a_bad_one, the good
// members that come before the bad one must not be placed either.
INSTANTIATE_TEST_SUITE_P(Refused, CraftedArchives,
    ::testing::Values(
        CraftedCase{"link_target_with_an_arrow",
            {{"RuntimeLibrary.so", CraftedMember::symbolicLink, "/etc -> y"}}, Outcome::refused},
        CraftedCase{"link_target_with_a_hard_link_marker",
            {{"lib/x", CraftedMember::symbolicLink, "../../outside.txt link to lib/y"}}, Outcome::refused},
        CraftedCase{"absolute_name", {{"<work>/evil.txt", CraftedMember::file, "evil"}}, Outcome::refused},
        CraftedCase{"dot_dot_name", {{"../../evil.txt", CraftedMember::file, "evil"}}, Outcome::refused},
        CraftedCase{"link_out", {{"lib/escape", CraftedMember::symbolicLink, "../../../outside.txt"}},
            Outcome::refused},
        CraftedCase{"link_climbing_back_through_a_link",
            {{"up", CraftedMember::symbolicLink, "."}, {"x", CraftedMember::symbolicLink, "up/.."}},
            Outcome::refused},
        CraftedCase{"hard_link_out", {{"h", CraftedMember::hardLink, "../outside.txt"}}, Outcome::refused},
        CraftedCase{"hard_link_absolute", {{"h", CraftedMember::hardLink, "/etc/passwd"}}, Outcome::refused},
        CraftedCase{"device_node", {{"null", CraftedMember::characterDevice, ""}}, Outcome::refused},
        CraftedCase{"fifo", {{"pipe", CraftedMember::fifo, ""}}, Outcome::refused},
        CraftedCase{"huge_sparse_member",
            {{"big.bin", CraftedMember::file, std::string(4096, 'd'), int64_t{1} << 40, true}}, Outcome::refused},
        CraftedCase{"good_members_then_a_bad_one",
            {{"RuntimeLibrary.so", CraftedMember::file, "new library"}, {"lib/libdep.so", CraftedMember::file, "d"},
                {"../evil.txt", CraftedMember::file, "evil"}},
            Outcome::refused},
        // Placing such a member took the staging folder away with the members not yet placed.
        CraftedCase{"folder_named_like_the_staging_folder",
            {{".Generic CPU.extracting/", CraftedMember::directory, ""},
                {"RuntimeLibrary.so", CraftedMember::file, "new library"}},
            Outcome::refused},
        CraftedCase{"file_named_like_the_staging_folder",
            {{".Generic CPU.extracting", CraftedMember::file, "x"},
                {"RuntimeLibrary.so", CraftedMember::file, "new library"}},
            Outcome::refused},
        CraftedCase{"file_named_like_the_displaced_files_folder",
            {{"RuntimeLibrary.so", CraftedMember::file, "new library"},
                {".Generic CPU.extracting.displaced", CraftedMember::file, "x"}},
            Outcome::refused}),
    [](const ::testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveExtractionTest, BrokenPackagesFailAndChangeNothing)
{
    ASSERT_TRUE(craft(kGoodPackage));
    // The good package's bytes; the truncated case keeps their first half.
    const std::string whole = test::readFile(m_package);
    const struct {
        const char* name;
        std::string bytes;
        Outcome outcome;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2), Outcome::failed},
        {"not an archive", "this is not a tar archive at all", Outcome::failed},
        {"empty", "", Outcome::failed},
        {"member above the content bound", headerAnnouncing("huge.bin", kMaxExtractedBytes + 1), Outcome::refused},
    };
    for (const auto& c: cases)
    {
        // Each case overwrites the package in place and takes its own snapshot before extracting.
        test::writeFile(m_package, c.bytes);
        const auto before = snapshot(m_work.path());
        const ExtractionResult_t result = extract();
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.problem;
        EXPECT_EQ(snapshot(m_work.path()), before) << c.name;
    }
}

TEST_F(ArchiveExtractionTest, AMemberCutShortFails)
{
    // An uncompressed archive cut inside the library's data.
    ASSERT_TRUE(test::writeCraftedArchive(m_package, {{"RuntimeLibrary.so", CraftedMember::file, std::string(20'000, 'L')}}, false));
    // Keeps the 512-byte header and 10,000 of the member's 20,000 data bytes, so the header is
    // whole but the data ends halfway.
    fs::resize_file(m_package, 512 + 10'000);
    const auto before = snapshot(m_work.path());
    EXPECT_EQ(extract().outcome, Outcome::failed);
    EXPECT_EQ(snapshot(m_work.path()), before);
}

// Large enough to be read in several blocks: random bytes do not compress.
std::vector<CraftedMember> largePackage()
{
    // 6 MiB of bytes from a linear congruential generator with a fixed seed, taking the top byte
    // of each state, so every run builds the same package.
    std::string noise(6 << 20, '\0');
    uint32_t state = 12345;
    for (char& c: noise)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return {{"RuntimeLibrary.so", CraftedMember::file, noise}};
}

TEST_F(ArchiveExtractionTest, ProgressRisesBlockByBlock)
{
    ASSERT_TRUE(craft(largePackage()));
    std::vector<unsigned> reported;
    const ExtractionResult_t result = extract(false, [&reported](unsigned percent) { reported.push_back(percent); });
    ASSERT_EQ(result.outcome, Outcome::extracted) << result.problem;
    // Reports need not reach 100: there must be at least two, each higher than the last, and none
    // above 100.
    ASSERT_GE(reported.size(), 2u);
    for (size_t i = 1; i < reported.size(); ++i)
        EXPECT_GT(reported[i], reported[i - 1]);
    EXPECT_LE(reported.back(), 100u);
}

TEST_F(ArchiveExtractionTest, ACancelBetweenBlocksLeavesEverythingAsItWas)
{
    ASSERT_TRUE(craft(largePackage()));
    const auto before = snapshot(m_work.path());
    // The flag is set on the first progress report, so the extraction sees it between blocks,
    // after some data has been read.
    const ExtractionResult_t result = extract(false, [this](unsigned) { m_cancel = true; });
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    EXPECT_EQ(snapshot(m_work.path()), before);
}

// A disk for the work area alone: what the files under it take comes off its free space, as on
// a real one, and another writer may take all but a little of the room right after the first
// reading. It keeps the least it was ever free, looked at on every reading and between blocks.
class FakeDisk
{
public:
    static constexpr uint64_t kCapacity = uint64_t{10} << 30; // the reserve is its floor of 2 GiB

    // m_base is set so that the first reading gives reserve + room: with a 6 MiB room and nothing
    // written yet, available = m_base - m_bytesBefore = reserve + 6 MiB.
    FakeDisk(fs::path area, uint64_t room):
        m_area(std::move(area)), m_bytesBefore(bytesUnder(m_area)), m_base(reserve() + room + m_bytesBefore)
    {
    }

    static uint64_t reserve() { return diskSpaceToKeepFree(kCapacity); }

    /** From the first reading on, another writer leaves the run only `room`. */
    void othersLeaveAfterTheFirstReading(uint64_t room) { m_othersLeave = room; }

    DiskSpaceQuery query()
    {
        // The callback handed to extractArchive. On the first reading with othersLeave set,
        // m_othersTook takes all but othersLeave above the reserve. With a 1 GiB room and 2 MiB
        // left, it takes 1 GiB - 2 MiB, so later readings start from reserve + 2 MiB, less what is
        // written.
        return [this](const std::string& path) -> std::optional<fs::space_info> {
            // The disk of the folder the members are written to.
            EXPECT_TRUE(path.starts_with(fs::canonical(m_area).string())) << path;
            const uint64_t available = look();
            if (m_othersLeave && !m_othersTook)
                m_othersTook = available - reserve() - *m_othersLeave;
            // Capacity, free and available are reported the same way; the capacity fixes the
            // reserve through diskSpaceToKeepFree.
            return fs::space_info{kCapacity, available, available};
        };
    }

    /** Free now; the least, and the most written, are kept. */
    uint64_t look()
    {
        const uint64_t bytes = bytesUnder(m_area);
        // Unsigned arithmetic: the result is only meaningful while files written plus m_othersTook
        // stay below m_base.
        const uint64_t available = m_base - bytes - m_othersTook;
        m_leastFree = std::min(m_leastFree, available);
        // Counts only growth over the bytes present when the disk was made, so the earlier install
        // and the package are not counted.
        m_mostWritten = std::max(m_mostWritten, bytes > m_bytesBefore ? bytes - m_bytesBefore : 0);
        return available;
    }

    uint64_t leastFree() const { return m_leastFree; }
    /** The most the unpacking had on the disk at once. */
    uint64_t mostWritten() const { return m_mostWritten; }

private:
    static uint64_t bytesUnder(const fs::path& folder)
    {
        uint64_t bytes = 0;
        for (const auto& entry: fs::recursive_directory_iterator(folder))
        {
            // is_regular_file follows links, so symbolic links are skipped explicitly; a
            // hard-linked file is counted once per name.
            if (entry.is_regular_file() && !entry.is_symlink())
                bytes += entry.file_size();
        }
        return bytes;
    }

    fs::path m_area;
    uint64_t m_bytesBefore;
    uint64_t m_base;
    std::optional<uint64_t> m_othersLeave;
    uint64_t m_othersTook = 0;
    // Starts at the largest value so the first look sets it.
    uint64_t m_leastFree = UINT64_MAX;
    uint64_t m_mostWritten = 0;
};

// Members of zeros, stored as they are (no compression), so that the package is read, and the
// disk looked at, block by block.
std::vector<CraftedMember> zerosPackage(const std::vector<uint64_t>& memberBytes)
{
    // The library comes first, then partN.bin files of zeros, one for each given size.
    std::vector<CraftedMember> members = {{"RuntimeLibrary.so", CraftedMember::file, "new library"}};
    for (size_t i = 0; i < memberBytes.size(); ++i)
        members.push_back({"part" + std::to_string(i) + ".bin", CraftedMember::file, std::string(memberBytes[i], '\0')});
    return members;
}

TEST_F(ArchiveExtractionTest, UnpackingStopsBeforeItWouldCrossTheDisksReserve)
{
    constexpr uint64_t MiB = uint64_t{1} << 20;
    const struct {
        const char* name;
        uint64_t room; //< above the reserve when the unpacking begins
        std::optional<uint64_t> othersLeave; //< of the room, after the first reading
        std::vector<uint64_t> members; //< bytes of each, beside the library
        bool extracted;
        uint64_t mostWritten; //< at once; a crossing member is not begun
        uint64_t pastTheReserve; //< the most the unpacking may take of the reserve
    } cases[] = {
        {"a member larger than the room", 6 * MiB, std::nullopt, {8 * MiB}, false, 4096, 0},
        {"members that together cross it", 10 * MiB, std::nullopt, {4 * MiB, 4 * MiB, 4 * MiB}, false, 8 * MiB + 4096, 0},
        // Seen at the next reading: within what is written between two.
        {"another writer takes the room meanwhile", uint64_t{1} << 30, 2 * MiB, {8 * MiB, 8 * MiB, 8 * MiB}, false,
            kDiskRereadBytes + 2 * MiB, kDiskRereadBytes},
        {"room for all", 20 * MiB, std::nullopt, {4 * MiB, 4 * MiB, 4 * MiB}, true, 12 * MiB + 4096, 0},
    };
    for (const auto& c: cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::writeCraftedArchive(m_package, zerosPackage(c.members), false));
        // The staging folders lie in it too.
        const auto before = snapshot(m_root);
        FakeDisk disk(m_work.path(), c.room);
        if (c.othersLeave)
            disk.othersLeaveAfterTheFirstReading(*c.othersLeave);

        // The progress callback also reads the disk, so free space is sampled between blocks as
        // well as when extractArchive queries it.
        const ExtractionResult_t result = extractArchive(m_package, m_root.string(), m_staging.string(), false,
            m_cancel, [&disk](unsigned) { disk.look(); }, {}, disk.query());
        EXPECT_LE(disk.mostWritten(), c.mostWritten);
        // Free space never falls more than pastTheReserve below the reserve; zero in the first two
        // cases.
        EXPECT_GE(disk.leastFree() + c.pastTheReserve, FakeDisk::reserve());
        if (c.extracted)
        {
            EXPECT_EQ(result.outcome, Outcome::extracted) << result.problem;
            EXPECT_EQ(test::readFile(m_root / "RuntimeLibrary.so"), "new library");
            continue;
        }
        EXPECT_EQ(result.outcome, Outcome::outOfRoom) << result.problem;
        EXPECT_NE(result.problem.find("would cross the disk's reserve"), std::string::npos) << result.problem;
        ASSERT_TRUE(result.shortage);
        // The shortage asks for more than the room had and reports the same reserve FakeDisk
        // derives from its capacity.
        EXPECT_GT(result.shortage->needed, result.shortage->room.bytes());
        EXPECT_EQ(result.shortage->room.keepFree, FakeDisk::reserve());
        // The root is snapshotted (the staging folder included), since the package sits in the
        // work area beside it.
        EXPECT_EQ(snapshot(m_root), before);
    }
}

TEST_F(ArchiveExtractionTest, ALinkToItselfReplacesTheFileOfItsName)
{
    // Asking whether the unpacked link was a folder threw "too many levels of symbolic links".
    test::writeFile(m_root / "keep.txt", "kept");
    // keep.txt is a symbolic link to itself; it must replace the existing keep.txt file and show
    // in the snapshot as a link.
    ASSERT_TRUE(craft({{"keep.txt", CraftedMember::symbolicLink, "keep.txt"},
        {"RuntimeLibrary.so", CraftedMember::file, "new library"}}));
    const ExtractionResult_t result = extract();
    ASSERT_EQ(result.outcome, Outcome::extracted) << result.problem;
    const std::map<std::string, std::string> expected = {
        {"RuntimeLibrary.so", "file new library"},
        {"notes.txt", "file kept"},
        {"keep.txt", "link to keep.txt"},
    };
    EXPECT_EQ(snapshot(m_root), expected);
}

// Laid out as the runtimes manager does: the package and the record lie in the folder the
// members go to, and a member of their name would replace them.
TEST_F(ArchiveExtractionTest, MembersInThePlaceOfThePackageOrTheRecordAreRefused)
{
    // Both the package and the record lie inside the root the members go to.
    const std::string package = (m_root / "Generic CPU.tar.gz").string();
    const std::string record = (m_root / "installed_runtime.txt").string();
    test::writeFile(record, "Intel");
    // A file and a folder named like the package, and a file named like the record; each is tried
    // alone.
    const CraftedMember members[] = {
        {"Generic CPU.tar.gz", CraftedMember::file, "a member"},
        {"Generic CPU.tar.gz/", CraftedMember::directory, ""},
        {"installed_runtime.txt", CraftedMember::file, "Generic CPU"},
    };
    for (const CraftedMember& member: members)
    {
        // The package is rebuilt for each member with the library first, so a refusal must also
        // leave that library unplaced.
        ASSERT_TRUE(test::writeCraftedArchive(package, {{"RuntimeLibrary.so", CraftedMember::file, "new library"}, member}));
        const auto before = snapshot(m_work.path());
        const ExtractionResult_t result = extractArchive(
            package, m_root.string(), m_staging.string(), false, m_cancel, {}, {{}, record, "Generic CPU", {}});
        EXPECT_EQ(result.outcome, Outcome::refused) << member.path << ": " << result.problem;
        EXPECT_EQ(snapshot(m_work.path()), before) << member.path;
    }
}

TEST_F(ArchiveExtractionTest, FoldersAndFilesTakeEachOthersPlaces)
{
    // The existing folder "lib" must become a file and the file "models" a folder; old.so goes
    // away along with its folder.
    test::writeFile(m_root / "lib" / "old.so", "old");
    test::writeFile(m_root / "models", "a file where the package has a folder");
    ASSERT_TRUE(craft({{"lib", CraftedMember::file, "a file where a folder was"},
        {"models/", CraftedMember::directory, ""}, {"models/m.bin", CraftedMember::file, "model"}}));
    const ExtractionResult_t result = extract();
    ASSERT_EQ(result.outcome, Outcome::extracted) << result.problem;
    // The library stays stale because this package does not name it.
    const std::map<std::string, std::string> expected = {
        {"RuntimeLibrary.so", "file stale"},
        {"notes.txt", "file kept"},
        {"lib", "file a file where a folder was"},
        {"models", "folder"},
        {"models/m.bin", "file model"},
    };
    EXPECT_EQ(snapshot(m_root), expected);
}

// A member whose name fits beside a staging folder higher up does not fit in the deep runtime
// folder: the members placed before it must go again, and what they replaced come back.
TEST_F(ArchiveExtractionTest, APlacingThatFailsHalfwayPutsTheFolderBack)
{
    // A path holds at most 4095 bytes, a name 255.
    fs::path root = m_work.path();
    // Segments of 200 characters are added until the path reaches 3600. A last segment then makes
    // root exactly 3850 bytes, since the separator plus 3850 - size - 1 characters adds 3850 -
    // size.
    while (root.string().size() < 3600)
        root /= std::string(200, 'd');
    root /= std::string(3850 - root.string().size() - 1, 'd');
    // lastName is 4095 - 3850 - 1 = 244 bytes, within the 255 limit, so root/lastName comes to
    // 4095 bytes.
    const std::string lastName = "z" + std::string(4095 - root.string().size() - 1, 'n');
    test::writeFile(root / "RuntimeLibrary.so", "stale");
    test::writeFile(root / "installed_runtime.txt", "Intel");
    ASSERT_TRUE(craft({{"RuntimeLibrary.so", CraftedMember::file, "new library"}, {"lib/", CraftedMember::directory, ""},
        {lastName, CraftedMember::file, "new"}}));
    const auto before = snapshot(m_work.path());

    // The record lies in the deep root, so it is part of what must be restored.
    const Installation_t installation{{}, (root / "installed_runtime.txt").string(), "Generic CPU", {}};
    const ExtractionResult_t result =
        extractArchive(m_package, root.string(), m_staging.string(), false, m_cancel, {}, installation);
    EXPECT_EQ(result.outcome, Outcome::failed) << result.problem;
    EXPECT_NE(result.problem.find("cannot be put in place"), std::string::npos) << result.problem;
    EXPECT_EQ(snapshot(m_work.path()), before);
}

TEST_F(ArchiveExtractionTest, LeftoversOfAnEarlierCrashAreNotInstalled)
{
    // A file left in the staging folder before the run; after a good extraction it must not appear
    // in the root, and the staging folder must be gone.
    test::writeFile(m_staging / "leftover.so", "from a crash");
    ASSERT_TRUE(craft(kGoodPackage));
    ASSERT_EQ(extract().outcome, Outcome::extracted);
    EXPECT_FALSE(fs::exists(m_root / "leftover.so"));
    EXPECT_FALSE(fs::exists(m_staging));
}

} // namespace
} // namespace vyai
