/* TelnetConsole's entry (the module's, and the tests'). */
#ifndef TELNET_CONSOLE_H
#define TELNET_CONSOLE_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

EFI_STATUS TelnetConsoleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

/* Polls the server's output wait allows before a client that takes nothing is dropped. */
#define TELNET_SEND_WAIT_POLLS 30000u

#ifdef __cplusplus
}
#endif

#endif
