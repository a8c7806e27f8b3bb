// The host process's drivers and files as the firmware reaches them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "zvkhost.h"

namespace {

// Waits (real time, at most ms) until done() holds; whether it did.
bool within(int ms, const std::function<bool()> &done)
{
    // The deadline runs on steady_clock, so changes to the wall clock neither shorten nor stretch
    // the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        // At the deadline the condition is asked once more, so one that came true during the last
        // yield still counts as met.
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::yield();
    }
    return true;
}

// Holds one driver descriptor for the length of a test; the destructor closes it, so threads that
// use fd must be joined before the Driver goes out of scope.
struct Driver {
    int fd = ezvOpenExternal(ZVKMEM_PATH, 0x1002, 0);
    ~Driver() { ezvCloseExternal(fd); }
    // The address travels as an int, so a parameter block has to lie where 32 bits can hold its
    // address. Semaphore ids go through the other overload, as plain values.
    int call(int code, void *arg) { return ezvIoctlExternal(fd, code, (int)(intptr_t)arg); }
    int call(int code, int arg) { return ezvIoctlExternal(fd, code, arg); }
};

TEST(HostDriver, SemaphoreKindsAndErrors)
{
    Driver d;
    ASSERT_GE(d.fd, 0);
    int before = zvkhostLiveSemaphores();
    // Each row is made, drained and freed in turn. A binary semaphore holds at most one: initial 5
    // still gives one take, while a counting one with initial 3 gives three.
    struct {
        int code, initial;
        int takes; // takes that succeed without waiting
    } kinds[] = {{ZVKMEM_BIN_SEM_INIT, 1, 1},
                 {ZVKMEM_BIN_SEM_INIT, 5, 1},
                 {ZVKMEM_BIN_SEM_INIT, 0, 0},
                 {ZVKMEM_COUNT_SEM_INIT, 3, 3},
                 {ZVKMEM_COUNT_SEM_INIT, 0, 0}};
    for (auto &k : kinds) {
        // The block serves both ways: it carries the initial value in, and the driver puts the new
        // id in the same word.
        int block[1] = {k.initial};
        ASSERT_EQ(d.call(k.code, block), 0);
        ASSERT_NE(block[0], 0);
        int id = block[0];
        for (int t = 0; t < k.takes; t++)
            EXPECT_EQ(d.call(ZVKMEM_SEM_TRYWAIT, id), 0) << "code " << k.code << " take " << t;
        // One take more than the semaphore holds must fail at once with EAGAIN instead of waiting.
        EXPECT_EQ(d.call(ZVKMEM_SEM_TRYWAIT, id), -1);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_EQ(d.call(ZVKMEM_SEM_FREE, id), 0);
        EXPECT_EQ(d.call(ZVKMEM_SEM_POST, id), -1) << "a freed id is refused";
    }
    // Compared with the count from the start rather than with zero, so semaphores that were alive
    // before this test do no harm.
    EXPECT_EQ(zvkhostLiveSemaphores(), before);
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, 0), -1);
    // A waiting take on an id that was not handed out must come back with an error; if it slept,
    // nothing here would ever wake it.
    EXPECT_EQ(d.call(ZVKMEM_SEM_WAIT, 999999), -1);
    EXPECT_EQ(d.call(77, 0), -1);
}

TEST(HostDriver, AMutualExclusionSemaphoreNestsForItsHolder)
{
    Driver d;
    int block[1] = {1};
    ASSERT_EQ(d.call(ZVKMEM_MUTEX_SEM_INIT, block), 0);
    int id = block[0];
    // Three takes by the same thread all succeed and leave the semaphore three deep, so it needs
    // three gives below.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(d.call(ZVKMEM_SEM_TRYWAIT, id), 0) << "take " << k << " by the holder";
    // 9 is neither of the results expected below, so a value the thread failed to set would show.
    std::atomic<int> other{9};
    // Asks from a fresh thread whether the semaphore is free. It uses the take that does not wait,
    // so a held semaphore cannot hang the test, and gives back what it got, so the question leaves
    // no holder behind.
    auto otherTakes = [&] {
        std::thread t([&] {
            other = ezvIoctlExternal(d.fd, ZVKMEM_SEM_TRYWAIT, id);
            if (other == 0)
                ezvIoctlExternal(d.fd, ZVKMEM_SEM_POST, id);
        });
        t.join();
        return other.load();
    };
    EXPECT_EQ(otherTakes(), -1) << "another thread took the held semaphore";
    // Two of the three gives bring the depth from 3 to 1, which still keeps other threads out.
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, id), 0);
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, id), 0);
    EXPECT_EQ(otherTakes(), -1) << "released before its last give";
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, id), 0);
    EXPECT_EQ(otherTakes(), 0) << "not free after the holder's last give";

    // A give from another thread frees a held semaphore at once, however deep.
    EXPECT_EQ(d.call(ZVKMEM_SEM_TRYWAIT, id), 0);
    EXPECT_EQ(d.call(ZVKMEM_SEM_TRYWAIT, id), 0);
    // The holder is two deep here, yet this single give from a thread that holds nothing has to
    // free it completely.
    std::thread forcer([&] { ezvIoctlExternal(d.fd, ZVKMEM_SEM_POST, id); });
    forcer.join();
    EXPECT_EQ(otherTakes(), 0) << "a forced release left it held";
    EXPECT_EQ(d.call(ZVKMEM_SEM_FREE, id), 0);
}

TEST(HostDriver, FreeReleasesWaitersWithAnError)
{
    Driver d;
    int block[1] = {0};
    ASSERT_EQ(d.call(ZVKMEM_BIN_SEM_INIT, block), 0);
    // 1 is no result the test expects of the call (0 for a take, -1 for an error), so seeing it
    // later proves that the take has not returned.
    std::atomic<int> result{1};
    EXPECT_EQ(zvkhostSemaphoreSleepers(block[0]), 0);
    std::thread waiter([&] { result = ezvIoctlExternal(d.fd, ZVKMEM_SEM_WAIT, block[0]); });
    // The free has to wait until the thread really sleeps; otherwise the take could meet an id
    // already freed and fail without ever having been woken.
    EXPECT_TRUE(within(5000, [&] { return zvkhostSemaphoreSleepers(block[0]) == 1; })) << "the waiter never slept";
    EXPECT_EQ(result.load(), 1) << "a take of an empty semaphore returned";
    EXPECT_EQ(d.call(ZVKMEM_SEM_FREE, block[0]), 0);
    waiter.join();
    EXPECT_EQ(result.load(), -1);
    // -1 tells an unknown id from a live semaphore without sleepers, which reads 0.
    EXPECT_EQ(zvkhostSemaphoreSleepers(block[0]), -1) << "a freed id";
}

// The count of sleepers says when a thread waits in a take, and only while nothing is there.
TEST(HostDriver, SleepersAreThreadsWaitingOnAnEmptySemaphore)
{
    Driver d;
    int block[1] = {0};
    ASSERT_EQ(d.call(ZVKMEM_COUNT_SEM_INIT, block), 0);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    // Each thread does a single take and counts it only on success, so taken equals the number of
    // gives consumed.
    for (int k = 0; k < 2; k++)
        waiters.emplace_back([&] {
            if (ezvIoctlExternal(d.fd, ZVKMEM_SEM_WAIT, block[0]) == 0)
                taken++;
        });
    EXPECT_TRUE(within(5000, [&] { return zvkhostSemaphoreSleepers(block[0]) == 2; }));
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, block[0]), 0);
    // Both conditions sit in one wait because a woken thread raises taken only after its call has
    // returned. One give must wake one thread and leave the other asleep.
    EXPECT_TRUE(within(5000, [&] { return taken.load() == 1 && zvkhostSemaphoreSleepers(block[0]) == 1; }));
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, block[0]), 0);
    // Joining is possible only after the second give, since each waiter needs one of its own.
    for (std::thread &t : waiters)
        t.join();
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(zvkhostSemaphoreSleepers(block[0]), 0);
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, block[0]), 0);
    EXPECT_EQ(zvkhostSemaphoreSleepers(block[0]), 0) << "a count to take is no sleeper";
    EXPECT_EQ(d.call(ZVKMEM_SEM_FREE, block[0]), 0);
}

void ignoreAlarm(int) {}

TEST(HostDriver, BlockingTakeEndsAtTheThreadAlarm)
{
    // The default action of SIGALRM ends the process; with an empty handler the signal can only
    // interrupt the take.
    signal(SIGALRM, ignoreAlarm);
    Driver d;
    int block[1] = {0};
    ASSERT_EQ(d.call(ZVKMEM_BIN_SEM_INIT, block), 0);
    struct itimerval it = {};
    // 50000 microseconds is 50 ms. The interval stays zero, so the timer fires once and does not
    // rearm.
    it.it_value.tv_usec = 50000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &it, nullptr), 0);
    EXPECT_EQ(d.call(ZVKMEM_SEM_WAIT, block[0]), -1);
    EXPECT_EQ(errno, EINTR);
    // The alarm is spent: a later give-then-take works and nothing fires again.
    EXPECT_EQ(d.call(ZVKMEM_SEM_POST, block[0]), 0);
    // The give before it left one to take, so this returns at once; a second alarm or a lost give
    // would show here.
    EXPECT_EQ(d.call(ZVKMEM_SEM_WAIT, block[0]), 0);
    d.call(ZVKMEM_SEM_FREE, block[0]);
}

TEST(HostDriver, ReadabilityProbe)
{
    Driver d;
    int local = 5;
    // Word 0 is the address to probe and word 1 receives the answer. Both answers start at 7, so
    // the 0 and the 1 checked below must have come from the driver.
    uint32_t yes[2] = {(uint32_t)(uintptr_t)&local, 7};
    // Address 16 lies in the lowest page, which a process normally has not mapped.
    uint32_t no[2] = {16, 7};
    ASSERT_EQ(d.call(ZVKMEM_PROBE_ADDR, yes), 0);
    ASSERT_EQ(d.call(ZVKMEM_PROBE_ADDR, no), 0);
    EXPECT_EQ(yes[1], 0u);
    EXPECT_EQ(no[1], 1u);
}

TEST(HostDriver, ContiguousMemoryHasStablePhysicalAddresses)
{
    Driver d;
    // Word 0 asks for a size in bytes, word 1 returns the physical address.
    uint32_t a[2] = {100, 0}, b[2] = {5000, 0};
    ASSERT_EQ(d.call(ZVKMEM_ALLOC_DMA, a), 0);
    ASSERT_EQ(d.call(ZVKMEM_ALLOC_CACHED, b), 0);
    EXPECT_EQ(a[1] % 4096, 0u);
    // The 100 bytes of the first block take up a whole page, so the second starts at least 4096
    // further on.
    EXPECT_GE(b[1], a[1] + 4096);
    int mem = ezvOpenExternal("/dev/mem", 2, 0);
    // 5000 bytes reach into a second page, hence 8192. The same physical range is mapped twice to
    // show that both views share their bytes.
    char *one = (char *)ezvMmapExternal(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, mem, b[1]);
    char *two = (char *)ezvMmapExternal(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, mem, b[1]);
    ASSERT_NE(one, MAP_FAILED);
    ASSERT_NE(two, MAP_FAILED);
    // 4999 is the last byte asked for and lies in the second page, so the mapping has to be right
    // beyond its first 4096 bytes.
    one[4999] = 'x';
    EXPECT_EQ(two[4999], 'x');
    EXPECT_EQ(ezvMmapExternal(nullptr, 4096, PROT_READ, MAP_SHARED, mem, 0x1000), MAP_FAILED) << "outside memory";
    munmap(one, 8192);
    munmap(two, 8192);
    ezvCloseExternal(mem);
    // 0xF0000000 bytes is 3.75 GiB, a request that must fail instead of returning an address.
    uint32_t huge[2] = {0xF0000000u, 0};
    EXPECT_EQ(d.call(ZVKMEM_ALLOC_DMA, huge), -1);
}

// A bus master (a device model) reads and writes the bytes the firmware sees at the same
// physical addresses, across megabyte boundaries; nothing outside what was handed out.
TEST(HostDriver, BusMasterSeesTheFirmwaresMemory)
{
    Driver d;
    const uint32_t size = 3u << 20;
    uint32_t block[2] = {size, 0};
    ASSERT_EQ(d.call(ZVKMEM_ALLOC_DMA, block), 0);
    int mem = ezvOpenExternal("/dev/mem", 2, 0);
    uint8_t *cpu = (uint8_t *)ezvMmapExternal(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mem, block[1]);
    ASSERT_NE(cpu, MAP_FAILED);
    // From offset 1000, 2097152 bytes end at 2098152, just past the block's marks at 1048576 and
    // 2097152.
    std::vector<uint8_t> pattern(2u << 20), back(pattern.size());
    // k * 7 alone repeats every 256 bytes; the slow term k / 4093 changes the values from page to
    // page, so data copied one page off does not match.
    for (size_t k = 0; k < pattern.size(); k++)
        pattern[k] = (uint8_t)(k * 7 + k / 4093);
    const uint32_t at = 1000; // the copy crosses two megabyte boundaries of the block
    ASSERT_EQ(zvkhostPhysWrite(block[1] + at, pattern.data(), (uint32_t)pattern.size()), 0);
    EXPECT_EQ(memcmp(cpu + at, pattern.data(), pattern.size()), 0);
    cpu[size - 1] = 0x5A;
    // The byte is changed through the firmware's mapping and in the expected data, so the read
    // below proves that the bus side sees what the processor wrote after the first copy.
    cpu[at + 5] ^= 0xFF;
    pattern[5] ^= 0xFF;
    ASSERT_EQ(zvkhostPhysRead(block[1] + at, back.data(), (uint32_t)back.size()), 0);
    EXPECT_EQ(back, pattern);
    uint8_t last = 0;
    // The last byte of the block is still inside it, so a bounds check that is off by one would
    // fail here.
    EXPECT_EQ(zvkhostPhysRead(block[1] + size - 1, &last, 1), 0);
    EXPECT_EQ(last, 0x5A);
    EXPECT_EQ(zvkhostPhysRead(0x1000, &last, 1), -1) << "below physical memory";
    munmap(cpu, size);
    ezvCloseExternal(mem);
}

TEST(HostFiles, ProductPathsLiveUnderTheRunFolder)
{
    int open0 = zvkhostOpenDescriptors();
    int fd = ezvOpenExternal("/tmp/myipzvk.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ezvWriteExternal(fd, "10.1.2.3", 8), 8);
    EXPECT_EQ(zvkhostOpenDescriptors(), open0 + 1);
    EXPECT_EQ(ezvCloseExternal(fd), 0);
    EXPECT_EQ(zvkhostOpenDescriptors(), open0);
    std::string path = std::string(zvkhostRoot()) + "/tmp/myipzvk.txt";
    EXPECT_EQ(access(path.c_str(), R_OK), 0);
    // And not the host's own file of that name: a mark of this run never reaches it.
    std::string mark = "run " + std::to_string(getpid()) + " " + zvkhostRoot();
    // Without O_CREAT this open needs the file made above, and O_TRUNC drops its 8 bytes so that
    // only the mark remains.
    fd = ezvOpenExternal("/tmp/myipzvk.txt", O_WRONLY | O_TRUNC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ezvWriteExternal(fd, mark.c_str(), (int)mark.size()), (int)mark.size());
    EXPECT_EQ(ezvCloseExternal(fd), 0);
    // The buffer starts zeroed and the read leaves one byte free, so the text stays terminated.
    char back[256] = "";
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(back, 1, sizeof back - 1, f), mark.size());
    fclose(f);
    EXPECT_EQ(std::string(back), mark);
    char host[256] = "";
    // The host may have no such file; host then stays empty and the search below finds nothing,
    // which is the wanted result.
    if ((f = fopen("/tmp/myipzvk.txt", "r")) != nullptr) {
        size_t n = fread(host, 1, sizeof host - 1, f);
        host[n] = 0;
        fclose(f);
    }
    EXPECT_EQ(std::string(host).find(mark), std::string::npos) << "written into the host's /tmp";
}

TEST(HostFiles, RecordsSectorsImagesNvram)
{
    unsigned char rec[1280];
    ASSERT_EQ(ezvMfgInfoRead(0, rec, 1280), 1280);
    EXPECT_EQ(rec[1273], 0x02) << "a locally administered MAC address";
    // 1000 + 281 is 1281, one byte more than the record's 1280.
    EXPECT_EQ(ezvMfgInfoRead(1000, rec, 281), -1) << "past the record";
    EXPECT_EQ(ezvMfgInfoWrite(190, "\x05", 1), 1);
    ASSERT_EQ(ezvMfgInfoRead(190, rec, 1), 1);
    EXPECT_EQ(rec[0], 5);

    EXPECT_EQ(ezvPersistentStorageGetNumSectors(), 32);
    EXPECT_EQ(ezvPersistentStorageGetSectorSize(), 0x10000);
    unsigned char buf[16];
    // Erasing first gives the read a known state: 0xFF, whatever the sector held before.
    ASSERT_EQ(ezvPersistentStorageEraseExternal(3), 0);
    ASSERT_EQ(ezvPersistentStorageReadExternal(3, 100, buf, 16), 16);
    EXPECT_EQ(buf[0], 0xFF);
    ASSERT_EQ(ezvPersistentStorageWriteExternal(3, 100, "flash", 5), 5);
    ASSERT_EQ(ezvPersistentStorageReadExternal(3, 100, buf, 5), 5);
    EXPECT_EQ(memcmp(buf, "flash", 5), 0);
    // 32 sectors are numbered 0 to 31, so 32 is the first one refused.
    EXPECT_EQ(ezvPersistentStorageReadExternal(32, 0, buf, 1), -1);
    // Two bytes fit before the end of the sector and two do not; the whole write is refused, not
    // cut short.
    EXPECT_EQ(ezvPersistentStorageWriteExternal(0, 0x10000 - 2, buf, 4), -1) << "past the sector";

    ASSERT_EQ(ezvImageWrite(2, 10, "lang", 4), 4);
    // Reading from offset 8 puts the text written at 10 into buf[2] to buf[5]; buf[6] and buf[7]
    // lie behind it.
    ASSERT_EQ(ezvImageRead(2, 8, buf, 8), 8);
    EXPECT_EQ(memcmp(buf + 2, "lang", 4), 0);
    EXPECT_EQ(buf[7], 0xFF) << "unwritten image bytes read erased";
    EXPECT_EQ(ezvImageRead(3, 0, buf, 1), -1);

    ASSERT_EQ(ezvEngineNvramWriteImmediate(43, "\x6C", 1, 1), 1);
    // Reading three bytes from 42 puts the byte written at 43 in the middle, at buf[1].
    ASSERT_EQ(ezvEngineNvramRead(42, buf, 3), 3);
    EXPECT_EQ(buf[1], 0x6C);
}

} // namespace
