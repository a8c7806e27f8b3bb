// Domain names and labels: wire form, text form with escapes, host-name rules, service names.
#include <string.h>

#include "mdnsCore.h"

namespace {

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? (uint8_t)(c + 32) : c; }

// The length of a UTF-8 text cut at most at limit bytes without splitting a character.
size_t utf8Cut(const uint8_t *text, size_t length, size_t limit)
{
    if (length <= limit)
        return length;
    size_t n = limit;
    while (n > 0 && (text[n] & 0xC0) == 0x80)
        n--;
    return n;
}

} // namespace

extern "C" {

uint16_t DomainNameLength(const MdnsName *name)
{
    const uint8_t *p = name->c;
    while (*p != 0 && p - name->c < MDNS_MAX_NAME)
        p += 1 + *p;
    return (uint16_t)(p - name->c + 1);
}

int SameDomainLabel(const uint8_t *a, const uint8_t *b)
{
    if (a[0] != b[0])
        return 0;
    for (int i = 1; i <= a[0]; i++)
        if (lower(a[i]) != lower(b[i]))
            return 0;
    return 1;
}

int SameDomainName(const MdnsName *a, const MdnsName *b)
{
    const uint8_t *p = a->c, *q = b->c;
    while (p - a->c <= MDNS_MAX_NAME) {
        if (!SameDomainLabel(p, q))
            return 0;
        if (*p == 0)
            return 1;
        p += 1 + *p;
        q += 1 + *q;
    }
    return 0;
}

void MakeDomainLabelFromLiteralString(MdnsLabel *label, const char *text)
{
    size_t n = utf8Cut((const uint8_t *)text, strlen(text), MDNS_MAX_LABEL);
    label->c[0] = (uint8_t)n;
    memcpy(label->c + 1, text, n);
}

uint8_t *AppendDomainLabel(MdnsName *name, const MdnsLabel *label)
{
    uint16_t at = (uint16_t)(DomainNameLength(name) - 1);
    if (label->c[0] > MDNS_MAX_LABEL || at + 1 + label->c[0] + 1 > MDNS_MAX_NAME)
        return nullptr;
    memcpy(name->c + at, label->c, 1 + label->c[0]);
    name->c[at + 1 + label->c[0]] = 0;
    return name->c + at + 1 + label->c[0];
}

uint8_t *AppendDomainName(MdnsName *name, const MdnsName *append)
{
    const uint8_t *p = append->c;
    uint8_t *end = name->c + DomainNameLength(name) - 1;
    while (*p != 0) {
        MdnsLabel l;
        memcpy(l.c, p, 1 + *p);
        if ((end = AppendDomainLabel(name, &l)) == nullptr)
            return nullptr;
        p += 1 + *p;
    }
    return end;
}

uint8_t *MakeDomainNameFromDNSNameString(MdnsName *name, const char *text)
{
    name->c[0] = 0;
    const char *s = text;
    if (*s == '.' && s[1] == 0)
        return name->c;
    while (*s != 0) {
        MdnsLabel l;
        uint8_t n = 0;
        while (*s != 0 && *s != '.') {
            uint8_t c = (uint8_t)*s++;
            if (c == '\\') {
                if (*s == 0)
                    return nullptr;
                if (s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' && s[2] >= '0' && s[2] <= '9') {
                    int v = (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0');
                    if (v > 255)
                        return nullptr;
                    c = (uint8_t)v;
                    s += 3;
                } else
                    c = (uint8_t)*s++;
            }
            if (n >= MDNS_MAX_LABEL)
                return nullptr;
            l.c[1 + n++] = c;
        }
        if (n == 0)
            return nullptr; // an empty label inside the name
        l.c[0] = n;
        if (AppendDomainLabel(name, &l) == nullptr)
            return nullptr;
        if (*s == '.')
            s++;
    }
    return name->c + DomainNameLength(name) - 1;
}

uint8_t *ConvertUTF8PstringToRFC1034HostLabel(const uint8_t *pstring, MdnsLabel *label)
{
    uint8_t n = 0;
    bool dash = false;
    for (int i = 1; i <= pstring[0]; i++) {
        uint8_t c = pstring[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep) {
            if (dash && n > 0 && n < MDNS_MAX_LABEL)
                label->c[1 + n++] = '-';
            dash = false;
            if (n < MDNS_MAX_LABEL)
                label->c[1 + n++] = c;
        } else if (c < 0x80 || (c & 0xC0) == 0xC0)
            dash = true; // a run of anything else becomes one '-'
    }
    label->c[0] = n;
    return n == 0 ? nullptr : label->c + 1 + n;
}

char *ConvertDomainLabelToCString_withescape(const MdnsLabel *label, char *text, char esc)
{
    char *o = text;
    for (int i = 1; i <= label->c[0] && i <= MDNS_MAX_LABEL; i++) {
        uint8_t c = label->c[i];
        if (esc != 0 && (c == '.' || c == (uint8_t)esc)) {
            *o++ = esc;
            *o++ = (char)c;
        } else if (esc != 0 && c <= ' ') {
            *o++ = esc;
            *o++ = (char)('0' + c / 100);
            *o++ = (char)('0' + c / 10 % 10);
            *o++ = (char)('0' + c % 10);
        } else
            *o++ = (char)c;
    }
    *o = 0;
    return o;
}

char *ConvertDomainNameToCString_withescape(const MdnsName *name, char *text, char esc)
{
    char *o = text;
    const uint8_t *p = name->c;
    if (*p == 0) {
        *o++ = '.';
        *o = 0;
        return o;
    }
    while (*p != 0 && p - name->c < MDNS_MAX_NAME) {
        MdnsLabel l;
        memcpy(l.c, p, 1 + *p);
        o = ConvertDomainLabelToCString_withescape(&l, o, esc);
        *o++ = '.';
        p += 1 + *p;
    }
    *o = 0;
    return o;
}

int DeconstructServiceName(const MdnsName *fqdn, MdnsLabel *instance, MdnsName *type, MdnsName *domain)
{
    const uint8_t *p = fqdn->c;
    if (*p == 0)
        return 0;
    memcpy(instance->c, p, 1 + *p);
    p += 1 + *p;
    type->c[0] = 0;
    for (int i = 0; i < 2; i++) {
        if (*p == 0 || p[1] != '_')
            return 0;
        MdnsLabel l;
        memcpy(l.c, p, 1 + *p);
        AppendDomainLabel(type, &l);
        p += 1 + *p;
    }
    domain->c[0] = 0;
    while (*p != 0) {
        MdnsLabel l;
        memcpy(l.c, p, 1 + *p);
        AppendDomainLabel(domain, &l);
        p += 1 + *p;
    }
    return 1;
}

} // extern "C"
