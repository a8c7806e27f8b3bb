// The boot screens: the display detection and the painters that draw the shell window (the
// 160 x 64 two-line display, the 480 x 272 panel, every other size, and nothing for a hidden
// shell), with their pictures and animation threads.
#pragma once

#include "ShellCommandLine.h"
#include "windows.h"

struct IImagingFactory;
struct IImage;

enum DisplayKind { DisplayStandard = 1, DisplaySmall = 2 };

struct DisplayState {
    LONG kind = DisplayStandard;
    RECT desktop{0, 0, 800, 600};
    RECT size{0, 0, 800, 600};
};

// Set once by DetectDisplay (the window's first initialisation step).
DisplayState &Display();
void DetectDisplay(const ShellCommandLine &commandLine);

// The priority a ShellThreads byte asks for: 149..253, else 250.
int ShellThreadPriority(BYTE requested);

class BootPainter {
public:
    explicit BootPainter(HWND window);
    virtual ~BootPainter();
    BootPainter(const BootPainter &) = delete;
    BootPainter &operator=(const BootPainter &) = delete;
    virtual void EraseBackground(HDC dc) = 0;
    virtual void Paint(HDC dc, const PAINTSTRUCT &ps) = 0;
    virtual void ClearLogoOption() = 0;
    virtual void SetLogoOption(DWORD value) = 0;
    virtual void Layout() = 0;
    virtual void StartAnimation() = 0;
    virtual void StopAnimation() = 0;

    void AddRef();
    void Release();
    // For tests: whether the animation thread runs, and waits for it to end after a stop.
    virtual bool Animating() const { return false; }
    virtual void JoinAnimation() {}
    virtual HANDLE AnimationThread() const { return nullptr; }

protected:
    HWND m_window;
    IImagingFactory *m_factory;
    bool m_firstPaintAfterStop;
    // A PNG picture of the program's resources; null when missing or undecodable.
    IImage *LoadPng(WORD id);
    // The logo: the customer logo, a blank one (customization mode) or the built-in bitmap.
    HBITMAP LoadLogo(int blankWidth, int blankHeight, WORD builtIn);

private:
    LONG volatile m_refs;
};

// The painter for the window: hidden shell, display kind and desktop size decide.
BootPainter *MakeBootPainter(HWND window, bool hidden, BYTE animationPriority);

// The customer logo of CustomLogoLarge as a DIB section, or null (a debug line says why) when
// the variable is missing or does not hold a bitmap that fits the screen.
HBITMAP LoadCustomLogo();
