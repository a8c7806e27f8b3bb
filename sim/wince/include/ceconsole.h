// The console of a CE console program: the process's standard output and standard input.
#pragma once

#include "windows.h"

#ifdef __cplusplus
extern "C" {
#endif
// Writes len wide characters to standard output (as UTF-8) and flushes it. TRUE when all of
// it was written; FALSE (ERROR_WRITE_FAULT) otherwise, also when the reader has gone (a
// closed reader never ends the process). Any thread; one call is written whole.
BOOL CeConsoleWrite(const WCHAR *text, DWORD len);
// The next byte of standard input, read one at a time (nothing is buffered, so a select on
// descriptor 0 sees every byte not yet read); -1 at the end of the input or on a read error.
// Blocks until a byte comes. Interrupted reads are repeated.
int CeConsoleReadByte(void);
// TRUE when a byte of standard input waits or the input has ended (the next read does not
// block); FALSE otherwise. Never blocks. Any thread.
BOOL CeConsoleInputReady(void);
#ifdef __cplusplus
}
#endif
