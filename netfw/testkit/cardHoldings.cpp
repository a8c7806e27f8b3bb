// The counts of the card's heap, DMA pool, descriptor table and task list.
#include "cardHoldings.h"

#include <time.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "iosLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

void partCounts(PART_ID part, uint32_t *blocks, uint32_t *bytes)
{
    MemPartStats s;
    if (part == nullptr || memPartInfoGet(part, &s) != 0)
        return;
    *blocks = s.curBlocksAllocated;
    *bytes = s.curWordsAllocated * 2;
}

void partGrowth(std::ostringstream &out, const char *what, uint32_t blocks, uint32_t bytes, uint32_t nowBlocks,
                uint32_t nowBytes)
{
    if (nowBlocks > blocks)
        out << what << ": " << nowBlocks << " blocks (" << nowBytes << " bytes) in use, " << blocks << " (" << bytes
            << ") before\n";
}

// More entries than before: how many, and those of now that were not there before (both
// lists sorted).
template <class T>
void listGrowth(std::ostringstream &out, const char *what, const std::vector<T> &before, const std::vector<T> &now)
{
    if (now.size() <= before.size())
        return;
    std::vector<T> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    out << what << ": " << now.size() << ", " << before.size() << " before";
    for (size_t k = 0; k < added.size(); k++)
        out << (k == 0 ? "; new " : ", ") << added[k];
    out << "\n";
}

} // namespace

CardHoldings cardHoldings()
{
    CardHoldings h;
    partCounts(memSysPartId, &h.heapBlocks, &h.heapBytes);
    partCounts(dma_part_id, &h.dmaBlocks, &h.dmaBytes);
    for (int fd = 0; fd < IOS_MAX_FDS; fd++)
        if (iosFdDriverValue(fd) != 0)
            h.descriptors.push_back(fd);
    // The tasks the card spawned (a host thread that called into the card has an entry too).
    for (Tcb *t = taskTableGetFirst(); t != nullptr; t = taskTableGetNext())
        if (t->startBlock != nullptr)
            h.tasks.push_back(t->name);
    taskTableDone();
    std::sort(h.tasks.begin(), h.tasks.end());
    return h;
}

std::string cardHoldingsGrowth(const CardHoldings &before, const CardHoldings &now)
{
    std::ostringstream out;
    partGrowth(out, "heap", before.heapBlocks, before.heapBytes, now.heapBlocks, now.heapBytes);
    partGrowth(out, "DMA pool", before.dmaBlocks, before.dmaBytes, now.dmaBlocks, now.dmaBytes);
    listGrowth(out, "descriptors", before.descriptors, now.descriptors);
    listGrowth(out, "tasks", before.tasks, now.tasks);
    return out.str();
}

testing::AssertionResult cardBackTo(const CardHoldings &before, int ms)
{
    // Real time: the host's sleeps run on the card's clock, which a test may hold.
    const struct timespec pause = {0, 5 * 1000 * 1000};
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::string growth;
    for (;;) {
        growth = cardHoldingsGrowth(before, cardHoldings());
        if (growth.empty())
            return testing::AssertionSuccess();
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= ms)
            return testing::AssertionFailure() << "the card kept what the test took:\n" << growth;
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}
