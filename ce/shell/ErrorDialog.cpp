// The error screen and its two layouts.
#include "ErrorDialog.h"

#include <string.h>

#include <new>

#include "BootScreen.h"
#include "ShellExecutive.h"
#include "ShellSettings.h"

namespace {

const CE_DIALOG_ITEM kItems[] = {
    {1004, u"STATIC", u"Error", WS_VISIBLE | SS_CENTER, 7, 7, 140, 16},
    {1005, u"STATIC", u"", WS_VISIBLE | SS_CENTER, 7, 27, 140, 16},
    {1006, u"STATIC", u"To continue turn off and then on.", WS_VISIBLE | SS_CENTER, 7, 47, 140, 16},
    {1, u"BUTTON", u"Reboot", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 50, 70, 50, 14},
    {1003, u"EDIT", u"", WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 7, 90, 140, 30},
};
const CE_DIALOG_TEMPLATE kTemplate = {WS_POPUP | DS_SETFONT, nullptr, u"", u"Tahoma", 8, 0, 0, 156, 129, 5, kItems};

std::u16string format(const WCHAR *f, ...)
{
    WCHAR buf[128];
    va_list ap;
    va_start(ap, f);
    _vsnwprintf(buf, 128, f, ap);
    va_end(ap);
    return buf;
}

unsigned byteOf(DWORD v, int n) { return unsigned(v >> (8 * n)) & 0xFF; }

bool ownCode(DWORD e) { return byteOf(e, 3) == 0 && byteOf(e, 2) != 0; }

} // namespace

const CE_DIALOG_TEMPLATE *ErrorDialogTemplate() { return &kTemplate; }

ErrorDialog::ErrorDialog(DWORD crashCode, DWORD errorCode)
    : m_errorCode(errorCode),
      m_crashCode(crashCode),
      m_lightOrange(CreateSolidBrush(0x009CC3F7)),
      m_orange(CreateSolidBrush(0x0000A5FF)),
      m_white(CreateSolidBrush(0x00FFFFFF)),
      m_icon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128)))
{}

ErrorDialog::~ErrorDialog()
{
    for (HGDIOBJ o : {HGDIOBJ(m_lightOrange), HGDIOBJ(m_orange), HGDIOBJ(m_white), HGDIOBJ(m_fontA), HGDIOBJ(m_fontB)})
        if (o)
            DeleteObject(o);
    if (m_cursorHidden)
        ShowCursor(TRUE);
}

int ErrorDialog::DoModal()
{
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &kTemplate, nullptr, DialogProc, LPARAM(uintptr_t(this)));
}

BOOL ErrorDialog::DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_INITDIALOG) {
        auto *self = reinterpret_cast<ErrorDialog *>(uintptr_t(lp));
        SetWindowLongW(h, DWL_USER, LONG(uintptr_t(self)));
        self->m_hwnd = h;
        return self->OnInitDialog();
    }
    auto *self = reinterpret_cast<ErrorDialog *>(uintptr_t(GetWindowLongW(h, DWL_USER)));
    if (!self)
        return FALSE;
    switch (msg) {
    case WM_SYSCOMMAND: return wp == SC_NEXTWINDOW || wp == SC_PREVWINDOW || wp == SC_CLOSE || wp == SC_TASKLIST;
    case WM_PAINT: self->PaintScreen(); return TRUE;
    case WM_ERASEBKGND:
        SetWindowLongW(h, DWL_MSGRESULT, self->EraseScreen(reinterpret_cast<HDC>(uintptr_t(wp))));
        return TRUE;
    case WM_QUERYDRAGICON: return BOOL(uintptr_t(self->m_icon));
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        return BOOL(uintptr_t(
            self->ControlColor(reinterpret_cast<HDC>(uintptr_t(wp)), reinterpret_cast<HWND>(uintptr_t(lp)), msg)));
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            ShellExecutive::RestartWindows(h);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            self->OnCancel();
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: return TRUE;
    }
    return FALSE;
}

BOOL ErrorDialog::OnInitDialog()
{
    NKDbgPrintfW(u"ErrorDialog::OnInitDialog\n");
    m_screen = Display().desktop;
    LONG W = m_screen.right - m_screen.left, H = m_screen.bottom - m_screen.top;
    NKDbgPrintfW(u"ErrorDialog::OnInitDialog width = %d, height = %d\n", int(W), int(H));
    SetWindowPos(m_hwnd, HWND_TOPMOST, 0, 0, W, H, SWP_SHOWWINDOW);
    MoveWindow(m_hwnd, m_screen.left, m_screen.top, W, H, TRUE);
    return TRUE;
}

void ErrorDialog::PaintScreen()
{
    PAINTSTRUCT ps;
    BeginPaint(m_hwnd, &ps);
    EndPaint(m_hwnd, &ps);
}

HBRUSH ErrorDialog::ControlColor(HDC, HWND, UINT) { return nullptr; }

HBRUSH ErrorDialog::StaticColour(HDC dc, HWND control, UINT type, HBRUSH lines)
{
    int id = GetDlgCtrlID(control);
    if (id == 1004 || id == 1005 || id == 1006) {
        SetBkMode(dc, TRANSPARENT);
        return id == 1004 ? m_orange : lines;
    }
    return ErrorDialog::ControlColor(dc, control, type);
}

BOOL ErrorDialog::EraseScreen(HDC) { return FALSE; }

HFONT ErrorDialog::MakeFont(HDC dc, int points, int weight)
{
    LOGFONTW lf{};
    lf.lfHeight = MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    lf.lfWeight = weight;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_STRING_PRECIS;
    lf.lfClipPrecision = CLIP_CHARACTER_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = VARIABLE_PITCH;
    memcpy(lf.lfFaceName, u"Tahoma", 7 * sizeof(WCHAR));
    return CreateFontIndirectW(&lf);
}

void ErrorDialog::PlaceStatic(int id, HFONT font, int x, int y, int w, int h, const WCHAR *text)
{
    HWND c = GetDlgItem(m_hwnd, id);
    if (font)
        SendMessageW(c, WM_SETFONT, WPARAM(uintptr_t(font)), TRUE);
    SetWindowLongW(c, GWL_STYLE, GetWindowLongW(c, GWL_STYLE) & ~LONG(SS_CENTER));
    if (text)
        SetWindowTextW(c, text);
    MoveWindow(c, x, y, w, h, TRUE);
    InvalidateRect(c, nullptr, TRUE);
}

// The button and the edit box of both layouts, and the hidden cursor.
void ErrorDialog::LayoutCommon()
{
    LONG H = m_screen.bottom - m_screen.top;
    LONG c = LONG(H * 0.1);
    HWND button = GetDlgItem(m_hwnd, IDOK);
    MoveWindow(button, m_screen.right - 125, m_screen.bottom - 35, 119, 31, TRUE);
    SetWindowTextW(button, u"Restart");
    SetWindowLongW(button, GWL_STYLE, GetWindowLongW(button, GWL_STYLE) & ~LONG(WS_VISIBLE));
    HWND edit = GetDlgItem(m_hwnd, 1003);
    MoveWindow(edit, m_screen.right - 250, c + 25, 240, H - c - 80, TRUE);
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    if (!ShellSettings::HotkeysEnabled() && !m_cursorHidden) {
        ShowCursor(FALSE);
        m_cursorHidden = true;
    }
}

std::u16string SmallErrorDialog::CodeText() const
{
    DWORD e = m_errorCode, c = m_crashCode;
    if (ownCode(e))
        return format(u"%02X.%02X.%02X Error", byteOf(e, 2), byteOf(e, 1), byteOf(e, 0));
    return format(u"%02X.%02X.%02X Error (%x)", byteOf(c, 2), byteOf(c, 1), byteOf(c, 0), unsigned(e));
}

BOOL SmallErrorDialog::OnInitDialog()
{
    m_size = Display().size;
    ErrorDialog::OnInitDialog();
    LayoutCommon();
    HDC dc = GetDC(m_hwnd);
    m_fontA = MakeFont(dc, 12, FW_MEDIUM);
    m_fontB = MakeFont(dc, 12, FW_NORMAL);
    std::u16string code = CodeText();
    PlaceStatic(1004, m_fontB, 6, 6, 154, 25, code.c_str());
    PlaceStatic(1005, m_fontA, 6, 37, 154, 25, u"Turn power off then on.");
    MoveWindow(GetDlgItem(m_hwnd, 1006), 0, 0, -1, -1, TRUE);
    ReleaseDC(m_hwnd, dc);
    return TRUE;
}

HBRUSH SmallErrorDialog::ControlColor(HDC dc, HWND control, UINT type)
{
    return StaticColour(dc, control, type, m_white);
}

BOOL SmallErrorDialog::EraseScreen(HDC dc)
{
    FillRect(dc, &m_screen, m_white);
    RECT lower{m_size.left, m_size.bottom - (m_size.bottom - m_size.top) / 2, m_size.right, m_size.bottom};
    FillRect(dc, &lower, m_orange);
    return TRUE;
}

std::u16string LargeErrorDialog::CodeText() const
{
    DWORD e = m_errorCode, c = m_crashCode;
    if (ownCode(e))
        return format(u"%02X.%02X.%02X DEVICE ERROR", byteOf(e, 2), byteOf(e, 1), byteOf(e, 0));
    return format(u"%02X.%02X.%02X DEVICE ERROR (0x%08X)", byteOf(c, 2), byteOf(c, 1), byteOf(c, 0), unsigned(e));
}

BOOL LargeErrorDialog::OnInitDialog()
{
    ErrorDialog::OnInitDialog();
    LayoutCommon();
    LONG H = m_screen.bottom - m_screen.top;
    LONG c = LONG(H * 0.1);
    HDC dc = GetDC(m_hwnd);
    m_fontA = MakeFont(dc, 14, FW_BOLD);
    m_fontB = MakeFont(dc, 18, FW_BOLD);
    std::u16string code = CodeText();
    PlaceStatic(1004, m_fontB, 6, 6, 94, c - 6, nullptr);
    PlaceStatic(1005, m_fontA, 6, c + 20, 419, 25, code.c_str());
    PlaceStatic(1006, m_fontA, 6, c + 55, 494, 25, nullptr);
    ReleaseDC(m_hwnd, dc);
    return TRUE;
}

HBRUSH LargeErrorDialog::ControlColor(HDC dc, HWND control, UINT type)
{
    return StaticColour(dc, control, type, m_lightOrange);
}

BOOL LargeErrorDialog::EraseScreen(HDC dc)
{
    LONG W = m_screen.right - m_screen.left, H = m_screen.bottom - m_screen.top;
    LONG a = LONG(H * 0.1);
    FillRect(dc, &m_screen, m_white);
    RECT band{0, 0, W, a}, gap{0, a, W, a + 10}, rest{0, a + 10, W, m_screen.bottom};
    FillRect(dc, &band, m_orange);
    FillRect(dc, &gap, m_white);
    FillRect(dc, &rest, m_lightOrange);
    return TRUE;
}

ErrorDialog *MakeErrorDialog(LONG kind, DWORD crashCode, DWORD errorCode)
{
    if (kind == 2)
        return new (std::nothrow) SmallErrorDialog(crashCode, errorCode);
    return new (std::nothrow) LargeErrorDialog(crashCode, errorCode);
}
