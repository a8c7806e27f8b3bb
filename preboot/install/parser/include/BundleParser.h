/* The bundle stream parser: a state machine fed with the bundle in chunks of any size. It checks
   the bundle header, the pak table, each pak header and file table and every file's CRC, hands
   each pak and file to its sink while the data streams past, runs the digest over every byte
   before the fingerprint blocks and verifies their signature. It touches no platform service
   itself: everything outside (status lines, variables, memory, the repository, the crypto
   protocol) comes through PARSER_ENV, so it runs on any bytes in a test or a fuzzer.

   Bounds kept on outside input: the first chunk must hold the header and the whole pak table;
   1 to 109 paks, rising and inside the end of paks; a pak header of 816 to 65,536 bytes and a
   file table of at most 8,192 entries, both inside the pak; every file inside its pak; names
   neither empty, "." nor "..", without "\" or "/"; all offsets in 64 bits. */
#ifndef BUNDLE_PARSER_H
#define BUNDLE_PARSER_H

#include "BundleFormat.h"
#include "PrebootVars.h"
#include "UefiCrypto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PARSER_PAK_HEADER_MAX 65536u
#define PARSER_FILE_COUNT_MAX 8192u
#define PARSER_PAK_END_MAX (1ull << 48)
#define PARSER_INITIAL_REMAINING BUNDLE_HEADER_SIZE
#define PARSER_PAK_HEADER_BUFFER 1085u

/* Fingerprint blocks */
#define FP_HEAD_TEXT "--=</Begin QV Signed File Fingerprint\\>=--\nFingerprint Length: "
#define FP_HEAD_TEXT_SIZE 63u
#define FP_HEAD_SIZE 69u
#define FP_ALLOWANCE 75u
#define FP_BLOCK_MIN 69u
#define FP_BLOCK_MAX 1014u
#define FP_BUFFER_SIZE 1024u
#define FP_SIGNATURE_MAX 1024u

typedef enum {
    ParseBundleHeader,
    ParsePakTable,
    NextPak,
    ParsePakHeader,
    ParseFileTable,
    NextFile,
    FileData,
    FingerprintHead,
    FingerprintBody,
    Discard,
    ParserStateCount
} PARSER_STATE;

typedef enum { HashNone, HashSha1, HashSha256 } PARSER_HASH;

/* What the parser needs of its caller. Every function gets Ctx first. */
typedef struct {
    VOID *Ctx;
    VOID (*Status)(VOID *Ctx, const CHAR8 *Text);
    VOID (*Progress)(VOID *Ctx, UINTN Percent);
    /* GetVariable of the runtime services: the variable's bytes into Data (*Size bytes). */
    EFI_STATUS (*GetVariable)(VOID *Ctx, const CHAR16 *Name, PV_VENDOR Vendor, VOID *Data, UINTN *Size);
    VOID *(*Alloc)(VOID *Ctx, UINTN Size); /* zeroed */
    VOID (*Free)(VOID *Ctx, VOID *Buffer);
    /* The pak table is known: the repository must take Bytes more. Header: the checked header. */
    EFI_STATUS (*OpenRepository)(VOID *Ctx, const BundleHeader *Header, UINT64 Bytes);
    /* A pak's header (HeaderSize bytes) and file table are checked: make its directory, store them,
       register it. Dispatcher: the pak carries the dispatcher application. */
    EFI_STATUS(*BeginPak)
    (VOID *Ctx, const PakHeader *Header, const VOID *TableBytes, UINTN TableSize, BOOLEAN Dispatcher);
    EFI_STATUS (*BeginFile)(VOID *Ctx, const PakFileEntry *File);
    /* Writes Size bytes of the open file; *Written: the bytes taken. */
    EFI_STATUS (*WriteFile)(VOID *Ctx, const VOID *Data, UINTN Size, UINTN *Written);
    EFI_STATUS (*EndFile)(VOID *Ctx);
    VOID (*EndPak)(VOID *Ctx);
    const CRYPTO_HASH_PROTOCOL *Crypto;
    const CHAR8 *KeyModulus; /* Base64 of the signing key's modulus */
    const CHAR8 *KeyExponent; /* Base64 of its public exponent */
} PARSER_ENV;

typedef struct {
    PARSER_ENV Env;
    PARSER_STATE State;
    UINT64 Position; /* bundle bytes consumed */
    UINT64 Remaining; /* bundle bytes still expected (from the start of the current chunk) */
    UINT64 ExpectedTotal; /* 0 until the pak table is parsed */
    UINT64 EndOfPaks;
    UINT64 RequestBudget; /* TCP request budget, adjusted by the fingerprint lengths */
    BOOLEAN TableParsed; /* the pak table has been parsed (the TCP source posts full requests) */
    BundleHeader Header;
    BundlePakEntry *PakTable;
    UINT32 PakCount;
    /* current pak */
    UINT32 Pak;
    UINT64 PakConsumed;
    UINT8 *PakHeaderBuf;
    UINT32 PakHeaderBufSize;
    UINT32 PakHeaderGathered;
    UINT8 *FileTable;
    UINT32 FileTableBufSize;
    UINT32 FileTableGathered;
    BOOLEAN PakOpen;
    /* current file */
    UINT32 File;
    UINT64 FileWritten;
    UINT64 FileLeft;
    UINT32 FileCrc;
    BOOLEAN FileOpen;
    BOOLEAN DispatcherSeen;
    /* fingerprint */
    BOOLEAN Production;
    PARSER_HASH Required;
    UINT32 BlocksExpected;
    BOOLEAN DigestRunning;
    BOOLEAN Verified;
    VOID *DigestContext;
    UINT8 Digest[32];
    UINT8 *Block;
    UINT32 BlockFill;
    UINT32 BlockLength;
    UINT8 *Signature;
} BUNDLE_PARSER;

/* Starts a parse: state 0, position 0, remaining 2345. */
VOID ParserInit(BUNDLE_PARSER *P, const PARSER_ENV *Env);
/* Feeds one chunk; the chunk's bytes may be changed (the product id is upper-cased in place). */
EFI_STATUS ParserProcessChunk(BUNDLE_PARSER *P, UINT8 *Chunk, UINTN Length);
/* Frees every buffer of the parse (the sink's handles are the caller's). */
VOID ParserFree(BUNDLE_PARSER *P);
/* The header checks without status lines or side effects, for a file about to be installed; the
   board's ProductFamily is mandatory here. Size: bytes available at Header. */
EFI_STATUS ParserCheckHeader(const PARSER_ENV *Env, const VOID *Header, UINTN Size);

/* The fingerprint policy of a checked header: production mode, the hash required and the blocks
   expected; EFI_SECURITY_VIOLATION when production mode asks for a hash the bundle lacks. */
EFI_STATUS FingerprintPolicy(const PARSER_ENV *Env, const BundleHeader *Header, BOOLEAN *Production,
                             PARSER_HASH *Required, UINT32 *Blocks);
/* Sets up the digest for the header just checked. */
EFI_STATUS FingerprintSetUp(BUNDLE_PARSER *P);
/* The two fingerprint states; Cursor and Count as the other state handlers take them. */
EFI_STATUS FingerprintHeadState(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count);
EFI_STATUS FingerprintBodyState(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count);
/* Verifies one whole block (Length bytes of Text) against the digest with the built-in key. */
EFI_STATUS FingerprintVerifyBlock(const PARSER_ENV *Env, PARSER_HASH Hash, const UINT8 *Digest, const UINT8 *Text,
                                  UINTN Length, UINT8 *SignatureBuffer);
/* The block length from the 6 length characters (digits only count). */
UINT32 FingerprintLength(const UINT8 Chars[6]);
VOID FingerprintFree(BUNDLE_PARSER *P);

#ifdef __cplusplus
}
#endif

#endif
