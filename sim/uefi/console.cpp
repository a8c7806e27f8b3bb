// The console: text output captured for the host (and echoed when asked); input from the keys the
// host hands in and from every text input the platform tags as the console's.
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "coreInternal.h"

namespace uefisim {
namespace {

std::string g_out;
bool g_echo;
SIMPLE_TEXT_OUTPUT_MODE g_mode;
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL g_conOut;
EFI_SIMPLE_TEXT_INPUT_PROTOCOL g_conIn;
EFI_HANDLE g_consoleHandle;
std::deque<EFI_INPUT_KEY> g_keys;
int g_inputFd = -1;
// with the echo on a terminal, the console's screen operations become escape sequences
bool echoTerminal() { return g_echo && isatty(1); }

void echoRaw(const char *s)
{
    fputs(s, stdout);
    fflush(stdout);
}

// Bytes waiting on the terminal become keys.
void pollTerminal()
{
    if (g_inputFd < 0)
        return;
    pollfd p = {g_inputFd, POLLIN, 0};
    unsigned char buf[64];
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return;
    ssize_t n = read(g_inputFd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = buf[i];
        if (c == 0x1B) {
            if (i + 2 < n && buf[i + 1] == '[' && buf[i + 2] >= 'A' && buf[i + 2] <= 'D') {
                static const UINT16 scan[4] = {1, 2, 3, 4}; // up, down, right, left
                g_keys.push_back({scan[buf[i + 2] - 'A'], 0});
                i += 2;
            } else {
                g_keys.push_back({0x17, 0});
            }
        } else if (c == 0x7F || c == 0x08) {
            g_keys.push_back({0, 8});
        } else if (c == '\n' || c == '\r') {
            g_keys.push_back({0, '\r'});
        } else {
            g_keys.push_back({0, (CHAR16)c});
        }
    }
}
// the console-tag marker that input drivers put beside their text input
EFI_GUID kConsoleTagGuid = {0x220AC432, 0x1D43, 0x49E5, {0xA7, 0x4F, 0x4C, 0x9D, 0xA6, 0x7A, 0xD2, 0x3B}};

// The tagged handles other than the console's own. LocateHandle into host memory: a pool
// buffer would change the memory map's key on every character, and an OS loader that prints
// between GetMemoryMap and ExitBootServices could never leave the boot services.
std::vector<EFI_HANDLE> taggedHandles()
{
    std::vector<EFI_HANDLE> hs(8);
    for (;;) {
        UINTN size = hs.size() * sizeof(EFI_HANDLE);
        EFI_STATUS s = gBS->LocateHandle(ByProtocol, &kConsoleTagGuid, nullptr, &size, hs.data());
        if (s == EFI_BUFFER_TOO_SMALL) {
            hs.resize(size / sizeof(EFI_HANDLE) + 1);
            continue;
        }
        hs.resize(EFI_ERROR(s) ? 0 : size / sizeof(EFI_HANDLE));
        break;
    }
    hs.erase(std::remove(hs.begin(), hs.end(), g_consoleHandle), hs.end());
    return hs;
}

std::vector<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *> taggedInputs()
{
    std::vector<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *> v;
    for (EFI_HANDLE h : taggedHandles()) {
        EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in = nullptr;
        if (!EFI_ERROR(gBS->HandleProtocol(h, &kTextInGuid, (VOID **)&in)) && in)
            v.push_back(in);
    }
    return v;
}

// The text outputs beside the tagged inputs (a remote console) see what the console shows.
std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *> taggedOutputs()
{
    std::vector<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *> v;
    // After ExitBootServices only the local console is left (no handle database to ask).
    if (bootServicesRetired())
        return v;
    for (EFI_HANDLE h : taggedHandles()) {
        EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = nullptr;
        if (!EFI_ERROR(gBS->HandleProtocol(h, &kTextOutGuid, (VOID **)&out)) && out)
            v.push_back(out);
    }
    return v;
}

EFI_STATUS EFIAPI outReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI outString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *s)
{
    if (!s)
        return EFI_INVALID_PARAMETER;
    for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out : taggedOutputs())
        out->OutputString(out, s);
    std::string t = utf16ToUtf8(s);
    for (char c : t) {
        if (c == '\r')
            continue; // the host's terminal wants LF alone
        g_out += c;
    }
    if (g_echo) {
        for (char c : t)
            if (c != '\r')
                fputc(c, stdout);
        fflush(stdout);
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI outTest(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI outQuery(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Cols, UINTN *Rows)
{
    if (Mode != 0)
        return EFI_UNSUPPORTED;
    if (Cols)
        *Cols = 80;
    if (Rows)
        *Rows = 25;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI outSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode)
{
    return Mode ? EFI_UNSUPPORTED : EFI_SUCCESS;
}
EFI_STATUS EFIAPI outSetAttr(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN a)
{
    g_mode.Attribute = (INT32)a;
    for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out : taggedOutputs())
        out->SetAttribute(out, a);
    if (echoTerminal()) {
        static const int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7}; // the console's colours in ANSI order
        char e[32];
        snprintf(e, sizeof e, "\x1b[0;%d;%dm", (a & 8 ? 90 : 30) + ansi[a & 7], 40 + ansi[(a >> 4) & 7]);
        echoRaw(e);
    }
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI outClear(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)
{
    for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out : taggedOutputs())
        out->ClearScreen(out);
    if (echoTerminal())
        echoRaw("\x1b[0m\x1b[2J\x1b[H");
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI outCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN c, UINTN r)
{
    g_mode.CursorColumn = (INT32)c;
    g_mode.CursorRow = (INT32)r;
    for (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out : taggedOutputs())
        out->SetCursorPosition(out, c, r);
    if (echoTerminal()) {
        char e[32];
        snprintf(e, sizeof e, "\x1b[%u;%uH", (unsigned)r + 1, (unsigned)c + 1);
        echoRaw(e);
    }
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI outEnable(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN v)
{
    g_mode.CursorVisible = v;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI inReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN)
{
    g_keys.clear();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI inRead(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *Key)
{
    if (!Key)
        return EFI_INVALID_PARAMETER;
    pollTerminal();
    if (!g_keys.empty()) {
        *Key = g_keys.front();
        g_keys.pop_front();
        return EFI_SUCCESS;
    }
    for (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in : taggedInputs())
        if (in->ReadKeyStroke(in, Key) == EFI_SUCCESS)
            return EFI_SUCCESS;
    return EFI_NOT_READY;
}

VOID EFIAPI inWait(EFI_EVENT Event, VOID *)
{
    pollTerminal();
    bool ready = !g_keys.empty();
    for (EFI_SIMPLE_TEXT_INPUT_PROTOCOL *in : taggedInputs())
        if (!ready && in->WaitForKey && gBS->CheckEvent(in->WaitForKey) == EFI_SUCCESS)
            ready = true;
    if (ready)
        gBS->SignalEvent(Event);
}

} // namespace

void consoleInit(EFI_SYSTEM_TABLE *st)
{
    g_out.clear();
    memset(&g_mode, 0, sizeof g_mode);
    g_mode.MaxMode = 1;
    g_conOut = {outReset,   outString, outTest,   outQuery,  outSetMode,
                outSetAttr, outClear,  outCursor, outEnable, &g_mode};
    g_conIn.Reset = inReset;
    g_conIn.ReadKeyStroke = inRead;
    g_conIn.WaitForKey = nullptr;
    g_keys.clear();
    gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, inWait, nullptr, &g_conIn.WaitForKey);
    g_consoleHandle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&g_consoleHandle, &kTextOutGuid, &g_conOut, &kTextInGuid, &g_conIn, nullptr);
    st->ConsoleOutHandle = g_consoleHandle;
    st->ConOut = &g_conOut;
    st->StandardErrorHandle = g_consoleHandle;
    st->StdErr = &g_conOut;
    st->ConsoleInHandle = g_consoleHandle;
    st->ConIn = &g_conIn;
}

void consoleReset()
{
    g_keys.clear();
    g_consoleHandle = nullptr;
    g_out.clear();
}

} // namespace uefisim

std::string UefiSimTakeConsole()
{
    std::string s;
    s.swap(uefisim::g_out);
    return s;
}

void UefiSimEchoConsole(bool On) { uefisim::g_echo = On; }

void UefiSimConsoleKey(UINT16 ScanCode, CHAR16 Char) { uefisim::g_keys.push_back({ScanCode, Char}); }

void UefiSimConsoleInput(int Fd) { uefisim::g_inputFd = Fd; }
