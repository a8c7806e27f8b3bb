/* Terminal emulation of the telnet console: PC ANSI, VT100, VT100+ and VT-UTF8. */
#include <stdio.h>
#include <string.h>

#include "Protocol/Telnet.h"
#include "TelnetTerminal.h"

/* ---- Output ---- */

typedef struct {
    CHAR16 Unicode;
    UINT8 Pc437;
    CHAR8 Ascii;
} BOX_GLYPH;

static const BOX_GLYPH g_box[] = {
    {0x2500, 0xC4, '-'},  {0x2502, 0xB3, '|'},  {0x250C, 0xDA, '/'},  {0x2510, 0xBF, '\\'}, {0x2514, 0xC0, '\\'},
    {0x2518, 0xD9, '/'},  {0x251C, 0xC3, '|'},  {0x2524, 0xB4, '|'},  {0x252C, 0xC2, '+'},  {0x2534, 0xC1, '+'},
    {0x253C, 0xC5, '+'},  {0x2550, 0xCD, '-'},  {0x2551, 0xBA, '|'},  {0x2552, 0xD5, '/'},  {0x2553, 0xD6, '/'},
    {0x2554, 0xC9, '/'},  {0x2555, 0xB8, '\\'}, {0x2556, 0xB7, '\\'}, {0x2557, 0xBB, '\\'}, {0x2558, 0xD4, '\\'},
    {0x2559, 0xD3, '\\'}, {0x255A, 0xC8, '\\'}, {0x255B, 0xBE, '/'},  {0x255C, 0xBD, '/'},  {0x255D, 0xBC, '/'},
    {0x255E, 0xC6, '|'},  {0x255F, 0xC7, '|'},  {0x2560, 0xCC, '|'},  {0x2561, 0xB5, '|'},  {0x2562, 0xB6, '|'},
    {0x2563, 0xB9, '|'},  {0x2564, 0xD1, '+'},  {0x2565, 0xD2, '+'},  {0x2566, 0xCB, '+'},  {0x2567, 0xCF, '+'},
    {0x2568, 0xD0, '+'},  {0x2569, 0xCA, '+'},  {0x256A, 0xD8, '+'},  {0x256B, 0xD7, '+'},  {0x256C, 0xCE, '+'},
    {0x2588, 0xDB, '*'},  {0x2591, 0xB0, '+'},  {0x25B2, 0x1E, '^'},  {0x25BA, 0x10, '>'},  {0x25BC, 0x1F, 'v'},
    {0x25C4, 0x11, '<'},  {0x2190, 0x3C, '<'},  {0x2191, 0x18, '^'},  {0x2192, 0x3E, '>'},  {0x2193, 0x19, 'v'},
};

static const BOX_GLYPH *boxGlyph(CHAR16 c)
{
    if ((c & 0xFF00) != 0x2100 && (c & 0xFF00) != 0x2500)
        return NULL;
    for (UINTN i = 0; i < sizeof g_box / sizeof g_box[0]; ++i)
        if (g_box[i].Unicode == c)
            return &g_box[i];
    return NULL;
}

static BOOLEAN passes(CHAR16 c) { return (c >= 0x20 && c <= 0x7F) || c == 0 || c == 8 || c == 10 || c == 13; }

BOOLEAN TelnetCharSupported(UINT8 TerminalType, CHAR16 Char)
{
    if (TerminalType > TELNET_TERM_VT_UTF8)
        return FALSE;
    return TerminalType == TELNET_TERM_VT_UTF8 || passes(Char) || boxGlyph(Char) != NULL;
}

UINTN TelnetMapChar(UINT8 TerminalType, CHAR16 Char, UINT8 Out[3], BOOLEAN *Unknown)
{
    *Unknown = FALSE;
    if (passes(Char) || Char == 0x1B) {
        Out[0] = (UINT8)Char;
        return 1;
    }
    if (TerminalType == TELNET_TERM_VT_UTF8) {
        if (Char < 0x80) {
            Out[0] = (UINT8)Char;
            return 1;
        }
        if (Char < 0x800) {
            Out[0] = (UINT8)(0xC0 | Char >> 6);
            Out[1] = (UINT8)(0x80 | (Char & 0x3F));
            return 2;
        }
        Out[0] = (UINT8)(0xE0 | Char >> 12);
        Out[1] = (UINT8)(0x80 | ((Char >> 6) & 0x3F));
        Out[2] = (UINT8)(0x80 | (Char & 0x3F));
        return 3;
    }
    const BOX_GLYPH *g = boxGlyph(Char);
    if (g) {
        Out[0] = TerminalType == TELNET_TERM_VT100 ? (UINT8)g->Ascii : g->Pc437;
        return 1;
    }
    *Unknown = TRUE;
    Out[0] = '?';
    return 1;
}

VOID TelnetCursorStep(INT32 *Column, INT32 *Row, CHAR16 Char)
{
    switch (Char) {
    case 8:
        if (*Column > 0)
            --*Column;
        return;
    case 10:
        if (*Row < TELNET_ROWS - 1)
            ++*Row;
        return;
    case 13: *Column = 0; return;
    default:
        if (++*Column >= TELNET_COLUMNS) {
            *Column = 0;
            if (*Row < TELNET_ROWS - 1)
                ++*Row;
        }
    }
}

UINTN TelnetAttributeSequence(UINTN Attribute, UINT8 *Out)
{
    static const UINT8 ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    char s[24];
    int n = snprintf(s, sizeof s, "\033[%um\033[%um\033[%um", (unsigned)((Attribute >> 3) & 1),
                     30u + ansi[Attribute & 7], 40u + ansi[(Attribute >> 4) & 7]);
    memcpy(Out, s, (size_t)n);
    return (UINTN)n;
}

UINTN TelnetCursorSequence(UINTN Column, UINTN Row, UINT8 *Out)
{
    char s[16];
    int n = snprintf(s, sizeof s, "\033[%02u;%02uH", (unsigned)(Row + 1) % 100u, (unsigned)(Column + 1) % 100u);
    memcpy(Out, s, (size_t)n);
    return (UINTN)n;
}

/* ---- Keys ---- */

#define SCAN_UP 1
#define SCAN_DOWN 2
#define SCAN_RIGHT 3
#define SCAN_LEFT 4
#define SCAN_HOME 5
#define SCAN_END 6
#define SCAN_INSERT 7
#define SCAN_DELETE 8
#define SCAN_PAGE_UP 9
#define SCAN_PAGE_DOWN 10
#define SCAN_F1 11
#define SCAN_ESC 23

typedef struct {
    CHAR8 Char;
    UINT8 Scan;
} KEY_MAP;

static const KEY_MAP g_pcAnsiCsi[] = {{'@', SCAN_INSERT}, {'L', SCAN_INSERT},
                                      {'A', SCAN_UP},     {'B', SCAN_DOWN},
                                      {'C', SCAN_RIGHT},  {'D', SCAN_LEFT},
                                      {'F', SCAN_END},    {'G', SCAN_PAGE_DOWN},
                                      {'H', SCAN_HOME},   {'I', SCAN_PAGE_UP},
                                      {'M', SCAN_F1},     {'N', SCAN_F1 + 1},
                                      {'O', SCAN_F1 + 2}, {'P', SCAN_F1 + 3},
                                      {'Q', SCAN_F1 + 4}, {'R', SCAN_F1 + 5},
                                      {'S', SCAN_F1 + 6}, {'T', SCAN_F1 + 7},
                                      {'U', SCAN_F1 + 8}, {'V', SCAN_F1 + 9},
                                      {'X', SCAN_DELETE}, {0, 0}};
static const KEY_MAP g_vt100Csi[] = {{'/', SCAN_PAGE_DOWN}, {'U', SCAN_PAGE_DOWN},
                                     {'?', SCAN_PAGE_UP},   {'V', SCAN_PAGE_UP},
                                     {'@', SCAN_INSERT},    {'L', SCAN_INSERT},
                                     {'A', SCAN_UP},        {'B', SCAN_DOWN},
                                     {'C', SCAN_RIGHT},     {'D', SCAN_LEFT},
                                     {'H', SCAN_HOME},      {'K', SCAN_END},
                                     {'P', SCAN_DELETE},    {0, 0}};
static const KEY_MAP g_vt100O[] = {{'P', SCAN_F1},
                                   {'Q', SCAN_F1 + 1},
                                   {'w', SCAN_F1 + 2},
                                   {'x', SCAN_F1 + 3},
                                   {'t', SCAN_F1 + 4},
                                   {'u', SCAN_F1 + 5},
                                   {'q', SCAN_F1 + 6},
                                   {'r', SCAN_F1 + 7},
                                   {'p', SCAN_F1 + 8},
                                   {'M', SCAN_F1 + 9},
                                   {0, 0}};
static const KEY_MAP g_plusCsi[] = {{'A', SCAN_UP}, {'B', SCAN_DOWN}, {'C', SCAN_RIGHT}, {'D', SCAN_LEFT}, {0, 0}};
static const KEY_MAP g_plusEsc[] = {{'+', SCAN_INSERT},
                                    {'-', SCAN_DELETE},
                                    {'/', SCAN_PAGE_DOWN},
                                    {'?', SCAN_PAGE_UP},
                                    {'h', SCAN_HOME},
                                    {'k', SCAN_END},
                                    {'1', SCAN_F1},
                                    {'2', SCAN_F1 + 1},
                                    {'3', SCAN_F1 + 2},
                                    {'4', SCAN_F1 + 3},
                                    {'5', SCAN_F1 + 4},
                                    {'6', SCAN_F1 + 5},
                                    {'7', SCAN_F1 + 6},
                                    {'8', SCAN_F1 + 7},
                                    {'9', SCAN_F1 + 8},
                                    {'0', SCAN_F1 + 9},
                                    {0, 0}};

static UINT8 lookup(const KEY_MAP *m, UINT32 c)
{
    for (; m && m->Char; ++m)
        if ((UINT32)(UINT8)m->Char == c)
            return m->Scan;
    return 0;
}

static BOOLEAN plusType(const TELNET_KEY_DECODER *D)
{
    return D->TerminalType == TELNET_TERM_VT100_PLUS || D->TerminalType == TELNET_TERM_VT_UTF8;
}

/* The table for the third character after ESC and Second, or null when Second begins no such. */
static const KEY_MAP *thirdTable(const TELNET_KEY_DECODER *D, UINT32 Second)
{
    if (Second == '[')
        return plusType(D) ? g_plusCsi : D->TerminalType == TELNET_TERM_VT100 ? g_vt100Csi : g_pcAnsiCsi;
    if (Second == 'O' && D->TerminalType == TELNET_TERM_VT100)
        return g_vt100O;
    return NULL;
}

static VOID emit(TELNET_KEY_SINK Sink, VOID *Context, UINT16 Scan, CHAR16 Char)
{
    EFI_INPUT_KEY k = {Scan, Char};
    Sink(Context, &k);
}

static VOID character(TELNET_KEY_DECODER *D, UINT32 c, TELNET_KEY_SINK Sink, VOID *Context);

static VOID plainChar(TELNET_KEY_DECODER *D, UINT32 c, TELNET_KEY_SINK Sink, VOID *Context)
{
    if (D->AfterCr) {
        D->AfterCr = 0;
        if (c == 0 || c == 10)
            return;
    }
    if (c == 0x1B) {
        D->Esc[0] = 0x1B;
        D->EscCount = 1;
        return;
    }
    if (c == 13)
        D->AfterCr = 1;
    else if (c == 10)
        c = 13; /* a line end without its CR is Enter too */
    if (c == 0x7F)
        emit(Sink, Context, SCAN_DELETE, 0);
    else
        emit(Sink, Context, 0, (CHAR16)c);
}

static VOID character(TELNET_KEY_DECODER *D, UINT32 c, TELNET_KEY_SINK Sink, VOID *Context)
{
    if (D->EscCount == 0) {
        plainChar(D, c, Sink, Context);
        return;
    }
    if (D->EscCount == 1) {
        UINT8 scan = plusType(D) ? lookup(g_plusEsc, c) : 0;
        if (scan) {
            D->EscCount = 0;
            emit(Sink, Context, scan, 0);
        } else if (c < 0x80 && thirdTable(D, c)) {
            D->Esc[1] = (UINT8)c;
            D->EscCount = 2;
        } else {
            D->EscCount = 0;
            emit(Sink, Context, SCAN_ESC, 0);
            plainChar(D, c, Sink, Context);
        }
        return;
    }
    UINT8 second = D->Esc[1];
    UINT8 scan = lookup(thirdTable(D, second), c);
    D->EscCount = 0;
    if (scan) {
        emit(Sink, Context, scan, 0);
        return;
    }
    emit(Sink, Context, SCAN_ESC, 0);
    emit(Sink, Context, 0, second);
    plainChar(D, c, Sink, Context);
}

VOID TelnetKeyDecoderInit(TELNET_KEY_DECODER *D, UINT8 TerminalType)
{
    memset(D, 0, sizeof *D);
    D->TerminalType = TerminalType;
}

VOID TelnetDecodeKeys(TELNET_KEY_DECODER *D, const UINT8 *In, UINTN Count, TELNET_KEY_SINK Sink, VOID *Context)
{
    for (UINTN i = 0; i < Count; ++i) {
        UINT8 b = In[i];
        if (D->TerminalType != TELNET_TERM_VT_UTF8) {
            character(D, b, Sink, Context);
            continue;
        }
        if (D->Utf8Need) {
            if ((b & 0xC0) == 0x80) {
                D->Utf8 = D->Utf8 << 6 | (b & 0x3Fu);
                if (--D->Utf8Need == 0 && D->Utf8 >= 0x80)
                    character(D, D->Utf8, Sink, Context);
                continue;
            }
            D->Utf8Need = 0; /* a cut character is dropped; this byte begins anew */
        }
        if (b < 0x80)
            character(D, b, Sink, Context);
        else if ((b & 0xE0) == 0xC0)
            D->Utf8 = b & 0x1Fu, D->Utf8Need = 1;
        else if ((b & 0xF0) == 0xE0)
            D->Utf8 = b & 0x0Fu, D->Utf8Need = 2;
        /* anything else (a stray continuation, a four-byte lead) is dropped */
    }
}

VOID TelnetFlushKeys(TELNET_KEY_DECODER *D, TELNET_KEY_SINK Sink, VOID *Context)
{
    D->Utf8Need = 0;
    if (D->EscCount) {
        UINT8 n = D->EscCount;
        D->EscCount = 0;
        emit(Sink, Context, SCAN_ESC, 0);
        if (n == 2)
            emit(Sink, Context, 0, D->Esc[1]);
    }
}

BOOLEAN TelnetKeysPending(const TELNET_KEY_DECODER *D) { return D->EscCount != 0; }
