/*
 * Byte strings that lie in a chain of network buffers (buffer, offset, length): request data
 * is parsed where it was received and replies are built in place. Every read is bounded by
 * the string's length and by the valid bytes of each buffer; empty buffers are skipped.
 *
 * Reading: the string is a cursor; "consume" moves its offset on and shortens it.
 * Appending: the string is the write cursor of an output chain (buffer = the last buffer,
 * offset = its next free byte, length = the bytes appended since the last reset); a buffer
 * being filled has its capacity as length.
 */
#ifndef EWS_STRING_H
#define EWS_STRING_H

#include <stdint.h>

#include "ewaNet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EwsString {
    EwaNetBuffer_s *buffer; /* null: empty */
    uint32_t offset;
    uint32_t length;
} EwsString;

void ewsStringInit(EwsString *s, EwaNetBuffer_s *buffer);
/* The next byte, consumed; -1 at the end. */
int ewsStringGetChar(EwsString *s);
/* The next byte without consuming it; -1 at the end. */
int ewsStringPeekChar(const EwsString *s);
/* Scans to the first byte in set (skip 0) or not in set (skip 1; an empty set: the first
 * non-zero byte); the bytes passed are consumed and added to span's length (span may be
 * null); remaining (may be null) is decreased per byte and stops the scan at 0. Returns the
 * byte where it stopped (not consumed), or -1 when the data or remaining ended first. */
int ewsStringSearch(EwsString *span, EwsString *s, const char *set, int skip, uint32_t *remaining);
/* 1 and consumed when text is a prefix of s (caseless: ASCII letters without case); else 0
 * and s unchanged. */
int ewsStringCompare(EwsString *s, const char *text, int caseless, uint32_t *remaining);
/* An optional "-" and digits of base within s: 1 with the value, consumed; 0 and s unchanged
 * without a digit or when the value does not fit 32 bits (a negative one: beyond -2^31). */
int ewsStringGetInteger(EwsString *s, uint32_t base, uint32_t *out);
/* Consumes min(n, length) bytes; 0 and s unchanged when the chain ends first. */
int ewsStringTrim(EwsString *s, uint32_t n);
int ewsStringSubstringSearch(EwsString *span, EwsString *s, const char *pattern, int caseless, uint32_t *remaining);
/* Copies min(max, length) bytes and a NUL into dst (max + 1 bytes); s unchanged. Returns the
 * bytes copied. */
uint32_t ewsStringCopyOut(char *dst, const EwsString *s, uint32_t max);
/* dst := s, or fallback when s is empty; at most size - 1 bytes, always terminated. */
char *ewsStringContiguous(const EwsString *s, const char *fallback, char *dst, uint32_t size);
/* 1 when s equals text byte for byte (caseless as above); s unchanged. */
int ewsStringEquals(const EwsString *s, const char *text, int caseless);
/* The byte at index of s, or -1. */
int ewsStringByteAt(const EwsString *s, uint32_t index);

/* Stores c at the current byte and moves the cursor on (offset + 1, length + 1). */
void ewsStringRewriteChar(EwsString *s, int c);
/* Decodes s in place ("%" and two hex digits, "+" a blank unless keepPlus); s's length
 * becomes the decoded length. */
void ewsStringUnescape(EwsString *s, int keepPlus);

/* Makes sure the write cursor has room: the buffer, or null when none can be had. */
EwaNetBuffer_s *ewsStringAttachBuffer(EwsString *s);
/* Appends; the last buffer, or null when no buffer could be had (the running request is
 * then ended; what was appended stays). */
EwaNetBuffer_s *ewsStringNCopyIn(EwsString *s, const void *bytes, uint32_t n);
EwaNetBuffer_s *ewsStringCopyIn(EwsString *s, const char *text);

/* Three decimal numbers each followed by ".": 1 and consumed, else 0 and s unchanged. */
int ewCheckPrefix(EwsString *s, uint32_t out[3]);

const char *ews_strchr(const char *text, int c);
char *ewsStringTrimOptions(char *text, int leading, int trailing);
char *ewsStringTrimLeading(char *text);
char *ewsStringTrimTrailing(char *text);

#ifdef __cplusplus
}
#endif
#endif
