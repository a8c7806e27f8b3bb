// Unicode form conversions.
#include "ConvertUTF.h"

namespace {

const UTF32 kReplacement = 0xFFFDu;
const UTF32 kMaxBmp = 0xFFFFu;
const UTF32 kMaxUtf16 = 0x10FFFFu;
const UTF32 kHighFirst = 0xD800u, kHighLast = 0xDBFFu;
const UTF32 kLowFirst = 0xDC00u, kLowLast = 0xDFFFu;

bool isHigh(UTF32 c) { return c >= kHighFirst && c <= kHighLast; }
bool isLow(UTF32 c) { return c >= kLowFirst && c <= kLowLast; }
bool isSurrogate(UTF32 c) { return c >= kHighFirst && c <= kLowLast; }

// The UTF-8 byte count of a code point; 0 beyond the Unicode range.
int utf8Length(UTF32 c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c <= kMaxUtf16 ? 4 : 0; }

// Writes c as n bytes (the caller has checked the room).
void putUtf8(UTF8 *out, UTF32 c, int n)
{
    for (int k = n - 1; k > 0; k--) {
        out[k] = (UTF8)(0x80u | (c & 0x3Fu));
        c >>= 6;
    }
    out[0] = (UTF8)(c | firstByteMark[n]);
}

// Reads the n + 1 bytes of a character checked legal.
UTF32 getUtf8(const UTF8 *in, int extra)
{
    UTF32 c = 0;
    for (int k = 0; k <= extra; k++) {
        c += in[k];
        if (k < extra)
            c <<= 6;
    }
    return c - offsetsFromUTF8[extra];
}

} // namespace

const char trailingBytesForUTF8[256] = {
#define R16(v) v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v
    R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0), R16(0),
    R16(0), R16(1), R16(1), R16(2), 3,      3,      3,      3,      3,      3,      3,
    3,      4,      4,      4,      4,      5,      5,      5,      5,
#undef R16
};
static_assert(sizeof trailingBytesForUTF8 == 256, "one entry per byte");

// What the lead byte and the continuation marks add to a sum of the bytes of a sequence.
const UTF32 offsetsFromUTF8[6] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u, 0xFA082080u, 0x82082080u};
const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

Boolean isLegalUTF8(const UTF8 *source, int length)
{
    if (length < 1 || length > 4)
        return 0;
    UTF8 lead = source[0];
    if (lead > 0xF4)
        return 0;
    if (length == 1)
        return lead < 0x80 || lead >= 0xC2;
    if (lead >= 0x80 && lead < 0xC2)
        return 0;
    // The second byte's range depends on the lead (no overlong forms, no surrogates,
    // nothing above U+10FFFF).
    UTF8 second = source[1];
    UTF8 low = 0x80, high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (second < low || second > high)
        return 0;
    for (int k = 2; k < length; k++)
        if (source[k] < 0x80 || source[k] > 0xBF)
            return 0;
    return 1;
}

Boolean isLegalUTF8Sequence(const UTF8 *source, const UTF8 *sourceEnd)
{
    int length = trailingBytesForUTF8[*source] + 1;
    if (length > sourceEnd - source)
        return 0;
    return isLegalUTF8(source, length);
}

ConversionResult ConvertUTF32toUTF16(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF16 **targetStart,
                                     UTF16 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF32 *source = *sourceStart;
    UTF16 *target = *targetStart;
    while (source < sourceEnd) {
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        UTF32 c = *source;
        if (c <= kMaxBmp || c > kMaxUtf16) {
            if (isSurrogate(c) || c > kMaxUtf16) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                c = kReplacement;
            }
            *target++ = (UTF16)c;
        } else {
            if (target + 1 >= targetEnd) {
                result = targetExhausted;
                break;
            }
            c -= 0x10000u;
            *target++ = (UTF16)((c >> 10) + kHighFirst);
            *target++ = (UTF16)((c & 0x3FFu) + kLowFirst);
        }
        source++;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

// One code point from UTF-16 input; false with the result when it cannot be taken.
static bool takeUtf16(const UTF16 *&source, const UTF16 *sourceEnd, ConversionFlags flags, UTF32 &c,
                      ConversionResult &result)
{
    const UTF16 *at = source;
    c = *at++;
    if (isHigh(c) && at < sourceEnd) {
        UTF32 next = *at;
        if (isLow(next)) {
            c = ((c - kHighFirst) << 10) + (next - kLowFirst) + 0x10000u;
            at++;
        } else if (flags == strictConversion) {
            result = sourceIllegal;
            return false;
        }
    } else if (flags == strictConversion && isLow(c)) {
        result = sourceIllegal;
        return false;
    }
    source = at;
    return true;
}

ConversionResult ConvertUTF16toUTF32(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF32 **targetStart,
                                     UTF32 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16 *source = *sourceStart;
    UTF32 *target = *targetStart;
    while (source < sourceEnd) {
        const UTF16 *before = source;
        UTF32 c;
        if (!takeUtf16(source, sourceEnd, flags, c, result))
            break;
        if (target >= targetEnd) {
            source = before;
            result = targetExhausted;
            break;
        }
        *target++ = c;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF16toUTF8(const UTF16 **sourceStart, const UTF16 *sourceEnd, UTF8 **targetStart,
                                    UTF8 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF16 *source = *sourceStart;
    UTF8 *target = *targetStart;
    while (source < sourceEnd) {
        const UTF16 *before = source;
        UTF32 c;
        if (!takeUtf16(source, sourceEnd, flags, c, result))
            break;
        int n = utf8Length(c);
        if (n == 0) {
            n = 3;
            c = kReplacement;
        }
        if (targetEnd - target < n) {
            source = before;
            result = targetExhausted;
            break;
        }
        putUtf8(target, c, n);
        target += n;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF32toUTF8(const UTF32 **sourceStart, const UTF32 *sourceEnd, UTF8 **targetStart,
                                    UTF8 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF32 *source = *sourceStart;
    UTF8 *target = *targetStart;
    while (source < sourceEnd) {
        UTF32 c = *source;
        if (flags == strictConversion && isSurrogate(c)) {
            result = sourceIllegal;
            break;
        }
        int n = utf8Length(c);
        if (n == 0) {
            n = 3;
            c = kReplacement;
            result = sourceIllegal;
        }
        if (targetEnd - target < n) {
            result = targetExhausted;
            break;
        }
        putUtf8(target, c, n);
        target += n;
        source++;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF16(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF16 **targetStart,
                                    UTF16 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF8 *source = *sourceStart;
    UTF16 *target = *targetStart;
    while (source < sourceEnd) {
        int extra = trailingBytesForUTF8[*source];
        if (extra >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extra + 1)) {
            result = sourceIllegal;
            break;
        }
        UTF32 c = getUtf8(source, extra);
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        if (c <= kMaxBmp) {
            if (isSurrogate(c)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                c = kReplacement;
            }
            *target++ = (UTF16)c;
        } else if (c > kMaxUtf16) {
            if (flags == strictConversion) {
                result = sourceIllegal;
                break;
            }
            *target++ = (UTF16)kReplacement;
        } else {
            if (target + 1 >= targetEnd) {
                result = targetExhausted;
                break;
            }
            c -= 0x10000u;
            *target++ = (UTF16)((c >> 10) + kHighFirst);
            *target++ = (UTF16)((c & 0x3FFu) + kLowFirst);
        }
        source += extra + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

ConversionResult ConvertUTF8toUTF32(const UTF8 **sourceStart, const UTF8 *sourceEnd, UTF32 **targetStart,
                                    UTF32 *targetEnd, ConversionFlags flags)
{
    ConversionResult result = conversionOK;
    const UTF8 *source = *sourceStart;
    UTF32 *target = *targetStart;
    while (source < sourceEnd) {
        int extra = trailingBytesForUTF8[*source];
        if (extra >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        if (!isLegalUTF8(source, extra + 1)) {
            result = sourceIllegal;
            break;
        }
        UTF32 c = getUtf8(source, extra);
        if (target >= targetEnd) {
            result = targetExhausted;
            break;
        }
        if (c <= kMaxUtf16) {
            if (isSurrogate(c)) {
                if (flags == strictConversion) {
                    result = sourceIllegal;
                    break;
                }
                c = kReplacement;
            }
            *target++ = c;
        } else {
            result = sourceIllegal;
            *target++ = kReplacement;
        }
        source += extra + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}
