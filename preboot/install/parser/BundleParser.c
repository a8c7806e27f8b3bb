/*
 * Parses a firmware bundle that arrives in chunks and passes its paks and files on through the
 * callbacks in Env. ParserProcessChunk runs the handler of the current State on the bytes left in
 * the chunk; the handler consumes some of them, moves State on, or both. The path is bundle
 * header, pak table, then for each pak its header, file table and files, and last the fingerprint
 * blocks or Discard. Pak headers, file tables and file data may be split anywhere between chunks,
 * but the bundle header and pak table must arrive whole in the first one. ParserInit comes before
 * the first chunk and ParserFree after the last, also after an error.
 */
#include "BundleParser.h"

#include <stddef.h>
#include <string.h>

static VOID show(BUNDLE_PARSER *P, const CHAR8 *Text)
{
    if (P->Env.Status)
        P->Env.Status(P->Env.Ctx, Text);
}

static VOID *alloc(BUNDLE_PARSER *P, UINTN Size) { return P->Env.Alloc(P->Env.Ctx, Size); }

static VOID release(BUNDLE_PARSER *P, VOID *Buffer)
{
    if (Buffer)
        P->Env.Free(P->Env.Ctx, Buffer);
}

/* Compares in 64 bits before narrowing, so a long distance is not cut short where UINTN has 32
   bits. */
static UINTN min64(UINT64 A, UINTN B) { return A < (UINT64)B ? (UINTN)A : B; }

/* Handlers here must step over input through this pair of changes: ParserProcessChunk derives the
   bytes used from Count alone, and both Position and the digest depend on that number. */
static VOID consume(UINT8 **Cursor, UINTN *Count, UINTN N)
{
    *Cursor += N;
    *Count -= N;
}

/* Zeroing sets the buffer pointers to NULL, which lets ParserFree run whatever state parsing
   stopped in. Remaining is only a starting estimate until parsePakTable knows where the paks end. */
VOID ParserInit(BUNDLE_PARSER *P, const PARSER_ENV *Env)
{
    memset(P, 0, sizeof *P);
    P->Env = *Env;
    P->State = ParseBundleHeader;
    P->Remaining = PARSER_INITIAL_REMAINING;
}

/* The pointers are cleared after release, so a second call finds nothing to free. */
VOID ParserFree(BUNDLE_PARSER *P)
{
    FingerprintFree(P);
    release(P, P->PakTable);
    release(P, P->PakHeaderBuf);
    release(P, P->FileTable);
    P->PakTable = NULL;
    P->PakHeaderBuf = NULL;
    P->FileTable = NULL;
}

/* ---- The bundle header ---- */

static VOID upcase(CHAR8 *Text, UINTN Field)
{
    UINTN n = 0;
    while (n < Field && Text[n])
        ++n;
    /* A text longer than 256 characters is left as it is. */
    if (n > 256)
        return;
    for (UINTN i = 0; i < n; ++i)
        if (Text[i] >= 'a' && Text[i] <= 'z')
            Text[i] = (CHAR8)(Text[i] - 'a' + 'A');
}

static BOOLEAN isAny(const CHAR8 *Text, UINTN Field)
{
    /* The size includes the terminating zero, so a longer id that merely begins with this text
       does not match. */
    UINTN n = sizeof BUNDLE_PRODUCT_ANY;
    return Field >= n && memcmp(Text, BUNDLE_PRODUCT_ANY, n) == 0;
}

/* Checks of a header in Buf (Size bytes, changed in place: the product id is upper-cased).
   Strict: the check of a file about to be installed (no lines, ProductFamily mandatory). */
static EFI_STATUS checkHeader(const PARSER_ENV *E, UINT8 *Buf, UINTN Size, BOOLEAN Strict)
{
/* Returns from checkHeader itself. The status is the same for each failed check, so the line shown
   is what tells them apart. */
#define FAIL(text)                     \
    do {                               \
        if (!Strict && E->Status)      \
            E->Status(E->Ctx, (text)); \
        return EFI_UNSUPPORTED;        \
    } while (0)
    /* No field may be read through h until the size check below has passed. */
    BundleHeader *h = (BundleHeader *)Buf;
    if (Size < BUNDLE_HEADER_SIZE)
        FAIL("Invalid header!");
    if (h->Magic != BUNDLE_MAGIC)
        FAIL("Invalid signature");
    if (h->Version != BUNDLE_VERSION)
        FAIL("Invalid revision");
    if (h->BundleType != BUNDLE_TYPE_FULL && h->BundleType != BUNDLE_TYPE_SUPPLEMENT)
        FAIL("Invalid bundle type");
    /* The strcmp further down needs a terminator inside the field, or it would read on into the
       rest of the header. */
    if (!memchr(h->ProductId, 0, sizeof h->ProductId))
        FAIL("Invalid Product!");
    if (isAny(h->ProductId, sizeof h->ProductId)) {
        if (!Strict && E->Status)
            E->Status(E->Ctx, "Header ID found");
    } else {
        CHAR8 family[257];
        memset(family, 0, sizeof family);
        /* One byte less than the buffer is offered, so the last byte stays zero and ends the text
           even when the variable fills all 256. */
        UINTN size = 256;
        EFI_STATUS s = E->GetVariable(E->Ctx, u"ProductFamily", PvProductIdentityVendor, family, &size);
        BOOLEAN compare = TRUE;
        /* The two modes differ when the board gives no usable answer. Strict returns a read error
           other than EFI_NOT_FOUND and does not accept the "any" text as a wildcard on the board's
           side; otherwise a read error or that text skips the comparison. */
        if (Strict) {
            if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
                return s;
            if (EFI_ERROR(s))
                memset(family, 0, sizeof family); /* missing: an empty text, which never matches */
        } else if (EFI_ERROR(s)) {
            compare = FALSE; /* the board does not say: any product */
        } else if (isAny(family, sizeof family)) {
            if (E->Status)
                E->Status(E->Ctx, "NVRAM ID found");
            compare = FALSE;
        }
        if (compare) {
            /* This changes the caller's buffer before the CRC below is computed and before
               ParserProcessChunk hashes the chunk, so both see the upper-cased id. */
            upcase(h->ProductId, sizeof h->ProductId);
            upcase(family, 256);
            if (strcmp(h->ProductId, family) != 0)
                FAIL("Invalid Product!");
        }
    }
    if (h->HeaderSize != BUNDLE_HEADER_SIZE)
        FAIL("Invalid header!");
    UINT32 stored = h->HdrCrc32;
    if (BundleHeaderCrcOf(Buf, BUNDLE_HEADER_SIZE, offsetof(BundleHeader, HdrCrc32)) != stored)
        FAIL("Invalid Header");
    /* the header and the whole pak table come in the first chunk */
    if (h->PakCount < 1 || h->PakCount > BUNDLE_MAX_PAKS ||
        Size < BUNDLE_HEADER_SIZE + (UINTN)h->PakCount * BUNDLE_PAK_ENTRY_SIZE)
        FAIL("Invalid header!");
    return EFI_SUCCESS;
#undef FAIL
}

EFI_STATUS ParserCheckHeader(const PARSER_ENV *Env, const VOID *Header, UINTN Size)
{
    /* checkHeader writes into its buffer, so it gets a copy and the caller's header stays
       unchanged. The copy holds at most BUNDLE_FIRST_BLOCK bytes, and the pak table must end
       within them to pass. */
    UINT8 copy[BUNDLE_FIRST_BLOCK];
    if (!Header)
        return EFI_UNSUPPORTED;
    UINTN n = Size < sizeof copy ? Size : sizeof copy;
    memcpy(copy, Header, n);
    return checkHeader(Env, copy, n, TRUE);
}

static EFI_STATUS parseBundleHeader(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    show(P, "Parsing header");
    EFI_STATUS s = checkHeader(&P->Env, *Cursor, *Count, FALSE);
    if (EFI_ERROR(s))
        return s;
    /* The copy must come before FingerprintSetUp, which reads the flags from P->Header. The set-up
       also starts the digest, and as it does so before this handler returns, the header's own
       bytes are hashed as well. */
    memcpy(&P->Header, *Cursor, sizeof P->Header);
    P->PakCount = P->Header.PakCount;
    s = FingerprintSetUp(P);
    if (EFI_ERROR(s))
        return s;
    P->Remaining += (UINT64)P->PakCount * BUNDLE_PAK_ENTRY_SIZE;
    consume(Cursor, Count, BUNDLE_HEADER_SIZE);
    P->State = ParsePakTable;
    return EFI_SUCCESS;
}

static EFI_STATUS parsePakTable(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    show(P, "Parsing pak table");
    UINTN size = (UINTN)P->PakCount * BUNDLE_PAK_ENTRY_SIZE;
    /* Nothing is gathered here: the table must lie whole in what is left of the chunk, as
       checkHeader has already required. */
    if (*Count < size || BundleCrc32Update(0, *Cursor, size) != P->Header.PakTableCrc32) {
        show(P, "Invalid pak table");
        return EFI_UNSUPPORTED;
    }
    BundlePakEntry *t = alloc(P, size);
    if (!t)
        return EFI_OUT_OF_RESOURCES;
    memcpy(t, *Cursor, size);
    /* paks in rising order, each inside the end of paks, all in 64 bits */
    UINT64 end = BUNDLE_HEADER_SIZE + (UINT64)size;
    /* An offset equal to end is accepted and a gap is allowed, but no overlap: with end at 5000,
       5000 passes and 4999 fails. The offset is compared with the maximum first, so the
       subtraction in the last test cannot wrap. */
    for (UINT32 i = 0; i < P->PakCount; ++i) {
        if (t[i].PakOffset < end || t[i].PakLength < PAK_HEADER_MIN_SIZE || t[i].PakOffset > PARSER_PAK_END_MAX ||
            t[i].PakLength > PARSER_PAK_END_MAX - t[i].PakOffset) {
            /* The table is not yet in P, so ParserFree would not find it. */
            release(P, t);
            show(P, "Invalid pak table");
            return EFI_UNSUPPORTED;
        }
        end = t[i].PakOffset + t[i].PakLength;
    }
    P->PakTable = t;
    consume(Cursor, Count, size);
    P->EndOfPaks = end;
    /* Remaining restarts at the whole bundle size, including the bytes already seen, because
       ParserProcessChunk subtracts the full chunk length at its end. Each block counts as
       FP_ALLOWANCE until FingerprintHeadState learns its real length. */
    P->ExpectedTotal = P->Remaining = end + (UINT64)FP_ALLOWANCE * P->BlocksExpected;
    P->TableParsed = TRUE;
    EFI_STATUS s = P->Env.OpenRepository(P->Env.Ctx, &P->Header, P->ExpectedTotal + 65536);
    if (EFI_ERROR(s))
        return s;
    P->Pak = 0;
    P->PakConsumed = 0;
    P->PakHeaderGathered = 0;
    P->PakOpen = FALSE;
    P->State = NextPak;
    return EFI_SUCCESS;
}

/* ---- Paks ---- */

static EFI_STATUS nextPak(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    if (P->Pak >= P->PakCount) {
        /* With no hash required or no block expected, the rest of the input is swallowed. */
        P->State = P->Required != HashNone && P->BlocksExpected > 0 ? FingerprintHead : Discard;
        return EFI_SUCCESS;
    }
    const BundlePakEntry *e = &P->PakTable[P->Pak];
    /* Skips the gap before a pak, but only while none of its header has been gathered. Position is
       advanced after the handler returns, hence Position + skip: at 1000, with a pak at 1500 and
       200 bytes left, 1200 is still short and the next chunk goes on from there. */
    if (P->PakHeaderGathered == 0) {
        if (P->Position > e->PakOffset)
            return EFI_UNSUPPORTED;
        UINTN skip = min64(e->PakOffset - P->Position, *Count);
        consume(Cursor, Count, skip);
        if (P->Position + skip < e->PakOffset)
            return EFI_SUCCESS;
    }
    /* Allocated for the first pak, then kept for the later ones. */
    if (!P->PakHeaderBuf) {
        P->PakHeaderBuf = alloc(P, PARSER_PAK_HEADER_BUFFER);
        if (!P->PakHeaderBuf)
            return EFI_OUT_OF_RESOURCES;
        P->PakHeaderBufSize = PARSER_PAK_HEADER_BUFFER;
    }
    /* The first 12 bytes are gathered alone because they end with the header size, at offset 8,
       which decides how large the buffer must be. */
    UINTN n = min64(12 - P->PakHeaderGathered, *Count);
    memcpy(P->PakHeaderBuf + P->PakHeaderGathered, *Cursor, n);
    consume(Cursor, Count, n);
    P->PakHeaderGathered += (UINT32)n;
    P->PakConsumed += n;
    if (P->PakHeaderGathered < 12)
        return EFI_SUCCESS;
    UINT32 hs;
    memcpy(&hs, P->PakHeaderBuf + 8, 4);
    /* The size is used before the header's CRC can be checked, so it must be bounded before it
       drives an allocation and a copy. */
    if (hs < PAK_HEADER_MIN_SIZE || hs > PARSER_PAK_HEADER_MAX || hs > e->PakLength) {
        show(P, "Bad header size!");
        return EFI_UNSUPPORTED;
    }
    if (hs > P->PakHeaderBufSize) {
        UINT8 *b = alloc(P, hs);
        if (!b)
            return EFI_OUT_OF_RESOURCES;
        /* Only these 12 bytes have been gathered so far, and they must be moved before the old
           buffer goes. */
        memcpy(b, P->PakHeaderBuf, 12);
        release(P, P->PakHeaderBuf);
        P->PakHeaderBuf = b;
        P->PakHeaderBufSize = hs;
    }
    P->State = ParsePakHeader;
    return EFI_SUCCESS;
}

static EFI_STATUS parsePakHeader(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    /* HeaderSize is among the bytes nextPak gathered and bounded, so it can be read through h
       while the rest of the header is still arriving. */
    PakHeader *h = (PakHeader *)P->PakHeaderBuf;
    UINTN n = min64(h->HeaderSize - P->PakHeaderGathered, *Count);
    memcpy(P->PakHeaderBuf + P->PakHeaderGathered, *Cursor, n);
    consume(Cursor, Count, n);
    P->PakHeaderGathered += (UINT32)n;
    P->PakConsumed += n;
    if (P->PakHeaderGathered < h->HeaderSize)
        return EFI_SUCCESS;
    if (BundleHeaderCrcOf(P->PakHeaderBuf, h->HeaderSize, offsetof(PakHeader, HdrCrc32)) != h->HdrCrc32) {
        show(P, "Bad CRC!");
        return EFI_UNSUPPORTED;
    }
    if (h->Magic != PAK_MAGIC) {
        show(P, "Bad signature!");
        return EFI_UNSUPPORTED;
    }
    if (h->Version != PAK_VERSION) {
        show(P, "Unsupported rev");
        return EFI_UNSUPPORTED;
    }
    const BundlePakEntry *e = &P->PakTable[P->Pak];
    /* The sum is made in 64 bits, so a large count cannot wrap round and appear to fit into the
       pak. */
    if (h->FileCount > PARSER_FILE_COUNT_MAX ||
        (UINT64)h->HeaderSize + (UINT64)h->FileCount * PAK_FILE_ENTRY_SIZE > e->PakLength) {
        show(P, "Bad file count!");
        return EFI_UNSUPPORTED;
    }
    if (!PakNameValid(h->GroupName) || !PakNameValid(h->PakName) || !PakNameValid(h->Datecode)) {
        show(P, "Bad name!");
        return EFI_UNSUPPORTED;
    }
    UINT32 table = h->FileCount * PAK_FILE_ENTRY_SIZE;
    /* The buffer is reused between paks and only grows. It has room for at least one entry, so a
       pak without files still gets a buffer. */
    if (!P->FileTable || table > P->FileTableBufSize) {
        UINT32 size = table > PAK_FILE_ENTRY_SIZE ? table : PAK_FILE_ENTRY_SIZE;
        UINT8 *b = alloc(P, size);
        if (!b)
            return EFI_OUT_OF_RESOURCES;
        release(P, P->FileTable);
        P->FileTable = b;
        P->FileTableBufSize = size;
    }
    P->FileTableGathered = 0;
    P->State = ParseFileTable;
    return EFI_SUCCESS;
}

static const EFI_GUID gDispatcherGuid = DISPATCHER_PAK_GUID;

static EFI_STATUS parseFileTable(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    const PakHeader *h = (const PakHeader *)P->PakHeaderBuf;
    UINT32 table = h->FileCount * PAK_FILE_ENTRY_SIZE;
    /* A pak without files has a table of 0 bytes and passes straight on to the checks. */
    UINTN n = min64(table - P->FileTableGathered, *Count);
    memcpy(P->FileTable + P->FileTableGathered, *Cursor, n);
    consume(Cursor, Count, n);
    P->FileTableGathered += (UINT32)n;
    P->PakConsumed += n;
    if (P->FileTableGathered < table)
        return EFI_SUCCESS;
    if (BundleCrc32Update(0, P->FileTable, table) != h->FileTableCrc32) {
        show(P, "Bad CRC!");
        return EFI_UNSUPPORTED;
    }
    const BundlePakEntry *e = &P->PakTable[P->Pak];
    /* The whole table is checked before BeginPak, so a bad last entry stops the pak before its
       first file is begun. Offsets count from the start of the pak, and the subtraction avoids an
       overflowing sum: in a pak of 1000 bytes, offset 900 allows 100 bytes, and a size of 101
       fails. */
    for (UINT32 i = 0; i < h->FileCount; ++i) {
        PakFileEntry f;
        memcpy(&f, P->FileTable + (UINTN)i * PAK_FILE_ENTRY_SIZE, sizeof f);
        if (!PakNameValid(f.FileName) || f.DataOffset > e->PakLength || f.DataSize > e->PakLength - f.DataOffset) {
            show(P, "Bad file entry!");
            return EFI_UNSUPPORTED;
        }
    }
    BOOLEAN dispatcher = FALSE;
    /* Only the first pak with this GUID is reported as the dispatcher; a later one goes through as
       an ordinary pak. */
    if (memcmp(&h->InstallerGuid, &gDispatcherGuid, sizeof gDispatcherGuid) == 0 && !P->DispatcherSeen) {
        show(P, "Installer located");
        P->DispatcherSeen = TRUE;
        dispatcher = TRUE;
    }
    /* The next pak overwrites both buffers, so these pointers hold good only while this pak is
       being handled. */
    EFI_STATUS s = P->Env.BeginPak(P->Env.Ctx, h, P->FileTable, table, dispatcher);
    if (EFI_ERROR(s))
        return s;
    P->PakOpen = TRUE;
    P->File = 0;
    P->State = NextFile;
    return EFI_SUCCESS;
}

/* Copies the entry out of the byte buffer, which need not be aligned for the structure. P->File
   must be below the pak's file count. */
static PakFileEntry currentFile(const BUNDLE_PARSER *P)
{
    PakFileEntry f;
    memcpy(&f, P->FileTable + (UINTN)P->File * PAK_FILE_ENTRY_SIZE, sizeof f);
    return f;
}

static EFI_STATUS nextFile(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    (void)Cursor;
    (void)Count;
    const PakHeader *h = (const PakHeader *)P->PakHeaderBuf;
    /* Closes the pak after its last file and clears the counters that nextPak and fileData rely
       on. No input is consumed, so the change of State is what keeps the loop going. */
    if (P->File >= h->FileCount) {
        if (P->PakOpen && P->Env.EndPak)
            P->Env.EndPak(P->Env.Ctx);
        P->PakOpen = FALSE;
        P->Pak++;
        P->PakConsumed = 0;
        P->PakHeaderGathered = 0;
        P->State = NextPak;
        return EFI_SUCCESS;
    }
    show(P, "Copying files");
    if (!P->PakOpen || P->FileOpen)
        return EFI_NOT_READY;
    PakFileEntry f = currentFile(P);
    EFI_STATUS s = P->Env.BeginFile(P->Env.Ctx, &f);
    if (EFI_ERROR(s))
        return s;
    P->FileOpen = TRUE;
    P->FileWritten = 0;
    P->FileLeft = f.DataSize;
    P->FileCrc = 0;
    P->State = FileData;
    return EFI_SUCCESS;
}

static EFI_STATUS fileData(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    PakFileEntry f = currentFile(P);
    /* Until the first byte is written, the gap before the data is skipped: with 300 bytes of the
       pak consumed and data at 512, 212 go. The input cannot be rewound, so files must lie in the
       order of the table without overlapping. */
    if (P->FileWritten == 0) {
        if (P->PakConsumed > f.DataOffset)
            return EFI_UNSUPPORTED;
        UINTN skip = min64(f.DataOffset - P->PakConsumed, *Count);
        consume(Cursor, Count, skip);
        P->PakConsumed += skip;
        if (P->PakConsumed < f.DataOffset)
            return EFI_SUCCESS;
    }
    /* An empty file skips the writing and is closed at once with a CRC of 0. */
    if (P->FileLeft) {
        UINTN n = min64(P->FileLeft, *Count);
        if (!n)
            return EFI_SUCCESS;
        P->FileCrc = BundleCrc32Update(P->FileCrc, *Cursor, n);
        UINTN written = 0;
        EFI_STATUS s = P->Env.WriteFile(P->Env.Ctx, *Cursor, n, &written);
        if (EFI_ERROR(s))
            return s;
        if (written != n)
            return EFI_VOLUME_FULL; /* the file system took fewer bytes than it was given */
        consume(Cursor, Count, n);
        P->FileWritten += n;
        P->FileLeft -= n;
        P->PakConsumed += n;
        if (P->FileLeft)
            return EFI_SUCCESS;
    }
    /* The file is closed before its CRC is compared, so after a mismatch EndFile has already run
       for it. */
    EFI_STATUS s = P->Env.EndFile(P->Env.Ctx);
    P->FileOpen = FALSE;
    if (EFI_ERROR(s))
        return s;
    UINT32 crc = P->FileCrc;
    P->FileCrc = 0;
    if (crc != f.DataCrc32) {
        show(P, "CRC check failed!");
        return EFI_UNSUPPORTED;
    }
    P->File++;
    P->State = NextFile;
    return EFI_SUCCESS;
}

static EFI_STATUS discard(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count)
{
    (void)P;
    consume(Cursor, Count, *Count);
    return EFI_SUCCESS;
}

typedef EFI_STATUS (*HANDLER)(BUNDLE_PARSER *P, UINT8 **Cursor, UINTN *Count);
/* Indexed by State, so the handlers must stand in the order of the PARSER_STATE values. */
static const HANDLER gHandlers[ParserStateCount] = {parseBundleHeader,    parsePakTable, nextPak,  parsePakHeader,
                                                    parseFileTable,       nextFile,      fileData, FingerprintHeadState,
                                                    FingerprintBodyState, discard};

/* The chunk must be writable, since the header check may upper-case the product id in it. An error
   returns at once, without updating Remaining. */
EFI_STATUS ParserProcessChunk(BUNDLE_PARSER *P, UINT8 *Chunk, UINTN Length)
{
    UINT8 *cursor = Chunk;
    UINTN count = Length;
    /* Without this, an empty first chunk would skip the loop and return success. */
    if (P->State == ParseBundleHeader && Length < BUNDLE_HEADER_SIZE)
        return parseBundleHeader(P, &cursor, &count); /* a first chunk without the whole header */
    while (count) {
        if ((UINTN)P->State >= ParserStateCount)
            return EFI_NOT_FOUND;
        PARSER_STATE before = P->State;
        UINT8 *start = cursor;
        UINTN had = count;
        EFI_STATUS s = gHandlers[P->State](P, &cursor, &count);
        UINTN used = had - count;
        if (EFI_ERROR(s))
            return s;
        /* Hashes exactly the bytes the handler consumed, after it has run. That order brings in
           the bundle header, whose handler starts the digest, and keeps out the fingerprint
           blocks, whose handler ends it before taking their first byte. */
        if (used && P->DigestRunning) {
            const CRYPTO_HASH_PROTOCOL *c = P->Env.Crypto;
            BOOLEAN ok = P->Required == HashSha256 ? c->Sha256Update(P->DigestContext, start, used)
                                                   : c->Sha1Update(P->DigestContext, start, used);
            if (!ok)
                return EFI_INVALID_PARAMETER;
        }
        P->Position += used;
        if (P->ExpectedTotal && P->Remaining > 1000 && P->Env.Progress) {
            /* The cap keeps the result from falling below 0. With 10000 bytes expected and 2500
               remaining, 100 - 25 reports 75; Remaining drops only at the end of a chunk, so the
               figure lags within one. */
            UINT64 left = P->Remaining > P->ExpectedTotal ? P->ExpectedTotal : P->Remaining;
            P->Env.Progress(P->Env.Ctx, (UINTN)(100 - left * 100 / P->ExpectedTotal));
        }
        if (!used && P->State == before)
            return EFI_NOT_READY; /* a state that neither consumes nor moves on would spin */
    }
    /* Input beyond the estimate is no error: it has been handled above, and the count just stops
       at 0. */
    if (Length <= P->Remaining) {
        P->Remaining -= Length;
    } else {
        show(P, "Truncating packet");
        P->Remaining = 0;
    }
    return EFI_SUCCESS;
}
