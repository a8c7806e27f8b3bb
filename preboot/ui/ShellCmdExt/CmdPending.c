/* Commands whose families are not built yet: each ends at once with EFI_UNSUPPORTED. */
#include "ShellCmdExt.h"

/* clang-format off */
SHELL_CMD(CmdUdm) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
SHELL_CMD(CmdDiag) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
SHELL_CMD(CmdDevmode) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
SHELL_CMD(CmdPcap) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
SHELL_CMD(CmdGcd) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
SHELL_CMD(CmdTelnet) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
/* clang-format on */
