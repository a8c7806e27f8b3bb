/* The option language of the test modules: the tokenizer, numbers, booleans and debug levels.
   Pure text routines over ASCII (the framework narrows option texts first); no firmware calls. */
#ifndef UDM_TEXT_H
#define UDM_TEXT_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest option text a module works on (characters, without the terminator). */
#define UDM_OPTIONS_MAX 255u

#define UDM_OPTION_NONE 0 /* no further option */
#define UDM_OPTION_MORE 1 /* an option, and text follows */
#define UDM_OPTION_LAST 2 /* an option whose value ended the text */

/* Next option of a writable text at *Cursor: *Name (lowered, without its dash) and *Value (or
   null) point into the text, which is cut with nulls; *Cursor moves past the option. */
int UdmNextOption(CHAR8 **Cursor, CHAR8 **Name, CHAR8 **Value);

/* A signed 32-bit number sign-extended to 64 bits: "0x1F", "1Fh" and "31" are 31; letters feed
   only the hexadecimal accumulator. *End (when given) receives where the scan stopped. */
INT64 UdmParseNumber(const CHAR8 *Text, const CHAR8 **End, BOOLEAN ForceHex);

/* TRUE when the number of Text (as UdmParseNumber reads it) is not negative and fits in 32 bits
   unsigned, the range of an address below 4 GiB. */
BOOLEAN UdmNumberFits32(const CHAR8 *Text);

/* 0 false, 1 true, -1 not a boolean text. */
int UdmBooleanText(const CHAR8 *Text);

/* Debug level of a text: 0 off, 1 log, 2 log and console. */
UINT32 UdmDebugLevelText(const CHAR8 *Text);

/* Lowers A to Z in place. */
VOID UdmLowerAscii(CHAR8 *Text);
/* Case-insensitive comparison of ASCII texts (null as empty). */
int UdmCompareNoCase(const CHAR8 *A, const CHAR8 *B);

/* An ASCII copy of a UTF-16 text into Out of OutSize bytes (cut, always terminated); characters
   outside ASCII become '?'. A null text gives an empty one. */
VOID UdmNarrow(const CHAR16 *In, CHAR8 *Out, UINTN OutSize);

/* The display text of a result code (UDM_RESULT_*; "FIXME" from 9 on). */
const CHAR8 *UdmResultName(UINT32 Result);

#ifdef __cplusplus
}
#endif

#endif
