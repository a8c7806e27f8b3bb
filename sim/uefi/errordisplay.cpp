// The boot error display: records what is shown; its halt ends the running image and the boot.
#include <stdio.h>

#include "UefiSimShell.h"
#include "coreInternal.h"

namespace uefisim {
// Records each boot error for tests, echoes it to the console, and on halt sets a flag and resets
// the running image, if there is one. errorDisplayInit clears both records before publishing the
// protocol.
unsigned breakpoints();
namespace {

std::vector<UefiSimBootError> g_errors;
bool g_halted;

EFI_STATUS EFIAPI showError(ERROR_DISPLAY_PROTOCOL *, CHAR8 *code, CHAR8 *title, CHAR8 *text)
{
    // Null strings are stored as empty ones, since std::string cannot be built from a null
    // pointer.
    UefiSimBootError e{code ? code : "", title ? title : "", text ? text : ""};
    g_errors.push_back(e);
    std::string screen = "\n*** Boot error " + e.Code + ": " + e.Title + "\n*** " + e.Text + "\n";
    std::u16string w = utf8ToUtf16(screen);
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(w.c_str()));
    return EFI_SUCCESS;
}

VOID EFIAPI halt(ERROR_DISPLAY_PROTOCOL *)
{
    // Set before the reset, so the halt is recorded even if control does not come back or no image
    // is running.
    g_halted = true;
    if (imageRunning())
        imageLongjmpReset();
}

ERROR_DISPLAY_PROTOCOL g_display = {showError, halt};
EFI_GUID kDisplayGuid = ERROR_DISPLAY_PROTOCOL_GUID;

} // namespace

void errorDisplayInit()
{
    g_errors.clear();
    g_halted = false;
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kDisplayGuid, EFI_NATIVE_INTERFACE, &g_display);
}

} // namespace uefisim

std::vector<UefiSimBootError> UefiSimBootErrors() { return uefisim::g_errors; }
bool UefiSimHalted() { return uefisim::g_halted; }
unsigned UefiSimBreakpoints() { return uefisim::breakpoints(); }
