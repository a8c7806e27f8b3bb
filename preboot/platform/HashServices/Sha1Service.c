/* Sha1Service: HASH_SERVICE_PROTOCOL with SHA-1 computed here (selector 0, 20 bytes, no
   variable-name suffix), on a new handle. */
#include "HashServices.h"
#include "PbLib.h"
#include "Sha1.h"

/* InstallProtocolInterface keeps no copy of what it is handed, so the interface below has static
   storage and outlives the entry. */
static EFI_GUID gHashGuid = HASH_SERVICE_PROTOCOL_GUID;

static EFI_STATUS EFIAPI GetHashSize(HASH_SERVICE_PROTOCOL *This, UINT32 Selector, UINT32 *Size)
{
    (VOID) This;
    /* The size is written before the selector is looked at, so a caller with a foreign selector
       gets EFI_UNSUPPORTED and still reads 20. */
    if (Size)
        *Size = SHA1_DIGEST_SIZE;
    return Selector == HASH_SELECTOR_SHA1 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

static EFI_STATUS EFIAPI Hash(HASH_SERVICE_PROTOCOL *This, UINTN Length, const VOID *Data, UINT8 *Digest)
{
    (VOID) This;
    /* Null Data is accepted only with Length 0, which hashes the empty message. */
    if (!Digest || (Length && !Data))
        return EFI_INVALID_PARAMETER;
    Sha1Digest(Data, Length, Digest);
    return EFI_SUCCESS;
}

static UINT32 EFIAPI GetDigestSize(VOID) { return SHA1_DIGEST_SIZE; }

static CHAR16 *EFIAPI GetNameSuffix(VOID) { return NULL; }

/* Filled by position, so the order must follow the protocol's member order. */
static HASH_SERVICE_PROTOCOL gSha1 = {GetHashSize, Hash, GetDigestSize, GetNameSuffix};

EFI_STATUS EFIAPI Sha1ServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle, (VOID)SystemTable;
    /* A null handle makes the install create a new one. */
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gHashGuid, EFI_NATIVE_INTERFACE, &gSha1);
}
