// Zero-copy buffers: chains of segments over reference-counted buffers (zbufLib.h).
//
// A chain is a doubly linked list of segment records and keeps its length. A segment refers
// to one buffer record, which counts the segments referring to it; the last release gives a
// lent buffer back through its free routine or frees a cluster of our own (the cluster's
// bytes follow its record in one allocation). Every record carries a magic word, and a
// segment names the chain it is in, so ids of another chain or stale ids are refused.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "rtosKernel.h"
#include "zbufLib.h"

static_assert(sizeof(ZBUF_ID) == 4, "a chain id travels in one 32-bit word");

namespace {

// The firmware's heap.
void *allocate(size_t size) { return rtosKernel()->alloc(size); }
void release(void *block) { rtosKernel()->release(block); }

const uint32_t kChainMagic = 0x5A427566; // "ZBuf"
const uint32_t kSegMagic = 0x5A536567; // "ZSeg"
const uint32_t kDead = 0xDEADDEAD;

struct ZbufBuffer {
    std::atomic<int32_t> refs;
    ZBUF_FREE_RTN freeRtn;
    void *freeArg;
    bool cluster; // bytes follow the record; freed with it
};

std::atomic<int32_t> g_chains{0};
std::atomic<int32_t> g_segments{0};
std::atomic<int32_t> g_buffers{0};
std::atomic<uint32_t> g_freeCalls{0};

} // namespace

struct RtosZbufSeg {
    uint32_t magic;
    RtosZbuf *chain;
    RtosZbufSeg *prev;
    RtosZbufSeg *next;
    ZbufBuffer *buffer;
    char *data;
    int length;
};

struct RtosZbuf {
    uint32_t magic;
    RtosZbufSeg *head;
    RtosZbufSeg *tail;
    int length;
};

namespace {

int fail(int code)
{
    errno = code;
    return -1;
}

bool validChain(ZBUF_ID z) { return z != nullptr && z->magic == kChainMagic; }

bool segOf(ZBUF_ID z, ZBUF_SEG s) { return s != nullptr && s->magic == kSegMagic && s->chain == z; }

ZbufBuffer *newBuffer(ZBUF_FREE_RTN rtn, void *arg, int clusterBytes)
{
    ZbufBuffer *b = (ZbufBuffer *)allocate(sizeof(ZbufBuffer) + (size_t)clusterBytes);
    if (b == nullptr)
        return nullptr;
    new (&b->refs) std::atomic<int32_t>(0);
    b->freeRtn = rtn;
    b->freeArg = arg;
    b->cluster = clusterBytes > 0;
    g_buffers.fetch_add(1);
    return b;
}

void unrefBuffer(ZbufBuffer *b)
{
    if (b->refs.fetch_sub(1) != 1)
        return;
    ZBUF_FREE_RTN rtn = b->freeRtn;
    void *arg = b->freeArg;
    bool cluster = b->cluster;
    g_buffers.fetch_sub(1);
    release(b);
    if (!cluster && rtn != nullptr) {
        g_freeCalls.fetch_add(1);
        rtn(arg);
    }
}

RtosZbufSeg *newSeg(ZbufBuffer *b, char *data, int length)
{
    RtosZbufSeg *s = (RtosZbufSeg *)allocate(sizeof(RtosZbufSeg));
    if (s == nullptr)
        return nullptr;
    s->magic = kSegMagic;
    s->chain = nullptr;
    s->prev = s->next = nullptr;
    s->buffer = b;
    s->data = data;
    s->length = length;
    b->refs.fetch_add(1);
    g_segments.fetch_add(1);
    return s;
}

void releaseSeg(RtosZbufSeg *s)
{
    ZbufBuffer *b = s->buffer;
    s->magic = kDead;
    s->chain = nullptr;
    g_segments.fetch_sub(1);
    release(s);
    unrefBuffer(b);
}

// Links s into z before `before` (null: at the end).
void linkBefore(ZBUF_ID z, RtosZbufSeg *before, RtosZbufSeg *s)
{
    s->chain = z;
    s->next = before;
    s->prev = before != nullptr ? before->prev : z->tail;
    if (s->prev != nullptr)
        s->prev->next = s;
    else
        z->head = s;
    if (before != nullptr)
        before->prev = s;
    else
        z->tail = s;
    z->length += s->length;
}

void detach(ZBUF_ID z, RtosZbufSeg *s)
{
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else
        z->head = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    else
        z->tail = s->prev;
    s->prev = s->next = nullptr;
    z->length -= s->length;
}

// A position: a segment and the offset inside it (0 .. length - 1); no segment is the end.
struct Pos {
    RtosZbufSeg *seg;
    int inside;
};

// The position n bytes (n >= 0) on from the start of s (null: the end). False when that
// runs past the end, unless clamp, which stops there.
bool forward(RtosZbufSeg *s, int64_t n, bool clamp, Pos *out)
{
    while (s != nullptr && n >= s->length) {
        n -= s->length;
        s = s->next;
    }
    if (s == nullptr && n > 0 && !clamp)
        return false;
    out->seg = s;
    out->inside = s != nullptr ? (int)n : 0;
    return true;
}

// Resolves (seg, offset) of z; false with errno 22 for an invalid chain, a segment of
// another chain, or a position outside the chain. Walks from the segment named, so
// positions near it and the two ends cost little.
bool resolve(ZBUF_ID z, ZBUF_SEG seg, int offset, Pos *out)
{
    if (!validChain(z) || (seg != nullptr && offset != ZBUF_BEGIN && offset != ZBUF_END && !segOf(z, seg))) {
        errno = 22;
        return false;
    }
    if (offset == ZBUF_BEGIN || offset == ZBUF_END) {
        out->seg = offset == ZBUF_BEGIN ? z->head : nullptr;
        out->inside = 0;
        return true;
    }
    RtosZbufSeg *s = seg != nullptr ? seg : z->head;
    if (offset >= 0) {
        if (forward(s, offset, false, out))
            return true;
        errno = 22;
        return false;
    }
    if (seg == nullptr) {
        errno = 22;
        return false;
    }
    int64_t back = -(int64_t)offset;
    for (s = s->prev; s != nullptr; s = s->prev) {
        if (back <= s->length) {
            out->seg = s;
            out->inside = s->length - (int)back;
            return true;
        }
        back -= s->length;
    }
    errno = 22;
    return false;
}

// Makes the position a segment boundary. The segment starting there (null at the end) in
// *at; false with errno 12 when the record for the divided segment's tail cannot be made.
bool boundary(ZBUF_ID z, Pos p, RtosZbufSeg **at)
{
    RtosZbufSeg *s = p.seg;
    if (s == nullptr || p.inside == 0) {
        *at = s;
        return true;
    }
    RtosZbufSeg *tail = newSeg(s->buffer, s->data + p.inside, s->length - p.inside);
    if (tail == nullptr) {
        errno = 12;
        return false;
    }
    z->length -= s->length - p.inside;
    s->length = p.inside;
    linkBefore(z, s->next, tail);
    *at = tail;
    return true;
}

ZBUF_SEG insertSeg(ZBUF_ID z, ZBUF_SEG seg, int offset, RtosZbufSeg *fresh)
{
    Pos p;
    RtosZbufSeg *at = nullptr;
    if (!resolve(z, seg, offset, &p) || !boundary(z, p, &at)) {
        releaseSeg(fresh);
        return nullptr;
    }
    linkBefore(z, at, fresh);
    return fresh;
}

} // namespace

extern "C" {

ZBUF_ID _mbufCreate(void)
{
    RtosZbuf *z = (RtosZbuf *)allocate(sizeof(RtosZbuf));
    if (z == nullptr) {
        errno = 12;
        return nullptr;
    }
    z->magic = kChainMagic;
    z->head = z->tail = nullptr;
    z->length = 0;
    g_chains.fetch_add(1);
    return z;
}

int _mbufDelete(ZBUF_ID zbuf)
{
    if (!validChain(zbuf))
        return fail(22);
    RtosZbufSeg *s = zbuf->head;
    zbuf->magic = kDead;
    while (s != nullptr) {
        RtosZbufSeg *next = s->next;
        releaseSeg(s);
        s = next;
    }
    g_chains.fetch_sub(1);
    release(zbuf);
    return 0;
}

ZBUF_SEG _mbufInsert(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, ZBUF_ID zbuf2)
{
    if (!validChain(zbuf2) || zbuf2 == zbuf || zbuf2->head == nullptr ||
        (validChain(zbuf) && zbuf2->length > INT_MAX - zbuf->length)) {
        errno = 22;
        return nullptr;
    }
    Pos p;
    RtosZbufSeg *at = nullptr;
    if (!resolve(zbuf, seg, offset, &p) || !boundary(zbuf, p, &at))
        return nullptr;
    RtosZbufSeg *first = zbuf2->head;
    while (zbuf2->head != nullptr) {
        RtosZbufSeg *s = zbuf2->head;
        detach(zbuf2, s);
        linkBefore(zbuf, at, s);
    }
    zbuf2->magic = kDead;
    g_chains.fetch_sub(1);
    release(zbuf2);
    return first;
}

ZBUF_SEG _mbufInsertBuf(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length, ZBUF_FREE_RTN freeRtn,
                        void *freeArg)
{
    if (!validChain(zbuf) || buf == nullptr || length <= 0 || length > INT_MAX - zbuf->length) {
        errno = 22;
        return nullptr;
    }
    // Only a new segment decides over the free routine: until it is linked in, the buffer is
    // still the caller's, so the record is made without one and given it at the end.
    ZbufBuffer *b = newBuffer(nullptr, nullptr, 0);
    RtosZbufSeg *fresh = b != nullptr ? newSeg(b, buf, length) : nullptr;
    if (fresh == nullptr) {
        if (b != nullptr) {
            g_buffers.fetch_sub(1);
            release(b);
        }
        errno = 12;
        return nullptr;
    }
    ZBUF_SEG s = insertSeg(zbuf, seg, offset, fresh);
    if (s != nullptr) {
        b->freeRtn = freeRtn;
        b->freeArg = freeArg;
    }
    return s;
}

ZBUF_SEG _mbufInsertCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, const char *buf, int length)
{
    if (!validChain(zbuf) || buf == nullptr || length <= 0 || length > INT_MAX - zbuf->length) {
        errno = 22;
        return nullptr;
    }
    ZbufBuffer *b = newBuffer(nullptr, nullptr, length);
    RtosZbufSeg *fresh = nullptr;
    if (b != nullptr) {
        char *bytes = (char *)(b + 1);
        memcpy(bytes, buf, (size_t)length);
        fresh = newSeg(b, bytes, length);
        if (fresh == nullptr) {
            g_buffers.fetch_sub(1);
            release(b);
        }
    }
    if (fresh == nullptr) {
        errno = 12;
        return nullptr;
    }
    return insertSeg(zbuf, seg, offset, fresh);
}

int _mbufExtractCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length)
{
    if (buf == nullptr || length < 0)
        return fail(22);
    Pos p;
    if (!resolve(zbuf, seg, offset, &p))
        return -1;
    RtosZbufSeg *s = p.seg;
    int inside = p.inside;
    int copied = 0;
    for (; s != nullptr && copied < length; s = s->next, inside = 0) {
        int n = s->length - inside;
        if (n > length - copied)
            n = length - copied;
        memcpy(buf + copied, s->data + inside, (size_t)n);
        copied += n;
    }
    return copied;
}

ZBUF_SEG _mbufCut(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, int length)
{
    Pos p;
    RtosZbufSeg *first = nullptr;
    if (!resolve(zbuf, seg, offset, &p) || !boundary(zbuf, p, &first))
        return nullptr;
    Pos end = {nullptr, 0};
    if (length >= 0)
        forward(first, length, true, &end);
    RtosZbufSeg *after = nullptr;
    if (!boundary(zbuf, end, &after))
        return nullptr;
    while (first != after) {
        RtosZbufSeg *next = first->next;
        detach(zbuf, first);
        releaseSeg(first);
        first = next;
    }
    return after;
}

ZBUF_ID _mbufSplit(ZBUF_ID zbuf, ZBUF_SEG seg, int offset)
{
    Pos p;
    if (!resolve(zbuf, seg, offset, &p))
        return nullptr;
    ZBUF_ID tail = _mbufCreate();
    if (tail == nullptr)
        return nullptr;
    RtosZbufSeg *at = nullptr;
    if (!boundary(zbuf, p, &at)) {
        _mbufDelete(tail);
        errno = 12;
        return nullptr;
    }
    while (at != nullptr) {
        RtosZbufSeg *next = at->next;
        detach(zbuf, at);
        linkBefore(tail, nullptr, at);
        at = next;
    }
    return tail;
}

int _mbufLength(ZBUF_ID zbuf)
{
    if (!validChain(zbuf))
        return fail(22);
    return zbuf->length;
}

ZBUF_SEG _mbufSegFind(ZBUF_ID zbuf, ZBUF_SEG seg, int *offset)
{
    if (offset == nullptr) {
        errno = 22;
        return nullptr;
    }
    Pos p;
    if (!resolve(zbuf, seg, *offset, &p))
        return nullptr;
    *offset = p.inside;
    return p.seg;
}

ZBUF_SEG _mbufSegNext(ZBUF_ID zbuf, ZBUF_SEG seg)
{
    if (!validChain(zbuf) || (seg != nullptr && !segOf(zbuf, seg))) {
        errno = 22;
        return nullptr;
    }
    return seg == nullptr ? zbuf->head : seg->next;
}

char *_mbufSegData(ZBUF_ID zbuf, ZBUF_SEG seg)
{
    if (!validChain(zbuf) || (seg != nullptr && !segOf(zbuf, seg))) {
        errno = 22;
        return nullptr;
    }
    RtosZbufSeg *s = seg != nullptr ? seg : zbuf->head;
    if (s == nullptr) {
        errno = 22;
        return nullptr;
    }
    return s->data;
}

int _mbufSegLength(ZBUF_ID zbuf, ZBUF_SEG seg)
{
    if (!validChain(zbuf) || (seg != nullptr && !segOf(zbuf, seg)))
        return fail(22);
    RtosZbufSeg *s = seg != nullptr ? seg : zbuf->head;
    if (s == nullptr)
        return fail(22);
    return s->length;
}

ZBUF_ID zbufCreate(void) { return _mbufCreate(); }
int zbufDelete(ZBUF_ID zbuf) { return _mbufDelete(zbuf); }
ZBUF_SEG zbufInsert(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, ZBUF_ID zbuf2)
{
    return _mbufInsert(zbuf, seg, offset, zbuf2);
}
ZBUF_SEG zbufInsertBuf(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length, ZBUF_FREE_RTN freeRtn,
                       void *freeArg)
{
    return _mbufInsertBuf(zbuf, seg, offset, buf, length, freeRtn, freeArg);
}
ZBUF_SEG zbufInsertCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, const char *buf, int length)
{
    return _mbufInsertCopy(zbuf, seg, offset, buf, length);
}
int zbufExtractCopy(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, char *buf, int length)
{
    return _mbufExtractCopy(zbuf, seg, offset, buf, length);
}
ZBUF_SEG zbufCut(ZBUF_ID zbuf, ZBUF_SEG seg, int offset, int length) { return _mbufCut(zbuf, seg, offset, length); }
ZBUF_ID zbufSplit(ZBUF_ID zbuf, ZBUF_SEG seg, int offset) { return _mbufSplit(zbuf, seg, offset); }
int zbufLength(ZBUF_ID zbuf) { return _mbufLength(zbuf); }
ZBUF_SEG zbufSegFind(ZBUF_ID zbuf, ZBUF_SEG seg, int *offset) { return _mbufSegFind(zbuf, seg, offset); }
ZBUF_SEG zbufSegNext(ZBUF_ID zbuf, ZBUF_SEG seg) { return _mbufSegNext(zbuf, seg); }
char *zbufSegData(ZBUF_ID zbuf, ZBUF_SEG seg) { return _mbufSegData(zbuf, seg); }
int zbufSegLength(ZBUF_ID zbuf, ZBUF_SEG seg) { return _mbufSegLength(zbuf, seg); }

void zbufCountsGet(ZbufCounts *counts)
{
    if (counts == nullptr)
        return;
    counts->chains = g_chains.load();
    counts->segments = g_segments.load();
    counts->buffers = g_buffers.load();
    counts->freeRoutineCalls = g_freeCalls.load();
}

} // extern "C"
