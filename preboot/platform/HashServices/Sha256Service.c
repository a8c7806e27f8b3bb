/* Sha256Service: HASH_SERVICE_PROTOCOL with SHA-256 through the platform's CRYPTO_HASH_PROTOCOL
   (selector 1, 32 bytes, suffix "_256"), on a new handle. */
#include "HashServices.h"
#include "PbLib.h"
#include "UefiCrypto.h"

#define SHA256_DIGEST_SIZE 32u

static EFI_GUID gHashGuid = HASH_SERVICE_PROTOCOL_GUID;
static EFI_GUID gCryptoGuid = CRYPTO_HASH_PROTOCOL_GUID;

static EFI_STATUS EFIAPI GetHashSize(HASH_SERVICE_PROTOCOL *This, UINT32 Selector, UINT32 *Size)
{
    (VOID) This;
    /* As in the SHA-1 service, the size is stored even when the selector is refused. */
    if (Size)
        *Size = SHA256_DIGEST_SIZE;
    return Selector == HASH_SELECTOR_SHA256 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

static EFI_STATUS EFIAPI Hash(HASH_SERVICE_PROTOCOL *This, UINTN Length, const VOID *Data, UINT8 *Digest)
{
    (VOID) This;
    if (!Digest || (Length && !Data))
        return EFI_INVALID_PARAMETER;
    CRYPTO_HASH_PROTOCOL *c = NULL;
    /* Looked up at each call and not in the entry, so this driver installs without the crypto
       protocol; its absence shows up as an error from Hash. */
    EFI_STATUS s = gBS->LocateProtocol(&gCryptoGuid, NULL, (VOID **)&c);
    if (EFI_ERROR(s))
        return s;
    /* The context is opaque and its size comes from the provider; a size of 0 ends as
       EFI_OUT_OF_RESOURCES, like a failed allocation. */
    UINTN size = c->Sha256GetContextSize();
    VOID *ctx = size ? PbAllocZero(size) : NULL;
    if (!ctx)
        return EFI_OUT_OF_RESOURCES;
    /* Gives Sha256Update a non-null pointer when the message is empty and Data may be NULL. */
    static const UINT8 none = 0;
    /* The chain stops at the first step that fails, and the context is freed either way. */
    BOOLEAN ok =
        c->Sha256Init(ctx) && c->Sha256Update(ctx, Length ? Data : &none, Length) && c->Sha256Final(ctx, Digest);
    PbFree(ctx);
    return ok ? EFI_SUCCESS : EFI_ABORTED;
}

static UINT32 EFIAPI GetDigestSize(VOID) { return SHA256_DIGEST_SIZE; }

/* Each call allocates a new string, which the caller must free. */
static CHAR16 *EFIAPI GetNameSuffix(VOID) { return PbAsciiToStrAlloc("_256"); }

static HASH_SERVICE_PROTOCOL gSha256 = {GetHashSize, Hash, GetDigestSize, GetNameSuffix};

EFI_STATUS EFIAPI Sha256ServiceEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle, (VOID)SystemTable;
    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &gHashGuid, EFI_NATIVE_INTERFACE, &gSha256);
}
