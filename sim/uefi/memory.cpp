// Pool and page memory. Every block is tracked so that the end of the boot frees what is left.
#include <stdlib.h>
#include <sys/mman.h>

#include <map>

#include "arenaInternal.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// What allocatePool was asked for. The size is the caller's own figure, so a request for zero
// bytes is recorded as 0 although one byte was allocated.
struct Block {
    size_t size;
    EFI_MEMORY_TYPE type;
};

// Keyed by the pointer handed out. freePool looks up the pointer here before touching the heap, so
// a foreign pointer or a second free gets EFI_INVALID_PARAMETER.
std::map<void *, Block> g_pool;
struct Pages {
    UINTN pages;
    bool mapped; // placed at a fixed address with mmap
};
// Keyed by the first address of each allocation made outside the arena; an address in the middle
// of one is not found.
std::map<uintptr_t, Pages> g_pages;

// The unsigned cast makes a negative value large, so one comparison covers both ends of the range.
bool validType(EFI_MEMORY_TYPE t) { return (UINT32)t < (UINT32)EfiMaxMemoryType && t != EfiConventionalMemory; }

} // namespace

EFI_STATUS EFIAPI allocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer)
{
    if (!Buffer || !validType(PoolType))
        return EFI_INVALID_PARAMETER;
    *Buffer = nullptr;
    // One byte for an empty request, since malloc(0) may return null and would look like exhausted
    // memory.
    void *p = malloc(Size ? Size : 1);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    g_pool[p] = {Size, PoolType};
    ++g_mapKey;
    *Buffer = p;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI freePool(VOID *Buffer)
{
    auto it = g_pool.find(Buffer);
    if (it == g_pool.end())
        return EFI_INVALID_PARAMETER;
    g_pool.erase(it);
    ++g_mapKey;
    free(Buffer);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                EFI_PHYSICAL_ADDRESS *Memory)
{
    if (!Memory || !validType(MemoryType) || (UINT32)Type >= (UINT32)MaxAllocateType)
        return EFI_INVALID_PARAMETER;
    if (Pages == 0)
        return EFI_INVALID_PARAMETER;
    // With 4 KiB pages the limit is 262144 pages, or 1 GiB. Testing before the multiplication
    // keeps the byte count from overflowing.
    if (Pages > 0x40000000u / EFI_PAGE_SIZE)
        return EFI_OUT_OF_RESOURCES;
    size_t bytes = (size_t)Pages * EFI_PAGE_SIZE;
    if (Type == AllocateAddress) {
        if (*Memory & (EFI_PAGE_SIZE - 1))
            return EFI_NOT_FOUND;
        if (*Memory > 0xFFFFFFFFull)
            return EFI_NOT_FOUND;
        // The arena does its own allocation, so blocks placed there get no entry in g_pages.
        if (arenaContains(*Memory, bytes))
            return arenaAllocate(*Memory, Pages, MemoryType);
        void *want = (void *)(uintptr_t)*Memory;
        // MAP_FIXED_NOREPLACE fails where something is already mapped. A kernel that does not know
        // the flag takes the address as a hint and may map elsewhere, which is why the result is
        // compared and undone.
        void *p = mmap(want, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == MAP_FAILED || p != want) {
            if (p != MAP_FAILED)
                munmap(p, bytes);
            return EFI_NOT_FOUND;
        }
        g_pages[(uintptr_t)p] = {Pages, true};
        ++g_mapKey;
        return EFI_SUCCESS;
    }
    void *p = aligned_alloc(EFI_PAGE_SIZE, bytes);
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    // The limit is inclusive and applies to the last byte: a page at 0x7F0000 ends at 0x7F0FFF and
    // fits a limit of 0x7F0FFF.
    if (Type == AllocateMaxAddress && (uintptr_t)p + bytes - 1 > *Memory) {
        free(p);
        return EFI_NOT_FOUND;
    }
    g_pages[(uintptr_t)p] = {Pages, false};
    ++g_mapKey;
    *Memory = (uintptr_t)p;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI freePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages)
{
    if (Memory & (EFI_PAGE_SIZE - 1))
        return EFI_INVALID_PARAMETER;
    if (arenaContains(Memory, 1))
        return arenaFree(Memory, Pages);
    auto it = g_pages.find((uintptr_t)Memory);
    if (it == g_pages.end())
        return EFI_NOT_FOUND;
    if (it->second.pages != Pages)
        return EFI_INVALID_PARAMETER;
    // The release must match how the pages were obtained. The entry is erased last because its key
    // still supplies the address.
    if (it->second.mapped)
        munmap((void *)it->first, (size_t)Pages * EFI_PAGE_SIZE);
    else
        free((void *)it->first);
    g_pages.erase(it);
    ++g_mapKey;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) { return EFI_UNSUPPORTED; }

// Returns everything still allocated, using munmap or free as each page record says, and empties
// both maps so the next boot starts without entries.
void memoryReset()
{
    arenaReset();
    for (auto &b : g_pool)
        free(b.first);
    g_pool.clear();
    for (auto &p : g_pages) {
        if (p.second.mapped)
            munmap((void *)p.first, (size_t)p.second.pages * EFI_PAGE_SIZE);
        else
            free((void *)p.first);
    }
    g_pages.clear();
}

} // namespace uefisim

// Counts allocations, not pages: one pool block and one run of eight pages give 2. Arena blocks
// are not included.
size_t UefiSimPoolBlocks() { return uefisim::g_pool.size() + uefisim::g_pages.size(); }
