/* The terminal side of the telnet console: Unicode output as the bytes of the terminal type,
   the screen's escape sequences, and the client's key bytes decoded into UEFI keys. No device:
   the caller hands bytes in and takes bytes out. */
#ifndef TELNET_TERMINAL_H
#define TELNET_TERMINAL_H

#include "Uefi.h"
#include "UefiProtocols.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TELNET_COLUMNS 80
#define TELNET_ROWS 25

/* ---- Output ---- */

/* The bytes for one character (at most 3) in *Out; the count. *Unknown is set when the character
   had no glyph and went out as "?". */
UINTN TelnetMapChar(UINT8 TerminalType, CHAR16 Char, UINT8 Out[3], BOOLEAN *Unknown);
/* TestString's rule for one character. */
BOOLEAN TelnetCharSupported(UINT8 TerminalType, CHAR16 Char);
/* The cursor after one character (80 x 25, no scrolling past the last row). */
VOID TelnetCursorStep(INT32 *Column, INT32 *Row, CHAR16 Char);
/* The escape sequences; each writes into Out (at least 16 bytes) and returns the count. */
UINTN TelnetAttributeSequence(UINTN Attribute, UINT8 *Out);
UINTN TelnetCursorSequence(UINTN Column, UINTN Row, UINT8 *Out);

/* ---- Keys ---- */

typedef struct {
    UINT8 TerminalType;
    UINT8 Esc[2]; /* an escape sequence begun: ESC and its second character */
    UINT8 EscCount;
    UINT8 AfterCr; /* a NUL or LF right after CR is part of the line end */
    UINT32 Utf8; /* a UTF-8 character begun: its bits so far and the bytes it still needs */
    UINT8 Utf8Need;
} TELNET_KEY_DECODER;

typedef VOID (*TELNET_KEY_SINK)(VOID *Context, const EFI_INPUT_KEY *Key);

VOID TelnetKeyDecoderInit(TELNET_KEY_DECODER *D, UINT8 TerminalType);
/* Decodes Count bytes; a sequence left incomplete at the end waits for the next bytes. */
VOID TelnetDecodeKeys(TELNET_KEY_DECODER *D, const UINT8 *In, UINTN Count, TELNET_KEY_SINK Sink, VOID *Context);
/* Ends what waits: a lone ESC is the escape key, a cut sequence its keys one by one, a cut UTF-8
   character nothing. */
VOID TelnetFlushKeys(TELNET_KEY_DECODER *D, TELNET_KEY_SINK Sink, VOID *Context);
BOOLEAN TelnetKeysPending(const TELNET_KEY_DECODER *D);

#ifdef __cplusplus
}
#endif

#endif
