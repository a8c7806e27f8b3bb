// Strings over chains of network buffers: bounded scans, comparisons and numbers over the
// received bytes, in-place rewriting and unescaping, copies out, and appending to an output
// chain that grows by whole network buffers.
#include "ewsString.h"

#include <string.h>

#include "ewsContext.h"

namespace {

// Moves the cursor over used-up and empty buffers; true when a byte of the string is there.
bool settle(EwsString *s)
{
    if (s->buffer == nullptr || s->length == 0)
        return false;
    // Offset may rest at a buffer's end after a read, so the step to the next buffer is taken
    // here. At the end of the chain the cursor stays put with length unchanged, so reading can go
    // on once another buffer is linked.
    while (s->offset >= s->buffer->length) {
        if (s->buffer->next == nullptr)
            return false;
        s->buffer = s->buffer->next;
        s->offset = 0;
    }
    return true;
}

int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Bytes of the string available in its current buffer (after settle).
uint32_t runLength(const EwsString *s)
{
    // Needs offset below the buffer's length, as settle leaves it; otherwise the unsigned
    // subtraction wraps.
    uint32_t n = s->buffer->length - s->offset;
    return n < s->length ? n : s->length;
}

// n must not exceed runLength, or offset passes the buffer's end and length wraps.
void consume(EwsString *s, uint32_t n)
{
    s->offset += n;
    s->length -= n;
}

int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The running request is ended when output cannot grow.
void endRunningRequest()
{
    // Acts on the scheduler's current context, since an EwsString holds no link to the request it
    // belongs to.
    if (ews_state == nullptr || ews_state->current == nullptr)
        return;
    EwsContext_s *c = ews_state->current;
    if (c->forwardingSlot != nullptr)
        ewsForwardFinish(c->forwardingSlot, EWS_STATUS_ABORTED);
    else
        ewsNetHTTPAbort(c);
}

} // namespace

extern "C" {

void ewsStringInit(EwsString *s, EwaNetBuffer_s *buffer)
{
    s->buffer = buffer;
    s->offset = 0;
    s->length = 0;
}

int ewsStringGetChar(EwsString *s)
{
    if (!settle(s))
        return -1;
    int c = s->buffer->data[s->offset];
    consume(s, 1);
    return c;
}

// Settles a copy, so the caller's cursor does not move even when the byte lies in a later buffer.
int ewsStringPeekChar(const EwsString *s)
{
    EwsString t = *s;
    return settle(&t) ? t.buffer->data[t.offset] : -1;
}

// Advances s to the first byte in set, or with skip to the first byte not in it, and returns that
// byte unconsumed. -1 means the string, the chain or the remaining budget ran out; what was passed
// stays consumed and counted in span, so a later call can continue from there.
int ewsStringSearch(EwsString *span, EwsString *s, const char *set, int skip, uint32_t *remaining)
{
    bool in[256];
    memset(in, 0, sizeof in);
    if (set[0] == 0)
        in[0] = true;
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    for (const char *p = set; *p != 0; p++)
        in[(uint8_t)*p] = true;
    for (;;) {
        if (remaining != nullptr && *remaining == 0)
            return -1;
        if (!settle(s))
            return -1;
        uint32_t n = runLength(s);
        if (remaining != nullptr && *remaining < n)
            n = *remaining;
        const uint8_t *d = s->buffer->data + s->offset;
        uint32_t k = 0;
        if (skip)
            while (k < n && in[d[k]])
                k++;
        else
            while (k < n && !in[d[k]])
                k++;
        consume(s, k);
        if (span != nullptr)
            span->length += k;
        if (remaining != nullptr)
            *remaining -= k;
        // d was taken before consume moved the offset, so d[k] is still the byte that stopped the
        // scan. With k equal to n the run held no such byte and the next buffer is tried.
        if (k < n)
            return d[k];
    }
}

// Tests for a prefix: s may go on after text. Both s and remaining move past it only on a match,
// so after 0 the caller can try another word at the same place.
int ewsStringCompare(EwsString *s, const char *text, int caseless, uint32_t *remaining)
{
    uint32_t n = (uint32_t)strlen(text);
    if (remaining != nullptr && *remaining < n)
        return 0;
    EwsString t = *s;
    for (uint32_t i = 0; i < n; i++) {
        int c = ewsStringGetChar(&t);
        if (c < 0)
            return 0;
        int want = (uint8_t)text[i];
        if (caseless ? lower(c) != lower(want) : c != want)
            return 0;
    }
    *s = t;
    if (remaining != nullptr)
        *remaining -= n;
    return 1;
}

// Accepts an optional minus and digits up to the first byte that is no digit in base. s and out
// change only on success; "-5" in base 10 stores 0xFFFFFFFB.
int ewsStringGetInteger(EwsString *s, uint32_t base, uint32_t *out)
{
    if (base < 2 || base > 16)
        return 0;
    EwsString t = *s;
    bool negative = false;
    if (ewsStringPeekChar(&t) == '-') {
        negative = true;
        ewsStringGetChar(&t);
    }
    uint64_t value = 0;
    uint32_t digits = 0;
    for (;;) {
        int c = ewsStringPeekChar(&t);
        int d = c < 0 ? -1 : hexValue(c);
        if (d < 0 || (uint32_t)d >= base)
            break;
        value = value * base + (uint32_t)d;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit sum cannot overflow. A negative number may reach 0x80000000, the
        // magnitude of the lowest 32-bit signed value.
        if (value > 0xFFFFFFFFull || (negative && value > 0x80000000ull))
            return 0;
        ewsStringGetChar(&t);
        digits++;
    }
    if (digits == 0)
        return 0;
    *out = negative ? (uint32_t)(0 - (uint32_t)value) : (uint32_t)value;
    *s = t;
    return 1;
}

// Drops n bytes from the front, or the whole string when n is larger. If the chain ends before
// that many bytes, it returns 0 and s is unchanged.
int ewsStringTrim(EwsString *s, uint32_t n)
{
    if (n > s->length)
        n = s->length;
    EwsString t = *s;
    while (n > 0) {
        if (!settle(&t))
            return 0;
        uint32_t k = runLength(&t);
        if (k > n)
            k = n;
        consume(&t, k);
        n -= k;
    }
    *s = t;
    return 1;
}

int ewsStringSubstringSearch(EwsString *span, EwsString *s, const char *pattern, int caseless, uint32_t *remaining)
{
    uint32_t n = (uint32_t)strlen(pattern);
    if (n == 0)
        return 1;
    for (;;) {
        if (remaining != nullptr && *remaining < n)
            return 0;
        EwsString probe = *s;
        uint32_t left = remaining != nullptr ? *remaining : 0xFFFFFFFFu;
        if (ewsStringCompare(&probe, pattern, caseless, remaining != nullptr ? &left : nullptr)) {
            // On a match s becomes the match itself, not the rest of the input. Searching "xxab"
            // for "ab" adds 2 to span, leaves s with length 2 at the "a", and lowers remaining by
            // 4 in total.
            s->length = n;
            settle(s);
            if (remaining != nullptr)
                *remaining -= n;
            return 1;
        }
        // Only one byte is given up per failed try, so "ab" is still found in "aab". Without a
        // match s has moved forward and does not return to its start.
        if (ewsStringGetChar(s) < 0)
            return 0;
        if (span != nullptr)
            span->length++;
        if (remaining != nullptr)
            (*remaining)--;
    }
}

// dst needs max + 1 bytes, because the terminator is written after up to max copied bytes. s
// itself is not advanced.
uint32_t ewsStringCopyOut(char *dst, const EwsString *s, uint32_t max)
{
    EwsString t = *s;
    uint32_t n = 0;
    while (n < max && settle(&t)) {
        uint32_t k = runLength(&t);
        if (k > max - n)
            k = max - n;
        memcpy(dst + n, t.buffer->data + t.offset, k);
        consume(&t, k);
        n += k;
    }
    dst[n] = 0;
    return n;
}

char *ewsStringContiguous(const EwsString *s, const char *fallback, char *dst, uint32_t size)
{
    if (size == 0)
        return dst;
    if (s == nullptr || s->buffer == nullptr || s->length == 0) {
        const char *f = fallback != nullptr ? fallback : "";
        uint32_t n = (uint32_t)strlen(f);
        if (n > size - 1)
            n = size - 1;
        memcpy(dst, f, n);
        dst[n] = 0;
        return dst;
    }
    ewsStringCopyOut(dst, s, size - 1);
    return dst;
}

int ewsStringEquals(const EwsString *s, const char *text, int caseless)
{
    // The lengths must agree first, since ewsStringCompare alone would accept any string that
    // begins with text.
    if (s->length != strlen(text))
        return 0;
    EwsString t = *s;
    return ewsStringCompare(&t, text, caseless, nullptr);
}

int ewsStringByteAt(const EwsString *s, uint32_t index)
{
    if (index >= s->length)
        return -1;
    EwsString t = *s;
    if (!ewsStringTrim(&t, index))
        return -1;
    return ewsStringPeekChar(&t);
}

void ewsStringRewriteChar(EwsString *s, int c)
{
    if (s->buffer == nullptr)
        return;
    // settle cannot be used here: it refuses a string of length 0, which is how a writing cursor
    // starts. Here length counts the bytes written instead of those left to read.
    while (s->offset >= s->buffer->length && s->buffer->next != nullptr) {
        s->buffer = s->buffer->next;
        s->offset = 0;
    }
    if (s->offset >= s->buffer->length)
        return;
    s->buffer->data[s->offset] = (uint8_t)c;
    s->offset++;
    s->length++;
}

// Decodes in place with a reading cursor r and a writing cursor w over the same buffers. Each byte
// written uses up one or three bytes read, so w never overtakes r. "a%20b" shrinks from 5 bytes to
// "a b" with 3.
void ewsStringUnescape(EwsString *s, int keepPlus)
{
    EwsString r = *s;
    EwsString w = *s;
    w.length = 0;
    while (r.length > 0) {
        int c = ewsStringGetChar(&r);
        if (c < 0)
            break;
        if (c == '%') {
            // A "%" with fewer than two bytes after it ends the decoding, and the result stops
            // before it. A "%" followed by two bytes that are not both hex digits is kept as it
            // stands.
            if (r.length < 2)
                break;
            EwsString peek = r;
            int hi = hexValue(ewsStringGetChar(&peek));
            int lo = hexValue(ewsStringGetChar(&peek));
            if (hi >= 0 && lo >= 0) {
                c = hi * 16 + lo;
                r = peek;
            }
        } else if (c == '+' && !keepPlus) {
            c = ' ';
        }
        ewsStringRewriteChar(&w, c);
    }
    s->length = w.length;
}

// For an output string offset is the write position and the buffer's length its capacity. A buffer
// with room is returned as it is; otherwise a new one is linked and length keeps counting the
// bytes of the whole chain.
EwaNetBuffer_s *ewsStringAttachBuffer(EwsString *s)
{
    if (s->buffer == nullptr) {
        EwaNetBuffer_s *b = ewaNetBufferAlloc();
        if (b == nullptr)
            return nullptr;
        s->buffer = b;
        s->offset = 0;
        s->length = 0;
        return b;
    }
    if (s->offset < s->buffer->length)
        return s->buffer;
    EwaNetBuffer_s *b = ewaNetBufferAlloc();
    if (b == nullptr)
        return nullptr;
    s->buffer->next = b;
    s->buffer = b;
    s->offset = 0;
    return b;
}

// Null means no buffer could be had and the running request has been ended. Bytes copied before
// that stay in the chain and in length. With n of 0 a string without a buffer still gets one.
EwaNetBuffer_s *ewsStringNCopyIn(EwsString *s, const void *bytes, uint32_t n)
{
    const uint8_t *p = (const uint8_t *)bytes;
    if (s->buffer == nullptr && ewsStringAttachBuffer(s) == nullptr) {
        endRunningRequest();
        return nullptr;
    }
    while (n > 0) {
        if (s->offset >= s->buffer->length && ewsStringAttachBuffer(s) == nullptr) {
            endRunningRequest();
            return nullptr;
        }
        uint32_t k = s->buffer->length - s->offset;
        if (k > n)
            k = n;
        memcpy(s->buffer->data + s->offset, p, k);
        s->offset += k;
        s->length += k;
        p += k;
        n -= k;
    }
    return s->buffer;
}

EwaNetBuffer_s *ewsStringCopyIn(EwsString *s, const char *text)
{
    return ewsStringNCopyIn(s, text, (uint32_t)strlen(text));
}

int ewCheckPrefix(EwsString *s, uint32_t out[3])
{
    EwsString t = *s;
    uint32_t v[3];
    for (int i = 0; i < 3; i++) {
        int c = ewsStringPeekChar(&t);
        if (c < '0' || c > '9' || !ewsStringGetInteger(&t, 10, &v[i]) || ewsStringGetChar(&t) != '.')
            return 0;
    }
    memcpy(out, v, sizeof v);
    *s = t;
    return 1;
}

// Unlike the standard strchr, a search for 0 gives null, as the loop ends before comparing the
// terminator.
const char *ews_strchr(const char *text, int c)
{
    for (; *text != 0; text++)
        if (*text == (char)c)
            return text;
    return nullptr;
}

char *ewsStringTrimOptions(char *text, int leading, int trailing)
{
    if (text == nullptr)
        return nullptr;
    // Trailing blanks go first, and only spaces count there, while the leading side also takes
    // tabs.
    if (trailing) {
        size_t n = strlen(text);
        while (n > 0 && text[n - 1] == ' ')
            text[--n] = 0;
    }
    if (leading) {
        size_t k = 0;
        while (text[k] == ' ' || text[k] == '\t')
            k++;
        // The text is moved down, terminator included, rather than returning a later pointer, so
        // the result is still the start of the caller's memory. The ranges overlap, hence memmove.
        if (k > 0)
            memmove(text, text + k, strlen(text + k) + 1);
    }
    return text;
}

char *ewsStringTrimLeading(char *text) { return ewsStringTrimOptions(text, 1, 0); }
char *ewsStringTrimTrailing(char *text) { return ewsStringTrimOptions(text, 0, 1); }

// Hands s to the receiver one buffer run at a time and consumes just what was taken, so the rest
// can be offered again later. Returns the bytes taken, or the receiver's negative result; s then
// still stands past the runs accepted earlier.
int ewsStringWrite(EwsContext_s *context, void *handle, int mode, EwsString *s)
{
    int total = 0;
    while (settle(s)) {
        // Tested before each run, because the receiver may suspend the context or ask for an abort
        // during the previous one.
        if ((context->flags & EWS_FLAG_ABORT_REQUESTED) || context->schedule == EWS_SCHED_SUSPENDED)
            break;
        uint32_t n = runLength(s);
        int taken;
        if (mode == 0) {
            EwsFileSystem *fs = context->uploadFileSystem;
            if (fs == nullptr || fs->callbacks.fileWrite == nullptr) {
                ewsRuntimeLog("ewsStringWrite: NULL fs fileWrite function\n");
                break;
            }
            taken = fs->callbacks.fileWrite(context, handle, s->buffer->data + s->offset, n);
        } else {
            taken = ewsForwardSecondaryData(handle, context, s->buffer->data + s->offset, n);
        }
        if (taken < 0)
            return taken;
        // A count above the run would make consume wrap the length.
        if ((uint32_t)taken > n)
            taken = (int)n;
        consume(s, (uint32_t)taken);
        total += taken;
        // A short take means the receiver is full for now, so the loop ends instead of offering
        // the rest at once.
        if ((uint32_t)taken < n)
            break;
    }
    return total;
}

} // extern "C"
