// The four painters of the boot screen.
#pragma once

#include <atomic>
#include <vector>

#include "BootScreen.h"

class EmptyPainter : public BootPainter {
public:
    explicit EmptyPainter(HWND window) : BootPainter(window) {}
    void EraseBackground(HDC) override {}
    void Paint(HDC, const PAINTSTRUCT &) override {}
    void ClearLogoOption() override {}
    void SetLogoOption(DWORD) override {}
    void Layout() override {}
    void StartAnimation() override {}
    void StopAnimation() override {}
};

// What the drawing painters share: the animation thread, its frame, the white brush, the
// placement of the two static controls.
class AnimatedPainter : public BootPainter {
public:
    AnimatedPainter(HWND window, BYTE priority, DWORD period);
    ~AnimatedPainter() override;
    void StartAnimation() override;
    void StopAnimation() override;
    bool Animating() const override { return m_running.load(); }
    void JoinAnimation() override;
    HANDLE AnimationThread() const override { return m_thread; }

protected:
    // The first paint resumes the thread.
    void ResumeOnFirstPaint();
    virtual void AnimationLoop() = 0;
    void PlaceStatus(const RECT &r, int points, int weight);
    static void Blit(HDC dc, HBITMAP b, int x, int y);
    static SIZE SizeOf(HBITMAP b);
    static bool Meets(const RECT &a, const RECT &b);

    // Sleeps one frame period (less when stopped).
    void Pause();
    HANDLE m_thread = nullptr;
    HANDLE m_stop = nullptr;
    bool m_resumed = false;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_frame{0};
    DWORD m_period;
    BYTE m_priority;
    HBRUSH m_white;
    HFONT m_font = nullptr;

private:
    static DWORD ThreadMain(LPVOID self);
};

// Every other display: logo, progress bar and picture 123.
class StandardPainter : public AnimatedPainter {
public:
    StandardPainter(HWND window, BYTE priority);
    ~StandardPainter() override;
    void EraseBackground(HDC dc) override;
    void Paint(HDC dc, const PAINTSTRUCT &ps) override;
    void ClearLogoOption() override {}
    void SetLogoOption(DWORD) override {}
    void Layout() override;

protected:
    void AnimationLoop() override;
    // The eight progress-bar frames.
    void LoadBars();
    HBITMAP m_logo = nullptr;
    std::vector<HBITMAP> m_bars;
    IImage *m_picture = nullptr, *m_unused = nullptr;
    RECT m_logoRect{}, m_barRect{}, m_pictureRect{};
};

// The 480 x 272 panel: logo, bar, the left picture and, while the logo option is set, the right.
class PanelPainter : public StandardPainter {
public:
    PanelPainter(HWND window, BYTE priority);
    ~PanelPainter() override;
    void Paint(HDC dc, const PAINTSTRUCT &ps) override;
    void ClearLogoOption() override;
    void SetLogoOption(DWORD value) override { m_logoOption = value; }
    void Layout() override;

private:
    HBITMAP m_left = nullptr, m_right = nullptr;
    HBRUSH m_black;
    RECT m_leftRect{}, m_rightRect{};
    DWORD m_logoOption = 0;
    bool m_eraseRight = false;
};

// The two-line 160 x 64 display, drawn through an off-screen bitmap.
class SmallPainter : public AnimatedPainter {
public:
    SmallPainter(HWND window, BYTE priority);
    ~SmallPainter() override;
    void EraseBackground(HDC dc) override;
    void Paint(HDC dc, const PAINTSTRUCT &ps) override;
    void ClearLogoOption() override {}
    void SetLogoOption(DWORD) override {}
    void Layout() override;

private:
    void AnimationLoop() override;
    HBITMAP m_still = nullptr, m_moving = nullptr, m_offscreen = nullptr;
    HDC m_memory = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
    std::vector<IImage *> m_frames;
    RECT m_frameRect{};
};
