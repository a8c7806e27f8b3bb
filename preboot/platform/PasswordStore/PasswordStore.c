/* PasswordStore: the preboot passwords' digests in variables under the platform vendor, one per
   hash service (the password's name and the service's suffix). Digests are written non-volatile
   with boot-service access only, so that nothing reads them once the operating system runs; a
   digest found with other attributes is still checked (the factory digest of the shell's setvar). */
#include <string.h>

#include "PasswordStore.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/HashService.h"
#include "PvAccess.h"

/* Room for the longest name, a suffix of up to 7 characters and the terminator. A longer suffix
   makes varName fail. */
#define VAR_NAME_CHARS (PASSWORD_NAME_MAX + 8u)

static EFI_GUID gHashGuid = HASH_SERVICE_PROTOCOL_GUID;
static EFI_GUID gStoreGuid = PASSWORD_STORE_PROTOCOL_GUID;

/* Filled by services(). After a successful return the caller frees Services with PbFree; the
   protocol pointers in it belong to their drivers. */
typedef struct {
    HASH_SERVICE_PROTOCOL **Services;
    UINTN Count;
} SERVICES;

/* Accepts 1 to PASSWORD_NAME_MAX characters. The count stops one past the limit, so an
   unterminated or very long name is not read further than needed to refuse it. */
static BOOLEAN nameOk(const CHAR16 *Name)
{
    if (!Name || !Name[0])
        return FALSE;
    UINTN n = 0;
    while (Name[n] && n <= PASSWORD_NAME_MAX)
        ++n;
    return n <= PASSWORD_NAME_MAX;
}

/* The services in handle-database order. */
static EFI_STATUS services(SERVICES *S)
{
    S->Services = NULL;
    S->Count = 0;
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gHashGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    S->Services = PbAllocZero(n * sizeof *S->Services);
    if (!S->Services) {
        gBS->FreePool(hs);
        return EFI_OUT_OF_RESOURCES;
    }
    /* Count moves on only when a handle yields a protocol, so a failed one leaves no gap and its
       slot is used by the next. */
    for (UINTN i = 0; i < n; ++i)
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gHashGuid, (VOID **)&S->Services[S->Count])) &&
            S->Services[S->Count])
            ++S->Count;
    gBS->FreePool(hs);
    return S->Count ? EFI_SUCCESS : EFI_NOT_FOUND;
}

/* Name and the service's suffix. */
static BOOLEAN varName(HASH_SERVICE_PROTOCOL *H, const CHAR16 *Name, CHAR16 Out[VAR_NAME_CHARS])
{
    /* Name must have passed nameOk: the copy itself has no bound. The terminator is left out
       because the suffix follows directly, as in "ServicePwd" + "_256". */
    UINTN n = PbStrLen(Name);
    memcpy(Out, Name, n * sizeof(CHAR16));
    CHAR16 *suffix = H->GetNameSuffix();
    UINTN k = 0;
    /* Stops with one element left for the terminator. Characters still unread in the suffix then
       mean that the name was cut, and FALSE keeps the caller from using a variable that another
       name could share. */
    for (; suffix && suffix[k] && n + 1 < VAR_NAME_CHARS; ++k)
        Out[n++] = suffix[k];
    Out[n] = 0;
    BOOLEAN whole = !suffix || !suffix[k];
    PbFree(suffix);
    return whole;
}

/* Size is the buffer's size on entry and the digest's on return. The attributes are not asked for,
   so a digest stored with others is read just the same. */
static EFI_STATUS getDigest(const CHAR16 *Var, UINT8 *Digest, UINTN *Size)
{
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    return gRT->GetVariable((CHAR16 *)Var, &g, NULL, Size, Digest);
}

static EFI_STATUS setDigest(const CHAR16 *Var, const UINT8 *Digest, UINTN Size)
{
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    /* SetVariable with size 0 deletes the variable, which is how the callers remove a digest. */
    return gRT->SetVariable((CHAR16 *)Var, &g, Size ? PASSWORD_DIGEST_ATTRIBUTES : 0, Size, (VOID *)Digest);
}

static VOID wipe(VOID *P, UINTN N)
{
    /* Volatile keeps the compiler from dropping these stores as writes to a buffer that is about
       to go out of scope. */
    volatile UINT8 *p = (volatile UINT8 *)P;
    while (N--)
        *p++ = 0;
}

/* Walks the services in order up to the first that accepts Selector, and stores the digest of Data
   there, or deletes the stored one when Length is 0. DeleteOthers is what separates PasswordSet
   from PasswordSetOnly. */
static EFI_STATUS set(const CHAR16 *Name, UINT32 Selector, const VOID *Data, UINTN Length, BOOLEAN DeleteOthers)
{
    if (!nameOk(Name) || (Length && !Data))
        return EFI_INVALID_PARAMETER;
    SERVICES sv;
    EFI_STATUS s = services(&sv);
    if (EFI_ERROR(s))
        return s;
    s = EFI_UNSUPPORTED; /* no service accepts the selector: nothing is stored */
    for (UINTN i = 0; i < sv.Count; ++i) {
        HASH_SERVICE_PROTOCOL *h = sv.Services[i];
        CHAR16 var[VAR_NAME_CHARS];
        UINT32 size = 0;
        if (!varName(h, Name, var)) {
            s = EFI_INVALID_PARAMETER;
            break;
        }
        if (EFI_ERROR(h->GetHashSize(h, Selector, &size))) {
            /* PasswordVerify stops at the first stored digest. One left under a service listed
               before the accepting one would go on deciding, and the new password would be
               refused. */
            if (DeleteOthers) {
                UINT8 probe[HASH_DIGEST_MAX];
                UINTN n = sizeof probe;
                EFI_STATUS r = getDigest(var, probe, &n);
                /* EFI_BUFFER_TOO_SMALL also means that the variable exists, just with more data
                   than the probe holds, so it is deleted as well. */
                if (!EFI_ERROR(r) || r == EFI_BUFFER_TOO_SMALL)
                    setDigest(var, NULL, 0);
            }
            continue;
        }
        if (Length == 0) {
            s = setDigest(var, NULL, 0);
            break;
        }
        UINT8 digest[HASH_DIGEST_MAX];
        /* Checked before hashing, because Hash gets no buffer size and writes straight into the
           fixed array. */
        if (size > sizeof digest || h->GetDigestSize() != size) {
            s = EFI_UNSUPPORTED;
            break;
        }
        s = h->Hash(h, Length, Data, digest);
        if (!EFI_ERROR(s))
            s = setDigest(var, digest, size);
        /* Done whether or not hashing and storing worked, so that the stack does not keep the
           digest. */
        wipe(digest, sizeof digest);
        break;
    }
    PbFree(sv.Services);
    return s;
}

static EFI_STATUS EFIAPI PasswordSet(const CHAR16 *Name, UINT32 Selector, const VOID *Data, UINTN Length)
{
    return set(Name, Selector, Data, Length, TRUE);
}

static EFI_STATUS EFIAPI PasswordSetOnly(const CHAR16 *Name, UINT32 Selector, const VOID *Data, UINTN Length)
{
    return set(Name, Selector, Data, Length, FALSE);
}

/* Compares all Size bytes whatever differs first. */
static BOOLEAN sameDigest(const UINT8 *A, const UINT8 *B, UINTN Size)
{
    /* Differences are gathered with OR: one unequal byte, such as 0x12 against 0x13, leaves a bit
       set to the end. The run time thus does not show where the first difference lies. */
    UINT8 d = 0;
    for (UINTN i = 0; i < Size; ++i)
        d |= (UINT8)(A[i] ^ B[i]);
    return d == 0;
}

static EFI_STATUS EFIAPI PasswordVerify(const CHAR16 *Name, const VOID *Data, UINTN Length)
{
    if (!nameOk(Name) || (Length && !Data))
        return EFI_INVALID_PARAMETER;
    SERVICES sv;
    EFI_STATUS s = services(&sv);
    /* Any failure to list the services counts as a wrong password, so a board without hash
       services opens nothing. */
    if (EFI_ERROR(s))
        return EFI_ACCESS_DENIED;
    s = EFI_ACCESS_DENIED;
    for (UINTN i = 0; i < sv.Count; ++i) {
        HASH_SERVICE_PROTOCOL *h = sv.Services[i];
        CHAR16 var[VAR_NAME_CHARS];
        if (!varName(h, Name, var))
            continue;
        UINT32 size = h->GetDigestSize();
        UINT8 stored[HASH_DIGEST_MAX], digest[HASH_DIGEST_MAX];
        UINTN n = sizeof stored;
        /* A service with no readable digest under this name is passed over, and the next one is
           asked. */
        if (size > sizeof stored || EFI_ERROR(getDigest(var, stored, &n)))
            continue;
        /* the first stored digest decides */
        if (n == size && !EFI_ERROR(h->Hash(h, Length, Data, digest)) && sameDigest(stored, digest, size))
            s = EFI_SUCCESS;
        wipe(digest, sizeof digest);
        wipe(stored, sizeof stored);
        /* Reached on a match, a mismatch, a wrong length or a hash failure alike: later services
           get no second try. */
        break;
    }
    PbFree(sv.Services);
    return s;
}

static EFI_STATUS EFIAPI PasswordIsSet(const CHAR16 *Name)
{
    if (!nameOk(Name))
        return EFI_INVALID_PARAMETER;
    SERVICES sv;
    EFI_STATUS s = services(&sv);
    /* EFI_NOT_FOUND is kept for "no password set". Passing it on here would make a board without
       hash services look like one without a password. */
    if (EFI_ERROR(s))
        return s == EFI_NOT_FOUND ? EFI_DEVICE_ERROR : s; /* no service: cannot tell */
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < sv.Count; ++i) {
        CHAR16 var[VAR_NAME_CHARS];
        if (!varName(sv.Services[i], Name, var))
            continue;
        /* A zero-size read fetches nothing; EFI_BUFFER_TOO_SMALL is the answer that proves a
           digest is stored. */
        UINTN n = 0;
        s = getDigest(var, NULL, &n);
        if (s == EFI_BUFFER_TOO_SMALL) {
            s = EFI_SUCCESS;
            break;
        }
    }
    PbFree(sv.Services);
    return s;
}

static PASSWORD_STORE_PROTOCOL gStore = {PasswordSet, PasswordVerify, PasswordIsSet, PasswordSetOnly};

EFI_STATUS EFIAPI PasswordStoreEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle, (VOID)SystemTable;
    /* A null handle makes the firmware create a new one for the protocol. */
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gStoreGuid, EFI_NATIVE_INTERFACE, &gStore);
}
