/*
 * Keeps values under string keys in chained hash buckets and offers them as a protocol.
 * KeyedStoreInstall allocates the buckets before the protocol becomes visible; Get and Set refuse
 * to work without them. Keys and values are copied in, and Get copies out, so callers never share
 * memory with the store.
 */
#include "KeyedStore.h"

#include <string.h>

#include "PbLib.h"

#define BUCKETS 32u
#define ENTRY_SIGNATURE 0x65637070u /* "ppce" */

typedef struct ENTRY {
    UINT32 Signature;
    struct ENTRY *Next;
    CHAR16 *Key;
    UINT8 *Value;
    UINT32 Size;
} ENTRY;

static ENTRY **gBuckets;

/* Order does not count: "ab" and "ba" both sum to 195 and land in bucket 3, so lookup must compare
   whole keys. */
static UINTN bucketOf(const CHAR16 *Key)
{
    UINTN sum = 0;
    for (UINTN i = 0; Key[i]; ++i)
        sum += (UINT8)Key[i];
    return sum % BUCKETS;
}

static BOOLEAN sameKey(const CHAR16 *A, const CHAR16 *B)
{
    UINTN i = 0;
    while (A[i] && A[i] == B[i])
        ++i;
    return A[i] == B[i];
}

static ENTRY *lookup(const CHAR16 *Key)
{
    for (ENTRY *e = gBuckets[bucketOf(Key)]; e; e = e->Next)
        if (sameKey(e->Key, Key))
            return e;
    return NULL;
}

static UINT8 *copyOf(const VOID *Value, UINT32 Size)
{
    /* An empty value still gets one byte, so NULL means only a failed allocation. */
    UINT8 *p = PbAlloc(Size ? Size : 1);
    if (p && Size)
        memcpy(p, Value, Size);
    return p;
}

static EFI_STATUS EFIAPI Get(KEYED_STORE_PROTOCOL *This, const CHAR16 *Key, VOID *Buffer, UINT32 *Size)
{
    (VOID) This;
    if (!Key || !Buffer || !Size || !gBuckets)
        return EFI_INVALID_PARAMETER;
    ENTRY *e = lookup(Key);
    /* An unknown key is a success with size 0, just like an empty value. */
    if (!e) {
        *Size = 0;
        return EFI_SUCCESS;
    }
    /* A short buffer gets a silent prefix: 8 stored bytes read with room for 4 return 4. */
    UINT32 n = *Size < e->Size ? *Size : e->Size;
    memcpy(Buffer, e->Value, n);
    *Size = n;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI Set(KEYED_STORE_PROTOCOL *This, const CHAR16 *Key, const VOID *Value, UINT32 Size)
{
    (VOID) This;
    if (!Key || !Value || !gBuckets)
        return EFI_INVALID_PARAMETER;
    ENTRY *e = lookup(Key);
    /* Copied before the old value is freed, so a failed allocation leaves the entry as it was. */
    UINT8 *copy = copyOf(Value, Size);
    if (!copy)
        return EFI_OUT_OF_RESOURCES;
    if (e) {
        PbFree(e->Value);
        e->Value = copy;
        e->Size = Size;
        return EFI_SUCCESS;
    }
    UINTN chars = PbStrLen(Key) + 1;
    e = PbAllocZero(sizeof *e);
    CHAR16 *key = PbAlloc(chars * sizeof(CHAR16));
    if (!e || !key) {
        PbFree(e);
        PbFree(key);
        PbFree(copy);
        return EFI_OUT_OF_RESOURCES;
    }
    memcpy(key, Key, chars * sizeof(CHAR16));
    e->Signature = ENTRY_SIGNATURE;
    e->Key = key;
    e->Value = copy;
    e->Size = Size;
    UINTN b = bucketOf(Key);
    e->Next = gBuckets[b];
    gBuckets[b] = e;
    return EFI_SUCCESS;
}

KEYED_STORE_PROTOCOL gKeyedStore = {Get, Set};

EFI_STATUS KeyedStoreInstall(VOID)
{
    static EFI_GUID guid = KEYED_STORE_PROTOCOL_GUID;
    gBuckets = PbAllocZero(BUCKETS * sizeof *gBuckets);
    if (!gBuckets)
        return EFI_OUT_OF_RESOURCES;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &guid, EFI_NATIVE_INTERFACE, &gKeyedStore);
}
