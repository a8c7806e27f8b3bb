// The error screen: a full-screen topmost modal dialog (template 103) with the dotted code of a
// failed boot program; the only command it answers, IDOK (Enter), restarts the device.
#pragma once

#include <string>

#include "windows.h"

const CE_DIALOG_TEMPLATE *ErrorDialogTemplate();

class ErrorDialog {
public:
    ErrorDialog(DWORD crashCode, DWORD errorCode);
    virtual ~ErrorDialog();
    ErrorDialog(const ErrorDialog &) = delete;
    ErrorDialog &operator=(const ErrorDialog &) = delete;

    // The modal loop on the calling thread; returns only when the device does not restart.
    int DoModal();
    HWND Handle() const { return m_hwnd; }
    DWORD CrashCode() const { return m_crashCode; }
    DWORD ErrorCode() const { return m_errorCode; }
    // The code line of this layout.
    virtual std::u16string CodeText() const = 0;

protected:
    virtual BOOL OnInitDialog();
    virtual void PaintScreen();
    virtual HBRUSH ControlColor(HDC dc, HWND control, UINT type);
    virtual BOOL EraseScreen(HDC dc);
    void OnCancel() {}
    HFONT MakeFont(HDC dc, int points, int weight);
    // Places a static control (left-aligned from now on) with its font and, when given, its text.
    void PlaceStatic(int id, HFONT font, int x, int y, int w, int h, const WCHAR *text);
    void LayoutCommon();
    // The static controls' colours: 1004 on orange, 1005 and 1006 on `lines`, text transparent.
    HBRUSH StaticColour(HDC dc, HWND control, UINT type, HBRUSH lines);

    HWND m_hwnd = nullptr;
    RECT m_screen{};
    DWORD m_errorCode, m_crashCode;
    HBRUSH m_lightOrange, m_orange, m_white;
    HFONT m_fontA = nullptr, m_fontB = nullptr;
    HICON m_icon;
    bool m_cursorHidden = false;

private:
    static BOOL DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
};

class SmallErrorDialog : public ErrorDialog {
public:
    using ErrorDialog::ErrorDialog;
    std::u16string CodeText() const override;

protected:
    BOOL OnInitDialog() override;
    HBRUSH ControlColor(HDC dc, HWND control, UINT type) override;
    BOOL EraseScreen(HDC dc) override;

private:
    RECT m_size{};
};

class LargeErrorDialog : public ErrorDialog {
public:
    using ErrorDialog::ErrorDialog;
    std::u16string CodeText() const override;

protected:
    BOOL OnInitDialog() override;
    HBRUSH ControlColor(HDC dc, HWND control, UINT type) override;
    BOOL EraseScreen(HDC dc) override;
};

// The layout for the display kind (2: the small one); null when memory is exhausted.
ErrorDialog *MakeErrorDialog(LONG displayKind, DWORD crashCode, DWORD errorCode);
