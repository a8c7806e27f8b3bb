// The display order of a service table: a stable bottom-up merge sort by up to four keys.
#include <stdlib.h>

#include "pmKeys.h"
#include "pmService.h"
#include "pmServiceTable.h"
#include "vslSemLib.h"

namespace {

int upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : (unsigned char)c; }

int difference(uint32_t a, uint32_t b) { return (int)(a - b); }

} // namespace

extern "C" {

int pmServiceCompare(const PmService *a, const PmService *b, int sortKey)
{
    switch (sortKey) {
    case 1:
        for (size_t i = 0; i < sizeof a->name; i++) {
            int ca = upper(a->name[i]), cb = upper(b->name[i]);
            if (ca != cb)
                return ca - cb;
            if (ca == 0)
                break;
        }
        return 0;
    case 2: return difference(a->protocol, b->protocol);
    case 3: return difference(a->direction, b->direction);
    case 4: return difference(a->localLow, b->localLow);
    case 5: return difference(a->remoteLow, b->remoteLow);
    default: return 0;
    }
}

int pmServiceDoSwap(const PmService *a, const PmService *b, int key1, int key2, int key3, int key4)
{
    const int keys[] = {key1, key2, key3, key4};
    for (int key : keys) {
        int c = pmServiceCompare(a, b, key);
        if (c != 0)
            return c < 0 ? 1 : 0;
    }
    return 0;
}

void pmMergeServices(PmService *array, PmService *scratch, int first, int middle, int last, int key1, int key2,
                     int key3, int key4)
{
    int left = middle - first + 1, n = last - first + 1;
    // The left run in order, the right one reversed behind it.
    for (int i = 0; i < left; i++)
        scratch[i] = array[first + i];
    for (int j = 0; j < n - left; j++)
        scratch[n - 1 - j] = array[middle + 1 + j];
    int i = 0, j = n - 1;
    for (int k = first; k <= last; k++) {
        // The right-hand candidate only when it sorts strictly before the left-hand one, and
        // never the left's while it is spent: equal entries keep their order.
        bool takeLeft = i < left && (j < left || !pmServiceDoSwap(&scratch[j], &scratch[i], key1, key2, key3, key4));
        array[k] = takeLeft ? scratch[i++] : scratch[j--];
    }
}

int pmMergeSortServices(PmService *array, int first, int last, int key1, int key2, int key3, int key4)
{
    if (array == nullptr || first < 0 || last < first)
        return -1;
    PmService *scratch = (PmService *)malloc(sizeof(PmService) * (size_t)(last - first + 1));
    if (scratch == nullptr)
        return -1;
    for (int width = 1; width <= last - first; width *= 2)
        for (int low = first; low + width <= last; low += 2 * width) {
            int high = low + 2 * width - 1 < last ? low + 2 * width - 1 : last;
            pmMergeServices(array, scratch, low, low + width - 1, high, key1, key2, key3, key4);
        }
    free(scratch);
    return 0;
}

} // extern "C"

int pmOrderedList(const PmAccess &access, uint32_t key, PmService *array, int count, int key1, int key2, int key3,
                  int key4)
{
    int limit = pmTableCount(key);
    if (array == nullptr || count < 0 || count > limit)
        return -1;
    // The registration lock keeps the table still while it is read (pmServiceSortSem is taken
    // inside the data manager's lock by every store, so it cannot be held over a read).
    pmServiceLock();
    int kept = 0;
    for (int i = 0; i < count; i++) {
        PmService s;
        if (access.read(access.session, key, i, &s, sizeof s) == 0 && s.source != PM_SOURCE_NONE)
            array[kept++] = s;
    }
    for (int i = kept; i < count; i++)
        pmGetDefaultService(&array[i]);
    int result = 0;
    if (kept > 1) {
        if (pmServiceSortSem != nullptr)
            semTake((SEM_ID)pmServiceSortSem, -1);
        result = pmMergeSortServices(array, 0, kept - 1, key1, key2, key3, key4);
        if (pmServiceSortSem != nullptr)
            semGive((SEM_ID)pmServiceSortSem);
    }
    pmServiceUnlock();
    return result;
}
