/* ShellCmdExt's frame, shared by every command family: the command handlers, the argument setup,
   the shared parsers and the product/board table. */
#ifndef SHELL_CMD_EXT_H
#define SHELL_CMD_EXT_H

#include "UefiShellLib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHELL_CMD_COUNT 46u
#define SHELL_PROT_COUNT 9u

/* The common frame's first step: the arguments (argument 0 is the command as typed); EFI_ABORTED
   when the shell's application interface cannot be set up. */
EFI_STATUS ShellCmdInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN *Argc, CHAR16 ***Argv);

/* Shared parsers. */
UINT32 ShellCmdHex(const CHAR16 *Text);
UINT32 ShellCmdDecimal(const CHAR16 *Text);
UINT32 ShellCmdPercent(const CHAR16 *Text); /* the value times 100 */
EFI_STATUS ShellCmdIpv4(const CHAR16 *Text, UINT8 Address[4]);
EFI_STATUS ShellCmdMac(const CHAR16 *Text, UINT8 Mac[6]);
/* TRUE when the two texts are equal (case-sensitive). */
BOOLEAN ShellCmdSame(const CHAR16 *A, const CHAR16 *B);
/* Usage lines, each a format given the command's name. */
VOID ShellCmdPrintLines(const CHAR16 *const *Lines, UINTN Count, const CHAR16 *Name);
/* A device path as text: each node's type and subtype, "/" between nodes. */
VOID ShellCmdPrintPath(const EFI_DEVICE_PATH_PROTOCOL *Path);
/* An open file read whole from its start: a pool buffer (one byte more, zero) the caller frees. */
EFI_STATUS ShellCmdFileRead(EFI_FILE_PROTOCOL *File, UINT8 **Data, UINTN *Size);
/* A whole file of the shell's name (current directory or "fs0:\path"): a pool buffer the caller
   frees; EFI_NOT_FOUND when no file matches, EFI_INVALID_PARAMETER for more than one. */
EFI_STATUS ShellCmdReadFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size);

/* A line typed on the console after Prompt, echoed (backspace takes a character back), at most
   Chars - 1 printable characters; Enter ends it. */
VOID ShellCmdReadLine(const CHAR16 *Prompt, CHAR16 *Line, UINTN Chars);

/* The network interface a command uses: the preferred one when it carries the service binding
   Binding, else the first that does ("Warning: multiple net handles found, using the first one"
   when there are several); EFI_NOT_FOUND when none does. */
EFI_STATUS ShellCmdNetInterface(EFI_GUID *Binding, EFI_HANDLE *Nic);

/* The product/board table. */
const CHAR8 *ShellCmdBoardName(UINT32 SoftBoardId);
UINT32 ShellCmdBoardId(const CHAR8 *BoardName);

/* A disk or volume named as the shell names it ("blk4"): its Block I/O handle, the messages of the
   commands printed on failure (EFI_NO_MAPPING). */
EFI_STATUS ShellCmdBlockDevice(const CHAR16 *Name, EFI_HANDLE *Handle);

/* The registration routine (the shell's environment); the driver's entry. */
EFI_STATUS EFIAPI ShellCmdRegister(VOID *Context, EFI_SHELL_ENVIRONMENT *Environment);
EFI_STATUS ShellCmdExtEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
/* The summary of a command of the table (1 to 46), as its line help gives it. */
const CHAR16 *ShellCmdSummary(UINTN Number);
const CHAR16 *ShellCmdName(UINTN Number);

/* Handlers, in the order of the command table. */
#define SHELL_CMD(name) EFI_STATUS EFIAPI name(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
SHELL_CMD(CmdTftp);
SHELL_CMD(CmdUsbdl);
SHELL_CMD(CmdIfconfig);
SHELL_CMD(CmdIfstat);
SHELL_CMD(CmdBrk);
SHELL_CMD(CmdFormat);
SHELL_CMD(CmdBpbfix);
SHELL_CMD(CmdNetdl);
SHELL_CMD(CmdNetul);
SHELL_CMD(CmdPart);
SHELL_CMD(CmdFimdl);
SHELL_CMD(CmdPing);
SHELL_CMD(CmdDisktest);
SHELL_CMD(CmdInstmode);
SHELL_CMD(CmdAsicload);
SHELL_CMD(CmdLanenable);
SHELL_CMD(CmdUdm);
SHELL_CMD(CmdDiag);
SHELL_CMD(CmdDevmode);
SHELL_CMD(CmdPcap);
SHELL_CMD(CmdFtp);
SHELL_CMD(CmdFmac);
SHELL_CMD(CmdIfsel);
SHELL_CMD(CmdNetboot);
SHELL_CMD(CmdNbcfg);
SHELL_CMD(CmdMfgmode);
SHELL_CMD(CmdSetvar);
SHELL_CMD(CmdColdreset);
SHELL_CMD(CmdGcd);
SHELL_CMD(CmdFvb);
SHELL_CMD(CmdClkcfg);
SHELL_CMD(CmdKmac);
SHELL_CMD(CmdNetexec);
SHELL_CMD(CmdBmac);
SHELL_CMD(CmdNvmgmt);
SHELL_CMD(CmdPerf);
SHELL_CMD(CmdTarskboot);
SHELL_CMD(CmdCeboot);
SHELL_CMD(CmdEr);
SHELL_CMD(CmdEep);
SHELL_CMD(CmdSuspend);
SHELL_CMD(CmdSpi);
SHELL_CMD(CmdStorageinfo);
SHELL_CMD(CmdTelnet);
SHELL_CMD(CmdVltcfg);
SHELL_CMD(CmdBootaction);

#ifdef __cplusplus
}
#endif

#endif
