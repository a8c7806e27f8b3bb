/* The platform's EFI shell as an application in the firmware volume (the preboot menus start it
   on Ctrl-F): "Shell> " lines typed on the console, run through the shell environment, until
   "exit". Without the shell environment it ends at once with EFI_NOT_FOUND. */
#include "UefiShell.h"

static EFI_GUID gEnvGuid = EFI_SHELL_ENVIRONMENT_GUID;

static VOID out(EFI_SYSTEM_TABLE *St, const CHAR16 *S) { St->ConOut->OutputString(St->ConOut, (CHAR16 *)S); }

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B)
        ++A, ++B;
    return *A == *B;
}

__attribute__((visibility("default"))) const UINT32 UefiModuleSubsystem = 10;

__attribute__((visibility("default"))) EFI_STATUS EFIAPI UefiModuleEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE *St)
{
    EFI_SHELL_ENVIRONMENT *env = 0;
    if (EFI_ERROR(St->BootServices->LocateProtocol(&gEnvGuid, 0, (VOID **)&env))) {
        out(St, u"EFI shell: the shell environment is not started\r\n");
        return EFI_NOT_FOUND;
    }
    CHAR16 line[256];
    for (;;) {
        UINTN n = 0;
        out(St, u"Shell> ");
        for (;;) {
            UINTN index = 0;
            EFI_INPUT_KEY k;
            if (EFI_ERROR(St->BootServices->WaitForEvent(1, &St->ConIn->WaitForKey, &index)))
                return EFI_SUCCESS; /* no input can come any more */
            if (St->ConIn->ReadKeyStroke(St->ConIn, &k) != EFI_SUCCESS)
                continue;
            if (k.UnicodeChar == '\r' || k.UnicodeChar == '\n') {
                out(St, u"\r\n");
                break;
            }
            if (k.UnicodeChar == 8) {
                if (n) {
                    --n;
                    out(St, u"\b \b");
                }
                continue;
            }
            if (k.UnicodeChar >= 0x20 && n + 1 < sizeof line / sizeof line[0]) {
                CHAR16 echo[2] = {k.UnicodeChar, 0};
                line[n++] = k.UnicodeChar;
                out(St, echo);
            }
        }
        line[n] = 0;
        if (same(line, u"exit"))
            return EFI_SUCCESS;
        if (n)
            env->Execute(Image, line, FALSE);
    }
}
