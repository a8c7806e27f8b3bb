// Fuzz target: an IPP request body through the parser's core, once whole and once in pieces
// whose sizes the first input octet chooses. Both parses must agree on the result, and every
// collection, list and buffer must be freed (the leak checker runs at exit).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "ippParse.h"

void ipp::ippLog(int, int, const char *, ...) {}
void *ipp::listAlloc(size_t count, size_t size) { return calloc(count, size); }
void ipp::listFree(void *storage) { free(storage); }

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool accepted(const IppParseCore &p) { return p.state() == eIppReqDataFromPipe || p.state() == eIppReqDataInBuffer; }

// The record without its collection pointers.
void plainRecord(const IppParseCore &p, IppRequestRecord *out)
{
    memcpy(out, &p.rec, sizeof *out);
    out->mediaCol = nullptr;
    out->destinationUris = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int piece = 1 + data[0] % 16;
    data++;
    size--;
    IppParseCore whole, split;
    whole.feed(data, (int)size);
    // The split parse stops feeding once the attributes are complete: the rest is document.
    size_t at = 0;
    while (at < size && split.state() == eIppReqReading) {
        int n = (int)(size - at < (size_t)piece ? size - at : (size_t)piece);
        split.feed(data + at, n);
        at += (size_t)n;
    }
    whole.feed(nullptr, 0);
    split.feed(nullptr, 0);
    check(accepted(whole) == accepted(split));
    check(whole.responseStatus() == split.responseStatus());
    if (!accepted(whole))
        return 0;
    check(whole.operationId == split.operationId && whole.requestId == split.requestId);
    check(memcmp(whole.supplied, split.supplied, sizeof whole.supplied) == 0);
    check(memcmp(whole.requested, split.requested, sizeof whole.requested) == 0);
    check(whole.finishings.size() == split.finishings.size());
    check(whole.pageRanges.size() == split.pageRanges.size());
    check(whole.overrides.size() == split.overrides.size() && whole.overrides.size() <= cIppMaxOverrides);
    static IppRequestRecord a, b;
    plainRecord(whole, &a);
    plainRecord(split, &b);
    check(memcmp(&a, &b, sizeof a) == 0);
    check((whole.rec.mediaCol == nullptr) == (split.rec.mediaCol == nullptr));
    if (whole.rec.mediaCol != nullptr)
        check(whole.rec.mediaCol->count <= (uint32_t)cIppColMembers);
    char *cw = whole.takeCookieHeader();
    char *cs = split.takeCookieHeader();
    check((cw == nullptr) == (cs == nullptr));
    if (cw != nullptr) {
        check(strcmp(cw, cs) == 0 && strlen(cw) < (size_t)cIppCookieHeaderSize);
        for (const char *c = cw; *c; c++)
            check((unsigned char)*c >= 0x20 && *c != 0x7F);
    }
    free(cw);
    free(cs);
    return 0;
}
