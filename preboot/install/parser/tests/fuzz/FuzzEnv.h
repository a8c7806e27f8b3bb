// The parser's environment for the fuzz targets: memory from the C library, a sink that only
// counts, variables from the input, and a crypto stand-in (a byte sum for the digest, a
// signature that verifies when its first byte equals the digest's) so that every state is
// reachable without real keys.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "BundleParser.h"

namespace fuzzenv {

// Supplies a PARSER_ENV whose callbacks ignore Ctx and share one process-wide State. A fuzz target
// replaces that State with a fresh one, sets production, then calls env() and runs the parser.
// Broken rules end in abort(), which the fuzzer reports: here for a second open file, in the
// targets for buffers left over.
struct State {
    bool production = false;
    size_t allocs = 0;
    size_t written = 0;
    bool fileOpen = false;
};

inline State &state()
{
    static State s;
    return s;
}

inline VOID status(VOID *, const CHAR8 *) {}
inline VOID progress(VOID *, UINTN) {}
inline EFI_STATUS var(VOID *, const CHAR16 *name, PV_VENDOR, VOID *data, UINTN *size)
{
    // Only the first letter of the name is compared. In production mode nothing is found at all,
    // and a missing ExecutionMode counts as production.
    if (name[0] == 'E' && !state().production) { // ExecutionMode
        if (*size < 11)
            return EFI_BUFFER_TOO_SMALL;
        memcpy(data, "Development", 11);
        *size = 11;
        return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
}
inline VOID *alloc(VOID *, UINTN n)
{
    state().allocs++;
    return calloc(1, n ? n : 1);
}
inline VOID release(VOID *, VOID *p)
{
    state().allocs--;
    free(p);
}
inline EFI_STATUS open(VOID *, const BundleHeader *, UINT64) { return EFI_SUCCESS; }
inline EFI_STATUS beginPak(VOID *, const PakHeader *, const VOID *, UINTN, BOOLEAN) { return EFI_SUCCESS; }
inline EFI_STATUS beginFile(VOID *, const PakFileEntry *)
{
    if (state().fileOpen)
        abort(); // the parser opens one file at a time
    state().fileOpen = true;
    return EFI_SUCCESS;
}
inline EFI_STATUS write(VOID *, const VOID *d, UINTN n, UINTN *w)
{
    // Reading the last byte lets a memory checker catch a range that runs past the chunk; volatile
    // keeps the read from being optimised away.
    volatile UINT8 touch = n ? static_cast<const UINT8 *>(d)[n - 1] : 0; // the bytes must be readable
    (void)touch;
    state().written += n;
    *w = n;
    return EFI_SUCCESS;
}
inline EFI_STATUS endFile(VOID *)
{
    state().fileOpen = false;
    return EFI_SUCCESS;
}

struct Digest {
    UINT32 sum;
};
inline UINTN ctxSize() { return sizeof(Digest); }
inline BOOLEAN init(VOID *c)
{
    static_cast<Digest *>(c)->sum = 0;
    return TRUE;
}
inline BOOLEAN update(VOID *c, const VOID *d, UINTN n)
{
    for (UINTN i = 0; i < n; ++i)
        static_cast<Digest *>(c)->sum += static_cast<const UINT8 *>(d)[i];
    return TRUE;
}
inline BOOLEAN final(VOID *c, UINT8 *out)
{
    memset(out, 0, 32);
    // Only the low byte of the sum counts: the bytes 0xFF and 0x02 add up to 0x101 and give 0x01.
    // The memset needs room for 32 bytes, whichever hash is asked for.
    out[0] = (UINT8) static_cast<Digest *>(c)->sum;
    return TRUE;
}
// Not counted in allocs, so a handle that is never freed does not show in the targets' balance
// check.
inline VOID *rsaNew() { return malloc(1); }
inline VOID rsaFree(VOID *r) { free(r); }
inline BOOLEAN setKey(VOID *, UINT32, const UINT8 *, UINTN n) { return n > 0; }
inline BOOLEAN verify(VOID *, const UINT8 *digest, UINTN, const UINT8 *sig, UINTN n)
{
    // The length is tested first, so an empty signature fails without being read. A digest
    // starting with 0x41 is matched by signature text starting with "A", as b64 passes characters
    // through.
    return n && sig[0] == digest[0];
}
// Copies every character that is not white space unchanged, so "AQ AB" gives 4 bytes, and returns
// -1 when the output is full.
inline INTN b64(const CHAR8 *t, UINT8 *out, UINTN size)
{
    UINTN n = 0;
    for (; *t; ++t) {
        if (*t == ' ' || *t == '\n' || *t == '\r' || *t == '\t')
            continue;
        if (n >= size)
            return -1;
        out[n++] = (UINT8)*t;
    }
    return (INTN)n;
}

inline const CRYPTO_HASH_PROTOCOL *crypto()
{
    // Filled by position, so the order must follow the protocol's members; the same four digest
    // functions serve both sets of digest slots.
    static CRYPTO_HASH_PROTOCOL c = {CRYPTO_HASH_REVISION,
                                     ctxSize,
                                     init,
                                     update,
                                     final,
                                     rsaNew,
                                     rsaFree,
                                     setKey,
                                     verify,
                                     ctxSize,
                                     init,
                                     update,
                                     final,
                                     b64};
    return &c;
}

inline PARSER_ENV env()
{
    PARSER_ENV e = {};
    e.Status = status;
    e.Progress = progress;
    e.GetVariable = var;
    e.Alloc = alloc;
    e.Free = release;
    e.OpenRepository = open;
    e.BeginPak = beginPak;
    e.BeginFile = beginFile;
    e.WriteFile = write;
    e.EndFile = endFile;
    e.Crypto = crypto();
    e.KeyModulus = "AQAB";
    e.KeyExponent = "AQAB";
    return e;
}

} // namespace fuzzenv
