/* Message output of the test modules: through the manager when it is there, otherwise to the
   console or standard error by level and appended to "Debug.log"; and progress. */
#include <stdio.h>
#include <string.h>

#include "PbLib.h"
#include "UdmFramework.h"

UDM_STATE gUdm = {.Echo = TRUE};

#define MESSAGE_BYTES 2000u
#define ENGINE_BYTES 1024u
#define LOG_RECORD_CHARS 255u

typedef enum { LevelInfo, LevelHelp, LevelError, LevelLogOnly, LevelDebug } LEVEL;

static VOID toUtf16(const CHAR8 *In, CHAR16 *Out, UINTN OutChars)
{
    UINTN n = 0;
    for (; In[n] && n + 1 < OutChars; ++n)
        Out[n] = (UINT8)In[n];
    Out[n] = 0;
}

/* Console text: each LF goes out as CR LF unless a CR is already before it. */
static VOID writeConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, UINTN Attribute, BOOLEAN SetAttr, const CHAR8 *Text)
{
    if (!Out || !Out->OutputString)
        return;
    if (SetAttr && Out->SetAttribute)
        Out->SetAttribute(Out, Attribute);
    CHAR16 buf[128];
    UINTN n = 0;
    for (const CHAR8 *p = Text; *p; ++p) {
        if (*p == '\n' && (p == Text || p[-1] != '\r'))
            buf[n++] = '\r';
        buf[n++] = (UINT8)*p;
        if (n + 2 >= sizeof buf / sizeof buf[0]) {
            buf[n] = 0;
            Out->OutputString(Out, buf);
            n = 0;
        }
    }
    buf[n] = 0;
    if (n)
        Out->OutputString(Out, buf);
    if (SetAttr && Out->SetAttribute)
        Out->SetAttribute(Out, 7);
}

static EFI_FILE_PROTOCOL *openLog(VOID)
{
    if (!gUdm.FileSystem || !gUdm.LogPath[0])
        return NULL;
    EFI_FILE_PROTOCOL *root = NULL, *f = NULL;
    if (EFI_ERROR(gUdm.FileSystem->OpenVolume(gUdm.FileSystem, &root)))
        return NULL;
    CHAR16 path[512];
    toUtf16(gUdm.LogPath, path, 512);
    EFI_STATUS s = root->Open(root, &f, path, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    root->Close(root);
    return EFI_ERROR(s) ? NULL : f;
}

static VOID appendLog(const CHAR8 *Text)
{
    EFI_FILE_PROTOCOL *f = openLog();
    if (!f)
        return;
    CHAR8 record[LOG_RECORD_CHARS + 1];
    EFI_TIME t;
    int n;
    if (gRT->GetTime && !EFI_ERROR(gRT->GetTime(&t, NULL)))
        n = snprintf(record, sizeof record, "%02d/%02d/%04d %02d:%02d:%02d  %s", t.Month, t.Day, t.Year, t.Hour,
                     t.Minute, t.Second, Text);
    else
        n = snprintf(record, sizeof record, "Clock not functional  %s", Text);
    UINTN size = n < 0 ? 0 : ((UINTN)n > LOG_RECORD_CHARS ? LOG_RECORD_CHARS : (UINTN)n);
    f->SetPosition(f, 0xFFFFFFFFFFFFFFFFull);
    f->Write(f, &size, record);
    f->Close(f);
}

static VOID route(LEVEL Level, UINTN Attribute, const CHAR8 *Text)
{
    if (gUdm.Manager) {
        CHAR16 wide[MESSAGE_BYTES / 2];
        toUtf16(Text, wide, MESSAGE_BYTES / 2);
        gUdm.Manager->LogText(wide);
        return;
    }
    switch (Level) {
    case LevelInfo:
        if (gUdm.Echo)
            writeConsole(gST->ConOut, 0, FALSE, Text);
        break;
    case LevelHelp:
        if (gUdm.Echo)
            writeConsole(gST->ConOut, Attribute, TRUE, Text);
        break;
    case LevelError:
        if (gUdm.Echo)
            writeConsole(gST->StdErr ? gST->StdErr : gST->ConOut, 12, TRUE, Text);
        break;
    case LevelLogOnly: break;
    case LevelDebug:
        if (gUdm.Echo && gUdm.DebugLevel == 2)
            writeConsole(gST->ConOut, 6, TRUE, Text);
        break;
    }
    appendLog(Text);
}

static VOID vprint(LEVEL Level, UINTN Attribute, const CHAR8 *Format, va_list Args)
{
    if (Level == LevelDebug && gUdm.DebugLevel == 0)
        return;
    CHAR8 text[MESSAGE_BYTES / 2];
    vsnprintf(text, sizeof text, Format, Args);
    route(Level, Attribute, text);
}

#define PRINTER(name, level)            \
    VOID name(const CHAR8 *Format, ...) \
    {                                   \
        va_list a;                      \
        va_start(a, Format);            \
        vprint(level, 0, Format, a);    \
        va_end(a);                      \
    }
PRINTER(UdmPrintInfo, LevelInfo)
PRINTER(UdmPrintError, LevelError)
PRINTER(UdmPrintDebug, LevelDebug)
PRINTER(UdmPrintLogOnly, LevelLogOnly)

VOID UdmPrintHelp(UINTN Attribute, const CHAR8 *Format, ...)
{
    va_list a;
    va_start(a, Format);
    vprint(LevelHelp, Attribute, Format, a);
    va_end(a);
}

VOID UdmPrintEngine(const CHAR8 *Format, ...)
{
    va_list a;
    va_start(a, Format);
    if (gUdm.Manager) {
        gUdm.Manager->LogFormatted(Format, a);
    } else if (gUdm.DebugLevel) {
        CHAR8 text[ENGINE_BYTES];
        vsnprintf(text, sizeof text, Format, a);
        route(LevelDebug, 0, text);
    }
    va_end(a);
}

VOID UdmReportProgress(UINT32 Percent, UINT32 SecondsRemaining, UINT32 *Action)
{
    if (gUdm.Manager) {
        gUdm.Manager->ReportProgress(Percent, SecondsRemaining, Action);
        return;
    }
    *Action = UDM_ACTION_CONTINUE;
    UdmPrintInfo("progress %u%%, time remaining %us\r\n", Percent, SecondsRemaining);
    EFI_INPUT_KEY key;
    if (gST->ConIn && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &key))) {
        if (key.ScanCode == 0x12) {
            UdmPrintDebug("progress update user interrupt: failed\r\n");
            *Action = UDM_ACTION_FAIL;
        } else if (key.ScanCode == 0x17) {
            UdmPrintDebug("progress update user interrupt: cancel\r\n");
            *Action = UDM_ACTION_CANCEL;
        }
    }
}

VOID UdmReportResultValue(const CHAR8 *Key, const CHAR8 *Format, ...)
{
    CHAR8 text[256];
    va_list a;
    va_start(a, Format);
    vsnprintf(text, sizeof text, Format, a);
    va_end(a);
    if (gUdm.Manager) {
        CHAR16 k[128], v[256];
        toUtf16(Key, k, 128);
        toUtf16(text, v, 256);
        gUdm.Manager->ReportResultValue(k, v);
        return;
    }
    UdmPrintInfo("%s = %s\r\n", Key, text);
}
