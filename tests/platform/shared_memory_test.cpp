#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vy/platform/auto_reset_event.h>
#include <vy/platform/shared_memory_section.h>

namespace vy::platform {
namespace {

std::string uniqueName()
{
    std::random_device device;
    char name[64];
    snprintf(name, sizeof name, "/vy_test_section_%08x%08x", device(), device());
    return name;
}

TEST(SharedMemorySection, NameAlreadyTakenIsNeverAttachedTo)
{
    const std::string name = uniqueName();
    SharedMemorySection first;
    ASSERT_EQ(first.create(name), SectionCreateResult::created);
    SharedMemorySection second;
    EXPECT_EQ(second.create(name), SectionCreateResult::nameTaken);
    EXPECT_FALSE(second.isOpen());
}

TEST(SharedMemorySection, GrowsOnlyAndIsSharedBetweenViews)
{
    const std::string name = uniqueName();
    SharedMemorySection creator;
    ASSERT_EQ(creator.create(name), SectionCreateResult::created);
    ASSERT_TRUE(creator.commit(4096));
    ASSERT_TRUE(creator.commit(100));
    EXPECT_EQ(creator.committedSize(), 4096u);
    EXPECT_FALSE(creator.commit(kSharedMemoryReserve + 1));
    ASSERT_TRUE(creator.map());
    SharedMemorySection peer;
    ASSERT_TRUE(peer.open(name));
    ASSERT_TRUE(peer.map());
    // The peer grows the object; the creator's view reaches the new bytes without remapping.
    ASSERT_TRUE(peer.commit(3 * 4096));
    peer.view()[3 * 4096 - 1] = 42;
    EXPECT_EQ(creator.committedSize(), 3u * 4096);
    EXPECT_EQ(creator.view()[3 * 4096 - 1], 42);
}

TEST(CopyForPeer, CopiesExactlyTheBytesAtAnyAlignmentAndSize)
{
    // Sizes on both sides of where the copy starts to stream, targets at every offset in a
    // 16-byte group: the bytes before and after the target are left alone.
    constexpr size_t kLargest = 256 * 1024 + 33;
    std::vector<uint8_t> source(kLargest + 16);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 + i / 251);
    for (const size_t size: {size_t{0}, size_t{1}, size_t{256 * 1024 - 1}, size_t{256 * 1024}, kLargest})
        for (size_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(testing::Message() << "size " << size << " offset " << offset);
            std::vector<uint8_t> target(kLargest + 48, 0xEE);
            copyForPeer(target.data() + 16 + offset, source.data() + offset, size);
            const auto copied = target.begin() + 16 + static_cast<ptrdiff_t>(offset);
            EXPECT_TRUE(std::equal(copied, copied + static_cast<ptrdiff_t>(size), source.begin() + static_cast<ptrdiff_t>(offset)));
            EXPECT_TRUE(std::all_of(target.begin(), copied, [](uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(copied + static_cast<ptrdiff_t>(size), target.end(), [](uint8_t b) { return b == 0xEE; }));
        }
}

TEST(SharedMemorySection, CreatorRemovesTheNameWhenClosed)
{
    const std::string name = uniqueName();
    {
        SharedMemorySection creator;
        ASSERT_EQ(creator.create(name), SectionCreateResult::created);
    }
    SharedMemorySection later;
    EXPECT_FALSE(later.open(name));
}

// A sweep removes what a creator that died left (the name of an object no one holds, or that
// only a peer still maps) and nothing that its live creator holds or that it is not asked about,
// also when it runs in the creator's own process. The peer's mapping outlives the name.
TEST(SharedMemorySection, ASweepRemovesOnlyTheNamesNoLiveCreatorHolds)
{
    const std::string base = uniqueName();
    const std::string created = base + "_created";
    const std::string mapped = base + "_mapped";
    const std::string abandoned = base + "_abandoned";
    const std::string notSwept = base + "_other";
    SharedMemorySection creator;
    ASSERT_EQ(creator.create(created), SectionCreateResult::created);
    uint8_t* peerView = nullptr;
    for (const std::string& name: {mapped, abandoned, notSwept})
    {
        const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0) << name;
        if (name == mapped)
        {
            ASSERT_EQ(ftruncate(fd, 4096), 0);
            void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(view, MAP_FAILED);
            peerView = static_cast<uint8_t*>(view);
            peerView[4095] = 42;
        }
        close(fd);
    }

    EXPECT_EQ(removeUnusedSections([&](std::string_view name) { return name.starts_with(base) && name != notSwept; }),
        2u);
    SharedMemorySection peer;
    EXPECT_TRUE(peer.open(created));
    EXPECT_FALSE(peer.open(mapped));
    EXPECT_EQ(peerView[4095], 42);
    EXPECT_FALSE(peer.open(abandoned));
    EXPECT_TRUE(peer.open(notSwept));
    munmap(peerView, 4096);
    // Should the sweep have failed, nothing is left behind either.
    for (const std::string& name: {mapped, abandoned, notSwept})
        shm_unlink(name.c_str());
}

TEST(AutoResetEvent, SignalsCoalesceAndAWaitResetsThem)
{
    AutoResetEvent event;
    ASSERT_TRUE(event.create());
    EXPECT_EQ(event.wait(0), EventWait::timedOut);
    EXPECT_TRUE(event.signal());
    EXPECT_TRUE(event.signal());
    EXPECT_EQ(event.wait(0), EventWait::signalled);
    EXPECT_EQ(event.wait(20), EventWait::timedOut);
}

} // namespace
} // namespace vy::platform
