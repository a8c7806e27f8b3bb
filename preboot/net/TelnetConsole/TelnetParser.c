/* The telnet command parser (RFC 854 commands, RFC 855 option negotiation). */
#include <string.h>

#include "Protocol/Telnet.h"
#include "TelnetParser.h"

enum { ST_DATA, ST_IAC, ST_OPTION, ST_SB_OPTION, ST_SB, ST_SB_IAC };

static const UINT8 g_table[TELNET_OPTION_ROWS] = {TELNET_OPT_BINARY, TELNET_OPT_ECHO,        TELNET_OPT_SGA,
                                                  TELNET_OPT_STATUS, TELNET_OPT_TIMING_MARK, TELNET_OPT_TTYPE,
                                                  TELNET_OPT_NAWS,   TELNET_OPT_LINEMODE,    TELNET_OPT_END};

VOID TelnetParserInit(TELNET_PARSER *P)
{
    memset(P, 0, sizeof *P);
    for (UINTN i = 0; i < TELNET_OPTION_ROWS; ++i) {
        P->Options[i].Option = g_table[i];
        P->Options[i].Agreed = TELNET_NOP;
        P->Options[i].Received = TELNET_NOP;
    }
    TelnetOption(P, TELNET_OPT_SGA)->Agreed = TELNET_DO;
}

TELNET_OPTION *TelnetOption(TELNET_PARSER *P, UINT8 Option)
{
    for (UINTN i = 0; P->Options[i].Option != TELNET_OPT_END; ++i)
        if (P->Options[i].Option == Option)
            return &P->Options[i];
    return NULL;
}

static const CHAR8 *const g_names[4] = {"PC Ansi", "VT100", "VT100Plus", "VTUTF8"};

const CHAR8 *TelnetTerminalName(UINT8 TerminalType) { return g_names[TerminalType & 3]; }

static BOOLEAN startsWith(const CHAR8 *s, const CHAR8 *p)
{
    for (; *p; ++s, ++p) {
        CHAR8 c = *s >= 'a' && *s <= 'z' ? (CHAR8)(*s - 32) : *s;
        if (c != *p)
            return FALSE;
    }
    return TRUE;
}

UINT8 TelnetTerminalForName(const CHAR8 *Name)
{
    static const struct {
        const CHAR8 *Prefix;
        BOOLEAN Whole;
        UINT8 Type;
    } map[] = {
        {"VT100+", TRUE, TELNET_TERM_VT100_PLUS}, {"VT100PLUS", TRUE, TELNET_TERM_VT100_PLUS},
        {"VT100", TRUE, TELNET_TERM_VT100},       {"VT-UTF8", TRUE, TELNET_TERM_VT_UTF8},
        {"VTUTF8", TRUE, TELNET_TERM_VT_UTF8},    {"ANSI", TRUE, TELNET_TERM_PC_ANSI},
        {"PCANSI", TRUE, TELNET_TERM_PC_ANSI},    {"PC ANSI", TRUE, TELNET_TERM_PC_ANSI},
        {"XTERM", FALSE, TELNET_TERM_VT_UTF8},    {"LINUX", FALSE, TELNET_TERM_VT_UTF8},
        {"SCREEN", FALSE, TELNET_TERM_VT_UTF8},   {"TMUX", FALSE, TELNET_TERM_VT_UTF8},
        {"RXVT", FALSE, TELNET_TERM_VT_UTF8},
    };
    for (UINTN i = 0; i < sizeof map / sizeof map[0]; ++i)
        if (startsWith(Name, map[i].Prefix) && (!map[i].Whole || !Name[strlen(map[i].Prefix)]))
            return map[i].Type;
    return 0xFF;
}

static VOID reply3(const TELNET_SINK *Sink, UINT8 Command, UINT8 Option)
{
    UINT8 r[3] = {TELNET_IAC, Command, Option};
    Sink->Reply(Sink->Context, r, 3);
}

static VOID negotiate(TELNET_PARSER *P, const TELNET_SINK *Sink, UINT8 Command, UINT8 Option)
{
    TELNET_OPTION *o = TelnetOption(P, Option);
    if (!o) {
        reply3(Sink, Command == TELNET_DO || Command == TELNET_DONT ? TELNET_WONT : TELNET_DONT, Option);
        return;
    }
    if (Command == TELNET_WONT || Command == TELNET_DONT) {
        o->Enabled = 0;
        o->Agreed = Command;
        o->Received = TELNET_NOP;
        return;
    }
    if (o->Enabled)
        return;
    if ((o->Received == TELNET_DO && Command == TELNET_WILL) || (o->Received == TELNET_WILL && Command == TELNET_DO)) {
        o->Enabled = 1;
        o->Agreed = Command;
        return;
    }
    reply3(Sink, Command == TELNET_WILL ? TELNET_DO : TELNET_WILL, Option);
    o->Received = Command;
    /* A client that offers its terminal type is asked for it. */
    if (Option == TELNET_OPT_TTYPE && Command == TELNET_WILL) {
        static const UINT8 ask[6] = {TELNET_IAC, TELNET_SB, TELNET_OPT_TTYPE, TELNET_SB_SEND, TELNET_IAC, TELNET_SE};
        Sink->Reply(Sink->Context, ask, sizeof ask);
    }
}

static VOID subnegotiation(TELNET_PARSER *P, UINT8 TerminalType, const TELNET_SINK *Sink)
{
    UINT8 out[8 + 2 * TELNET_OPTION_ROWS + 16];
    UINTN n = 0;
    TELNET_OPTION *o = TelnetOption(P, P->SbOption);
    if (P->SbOverflow || !o)
        return;
    if (P->SbLength >= 1 && P->Sb[0] == TELNET_SB_IS && P->SbOption == TELNET_OPT_TTYPE && Sink->TerminalName) {
        CHAR8 name[TELNET_SB_MAX];
        UINTN len = P->SbLength - 1u;
        memcpy(name, P->Sb + 1, len);
        name[len] = 0;
        Sink->TerminalName(Sink->Context, name);
        return;
    }
    if (P->SbLength < 1 || P->Sb[0] != TELNET_SB_SEND)
        return;
    out[n++] = TELNET_IAC;
    out[n++] = TELNET_SB;
    out[n++] = P->SbOption;
    out[n++] = TELNET_SB_IS;
    if (P->SbOption == TELNET_OPT_STATUS) {
        for (UINTN i = 0; P->Options[i].Option != TELNET_OPT_END; ++i)
            if (P->Options[i].Enabled) {
                out[n++] = P->Options[i].Agreed;
                out[n++] = P->Options[i].Option;
            }
    } else if (P->SbOption == TELNET_OPT_TTYPE && o->Enabled) {
        const CHAR8 *name = TelnetTerminalName(TerminalType);
        UINTN len = strlen(name);
        memcpy(out + n, name, len);
        n += len;
    } else if (P->SbOption == TELNET_OPT_NAWS && o->Enabled) {
        static const UINT8 size[4] = {0, 80, 0, 25};
        memcpy(out + n, size, 4);
        n += 4;
    } else {
        return;
    }
    out[n++] = TELNET_IAC;
    out[n++] = TELNET_SE;
    Sink->Reply(Sink->Context, out, n);
}

static VOID command(TELNET_PARSER *P, const TELNET_SINK *Sink, UINT8 c)
{
    switch (c) {
    case TELNET_AYT: {
        static const UINT8 nop[2] = {TELNET_IAC, TELNET_NOP};
        Sink->Reply(Sink->Context, nop, 2);
        break;
    }
    case TELNET_BREAK:
    case TELNET_IP:
    case TELNET_AO:
    case TELNET_EC:
        if (Sink->Event)
            Sink->Event(Sink->Context, c);
        break;
    default: /* NOP, DM, EL, GA, SE and the rest */ break;
    }
    (void)P;
}

UINTN TelnetParse(TELNET_PARSER *P, UINT8 TerminalType, const UINT8 *In, UINTN Count, const TELNET_SINK *Sink)
{
    UINTN i = 0;
    for (; i < Count; ++i) {
        UINT8 c = In[i];
        switch (P->State) {
        case ST_DATA:
            if (c == TELNET_IAC)
                P->State = ST_IAC;
            else if (!Sink->Data(Sink->Context, c))
                return i;
            break;
        case ST_IAC:
            if (c == TELNET_IAC) {
                if (!Sink->Data(Sink->Context, c))
                    return i; /* the second IAC is read again */
                P->State = ST_DATA;
            } else if (c >= TELNET_WILL) {
                P->Command = c;
                P->State = ST_OPTION;
            } else if (c == TELNET_SB) {
                P->State = ST_SB_OPTION;
            } else {
                P->State = ST_DATA;
                command(P, Sink, c);
            }
            break;
        case ST_OPTION:
            P->State = ST_DATA;
            negotiate(P, Sink, P->Command, c);
            break;
        case ST_SB_OPTION:
            P->SbOption = c;
            P->SbLength = 0;
            P->SbOverflow = 0;
            P->State = ST_SB;
            break;
        case ST_SB:
        case ST_SB_IAC:
            if (P->State == ST_SB && c == TELNET_IAC) {
                P->State = ST_SB_IAC;
                break;
            }
            if (P->State == ST_SB_IAC && c == TELNET_SE) {
                P->State = ST_DATA;
                subnegotiation(P, TerminalType, Sink);
                break;
            }
            /* IAC IAC inside is one 0xFF; an IAC before anything else is taken as the byte too */
            P->State = ST_SB;
            if (P->SbLength < TELNET_SB_MAX - 1)
                P->Sb[P->SbLength++] = c;
            else
                P->SbOverflow = 1;
            break;
        }
    }
    return i;
}
