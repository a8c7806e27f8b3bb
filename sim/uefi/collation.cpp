// Unicode collation (English): case folding of ASCII letters, wildcard matching, FAT names.
#include "UefiShell.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

CHAR16 up(CHAR16 c) { return c >= u'a' && c <= u'z' ? (CHAR16)(c - 32) : c; }
CHAR16 low(CHAR16 c) { return c >= u'A' && c <= u'Z' ? (CHAR16)(c + 32) : c; }

INTN EFIAPI striColl(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *a, CHAR16 *b)
{
    for (; *a && up(*a) == up(*b); ++a, ++b) {}
    return (INTN)up(*a) - (INTN)up(*b);
}

bool match(const CHAR16 *s, const CHAR16 *p)
{
    for (;; ++s, ++p) {
        if (*p == u'*') {
            while (*p == u'*')
                ++p;
            if (!*p)
                return true;
            for (; *s; ++s)
                if (match(s, p))
                    return true;
            return false;
        }
        if (!*p)
            return !*s;
        if (!*s)
            return false;
        if (*p == u'?')
            continue;
        if (*p == u'[') {
            const CHAR16 *q = p + 1;
            bool hit = false;
            for (; *q && *q != u']'; ++q) {
                if (q[1] == u'-' && q[2] && q[2] != u']') {
                    if (up(*s) >= up(q[0]) && up(*s) <= up(q[2]))
                        hit = true;
                    q += 2;
                } else if (up(*q) == up(*s)) {
                    hit = true;
                }
            }
            if (!hit || !*q)
                return false;
            p = q;
            continue;
        }
        if (up(*s) != up(*p))
            return false;
    }
}

BOOLEAN EFIAPI metaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *s, CHAR16 *p)
{
    return s && p && match(s, p) ? TRUE : FALSE;
}

VOID EFIAPI strLwr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *s)
{
    for (; s && *s; ++s)
        *s = low(*s);
}

VOID EFIAPI strUpr(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *s)
{
    for (; s && *s; ++s)
        *s = up(*s);
}

VOID EFIAPI fatToStr(EFI_UNICODE_COLLATION_PROTOCOL *, UINTN n, CHAR8 *fat, CHAR16 *out)
{
    UINTN i = 0;
    for (; i < n && fat[i]; ++i)
        out[i] = (CHAR16)(UINT8)fat[i];
    out[i] = 0;
}

bool fatChar(CHAR16 c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ')
        return true;
    for (const char *p = "!#$%&'()-@^_`{}~"; *p; ++p)
        if (c == (CHAR16)*p)
            return true;
    return false;
}

BOOLEAN EFIAPI strToFat(EFI_UNICODE_COLLATION_PROTOCOL *, CHAR16 *s, UINTN n, CHAR8 *fat)
{
    BOOLEAN replaced = FALSE;
    for (UINTN i = 0; s && s[0] && i < n; ++s) {
        if (*s == u'.')
            continue; // FAT names carry no dots
        CHAR16 c = up(*s);
        if (!fatChar(c)) {
            c = u'_';
            replaced = TRUE;
        }
        fat[i++] = (CHAR8)c;
    }
    return replaced;
}

CHAR8 g_languages[] = "eng";
EFI_UNICODE_COLLATION_PROTOCOL g_collation = {striColl, metaiMatch, strLwr, strUpr, fatToStr, strToFat, g_languages};
EFI_GUID kCollationGuid = EFI_UNICODE_COLLATION_PROTOCOL_GUID;

} // namespace

void collationInit()
{
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kCollationGuid, EFI_NATIVE_INTERFACE, &g_collation);
}

EFI_UNICODE_COLLATION_PROTOCOL *collation() { return &g_collation; }

} // namespace uefisim
