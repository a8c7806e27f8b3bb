// The XMPP client's tag scanner. Every search is bounded by the text's length, so a tag
// without its ">" or a value without its closing quote never leads a search past the text.
#include "xmppScanner.h"

#include <string.h>

#include "pellorLog.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("xmpp_strings");

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void clearRecord(xml_element_t *e) { *e = xml_element_t{nullptr, 0, nullptr, 0, nullptr, 0, XML_KIND_FRESH}; }

// The first occurrence of pattern (n bytes) in [from, to), or null.
const char *findWithin(const char *from, const char *to, const char *pattern, size_t n)
{
    if (to <= from || (size_t)(to - from) < n)
        return nullptr;
    const char *last = to - n;
    for (const char *p = from; p <= last; p++) {
        p = (const char *)memchr(p, pattern[0], (size_t)(last - p) + 1);
        if (p == nullptr)
            return nullptr;
        if (memcmp(p, pattern, n) == 0)
            return p;
    }
    return nullptr;
}

// Copies the quoted value that follows pattern within the tag. The length, 0 when absent,
// -1 when it does not fit in size bytes.
int quotedValue(const xml_element_t *e, const char *pattern, size_t n, char *out, int size)
{
    const char *tagEnd = e->start + e->length; // just past ">"
    const char *at = findWithin(e->start + 1, tagEnd, pattern, n);
    if (at == nullptr)
        return 0;
    const char *open = at + n;
    if (open >= tagEnd || (*open != '"' && *open != '\''))
        return 0;
    const char *value = open + 1;
    const char *close = value;
    while (close < tagEnd && *close != '"' && *close != '\'')
        close++;
    if (close >= tagEnd)
        return 0;
    int valueLength = (int)(close - value);
    if (valueLength >= size)
        return -1;
    memcpy(out, value, (size_t)valueLength);
    out[valueLength] = 0;
    return valueLength;
}

bool sameName(const xml_element_t *a, const xml_element_t *b)
{
    if (a->name_length != b->name_length || memcmp(a->name, b->name, (size_t)a->name_length) != 0)
        return false;
    if (a->prefix == nullptr)
        return true;
    return b->prefix != nullptr && a->prefix_length == b->prefix_length &&
           memcmp(a->prefix, b->prefix, (size_t)a->prefix_length) == 0;
}

} // namespace

extern "C" {

int xmpp_get_next_xml_element(char *buffer, int length, xml_element_t *element)
{
    if (buffer == nullptr || element == nullptr || length < 0) {
        PELLOR_FATAL(kLog);
        return XML_KIND_STOP;
    }
    const char *end = buffer + length;
    const char *from;
    if (element->kind == XML_KIND_FRESH) {
        clearRecord(element);
        from = buffer;
    } else if (element->kind < 1) {
        return XML_KIND_STOP;
    } else {
        from = element->start + element->length;
        if (element->start < buffer || from > end) {
            PELLOR_FATAL(kLog);
            return XML_KIND_STOP;
        }
    }

    const char *open = (const char *)memchr(from, '<', (size_t)(end - from));
    clearRecord(element);
    if (open == nullptr) {
        element->kind = XML_KIND_NONE;
        return XML_KIND_NONE;
    }
    element->start = (char *)open;
    const char *close = (const char *)memchr(open, '>', (size_t)(end - open));
    if (close == nullptr) {
        element->length = (int32_t)(end - open);
        element->kind = XML_KIND_PARTIAL;
        return XML_KIND_PARTIAL;
    }
    element->length = (int32_t)(close - open + 1);

    const char *p = open + 1;
    while (p < close && isBlank(*p))
        p++;
    int kind = XML_KIND_START;
    if (p < close && *p == '/') {
        kind = XML_KIND_END;
        p++;
        while (p < close && isBlank(*p))
            p++;
    } else if (p < close && (*p == '?' || *p == '!')) {
        element->kind = XML_KIND_OTHER;
        return XML_KIND_OTHER;
    }

    const char *nameStart = p;
    while (p < close && *p != ':' && !isBlank(*p) && *p != '/')
        p++;
    if (p < close && *p == ':') {
        element->prefix = (char *)nameStart;
        element->prefix_length = (int32_t)(p - nameStart);
        nameStart = ++p;
        while (p < close && !isBlank(*p) && *p != '/')
            p++;
    }
    element->name = (char *)nameStart;
    element->name_length = (int32_t)(p - nameStart);

    const char *last = close - 1;
    while (last > open && isBlank(*last))
        last--;
    if (last > open && *last == '/') {
        if (kind == XML_KIND_END) {
            // "</x/>": no such tag in a stream.
            element->kind = XML_KIND_MALFORMED;
            return XML_KIND_MALFORMED;
        }
        kind = XML_KIND_EMPTY;
    }
    element->kind = kind;
    return kind;
}

int xmpp_find_next_xml_element(char *buffer, int length, const char *name, xml_element_t *element, int *depth)
{
    if (name == nullptr || name[0] == 0 || element == nullptr) {
        PELLOR_FATAL(kLog);
        return XML_KIND_STOP;
    }
    size_t n = strlen(name);
    if (element->kind < 1)
        clearRecord(element);
    for (;;) {
        int kind = xmpp_get_next_xml_element(buffer, length, element);
        if (kind < 1)
            return kind;
        if (kind == XML_KIND_END) {
            if (depth != nullptr)
                (*depth)--;
            continue;
        }
        if (kind == XML_KIND_START && depth != nullptr)
            (*depth)++;
        if ((kind == XML_KIND_START || kind == XML_KIND_EMPTY) && (size_t)element->name_length == n &&
            memcmp(element->name, name, n) == 0)
            return kind;
    }
}

int xmpp_get_xml_payload(char *buffer, int length, const xml_element_t *element, char **content)
{
    if (element == nullptr || content == nullptr) {
        PELLOR_FATAL(kLog);
        return XML_KIND_STOP;
    }
    *content = nullptr;
    if (element->kind < 1) {
        if (element->kind == XML_KIND_FRESH)
            PELLOR_FATAL(kLog);
        return element->kind;
    }
    if (element->kind != XML_KIND_START)
        return 0;
    xml_element_t cursor = *element;
    int depth = 1;
    for (;;) {
        int kind = xmpp_get_next_xml_element(buffer, length, &cursor);
        if (kind < 1)
            return kind;
        if (kind == XML_KIND_START) {
            depth++;
        } else if (kind == XML_KIND_END) {
            depth--;
            if (depth == 0) {
                if (!sameName(element, &cursor))
                    return XML_KIND_MALFORMED; // closes an element it is not inside
                *content = element->start + element->length;
                return (int)(cursor.start - *content);
            }
        }
    }
}

int xmpp_get_xml_attribute(const xml_element_t *element, const char *name, char *out, int size)
{
    if (element == nullptr || name == nullptr || name[0] == 0 || out == nullptr || size < 1) {
        PELLOR_FATAL(kLog);
        return -1;
    }
    size_t n = strlen(name);
    if (n >= 31) {
        PELLOR_FATAL(kLog);
        return -1;
    }
    out[0] = 0;
    if (element->kind != XML_KIND_START && element->kind != XML_KIND_EMPTY)
        return -1;
    char pattern[32];
    memcpy(pattern, name, n);
    pattern[n] = '=';
    return quotedValue(element, pattern, n + 1, out, size);
}

int xmpp_get_xml_namespace(const xml_element_t *element, char *out, int size)
{
    if (element == nullptr || out == nullptr || size < 1) {
        PELLOR_FATAL(kLog);
        return -1;
    }
    out[0] = 0;
    if (element->kind < 2)
        return 0;
    char pattern[32];
    size_t n;
    if (element->prefix != nullptr) {
        if (6u + (size_t)element->prefix_length + 1u >= sizeof pattern)
            return -1;
        memcpy(pattern, "xmlns:", 6);
        memcpy(pattern + 6, element->prefix, (size_t)element->prefix_length);
        n = 6u + (size_t)element->prefix_length;
    } else {
        memcpy(pattern, "xmlns", 5);
        n = 5;
    }
    pattern[n++] = '=';
    return quotedValue(element, pattern, n, out, size);
}

} // extern "C"
