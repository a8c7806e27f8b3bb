/* Host side of the stand-in's EFI 1.1 shell, Unicode collation and boot error display (see
   UefiShell.h for what the modules see). */
#ifndef UEFI_SIM_SHELL_H
#define UEFI_SIM_SHELL_H

#include <stdio.h>

#include <string>
#include <vector>

#include "UefiShell.h"

/* Starts the shell: installs EFI_SHELL_ENVIRONMENT, calls the registration routine of every
   SHELL_EXTENSION_PROTOCOL record and builds the device names. */
EFI_STATUS UefiSimShellStart();
/* Runs one command line; the command's status. */
EFI_STATUS UefiSimShellLine(const std::string &Line);
/* Reads command lines from In (a terminal or a script) until "exit" or its end; with Prompt set,
   "Shell> " is written before each line. The status of the last command. */
EFI_STATUS UefiSimShellRun(FILE *In, bool Prompt);
/* The commands registered (name and the line help's text), in registration order. */
std::vector<std::pair<std::string, std::string>> UefiSimShellCommands();
/* Asks the running command to stop (GetExecutionBreak). */
void UefiSimShellBreak(bool On);

struct UefiSimBootError {
    std::string Code, Title, Text;
};
/* The boot errors shown so far, and whether the boot was halted. */
std::vector<UefiSimBootError> UefiSimBootErrors();
bool UefiSimHalted();
/* Breakpoint instructions executed since the core started. */
unsigned UefiSimBreakpoints();

#endif
