/* The option language of the test modules. */
#include "UdmText.h"

static BOOLEAN isBlank(CHAR8 c) { return c == ' ' || c == '\t'; }

VOID UdmLowerAscii(CHAR8 *Text)
{
    for (; Text && *Text; ++Text)
        if (*Text >= 'A' && *Text <= 'Z')
            *Text = (CHAR8)(*Text - 'A' + 'a');
}

static CHAR8 lower(CHAR8 c) { return c >= 'A' && c <= 'Z' ? (CHAR8)(c - 'A' + 'a') : c; }

int UdmCompareNoCase(const CHAR8 *A, const CHAR8 *B)
{
    if (!A)
        A = "";
    if (!B)
        B = "";
    for (;; ++A, ++B) {
        CHAR8 a = lower(*A), b = lower(*B);
        if (a != b)
            return (UINT8)a < (UINT8)b ? -1 : 1;
        if (!a)
            return 0;
    }
}

int UdmNextOption(CHAR8 **Cursor, CHAR8 **Name, CHAR8 **Value)
{
    *Name = NULL;
    *Value = NULL;
    CHAR8 *p = *Cursor;
    if (!p)
        return UDM_OPTION_NONE;
    while (*p && *p != '-')
        ++p;
    if (!*p) {
        *Cursor = p;
        return UDM_OPTION_NONE;
    }
    CHAR8 *name = ++p;
    while (*p && *p != '=' && !isBlank(*p))
        ++p;
    *Name = name;
    if (!*p) {
        UdmLowerAscii(name);
        *Cursor = p;
        return UDM_OPTION_MORE;
    }
    if (isBlank(*p)) {
        *p++ = 0;
        UdmLowerAscii(name);
        *Cursor = p;
        return UDM_OPTION_MORE;
    }
    *p++ = 0; /* the "=" */
    UdmLowerAscii(name);
    CHAR8 *value = p;
    if (*p == '"') {
        value = ++p;
        while (*p && *p != '"')
            ++p;
    } else {
        while (*p && !isBlank(*p))
            ++p;
    }
    *Value = value;
    if (!*p) {
        *Cursor = p;
        return UDM_OPTION_LAST;
    }
    *p++ = 0;
    *Cursor = p;
    return UDM_OPTION_MORE;
}

/* The scan of UdmParseNumber with 64-bit accumulators; *Wide the selected one, saturated. */
static INT64 parse(const CHAR8 *Text, const CHAR8 **End, BOOLEAN ForceHex, UINT64 *Wide);

INT64 UdmParseNumber(const CHAR8 *Text, const CHAR8 **End, BOOLEAN ForceHex)
{
    return parse(Text, End, ForceHex, NULL);
}

BOOLEAN UdmNumberFits32(const CHAR8 *Text)
{
    UINT64 wide = 0;
    BOOLEAN negative = FALSE;
    parse(Text, NULL, FALSE, &wide);
    for (const CHAR8 *p = Text; p && *p && (*p == ' ' || *p == '\t' || *p == '+' || *p == '-'); ++p)
        negative = *p == '-' ? !negative : negative;
    return wide <= 0xFFFFFFFFull && (!negative || wide == 0);
}

static INT64 parse(const CHAR8 *Text, const CHAR8 **End, BOOLEAN ForceHex, UINT64 *Wide)
{
    const CHAR8 *p = Text;
    if (End)
        *End = Text;
    if (!p || !*p)
        return 0;
    const CHAR8 *limit = p;
    while (*limit && limit - p < 101)
        ++limit;
    UINT32 dec = 0, hex = 0;
    UINT64 wideDec = 0, wideHex = 0;
    const UINT64 cap = 1ull << 40;
    BOOLEAN negative = FALSE, hexBase = ForceHex, digits = FALSE, onlyZero = TRUE;
    while (p < limit) {
        CHAR8 c = *p;
        if (!digits && (isBlank(c) || c == '+')) {
            ++p;
            continue;
        }
        if (!digits && c == '-') {
            negative = !negative;
            ++p;
            continue;
        }
        if (c >= '0' && c <= '9') {
            dec = dec * 10u + (UINT32)(c - '0');
            hex = hex * 16u + (UINT32)(c - '0');
            wideDec = wideDec >= cap ? cap : wideDec * 10u + (UINT64)(c - '0');
            wideHex = wideHex >= cap ? cap : wideHex * 16u + (UINT64)(c - '0');
            onlyZero = onlyZero && c == '0';
            digits = TRUE;
        } else if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
            hex = hex * 16u + (UINT32)(lower(c) - 'a' + 10);
            wideHex = wideHex >= cap ? cap : wideHex * 16u + (UINT64)(lower(c) - 'a' + 10);
            digits = TRUE;
            onlyZero = FALSE;
        } else if (c == 'x' && digits && onlyZero) {
            hexBase = TRUE;
            onlyZero = FALSE;
        } else if (c == 'H' || c == 'h') {
            if (p + 1 >= limit || !p[1] || isBlank(p[1]))
                hexBase = TRUE;
            break;
        } else {
            break;
        }
        ++p;
    }
    if (End)
        *End = p;
    if (Wide)
        *Wide = hexBase ? wideHex : wideDec;
    UINT32 v = hexBase ? hex : dec;
    if (negative)
        v = 0u - v;
    return (INT64)(INT32)v;
}

int UdmBooleanText(const CHAR8 *Text)
{
    if (!Text || !*Text || !UdmCompareNoCase(Text, "false") || !UdmCompareNoCase(Text, "0") ||
        !UdmCompareNoCase(Text, "no"))
        return 0;
    if (!UdmCompareNoCase(Text, "true") || !UdmCompareNoCase(Text, "1") || !UdmCompareNoCase(Text, "yes"))
        return 1;
    return -1;
}

UINT32 UdmDebugLevelText(const CHAR8 *Text)
{
    if (!Text || !*Text)
        return 2;
    if (!UdmCompareNoCase(Text, "false") || !UdmCompareNoCase(Text, "off") || !UdmCompareNoCase(Text, "no") ||
        !UdmCompareNoCase(Text, "0"))
        return 0;
    if (!UdmCompareNoCase(Text, "log") || !UdmCompareNoCase(Text, "1"))
        return 1;
    return 2;
}

VOID UdmNarrow(const CHAR16 *In, CHAR8 *Out, UINTN OutSize)
{
    if (!OutSize)
        return;
    UINTN n = 0;
    for (; In && In[n] && n + 1 < OutSize; ++n)
        Out[n] = In[n] < 0x80 ? (CHAR8)In[n] : '?';
    Out[n] = 0;
}

static const CHAR8 *const gResultNames[] = {"In progress",   "Passed",        "Cancelled", "Failed",        "Skipped",
                                            "Not available", "Not installed", "Warning",   "Software error"};

const CHAR8 *UdmResultName(UINT32 Result) { return Result < 9 ? gResultNames[Result] : "FIXME"; }
