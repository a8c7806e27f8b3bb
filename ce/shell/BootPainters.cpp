// The boot screen painters and their animation threads.
#include "BootPainters.h"

#include <string.h>

#include "imaging.h"

namespace {

// PlaceStatus finds two child controls of the window by these ids: the first is sized and given a
// font, the second shrunk to nothing.
constexpr int kStatusId = 1001;
constexpr int kPercentId = 1002;

HBITMAP bitmap(WORD id) { return LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id)); }

// A null image or a failed query gives 0 x 0, so a rectangle built from it is empty rather than
// undefined.
SIZE imageSize(IImage *image)
{
    ImageInfo info{};
    if (image && SUCCEEDED(image->GetImageInfo(&info)))
        return SIZE{LONG(info.Width), LONG(info.Height)};
    return SIZE{0, 0};
}

} // namespace

AnimatedPainter::AnimatedPainter(HWND window, BYTE priority, DWORD period)
    : BootPainter(window), m_period(period), m_priority(priority), m_white(CreateSolidBrush(RGB(255, 255, 255)))
{}

// The animation loop runs on this object, so the thread must be gone before anything it uses is
// freed. Derived destructors join first, because the loop reads their members too; the call here
// then finds no thread and returns.
AnimatedPainter::~AnimatedPainter()
{
    JoinAnimation();
    DeleteObject(m_white);
    if (m_stop)
        CloseHandle(m_stop);
    if (m_font)
        DeleteObject(m_font);
}

DWORD AnimatedPainter::ThreadMain(LPVOID self)
{
    static_cast<AnimatedPainter *>(self)->AnimationLoop();
    return 0;
}

// Creates the thread suspended, so its priority is set before it runs and no frame is timed before
// the first paint. The event is manual-reset: once set it stays set, and every later Pause returns
// at once.
void AnimatedPainter::StartAnimation()
{
    if (m_thread)
        return;
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, ThreadMain, this, CREATE_SUSPENDED, nullptr);
    if (m_thread)
        CeSetThreadPriority(m_thread, ShellThreadPriority(m_priority));
}

// Without a usable event the pace falls back to Sleep, which keeps the loop from spinning, but a
// stop is then noticed only after the full period.
void AnimatedPainter::Pause()
{
    // One frame period; a stop ends it early.
    if (!m_stop || WaitForSingleObject(m_stop, m_period) == WAIT_FAILED)
        Sleep(m_period);
}

// Starts the suspended thread from the first Paint. m_resumed is never cleared here, so a paint
// that comes after a stop does not start the animation again.
void AnimatedPainter::ResumeOnFirstPaint()
{
    if (m_thread && !m_resumed && !m_running.load()) {
        m_resumed = true;
        // Set before the thread is released: the loops test this flag after their first pause and
        // would leave if they found it false.
        m_running = true;
        ResumeThread(m_thread);
    }
}

void AnimatedPainter::StopAnimation()
{
    // The flag is cleared before the event is set, so a loop woken by the event already reads
    // false.
    m_running = false;
    if (m_stop)
        SetEvent(m_stop);
    // A thread left suspended could never end, and the endless wait in JoinAnimation would hang.
    if (m_thread && !m_resumed) {
        // Never painted: it runs once to see the stop.
        m_resumed = true;
        ResumeThread(m_thread);
    }
}

// Can be called repeatedly: the handle is cleared after the wait, and later calls return at once.
void AnimatedPainter::JoinAnimation()
{
    if (!m_thread)
        return;
    StopAnimation();
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

void AnimatedPainter::PlaceStatus(const RECT &r, int points, int weight)
{
    HWND status = GetDlgItem(m_window, kStatusId);
    MoveWindow(status, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    HDC dc = GetDC(m_window);
    LOGFONTW lf{};
    // Points become pixels through the screen's vertical resolution: 14 points at 96 dpi give 14 *
    // 96 / 72, rounded to 19.
    lf.lfHeight = MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(m_window, dc);
    lf.lfWeight = weight;
    // Six letters and the terminating zero.
    memcpy(lf.lfFaceName, u"Tahoma", 7 * sizeof(WCHAR));
    if (m_font)
        DeleteObject(m_font);
    m_font = CreateFontIndirectW(&lf);
    SendMessageW(status, WM_SETFONT, WPARAM(uintptr_t(m_font)), TRUE);
    MoveWindow(GetDlgItem(m_window, kPercentId), -1, -1, 0, 0, TRUE);
    const RECT &d = Display().desktop;
    MoveWindow(m_window, d.left, d.top, d.right - d.left, d.bottom - d.top, TRUE);
}

void AnimatedPainter::Blit(HDC dc, HBITMAP b, int x, int y)
{
    if (!b)
        return;
    SIZE s = SizeOf(b);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, b);
    BitBlt(dc, x, y, s.cx, s.cy, mem, 0, 0, SRCCOPY);
    // The bitmap has to be selected out again, since GDI does not delete a bitmap that is still
    // selected into a device context.
    SelectObject(mem, old);
    DeleteDC(mem);
}

SIZE AnimatedPainter::SizeOf(HBITMAP b)
{
    BITMAP bm{};
    if (!b || !GetObjectW(b, sizeof bm, &bm))
        return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

// Right and bottom edges are exclusive: a rectangle ending at x = 100 does not meet one starting
// at x = 100.
bool AnimatedPainter::Meets(const RECT &a, const RECT &b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// ---- standard ----
StandardPainter::StandardPainter(HWND window, BYTE priority) : AnimatedPainter(window, priority, 200) {}

StandardPainter::~StandardPainter()
{
    JoinAnimation();
    if (m_logo)
        DeleteObject(m_logo);
    for (HBITMAP b : m_bars)
        DeleteObject(b);
    if (m_picture)
        m_picture->Release();
    if (m_unused)
        m_unused->Release();
}

// Ids that fail to load are skipped, so m_bars may hold fewer than eight entries or none. Users
// take the frame modulo its size and check for empty first.
void StandardPainter::LoadBars()
{
    for (WORD id = 156; id <= 163; ++id)
        if (HBITMAP b = bitmap(id))
            m_bars.push_back(b);
}

void StandardPainter::Layout()
{
    m_logo = LoadLogo(200, 200, 143);
    LoadBars();
    m_picture = LoadPng(123);
    m_unused = LoadPng(125);
    const RECT &d = Display().desktop;
    LONG W = d.right - d.left, H = d.bottom - d.top;
    SIZE logo = SizeOf(m_logo);
    SIZE bar = m_bars.empty() ? SIZE{421, 19} : SizeOf(m_bars[0]);
    // T is a third of the height the logo leaves free, used above the logo and below the bar. On
    // an 800 x 480 desktop with a 200 x 200 logo and a 421 x 19 bar, T is 93: the logo spans y 93
    // to 293, the bar 368 to 387, and the status text starts at 393.
    LONG T = (H - logo.cy) / 3;
    m_logoRect = RECT{(W - logo.cx) / 2, T, (W - logo.cx) / 2 + logo.cx, T + logo.cy};
    m_barRect = RECT{(W - bar.cx) / 2, H - T - bar.cy, (W - bar.cx) / 2 + bar.cx, H - T};
    LONG y = m_logoRect.top + (logo.cy - 160) / 2;
    m_pictureRect = RECT{70, y, 230, y + 160};
    PlaceStatus(RECT{0, H - T + 6, W, H - T + 6 + 25}, 14, FW_BOLD);
}

void StandardPainter::EraseBackground(HDC dc) { FillRect(dc, &Display().desktop, m_white); }

void StandardPainter::Paint(HDC dc, const PAINTSTRUCT &ps)
{
    ResumeOnFirstPaint();
    if (Meets(ps.rcPaint, m_logoRect))
        Blit(dc, m_logo, m_logoRect.left, m_logoRect.top);
    if (m_running.load()) {
        if (!m_bars.empty())
            Blit(dc, m_bars[size_t(m_frame.load()) % m_bars.size()], m_barRect.left, m_barRect.top);
        if (m_picture && Meets(ps.rcPaint, m_pictureRect))
            m_picture->Draw(dc, &m_pictureRect, nullptr);
    } else if (m_firstPaintAfterStop) {
        // Clearing the flag limits the wipe of bar and picture to one paint.
        m_firstPaintAfterStop = false;
        FillRect(dc, &m_barRect, m_white);
        FillRect(dc, &m_pictureRect, m_white);
    }
}

// Advances the frame once per period and lets Paint do the drawing on the window's side. With
// eight bars at 200 ms a full cycle takes 1.6 seconds.
void StandardPainter::AnimationLoop()
{
    m_frame = 0;
    InvalidateRect(m_window, &m_barRect, FALSE);
    InvalidateRect(m_window, &m_logoRect, FALSE);
    size_t frames = m_bars.empty() ? 1 : m_bars.size();
    for (;;) {
        Pause();
        m_frame = int((size_t(m_frame.load()) + 1) % frames);
        if (!m_running.load())
            break;
        InvalidateRect(m_window, &m_barRect, FALSE);
    }
    // Requests one more paint after the stop, in which Paint finds m_running false and can wipe
    // the bar.
    InvalidateRect(m_window, &m_barRect, FALSE);
}

// ---- 480 x 272 ----
PanelPainter::PanelPainter(HWND window, BYTE priority)
    : StandardPainter(window, priority), m_black(CreateSolidBrush(RGB(0, 0, 0)))
{}

PanelPainter::~PanelPainter()
{
    JoinAnimation();
    if (m_left)
        DeleteObject(m_left);
    if (m_right)
        DeleteObject(m_right);
    DeleteObject(m_black);
}

void PanelPainter::Layout()
{
    m_logo = LoadLogo(150, 150, 167);
    m_left = bitmap(168);
    m_right = bitmap(169);
    LoadBars();
    SIZE logo = SizeOf(m_logo), bar = m_bars.empty() ? SIZE{421, 19} : SizeOf(m_bars[0]);
    SIZE left = SizeOf(m_left), right = SizeOf(m_right);
    m_logoRect = RECT{165, 41, 165 + logo.cx, 41 + logo.cy};
    m_barRect = RECT{29, 221, 29 + bar.cx, 221 + bar.cy};
    m_leftRect = RECT{19, 65, 19 + left.cx, 65 + left.cy};
    m_rightRect = RECT{360, 65, 360 + right.cx, 65 + right.cy};
    // The bar and the left picture share the first paint after a stop.
    m_pictureRect = m_leftRect;
    const RECT &d = Display().desktop;
    LONG W = d.right - d.left, H = d.bottom - d.top;
    // With a 19 pixel bar the text starts at y 246, six below the bar's end at 240, and on a 272
    // pixel high desktop it ends at 266.
    PlaceStatus(RECT{6, bar.cy + 227, W - 6, H - 6}, 14, FW_BOLD);
}

void PanelPainter::Paint(HDC dc, const PAINTSTRUCT &ps)
{
    ResumeOnFirstPaint();
    if (Meets(ps.rcPaint, m_logoRect))
        Blit(dc, m_logo, m_logoRect.left, m_logoRect.top);
    if (m_running.load()) {
        if (!m_bars.empty())
            Blit(dc, m_bars[size_t(m_frame.load()) % m_bars.size()], m_barRect.left, m_barRect.top);
        Blit(dc, m_left, m_leftRect.left, m_leftRect.top);
        if (m_logoOption)
            Blit(dc, m_right, m_rightRect.left, m_rightRect.top);
    } else if (m_firstPaintAfterStop) {
        m_firstPaintAfterStop = false;
        FillRect(dc, &m_barRect, m_white);
        FillRect(dc, &m_leftRect, m_white);
    }
    // Kept outside the running test, so the right picture is wiped whether or not the animation
    // still runs.
    if (m_eraseRight) {
        m_eraseRight = false;
        FillRect(dc, &m_rightRect, m_white);
    }
}

// Only the first call has an effect. The invalidation asks for no background erase, so
// m_eraseRight tells Paint to wipe the area itself.
void PanelPainter::ClearLogoOption()
{
    if (m_logoOption == 0)
        return;
    m_logoOption = 0;
    m_eraseRight = true;
    InvalidateRect(m_window, &m_rightRect, FALSE);
}

// ---- 160 x 64 ----
SmallPainter::SmallPainter(HWND window, BYTE priority) : AnimatedPainter(window, priority, 400) {}

SmallPainter::~SmallPainter()
{
    JoinAnimation();
    for (IImage *f : m_frames)
        f->Release();
    if (m_memory) {
        // The off-screen bitmap is released from its device context first, or the DeleteObject
        // below would fail.
        SelectObject(m_memory, m_oldBitmap);
        DeleteDC(m_memory);
    }
    for (HBITMAP b : {m_still, m_moving, m_offscreen})
        if (b)
            DeleteObject(b);
}

// Creates the off-screen bitmap and context that EraseBackground and Paint draw through, so it has
// to run before either of them.
void SmallPainter::Layout()
{
    m_still = bitmap(141);
    m_moving = bitmap(166);
    for (WORD id : {127, 129, 130, 140})
        if (IImage *f = LoadPng(id))
            m_frames.push_back(f);
    const RECT &s = Display().size, &d = Display().desktop;
    HDC dc = GetDC(m_window);
    m_offscreen = CreateCompatibleBitmap(dc, d.right - d.left, d.bottom - d.top);
    m_memory = CreateCompatibleDC(dc);
    ReleaseDC(m_window, dc);
    m_oldBitmap = SelectObject(m_memory, m_offscreen);
    FillRect(m_memory, &d, m_white);
    SIZE f = m_frames.empty() ? SIZE{80, 5} : imageSize(m_frames[0]);
    LONG sw = s.right - s.left;
    // Centres the frame horizontally at a fixed height. For a 160 pixel wide area starting at 0
    // and an 80 x 5 frame this gives x 40 to 120 and y 42 to 47, with the status text from 48 to
    // 64.
    m_frameRect = RECT{s.left + (sw - f.cx) / 2, 42, s.left + (sw - f.cx) / 2 + f.cx, 42 + f.cy};
    PlaceStatus(RECT{0, m_frameRect.bottom + 1, sw, m_frameRect.bottom + 1 + 16}, 12, FW_NORMAL);
}

void SmallPainter::EraseBackground(HDC dc)
{
    const RECT &d = Display().desktop;
    FillRect(m_memory, &d, m_white);
    BitBlt(dc, 0, 0, d.right - d.left, d.bottom - d.top, m_memory, 0, 0, SRCCOPY);
}

// Composes background and current frame off screen and copies the result in one step, so no
// half-drawn state shows. Redrawing the background each time also removes the previous frame.
void SmallPainter::Paint(HDC dc, const PAINTSTRUCT &)
{
    ResumeOnFirstPaint();
    const RECT &s = Display().size, &d = Display().desktop;
    bool running = m_running.load();
    HBITMAP back = running ? m_moving : m_still;
    if (back) {
        HDC src = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(src, back);
        BitBlt(m_memory, s.left, s.top, s.right - s.left, s.bottom - s.top, src, 0, 0, SRCCOPY);
        SelectObject(src, old);
        DeleteDC(src);
    }
    if (running && !m_frames.empty())
        m_frames[size_t(m_frame.load()) % m_frames.size()]->Draw(m_memory, &m_frameRect, nullptr);
    BitBlt(dc, 0, 0, d.right - d.left, d.bottom - d.top, m_memory, 0, 0, SRCCOPY);
}

void SmallPainter::AnimationLoop()
{
    size_t frames = m_frames.empty() ? 1 : m_frames.size();
    do {
        InvalidateRect(m_window, &m_frameRect, FALSE);
        Pause();
        m_frame = int((size_t(m_frame.load()) + 1) % frames);
    } while (m_running.load());
}
