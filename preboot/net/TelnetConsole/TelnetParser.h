/* The telnet command parser of the console server: splits the client's byte stream into data
   bytes and commands, keeps the option table and writes the replies. It holds no device: the
   caller hands it bytes and a sink for what comes out. */
#ifndef TELNET_PARSER_H
#define TELNET_PARSER_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELNET_IAC 255
#define TELNET_DONT 254
#define TELNET_DO 253
#define TELNET_WONT 252
#define TELNET_WILL 251
#define TELNET_SB 250
#define TELNET_GA 249
#define TELNET_EL 248
#define TELNET_EC 247
#define TELNET_AYT 246
#define TELNET_AO 245
#define TELNET_IP 244
#define TELNET_BREAK 243
#define TELNET_DM 242
#define TELNET_NOP 241
#define TELNET_SE 240

#define TELNET_OPT_BINARY 0
#define TELNET_OPT_ECHO 1
#define TELNET_OPT_SGA 3
#define TELNET_OPT_STATUS 5
#define TELNET_OPT_TIMING_MARK 6
#define TELNET_OPT_TTYPE 24
#define TELNET_OPT_NAWS 31
#define TELNET_OPT_LINEMODE 34
#define TELNET_OPT_END 0xFE

#define TELNET_SB_IS 0
#define TELNET_SB_SEND 1

/* A subnegotiation longer than this is skipped up to its IAC SE. */
#define TELNET_SB_MAX 64

typedef struct {
    UINT8 Option;
    UINT8 Enabled;
    UINT8 Agreed; /* the last agreed command (TELNET_NOP when none) */
    UINT8 Received; /* the last command received for it */
    UINT8 Spare;
    UINT8 Value;
} TELNET_OPTION;

#define TELNET_OPTION_ROWS 9 /* eight options and the end marker */

/* What the parser hands on: Data takes one data byte (FALSE: no room, the byte stays unread);
   Reply writes bytes to the client; Event reports a command the console acts on (TELNET_IP,
   TELNET_BREAK, TELNET_AO, TELNET_EC); TerminalName reports the client's terminal type (IS). */
typedef struct {
    VOID *Context;
    BOOLEAN (*Data)(VOID *Context, UINT8 Byte);
    VOID (*Reply)(VOID *Context, const UINT8 *Bytes, UINTN Count);
    VOID (*Event)(VOID *Context, UINT8 Command);
    VOID (*TerminalName)(VOID *Context, const CHAR8 *Name);
} TELNET_SINK;

typedef struct {
    TELNET_OPTION Options[TELNET_OPTION_ROWS];
    UINT8 State;
    UINT8 Command;
    UINT8 SbOption;
    UINT8 SbOverflow;
    UINT16 SbLength;
    UINT8 Sb[TELNET_SB_MAX];
} TELNET_PARSER;

VOID TelnetParserInit(TELNET_PARSER *P);
/* Feeds Count bytes; returns how many were taken (fewer only when Data had no room). TerminalType
   is named in the replies to TERMINAL-TYPE SEND. */
UINTN TelnetParse(TELNET_PARSER *P, UINT8 TerminalType, const UINT8 *In, UINTN Count, const TELNET_SINK *Sink);
/* The option's row, or null when the table does not hold it. */
TELNET_OPTION *TelnetOption(TELNET_PARSER *P, UINT8 Option);
/* The name the server gives a terminal type ("PC Ansi", "VT100", "VT100Plus", "VTUTF8"). */
const CHAR8 *TelnetTerminalName(UINT8 TerminalType);
/* The terminal type for a client's TERMINAL-TYPE name. */
UINT8 TelnetTerminalForName(const CHAR8 *Name);

#ifdef __cplusplus
}
#endif

#endif
