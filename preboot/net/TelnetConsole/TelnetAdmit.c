/* The PIN check of a telnet client: it reads that client's keys on its own console handle, which
   is not the console's until the PIN is right. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/PanelLed.h"
#include "Protocol/Telnet.h"
#include "TelnetAdmit.h"
#include "UefiRng.h"

static EFI_GUID g_inGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, g_outGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID,
                g_pathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID, g_tagGuid = CONSOLE_TAG_PROTOCOL_GUID,
                g_rngGuid = EFI_RNG_PROTOCOL_GUID;

EFI_STATUS TelnetDrawPin(UINT32 *Pin)
{
    EFI_RNG_PROTOCOL *rng = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&g_rngGuid, NULL, (VOID **)&rng);
    if (EFI_ERROR(s))
        return s;
    const UINT32 span = TELNET_PIN_MAX - TELNET_PIN_MIN + 1, limit = 0xFFFFFFFFu - 0xFFFFFFFFu % span;
    for (;;) {
        UINT32 r;
        if (EFI_ERROR(s = rng->GetRNG(rng, NULL, sizeof r, (UINT8 *)&r)))
            return s;
        if (r < limit) {
            *Pin = TELNET_PIN_MIN + r % span;
            return EFI_SUCCESS;
        }
    }
}

VOID TelnetAdmitInit(TELNET_ADMIT *A, UINT32 Pin, TELNET_ADMIT_SHOW Show, VOID *ShowContext)
{
    memset(A, 0, sizeof *A);
    A->Pin = Pin;
    A->Show = Show;
    A->ShowContext = ShowContext;
}

static VOID show(TELNET_ADMIT *A, UINTN Line, const CHAR8 *Text)
{
    if (A->Show)
        A->Show(A->ShowContext, Line, Text);
}

static VOID say(EFI_HANDLE Console, const CHAR8 *Text)
{
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Console, &g_outGuid, (VOID **)&out)))
        return;
    CHAR16 w[96];
    UINTN n = 0;
    for (; *Text && n + 2 < sizeof w / sizeof w[0]; ++Text) {
        if (*Text == '\n')
            w[n++] = '\r';
        w[n++] = (CHAR16)(UINT8)*Text;
    }
    w[n] = 0;
    out->OutputString(out, w);
}

/* A telnet client's console that is not the console's yet: text input, and a device path that
   ends in an IPv4 node whose local port is the telnet port. */
static EFI_HANDLE pendingClient(VOID)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL, found = NULL;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &g_inGuid, NULL, &n, &hs)))
        return NULL;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *p = NULL;
        VOID *tag;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &g_tagGuid, &tag)) ||
            EFI_ERROR(gBS->HandleProtocol(hs[i], &g_pathGuid, (VOID **)&p)))
            continue;
        const UINT8 *last = (const UINT8 *)PbDpLastNode(p);
        if (last && last[0] == 3 && last[1] == 12 && PbDpNodeLength((const EFI_DEVICE_PATH_PROTOCOL *)last) == 19 &&
            (UINT16)(last[12] | last[13] << 8) == TELNET_PORT)
            found = hs[i];
    }
    PbFree(hs);
    return found;
}

EFI_EVENT TelnetAdmitWaitEvent(const TELNET_ADMIT *A)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = NULL;
    if (!A->Console || EFI_ERROR(gBS->HandleProtocol(A->Console, &g_inGuid, (VOID **)&in)))
        return NULL;
    return in->WaitForKey;
}

EFI_STATUS TelnetAdmitStep(TELNET_ADMIT *A)
{
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = NULL;
    if (A->Console && EFI_ERROR(gBS->HandleProtocol(A->Console, &g_inGuid, (VOID **)&in)))
        A->Console = NULL; /* that client left */
    if (!A->Console) {
        if (!(A->Console = pendingClient()))
            return EFI_NOT_READY;
        gBS->HandleProtocol(A->Console, &g_inGuid, (VOID **)&in);
        A->Entered = 0;
        A->Digits = 0;
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(A->Console, &g_outGuid, (VOID **)&out)))
            out->ClearScreen(out);
        say(A->Console, "QV Remote Admin\n\nPin:");
        show(A, 1, "Authenticating...");
    }
    EFI_INPUT_KEY k;
    while (in->ReadKeyStroke(in, &k) == EFI_SUCCESS) {
        if (k.UnicodeChar >= '0' && k.UnicodeChar <= '9') {
            if (A->Digits < 9) {
                A->Entered = A->Entered * 10 + (UINT32)(k.UnicodeChar - '0');
                A->Digits++;
            } else {
                A->Digits = 10; /* too long: no PIN */
            }
        } else if (k.UnicodeChar == 8 || k.UnicodeChar == 127 || k.ScanCode == 8) {
            if (A->Digits && A->Digits <= 9) {
                A->Entered /= 10;
                A->Digits--;
            }
        } else if (k.UnicodeChar == '\r') {
            BOOLEAN right = A->Digits >= 1 && A->Digits <= 9 && A->Entered == A->Pin;
            A->Entered = 0;
            A->Digits = 0;
            if (right) {
                gBS->InstallProtocolInterface(&A->Console, &g_tagGuid, EFI_NATIVE_INTERFACE, NULL);
                show(A, 1, "");
                show(A, 2, "");
                return EFI_SUCCESS;
            }
            if (++A->Wrong >= TELNET_ADMIT_TRIES) {
                say(A->Console, "\nAuthentication failed. Incorrect pin. ");
                show(A, 1, "Authentication");
                show(A, 2, "failed.");
                show(A, 3, "Incorrect pin.");
                return EFI_ACCESS_DENIED;
            }
            CHAR8 line[24];
            PbFormat(line, sizeof line, "Attempt: %u", (unsigned)(A->Wrong + 1));
            show(A, 2, line);
            say(A->Console, "\nPin:");
        }
    }
    return EFI_NOT_READY;
}
