/* The shell's application library: arguments, printing and the environment's services. */
#include "UefiShellLib.h"

#include <string.h>

static EFI_GUID gEnvGuid = EFI_SHELL_ENVIRONMENT_GUID;
static EFI_GUID gInterfaceGuid = EFI_SHELL_INTERFACE_GUID;
static EFI_SYSTEM_TABLE *gSt;
static EFI_SHELL_ENVIRONMENT *gEnv;

EFI_STATUS ShellAppInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN *Argc, CHAR16 ***Argv)
{
    EFI_SHELL_INTERFACE *si = NULL;
    if (!SystemTable || !SystemTable->BootServices)
        return EFI_ABORTED;
    gSt = SystemTable;
    EFI_BOOT_SERVICES *bs = SystemTable->BootServices;
    if (EFI_ERROR(bs->HandleProtocol(ImageHandle, &gInterfaceGuid, (VOID **)&si)) || !si ||
        EFI_ERROR(bs->LocateProtocol(&gEnvGuid, NULL, (VOID **)&gEnv)) || !gEnv)
        return EFI_ABORTED;
    if (Argc)
        *Argc = si->Argc;
    if (Argv)
        *Argv = si->Argv;
    return EFI_SUCCESS;
}

const CHAR16 *ShellStatusName(EFI_STATUS Status)
{
    static const CHAR16 *const errors[] = {u"Success",          u"Load Error",           u"Invalid Parameter",
                                           u"Unsupported",      u"Bad Buffer Size",      u"Buffer Too Small",
                                           u"Not Ready",        u"Device Error",         u"Write Protected",
                                           u"Out of Resources", u"Volume Corrupt",       u"Volume Full",
                                           u"No Media",         u"Media changed",        u"Not Found",
                                           u"Access Denied",    u"No Response",          u"No mapping",
                                           u"Time out",         u"Not started",          u"Already started",
                                           u"Aborted",          u"ICMP Error",           u"TFTP Error",
                                           u"Protocol Error",   u"Incompatible Version", u"Security Violation",
                                           u"CRC Error",        u"End of Media",         u"Reserved (29)",
                                           u"Reserved (30)",    u"End of File",          u"Invalid Language"};
    if (!EFI_ERROR(Status))
        return Status == EFI_SUCCESS ? u"Success" : u"Warning";
    UINTN code = Status & ~EFI_ERROR_BIT;
    return code < sizeof errors / sizeof errors[0] ? errors[code] : u"Error";
}

typedef struct {
    CHAR16 *Out;
    UINTN Size, Len;
} SINK;

static VOID put(SINK *S, CHAR16 C)
{
    if (S->Len + 1 < S->Size)
        S->Out[S->Len++] = C;
}

static VOID putAscii(SINK *S, const char *T)
{
    for (; *T; ++T)
        put(S, (CHAR16)(UINT8)*T);
}

static VOID putNumber(SINK *S, UINT64 V, BOOLEAN Negative, UINTN Base, BOOLEAN Upper, UINTN Width, BOOLEAN Zero)
{
    char digits[24];
    UINTN n = 0;
    do {
        UINTN d = (UINTN)(V % Base);
        digits[n++] = (char)(d < 10 ? '0' + d : (Upper ? 'A' : 'a') + d - 10);
        V /= Base;
    } while (V && n < sizeof digits);
    UINTN len = n + (Negative ? 1 : 0);
    if (Negative && Zero)
        put(S, u'-');
    for (; Width > len; --Width)
        put(S, Zero ? u'0' : u' ');
    if (Negative && !Zero)
        put(S, u'-');
    while (n)
        put(S, (CHAR16)digits[--n]);
}

UINTN ShellVSPrint(CHAR16 *Out, UINTN OutChars, const CHAR16 *Format, va_list Args)
{
    SINK s = {Out, OutChars, 0};
    if (!Out || !OutChars)
        return 0;
    for (const CHAR16 *f = Format; f && *f; ++f) {
        if (*f != u'%') {
            if (*f == u'\n')
                put(&s, u'\r');
            put(&s, *f);
            continue;
        }
        ++f;
        BOOLEAN zero = FALSE, wide = FALSE, left = FALSE;
        UINTN width = 0;
        if (*f == u'-') {
            left = TRUE;
            ++f;
        }
        if (*f == u'0') {
            zero = TRUE;
            ++f;
        }
        while (*f >= u'0' && *f <= u'9')
            width = width * 10 + (UINTN)(*f++ - u'0');
        if (*f == u'l') {
            wide = TRUE;
            ++f;
        }
        UINTN start = s.Len;
        switch (*f) {
        case u's': {
            const CHAR16 *t = va_arg(Args, const CHAR16 *);
            for (t = t ? t : u"(null)"; *t; ++t)
                put(&s, *t);
            break;
        }
        case u'a': {
            const char *t = va_arg(Args, const char *);
            putAscii(&s, t ? t : "(null)");
            break;
        }
        case u'r': {
            const CHAR16 *t = ShellStatusName(va_arg(Args, EFI_STATUS));
            for (; *t; ++t)
                put(&s, *t);
            break;
        }
        case u'g': {
            const EFI_GUID *g = va_arg(Args, const EFI_GUID *);
            CHAR16 buf[40];
            if (g)
                ShellSPrint(buf, 40, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g->Data1, g->Data2, g->Data3,
                            g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6],
                            g->Data4[7]);
            for (const CHAR16 *t = g ? buf : u"(null)"; *t; ++t)
                put(&s, *t);
            break;
        }
        case u'c': put(&s, (CHAR16)va_arg(Args, int)); break;
        case u'd':
        case u'i': {
            INT64 v = wide ? va_arg(Args, INT64) : (INT64)va_arg(Args, INT32);
            putNumber(&s, v < 0 ? (UINT64)(-v) : (UINT64)v, v < 0, 10, FALSE, width, zero);
            break;
        }
        case u'u':
            putNumber(&s, wide ? va_arg(Args, UINT64) : va_arg(Args, UINT32), FALSE, 10, FALSE, width, zero);
            break;
        case u'x':
        case u'X':
            putNumber(&s, wide ? va_arg(Args, UINT64) : va_arg(Args, UINT32), FALSE, 16, *f == u'X', width, zero);
            break;
        case u'%': put(&s, u'%'); break;
        case 0: --f; break;
        default: put(&s, *f); break;
        }
        if (left || (width && (*f == u's' || *f == u'a' || *f == u'r'))) {
            /* text fields: right-aligned unless "-" */
            UINTN n = s.Len - start;
            if (n < width && s.Len + (width - n) < s.Size) {
                if (left) {
                    for (; n < width; ++n)
                        put(&s, u' ');
                } else {
                    memmove(&s.Out[start + (width - n)], &s.Out[start], n * sizeof(CHAR16));
                    for (UINTN i = 0; i < width - n; ++i)
                        s.Out[start + i] = u' ';
                    s.Len += width - n;
                }
            }
        }
    }
    s.Out[s.Len] = 0;
    return s.Len;
}

UINTN ShellSPrint(CHAR16 *Out, UINTN OutChars, const CHAR16 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    UINTN n = ShellVSPrint(Out, OutChars, Format, ap);
    va_end(ap);
    return n;
}

UINTN ShellVPrint(const CHAR16 *Format, va_list Args)
{
    CHAR16 buf[1024];
    UINTN n = ShellVSPrint(buf, 1024, Format, Args);
    if (gSt && gSt->ConOut)
        gSt->ConOut->OutputString(gSt->ConOut, buf);
    return n;
}

UINTN ShellPrint(const CHAR16 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    UINTN n = ShellVPrint(Format, ap);
    va_end(ap);
    return n;
}

EFI_STATUS ShellExecute(EFI_HANDLE ImageHandle, const CHAR16 *CommandLine)
{
    return gEnv ? gEnv->Execute(ImageHandle, (CHAR16 *)CommandLine, FALSE) : EFI_NOT_STARTED;
}

EFI_DEVICE_PATH_PROTOCOL *ShellNameToPath(const CHAR16 *Name) { return gEnv ? gEnv->NameToPath((CHAR16 *)Name) : NULL; }

EFI_STATUS ShellFileArgs(const CHAR16 *Arg, SHELL_FILE_ARG **Args, UINTN *Count)
{
    return gEnv ? gEnv->FileMetaArg((CHAR16 *)Arg, Args, Count) : EFI_NOT_STARTED;
}

VOID ShellFreeFileArgs(SHELL_FILE_ARG *Args, UINTN Count)
{
    if (gEnv)
        gEnv->FreeFileArgs(Args, Count);
}

BOOLEAN ShellBreak(VOID) { return gEnv ? gEnv->GetExecutionBreak() : FALSE; }
