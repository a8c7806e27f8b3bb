// Dialogs from in-code templates, their modal loop and the controls "STATIC", "EDIT", "BUTTON".
#include <algorithm>
#include <mutex>
#include <string>

#include "ceInternal.h"

namespace cesim {
namespace {

// Window procedures for the dialog and its three controls work with functions that build a dialog
// from a template and run it. Creation makes the dialog hidden, adds the children, hands out the
// font, sends WM_INITDIALOG and only then shows the window. DefDlgProcW offers each message to the
// stored dialog procedure before its own defaults. The modal loop runs until EndDialog marks the
// window ended, the window is gone, or GetMessageW reports quit or failure. Window fields are
// touched under windowLock, which is released before messages are sent.
std::once_flag g_systemClasses;

std::u16string textOf(HWND h)
{
    std::lock_guard<std::mutex> l(windowLock());
    auto w = findWindowLocked(h);
    return w ? w->text : std::u16string();
}

DWORD styleOf(HWND h) { return DWORD(GetWindowLongW(h, GWL_STYLE)); }

HFONT fontOf(HWND h)
{
    std::lock_guard<std::mutex> l(windowLock());
    auto w = findWindowLocked(h);
    return w ? w->font : nullptr;
}

// What the parent says for a control's colours; null: the control's own.
HBRUSH parentBrush(HWND h, HDC dc, UINT msg)
{
    HWND parent = GetParent(h);
    return parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, msg, WPARAM(uintptr_t(dc)), LPARAM(uintptr_t(h))))
                  : nullptr;
}

LRESULT controlCommon(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SETFONT: {
        std::lock_guard<std::mutex> l(windowLock());
        if (auto w = findWindowLocked(h))
            w->font = reinterpret_cast<HFONT>(uintptr_t(wp));
        break;
    }
    case WM_GETFONT: return LRESULT(uintptr_t(fontOf(h)));
    case WM_SETTEXT: SetWindowTextW(h, reinterpret_cast<LPCWSTR>(uintptr_t(lp))); return TRUE;
    // Claims the erase as done, because paintControl fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void drawText(HWND h, HDC dc, RECT r, UINT format)
{
    std::u16string t = textOf(h);
    // A control without a font falls back to the system font; the old object goes back into the DC
    // before painting ends.
    HGDIOBJ old = SelectObject(dc, fontOf(h) ? fontOf(h) : GetStockObject(SYSTEM_FONT));
    DrawTextW(dc, t.c_str(), int(t.size()), &r, format);
    SelectObject(dc, old);
}

// A control's painting: its parent's brush (WM_CTLCOLOR...) or the default one behind, a black
// frame when asked, its text in its font.
void paintControl(HWND h, UINT colourMessage, bool framed, int defaultBrush, int bkMode, UINT format, int pad)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r;
    GetClientRect(h, &r);
    // These defaults must come before the parent is asked, so that colours its handler sets on the
    // same DC stay in force for the text.
    SetBkColor(dc, RGB(255, 255, 255));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, bkMode);
    HBRUSH b = parentBrush(h, dc, colourMessage);
    if (framed) {
        // The frame is what remains of a black fill after the background covers all but its outer
        // pixel. For a 100 by 20 control the inside is 1,1 to 99,19, and a pad of 2 then puts the
        // text in 3,2 to 97,18.
        FillRect(dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    FillRect(dc, &r, b ? b : reinterpret_cast<HBRUSH>(GetStockObject(defaultBrush)));
    RECT t{r.left + pad, r.top + (pad ? 1 : 0), r.right - pad, r.bottom - (pad ? 1 : 0)};
    drawText(h, dc, t, format);
    EndPaint(h, &ps);
}

LRESULT staticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != WM_PAINT)
        return controlCommon(h, msg, wp, lp);
    DWORD s = styleOf(h) & 3;
    paintControl(h, WM_CTLCOLORSTATIC, false, WHITE_BRUSH, OPAQUE,
                 (s == SS_CENTER  ? DT_CENTER
                  : s == SS_RIGHT ? DT_RIGHT
                                  : DT_LEFT) |
                     DT_WORDBREAK,
                 0);
    return 0;
}

LRESULT editProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == EM_SETREADONLY) {
        {
            std::lock_guard<std::mutex> l(windowLock());
            if (auto w = findWindowLocked(h)) {
                // The flag and the style bit change together under one lock, so neither can be
                // seen without the other.
                w->readOnly = wp != 0;
                w->style = wp ? (w->style | ES_READONLY) : (w->style & ~ES_READONLY);
            }
        }
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    if (msg != WM_PAINT)
        return controlCommon(h, msg, wp, lp);
    paintControl(h, WM_CTLCOLOREDIT, true, WHITE_BRUSH, OPAQUE,
                 DT_LEFT | ((styleOf(h) & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE), 2);
    return 0;
}

LRESULT buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != WM_PAINT)
        return controlCommon(h, msg, wp, lp);
    paintControl(h, WM_CTLCOLORBTN, true, LTGRAY_BRUSH, TRANSPARENT, DT_CENTER | DT_VCENTER | DT_SINGLELINE, 0);
    return 0;
}

LRESULT dialogClassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProcW(h, msg, wp, lp); }

bool isDialogOrChild(HWND dlg, HWND h)
{
    for (HWND p = h; p; p = GetParent(p))
        if (p == dlg)
            return true;
    return false;
}

// Takes the first child button whose type, the low four bits of its style, is BS_DEFPUSHBUTTON;
// without one, or without the window, the answer is IDOK.
WORD defaultButton(HWND dlg)
{
    std::lock_guard<std::mutex> l(windowLock());
    auto w = findWindowLocked(dlg);
    if (!w)
        return IDOK;
    for (HWND c : w->children) {
        auto cw = findWindowLocked(c);
        if (cw && compareFold(cw->cls, u"BUTTON") == 0 && (cw->style & 0xF) == BS_DEFPUSHBUTTON)
            return WORD(cw->id);
    }
    return IDOK;
}

// Converts dialog units to pixels for a base cell of 6 by 13. Multiplying first keeps precision:
// 50 gives 300 / 4 = 75, and a height of 14 gives 182 / 8 = 22, rounded down.
int unitsX(int v) { return v * 6 / 4; }
int unitsY(int v) { return v * 13 / 8; }

} // namespace

void registerSystemClasses()
{
    std::call_once(g_systemClasses, [] {
        addSystemClass(u"Dialog", dialogClassProc);
        addSystemClass(u"STATIC", staticProc);
        addSystemClass(u"EDIT", editProc);
        addSystemClass(u"BUTTON", buttonProc);
    });
}

} // namespace cesim

using namespace cesim;

extern "C" {

LRESULT DefDlgProcW(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    DLGPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> l(windowLock());
        if (auto w = findWindowLocked(h))
            proc = w->dlgProc;
    }
    if (proc) {
        // Cleared first, so a procedure that returns TRUE without setting a result yields 0, not
        // the value left by an earlier message.
        SetWindowLongW(h, DWL_MSGRESULT, 0);
        BOOL handled = proc(h, msg, wp, lp);
        // For these messages the procedure's return value is itself the answer, such as a brush;
        // for others it only says "handled" and the answer is in DWL_MSGRESULT.
        bool direct = msg == WM_CTLCOLORSTATIC || msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORBTN ||
                      msg == WM_CTLCOLORDLG || msg == WM_QUERYDRAGICON || msg == WM_INITDIALOG;
        if (handled)
            return direct ? LRESULT(handled) : GetWindowLongW(h, DWL_MSGRESULT);
    }
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(h, &r);
        FillRect(reinterpret_cast<HDC>(uintptr_t(wp)), &r, reinterpret_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // The empty begin and end pair marks the area as painted; without it WM_PAINT would keep
        // coming.
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        return 0;
    }
    // Closing becomes a cancel command, so the dialog procedure decides whether the dialog ends.
    case WM_CLOSE: PostMessageW(h, WM_COMMAND, IDCANCEL, 0); return 0;
    // The id is in the low word, which IsDialogMessageW extracts with LOWORD.
    case DM_GETDEFID: return LRESULT(defaultButton(h)) | (0x534B << 16);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

HWND CreateDialogIndirectParamW(HINSTANCE inst, const CE_DIALOG_TEMPLATE *t, HWND parent, DLGPROC proc, LPARAM param)
{
    ensureStarted();
    registerSystemClasses();
    if (!t || (t->itemCount && !t->items)) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WNDCLASSW wc;
    LPCWSTR cls = t->className ? t->className : u"Dialog";
    if (!GetClassInfoW(inst, cls, &wc))
        return nullptr;
    // Visibility is held back until the children exist and WM_INITDIALOG has run.
    DWORD style = t->style & ~WS_VISIBLE;
    HWND dlg = makeWindow(cls, wc.lpfnWndProc, t->title, style, 0, unitsX(t->x), unitsY(t->y), unitsX(t->cx),
                          unitsY(t->cy), nullptr, 0);
    (void)parent; // an owner only: the dialog is a top-level window
    {
        std::lock_guard<std::mutex> l(windowLock());
        auto w = findWindowLocked(dlg);
        w->dialog = true;
        // Set before the children and the font messages, so the procedure already receives what is
        // sent to the dialog from here on.
        w->dlgProc = proc;
        w->cls = std::u16string(cls);
    }
    HFONT font = nullptr;
    if (t->fontFace) {
        LOGFONTW lf{};
        HDC dc = GetDC(nullptr);
        // Points become pixels, and the minus sign asks for character height rather than cell
        // height: 9 points at 96 dpi give -12.
        lf.lfHeight = -MulDiv(t->pointSize, GetDeviceCaps(dc, LOGPIXELSY), 72);
        ReleaseDC(nullptr, dc);
        lf.lfWeight = FW_NORMAL;
        // At most 31 characters are copied, which leaves the zeroed last element as terminator.
        size_t n = std::min<size_t>(wcslen(t->fontFace), 31);
        std::copy(t->fontFace, t->fontFace + n, lf.lfFaceName);
        font = CreateFontIndirectW(&lf);
    }
    for (UINT i = 0; i < t->itemCount; ++i) {
        const CE_DIALOG_ITEM &it = t->items[i];
        std::u16string icls;
        WNDCLASSW iwc;
        if (!it.className || !GetClassInfoW(inst, it.className, &iwc)) {
            // Destroy first, then set the error, so the cleanup can't overwrite the code the
            // caller reads.
            DestroyWindow(dlg);
            setError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        HWND c = makeWindow(it.className, iwc.lpfnWndProc, it.text, it.style | WS_CHILD, 0, unitsX(it.x), unitsY(it.y),
                            unitsX(it.cx), unitsY(it.cy), dlg, it.id);
        if (font)
            SendMessageW(c, WM_SETFONT, WPARAM(uintptr_t(font)), 0);
    }
    SendMessageW(dlg, WM_SETFONT, WPARAM(uintptr_t(font)), 0);
    {
        // Stored directly because DefDlgProcW, unlike controlCommon, doesn't record the font from
        // WM_SETFONT.
        std::lock_guard<std::mutex> l(windowLock());
        if (auto w = findWindowLocked(dlg))
            w->font = font;
    }
    SendMessageW(dlg, WM_INITDIALOG, 0, param);
    if (!findWindowData(dlg)) {
        // The initialisation failed and destroyed the dialog.
        setError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (t->style & WS_VISIBLE)
        ShowWindow(dlg, SW_SHOW);
    return dlg;
}

int DialogBoxIndirectParamW(HINSTANCE inst, const CE_DIALOG_TEMPLATE *t, HWND parent, DLGPROC proc, LPARAM param)
{
    // Works on a copy, so forcing WS_VISIBLE leaves the caller's template unchanged.
    CE_DIALOG_TEMPLATE shown = t ? *t : CE_DIALOG_TEMPLATE{};
    shown.style |= WS_VISIBLE;
    HWND dlg = t ? CreateDialogIndirectParamW(inst, &shown, parent, proc, param) : nullptr;
    if (!dlg) {
        if (!t)
            setError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    SetFocus(dlg);
    int result = 0;
    for (;;) {
        auto w = findWindowData(dlg);
        if (!w)
            break;
        {
            std::lock_guard<std::mutex> l(windowLock());
            // Checked before waiting, so an EndDialog call made during WM_INITDIALOG ends the loop
            // at once. A window destroyed without EndDialog gives 0.
            if (w->ended) {
                result = w->endResult;
                break;
            }
        }
        MSG m;
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r <= 0) {
            // WM_QUIT is posted again with its exit code, so the message loop outside this one
            // sees it too.
            if (r == 0)
                PostQuitMessage(int(m.wParam));
            break;
        }
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // EndDialog only marks the window, so an ended dialog still exists here and is destroyed now.
    if (findWindowData(dlg))
        DestroyWindow(dlg);
    return result;
}

BOOL EndDialog(HWND dlg, int result)
{
    {
        std::lock_guard<std::mutex> l(windowLock());
        auto w = findWindowLocked(dlg);
        if (!w || !w->dialog) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->ended = true;
        w->endResult = result;
    }
    // The empty message wakes a loop waiting in GetMessageW, which then sees the ended flag.
    PostMessageW(dlg, WM_NULL, 0, 0);
    return TRUE;
}

BOOL IsDialogMessageW(HWND dlg, LPMSG m)
{
    if (!m || !dlg || !isDialogOrChild(dlg, m->hwnd))
        return FALSE;
    if (m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE)) {
        // Return sends the default button's id and Escape sends IDCANCEL, both as WM_COMMAND; the
        // key press itself isn't dispatched.
        WPARAM id = m->wParam == VK_RETURN ? WPARAM(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0))) : WPARAM(IDCANCEL);
        SendMessageW(dlg, WM_COMMAND, id, 0);
        return TRUE;
    }
    // The message is dispatched here, and TRUE tells the caller not to dispatch it again.
    DispatchMessageW(m);
    return TRUE;
}

} // extern "C"
