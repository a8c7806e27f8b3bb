/*
 * Decides whether a bundle must be signed and checks the fingerprint blocks that follow its paks.
 * FingerprintSetUp applies the policy to the bundle header and starts the digest, which
 * ParserProcessChunk feeds as it consumes input. FingerprintHeadState finishes the digest and
 * reads a block's length; FingerprintBodyState gathers the rest, has a block of the required hash
 * verified, and goes back for the next one. The last block leads to Discard only if a signature
 * has been verified by then.
 */
#include <string.h>

#include "BundleParser.h"

#define SIGNATURE_KEY "Signature: "
#define LENGTH_KEY "Fingerprint Length: "
#define LENGTH_KEY_FROM 50u
#define TRIM_FLOOR 60u

/* Production needs a signature, and SHA-256 is preferred when both are announced; Blocks is then
   2, as the SHA-1 block must still be read past. SHA-1 alone is refused if DisallowSHA1Validation
   is non-zero. Outside production no block is expected, whatever the flags say. */
EFI_STATUS FingerprintPolicy(const PARSER_ENV *Env, const BundleHeader *Header, BOOLEAN *Production,
                             PARSER_HASH *Required, UINT32 *Blocks)
{
    CHAR8 mode[PV_EXECUTION_MODE_MAX];
    UINTN size = sizeof mode;
    EFI_STATUS s = Env->GetVariable(Env->Ctx, u"ExecutionMode", PvExecutionModeVendor, mode, &size);
    /* fails closed: a value that cannot be read (missing, longer than 40 bytes) means production */
    BOOLEAN production = EFI_ERROR(s) ? TRUE : (PvIsProduction(mode, size) ? TRUE : FALSE);
    UINT8 disallow = 0;
    size = 1;
    s = Env->GetVariable(Env->Ctx, u"DisallowSHA1Validation", PvBootControlVendor, &disallow, &size);
    /* A missing or empty variable leaves SHA-1 allowed; only a non-zero byte that was really read
       forbids it. */
    BOOLEAN sha1Allowed = EFI_ERROR(s) || size < 1 || disallow == 0;
    BOOLEAN sha1, sha256;
    BundleFingerprintBlocks(Header->FingerprintFlags, &sha1, &sha256);
    sha1 = production && sha1;
    sha256 = production && sha256;
    *Production = production;
    *Blocks = (UINT32)sha1 + (UINT32)sha256;
    if (!production)
        *Required = HashNone;
    else if (sha256)
        *Required = HashSha256;
    else if (sha1 && sha1Allowed)
        *Required = HashSha1;
    else
        return EFI_SECURITY_VIOLATION;
    return EFI_SUCCESS;
}

/* Serves both a failed set-up and ParserFree, so each pointer may be NULL and is cleared
   afterwards. */
VOID FingerprintFree(BUNDLE_PARSER *P)
{
    if (P->DigestContext)
        P->Env.Free(P->Env.Ctx, P->DigestContext);
    if (P->Block)
        P->Env.Free(P->Env.Ctx, P->Block);
    if (P->Signature)
        P->Env.Free(P->Env.Ctx, P->Signature);
    P->DigestContext = NULL;
    P->Block = NULL;
    P->Signature = NULL;
    P->DigestRunning = FALSE;
}

EFI_STATUS FingerprintSetUp(BUNDLE_PARSER *P)
{
    EFI_STATUS s = FingerprintPolicy(&P->Env, &P->Header, &P->Production, &P->Required, &P->BlocksExpected);
    if (EFI_ERROR(s))
        return s;
    /* Returns before Crypto is looked at, so without a required hash the parser works with no
       crypto protocol. */
    if (P->Required == HashNone)
        return EFI_SUCCESS;
    const CRYPTO_HASH_PROTOCOL *c = P->Env.Crypto;
    if (!c)
        return EFI_NOT_FOUND;
    UINTN size = P->Required == HashSha256 ? c->Sha256GetContextSize() : c->Sha1GetContextSize();
    P->DigestContext = P->Env.Alloc(P->Env.Ctx, size ? size : 1);
    /* The extra byte holds the terminator FingerprintBodyState writes after the block. */
    P->Block = P->Env.Alloc(P->Env.Ctx, FP_BUFFER_SIZE + 1);
    P->Signature = P->Env.Alloc(P->Env.Ctx, FP_SIGNATURE_MAX);
    if (!P->DigestContext || !P->Block || !P->Signature) {
        FingerprintFree(P);
        return EFI_OUT_OF_RESOURCES;
    }
    BOOLEAN ok = P->Required == HashSha256 ? c->Sha256Init(P->DigestContext) : c->Sha1Init(P->DigestContext);
    if (!ok) {
        FingerprintFree(P);
        return EFI_INVALID_PARAMETER;
    }
    P->DigestRunning = TRUE;
    P->Verified = FALSE;
    P->BlockFill = 0;
    return EFI_SUCCESS;
}

/* Characters other than digits are passed over, so "000512" and "512   " both give 512. Six digits
   reach at most 999999, which fits in 32 bits. */
UINT32 FingerprintLength(const UINT8 Chars[6])
{
    UINT32 v = 0;
    for (UINTN i = 0; i < 6; ++i)
        if (Chars[i] >= '0' && Chars[i] <= '9')
            v = v * 10 + (UINT32)(Chars[i] - '0');
    return v;
}

/* Adds a signed amount to a count that never goes below 0. */
static VOID adjust(UINT64 *Value, INT64 Delta)
{
    /* A smaller decrease relies on unsigned wrap-round: 100 plus (UINT64)-30 gives 70. */
    if (Delta < 0 && (UINT64)(-Delta) > *Value)
        *Value = 0;
    else
        *Value += (UINT64)Delta;
}

EFI_STATUS FingerprintHeadState(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    const CRYPTO_HASH_PROTOCOL *c = P->Env.Crypto;
    /* True only at the first block: DigestRunning is cleared here, so a second block does not
       finish the digest again and both are checked against the same value. */
    if (P->BlockFill == 0 && P->DigestRunning) {
        /* the blocks themselves are never hashed */
        BOOLEAN ok = P->Required == HashSha256 ? c->Sha256Final(P->DigestContext, P->Digest)
                                               : c->Sha1Final(P->DigestContext, P->Digest);
        P->DigestRunning = FALSE;
        if (!ok)
            return EFI_INVALID_PARAMETER;
    }
    UINTN n = FP_HEAD_SIZE - P->BlockFill;
    if (n > *Count)
        n = *Count;
    memcpy(P->Block + P->BlockFill, *Cursor, n);
    *Cursor += n;
    *Count -= n;
    P->BlockFill += (UINT32)n;
    if (P->BlockFill < FP_HEAD_SIZE)
        return EFI_SUCCESS;
    if (memcmp(P->Block, FP_HEAD_TEXT, FP_HEAD_TEXT_SIZE) != 0)
        return EFI_SECURITY_VIOLATION;
    UINT32 length = FingerprintLength(P->Block + FP_HEAD_TEXT_SIZE);
    /* The length covers the whole block with its head, and FingerprintBodyState subtracts the
       bytes already gathered from it, so it must be bounded before use. */
    if (length < FP_BLOCK_MIN || length > FP_BLOCK_MAX)
        return EFI_SECURITY_VIOLATION;
    P->BlockLength = length;
    INT64 delta = (INT64)length - (INT64)FP_ALLOWANCE; /* may be below 0: blocks of 69 to 74 bytes */
    adjust(&P->ExpectedTotal, delta);
    adjust(&P->Remaining, delta);
    adjust(&P->RequestBudget, delta);
    P->State = FingerprintBody;
    return EFI_SUCCESS;
}

/* Compares bytes within Length instead of using string functions, so a zero byte inside the block
   does not end the search. */
static const UINT8 *find(const UINT8 *Text, UINTN Length, const CHAR8 *Key, UINTN From)
{
    UINTN k = strlen(Key);
    for (UINTN i = From; i + k <= Length; ++i)
        if (memcmp(Text + i, Key, k) == 0)
            return Text + i;
    return NULL;
}

static BOOLEAN isSpace(UINT8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* The block must hold the signature before its closing length line. SignatureBuffer needs room for
   FP_SIGNATURE_MAX bytes. */
EFI_STATUS FingerprintVerifyBlock(const PARSER_ENV *Env, PARSER_HASH Hash, const UINT8 *Digest, const UINT8 *Text,
                                  UINTN Length, UINT8 *SignatureBuffer)
{
    const CRYPTO_HASH_PROTOCOL *c = Env->Crypto;
    if (Length > FP_BUFFER_SIZE || !c)
        return EFI_SECURITY_VIOLATION;
    const UINT8 *sig = find(Text, Length, SIGNATURE_KEY, 0);
    /* Starting at offset 50 passes over the same words at the head of the block. */
    const UINT8 *len = find(Text, Length, LENGTH_KEY, LENGTH_KEY_FROM);
    const UINTN keyLen = sizeof SIGNATURE_KEY - 1;
    if (!sig || !len || len < sig + keyLen)
        return EFI_SECURITY_VIOLATION;
    const UINT8 *start = sig + keyLen, *end = len;
    /* Trims the white space before the length line, but stops 60 bytes after the start of the
       signature key. The key takes 11 of these, so at least 49 characters of a longer value stay. */
    while (end > start && end > sig + TRIM_FLOOR && isSpace(end[-1]))
        --end;
    CHAR8 text[FP_BUFFER_SIZE + 1];
    UINTN n = (UINTN)(end - start);
    memcpy(text, start, n);
    text[n] = 0;
    INTN decoded = c->Base64Decode(text, SignatureBuffer, FP_SIGNATURE_MAX);
    if (decoded < 0)
        return EFI_PROTOCOL_ERROR;
    VOID *rsa = c->RsaNew();
    if (!rsa)
        return EFI_OUT_OF_RESOURCES;
    UINT8 key[512];
    /* This status stands if either key part is missing, does not decode or is not accepted; only a
       completed verification replaces it. */
    EFI_STATUS s = EFI_PROTOCOL_ERROR;
    INTN e = Env->KeyExponent ? c->Base64Decode(Env->KeyExponent, key, sizeof key) : -1;
    if (e > 0 && c->RsaSetKey(rsa, CRYPTO_RSA_KEY_E, key, (UINTN)e)) {
        INTN m = Env->KeyModulus ? c->Base64Decode(Env->KeyModulus, key, sizeof key) : -1;
        if (m > 0 && c->RsaSetKey(rsa, CRYPTO_RSA_KEY_N, key, (UINTN)m)) {
            UINTN digestSize = Hash == HashSha256 ? CRYPTO_SHA256_DIGEST_SIZE : CRYPTO_SHA1_DIGEST_SIZE;
            s = c->RsaPkcs1Verify(rsa, Digest, digestSize, SignatureBuffer, (UINTN)decoded) ? EFI_SUCCESS
                                                                                            : EFI_SECURITY_VIOLATION;
        }
    }
    c->RsaFree(rsa);
    return s;
}

EFI_STATUS FingerprintBodyState(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    UINTN n = P->BlockLength - P->BlockFill;
    if (n > *Count)
        n = *Count;
    memcpy(P->Block + P->BlockFill, *Cursor, n);
    *Cursor += n;
    *Count -= n;
    P->BlockFill += (UINT32)n;
    if (P->BlockFill < P->BlockLength)
        return EFI_SUCCESS;
    P->Block[P->BlockLength] = 0;
    /* A block for the other hash is passed over, not refused. With both announced and SHA-256
       required, the first block lowers BlocksExpected from 2 to 1 and the second is verified. A
       block with the required tag that fails ends parsing at once. */
    const CHAR8 *tag = P->Required == HashSha256 ? "Hash: sha256" : "Hash: sha1";
    if (find(P->Block, P->BlockLength, tag, 0)) {
        EFI_STATUS s = FingerprintVerifyBlock(&P->Env, P->Required, P->Digest, P->Block, P->BlockLength, P->Signature);
        if (EFI_ERROR(s))
            return s;
        P->Verified = TRUE;
    }
    if (P->BlocksExpected)
        P->BlocksExpected--;
    if (P->BlocksExpected) {
        /* The zero fill makes FingerprintHeadState gather a new head from the start of the buffer. */
        P->BlockFill = 0;
        P->State = FingerprintHead;
        return EFI_SUCCESS;
    }
    /* Reached after the last block: if none carried the required tag, the bundle is refused here. */
    if (!P->Verified)
        return EFI_SECURITY_VIOLATION;
    P->State = Discard;
    return EFI_SUCCESS;
}
