/* Commands whose families are not built yet: each ends at once with EFI_UNSUPPORTED. */
#include "ShellCmdExt.h"

/* clang-format off */
SHELL_CMD(CmdGcd) { (void)ImageHandle; (void)SystemTable; return EFI_UNSUPPORTED; }
/* clang-format on */
