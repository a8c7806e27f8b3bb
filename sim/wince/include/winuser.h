// Windows, dialogs, painting and the GDI subset of the layer (included by windows.h).
//
// Windows
// -------
// A window has a class, a text, a style, a rectangle (screen pixels for a top-level window,
// its parent's client pixels for a child), a control id, a z-order place and a visible flag.
// Top-level windows are listed for FindWindowW across the processes of the run folder
// (DIR/wince/windows/, an entry per live window; entries of ended processes are skipped). The
// system class "Dialog" (GetClassInfoW) is the dialog window procedure; "STATIC", "EDIT" and
// "BUTTON" are the controls, which paint themselves: a static its text in its font (WM_SETFONT)
// with the colours and brush its parent gives for WM_CTLCOLORSTATIC, an edit a white box with a
// black frame and its text, a push button a grey box with a frame and its centred text.
//
// Dialogs
// -------
// Dialogs are made from in-code templates (CE_DIALOG_TEMPLATE). Dialog units become pixels with
// the base units of the template's font: x * 6 / 4 and y * 13 / 8 (whole pixels). The dialog
// procedure gets WM_INITDIALOG after the controls exist (FALSE from it or DestroyWindow ends
// a creation). DialogBoxIndirectParamW runs a modal loop on the calling thread until EndDialog;
// IsDialogMessageW turns Enter into WM_COMMAND IDOK (or the default button's id) and Escape into
// WM_COMMAND IDCANCEL for the dialog; the dialog window procedure answers IDCANCEL by calling
// the procedure only (a procedure that does nothing keeps the dialog).
//
// Keys
// ----
// DIR/wince/keys (WINCE_KEY_FILE names another file) is the keyboard: each line "down VK" or
// "up VK" (VK in decimal or 0x hex; "down ctrl+VK" and "down alt+VK" hold those keys for that
// key). A thread's message loop reads new lines when it waits and posts WM_KEYDOWN / WM_KEYUP
// (WM_SYSKEYDOWN with alt) to the focus window of the thread that owns the topmost visible
// window (the dialog, or the window SetFocus named). GetKeyState tells the held keys.
//
// Screen
// ------
// One screen of WINCE_SCREEN ("WxH", default 800x600) 32-bit pixels. Painting happens on the
// window's thread: an invalid window gets WM_ERASEBKGND (when the invalidation asked for it,
// from BeginPaint) and WM_PAINT when its thread's queue has no posted message, then its
// controls paint. A device context of a window draws only where the window is not covered by
// a window above it (topmost windows first, then the z-order). After each painting the screen is
// written to DIR/preboot/panel.fb as the panel picture panelview shows (64-byte header
// "QVPANEL1", width, height, sequence number, backlight 100, then 0x00RRGGBB pixels) when the
// run folder has a preboot folder or WINCE_PANEL=1; CeSimScreenPixels (ceSim.h) gives it to
// tests.
//
// GDI subset
// ----------
// Device contexts of a window (GetDC, BeginPaint), of the screen (GetDC(null), CreateDCW
// "DISPLAY") and memory contexts (CreateCompatibleDC) with a selected bitmap; solid brushes,
// stock objects, fonts (CreateFontIndirectW: the nearest bitmap font of the misc-fixed set by
// cell height, bold from weight 600), FillRect, DrawTextW (DT_LEFT/DT_CENTER/DT_VCENTER,
// DT_SINGLELINE, DT_WORDBREAK), ExtTextOutW, BitBlt (SRCCOPY), compatible bitmaps, DIB sections
// of 1, 4, 8, 16, 24 and 32 bits per pixel (bottom-up for a positive height), GetDeviceCaps
// (HORZRES, VERTRES, LOGPIXELSX/Y = 96, BITSPIXEL = 32). Colours are COLORREF 0x00BBGGRR.
//
// Resources
// ---------
// A program's resources are a CE_RESOURCE table it attaches with CeRegisterResources (ending
// with an entry without data); FindResourceW, LoadResource, SizeofResource, LockResource and LoadBitmapW (a
// Windows bitmap file's bytes, type RT_BITMAP) read it. Without a table nothing is found.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HDC__ *HDC;
typedef HANDLE HGDIOBJ, HFONT, HBITMAP, HPEN, HRGN, HRSRC, HGLOBAL;
typedef DWORD COLORREF;
typedef BOOL (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT, DWORD);

typedef struct tagRECT {
    LONG left, top, right, bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagSIZE {
    LONG cx, cy;
} SIZE;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore, fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

typedef struct tagLOGFONTW {
    LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
    WCHAR lfFaceName[32];
} LOGFONTW;

typedef struct tagBITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1, bfReserved2;
    DWORD bfOffBits;
} __attribute__((packed)) BITMAPFILEHEADER;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth, biHeight;
    WORD biPlanes, biBitCount;
    DWORD biCompression, biSizeImage;
    LONG biXPelsPerMeter, biYPelsPerMeter;
    DWORD biClrUsed, biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType, bmWidth, bmHeight, bmWidthBytes;
    WORD bmPlanes, bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

// A control of an in-code dialog template (class "STATIC", "EDIT" or "BUTTON"); dialog units.
typedef struct CE_DIALOG_ITEM {
    WORD id;
    LPCWSTR className;
    LPCWSTR text;
    DWORD style;
    short x, y, cx, cy;
} CE_DIALOG_ITEM;

typedef struct CE_DIALOG_TEMPLATE {
    DWORD style;
    LPCWSTR className; // null: the system class "Dialog"
    LPCWSTR title;
    LPCWSTR fontFace;
    WORD pointSize;
    short x, y, cx, cy;
    UINT itemCount;
    const CE_DIALOG_ITEM *items;
} CE_DIALOG_TEMPLATE;

typedef struct CE_RESOURCE {
    LPCWSTR type; // RT_BITMAP, or a name such as u"PNG"
    WORD id;
    const void *data;
    DWORD size;
} CE_RESOURCE;

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(uintptr_t)(WORD)(i))
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

// ---- styles ----
#define WS_OVERLAPPED 0x00000000UL
#define WS_POPUP 0x80000000UL
#define WS_CHILD 0x40000000UL
#define WS_VISIBLE 0x10000000UL
#define WS_DISABLED 0x08000000UL
#define WS_CAPTION 0x00C00000UL
#define WS_BORDER 0x00800000UL
#define WS_SYSMENU 0x00080000UL
#define WS_TABSTOP 0x00010000UL
#define WS_EX_TOPMOST 0x00000008UL
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define SS_LEFT 0x0L
#define SS_CENTER 0x1L
#define SS_RIGHT 0x2L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define ES_LEFT 0x0L
#define ES_MULTILINE 0x4L
#define ES_AUTOVSCROLL 0x40L
#define ES_AUTOHSCROLL 0x80L
#define ES_READONLY 0x800L
#define CS_DBLCLKS 0x0008
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWL_ID (-12)
#define DWL_MSGRESULT 0
#define DWL_USER 8
#define IDOK 1
#define IDCANCEL 2

// ---- messages ----
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_PAINT 0x000F
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_CTLCOLORSTATIC 0x0138
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_QUERYDRAGICON 0x0037
#define WM_NOTIFY 0x004E
#define WM_SETICON 0x0080
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYNEWPALETTE 0x030F
#define WM_PALETTECHANGED 0x0311
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define EM_SETREADONLY 0x00CF
#define DM_GETDEFID (WM_USER + 0)
#define SC_NEXTWINDOW 0xF040
#define SC_PREVWINDOW 0xF050
#define SC_CLOSE 0xF060
#define SC_TASKLIST 0xF130
#define NM_KEYDOWN (-15)
#define ICON_SMALL 0
#define ICON_BIG 1

typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT idFrom;
    UINT code;
} NMHDR;

// ---- keys ----
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_DELETE 0x2E
#define VK_F11 0x7A
#define VK_F12 0x7B

// ---- SetWindowPos, ShowWindow ----
#define HWND_TOP ((HWND)(intptr_t)0)
#define HWND_BOTTOM ((HWND)(intptr_t)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

// ---- system ----
#define SPI_SETWORKAREA 47
#define SPI_GETWORKAREA 48
#define SPIF_SENDCHANGE 0x0002
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// ---- GDI ----
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define TRANSPARENT 1
#define OPAQUE 2
#define SRCCOPY 0x00CC0020UL
#define DIB_RGB_COLORS 0
#define BI_RGB 0
#define DT_LEFT 0x0
#define DT_CENTER 0x1
#define DT_RIGHT 0x2
#define DT_VCENTER 0x4
#define DT_WORDBREAK 0x10
#define DT_SINGLELINE 0x20
#define DT_NOCLIP 0x100
#define ETO_OPAQUE 0x2
#define ETO_CLIPPED 0x4
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_STRING_PRECIS 1
#define CLIP_CHARACTER_PRECIS 1
#define DEFAULT_QUALITY 0
#define VARIABLE_PITCH 2
#define IDC_ARROW MAKEINTRESOURCEW(32512)

// ---- windows ----
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, WNDCLASSW *lpWndClass);
// A top-level window of the class (and title, when given) of any process of the run folder;
// null (ERROR_FILE_NOT_FOUND) when none. A window of another process is a handle that
// IsWindow and PostMessageW accept (the message travels on that process's inbox socket,
// DIR/wince/windows/PID.sock, and is posted there); other calls refuse it.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
HWND GetParent(HWND hWnd);
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint);
// Screen pixels.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
// The topmost flag of a window (WS_EX_TOPMOST in GWL_EXSTYLE).
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);
BOOL InvalidateRect(HWND hWnd, LPCRECT lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);
// WM_TIMER is posted to the window every uElapse platform milliseconds while its thread runs
// a message loop.
UINT SetTimer(HWND hWnd, UINT nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT uIDEvent);
HWND SetFocus(HWND hWnd);
HWND GetFocus(void);
HWND GetDesktopWindow(void);
short GetKeyState(int nVirtKey);
// The show count (CeSimCursorCount in ceSim.h); the cursor is never drawn.
int ShowCursor(BOOL bShow);
int GetSystemMetrics(int nIndex);
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
HINSTANCE GetModuleHandleW(LPCWSTR lpModuleName);
// The shell registers its window as the desktop; the layer records it ("desktop" in
// DIR/wince/windows/) and fails with ERROR_ALREADY_EXISTS while another live process holds it.
BOOL RegisterDesktop(HWND hWnd);
// The OS start-up sequence's "shell started" (DIR/wince/startup.jsonl gets {"tick","pid","seq"}).
void SignalStarted(DWORD dwSequence);
int MulDiv(int nNumber, int nNumerator, int nDenominator);

// ---- dialogs ----
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, const CE_DIALOG_TEMPLATE *lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// The value given to EndDialog, -1 when the dialog cannot be made.
int DialogBoxIndirectParamW(HINSTANCE hInstance, const CE_DIALOG_TEMPLATE *lpTemplate, HWND hWndParent,
                            DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, int nResult);
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- GDI ----
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HDC CreateDCW(LPCWSTR lpszDriver, LPCWSTR lpszDevice, LPCWSTR lpszOutput, const void *lpInitData);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, void **ppvBits, HANDLE hSection, DWORD offset);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ ho);
HGDIOBJ GetStockObject(int i);
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
HBRUSH CreateSolidBrush(COLORREF color);
HFONT CreateFontIndirectW(const LOGFONTW *lplf);
int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);
int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format);
BOOL ExtTextOutW(HDC hdc, int X, int Y, UINT options, const RECT *lprect, LPCWSTR lpString, UINT c, const INT *lpDx);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, SIZE *psizl);
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
int GetDeviceCaps(HDC hdc, int index);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);

// ---- resources ----
// Attaches the program's resource table (the program's static start does it once).
BOOL CeRegisterResources(const CE_RESOURCE *table);
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);

#ifdef __cplusplus
}
#endif
