// Display detection, the painters' common part and the customer logo.
#include "BootScreen.h"

#include <string.h>

#include <new>
#include <vector>

#include "BootPainters.h"
#include "ShellSettings.h"
#include "imaging.h"

namespace {

DisplayState g_display;

} // namespace

DisplayState &Display() { return g_display; }

void DetectDisplay(const ShellCommandLine &cmd)
{
    HDC dc = GetDC(nullptr);
    LONG w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
    ReleaseDC(nullptr, dc);
    g_display.desktop = RECT{0, 0, w, h};
    g_display.size = RECT{0, 0, w, h};
    g_display.kind = DisplayStandard;
    if (cmd.sizeGiven) {
        g_display.kind = cmd.sizeMode;
        g_display.size = RECT{0, 0, cmd.width, cmd.height};
        if (cmd.sizeMode != 2)
            g_display.desktop = RECT{0, 0, cmd.width, cmd.height};
        NKDbgPrintfW(u"QvShell Size Override! ERROR on hardware!\n");
    } else {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\Display\\QvDisp", 0, KEY_READ, &key) != ERROR_SUCCESS) {
            NKDbgPrintfW(u"Didn't find HKLM\\Drivers\\Display\\QvDisp, assuming DesktopSize of %d\n", g_display.kind);
        } else {
            WCHAR type[261] = {0};
            DWORD kind = 0, bytes = 260 * sizeof(WCHAR);
            if (RegQueryValueExW(key, u"Type", nullptr, &kind, reinterpret_cast<BYTE *>(type), &bytes) ==
                    ERROR_SUCCESS &&
                (kind == REG_SZ || kind == REG_EXPAND_SZ)) {
                type[std::min<DWORD>(bytes / sizeof(WCHAR), 260)] = 0;
                if (_wcsicmp(type, u"Glimmet") == 0) {
                    g_display.kind = DisplayStandard;
                } else if (_wcsicmp(type, u"FeldoTlvi") == 0) {
                    g_display.kind = DisplaySmall;
                    g_display.size = RECT{0, 0, 160, 64};
                }
            }
            RegCloseKey(key);
        }
    }
    NKDbgPrintfW(u"QvShell: DesktopSize is %d, Size=%dx%d\n", g_display.kind,
                 g_display.size.right - g_display.size.left, g_display.size.bottom - g_display.size.top);
}

int ShellThreadPriority(BYTE requested) { return requested >= 149 && requested <= 253 ? requested : 250; }

BootPainter::BootPainter(HWND window) : m_window(window), m_factory(nullptr), m_firstPaintAfterStop(true), m_refs(0)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid;
    IUnknown *unknown = nullptr;
    if (SUCCEEDED(CLSIDFromProgID(u"imaging.Factory", &clsid)) &&
        SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void **>(&unknown))) &&
        SUCCEEDED(OleRun(unknown))) {
        void *f = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(IID_IImagingFactory, &f)))
            m_factory = static_cast<IImagingFactory *>(f);
    }
    if (unknown)
        unknown->Release();
}

BootPainter::~BootPainter()
{
    if (m_factory)
        m_factory->Release();
}

void BootPainter::AddRef() { InterlockedIncrement(&m_refs); }

void BootPainter::Release()
{
    if (InterlockedDecrement(&m_refs) == 0)
        delete this;
}

IImage *BootPainter::LoadPng(WORD id)
{
    if (!m_factory)
        return nullptr;
    HRSRC r = FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"PNG");
    if (!r)
        return nullptr;
    DWORD size = SizeofResource(nullptr, r);
    const void *data = LockResource(LoadResource(nullptr, r));
    void *copy = data && size ? CoTaskMemAlloc(size) : nullptr;
    if (!copy)
        return nullptr;
    memcpy(copy, data, size);
    IImage *image = nullptr;
    if (FAILED(m_factory->CreateImageFromBuffer(copy, size, BufferDisposalFlagCoTaskMemFree, &image)))
        return nullptr;
    return image;
}

HBITMAP BootPainter::LoadLogo(int blankWidth, int blankHeight, WORD builtIn)
{
    if (HBITMAP custom = LoadCustomLogo())
        return custom;
    if (ShellSettings::IsCustomizationModeSet()) {
        HDC screen = GetDC(nullptr);
        HBITMAP b = CreateCompatibleBitmap(screen, blankWidth, blankHeight);
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, b);
        RECT r{0, 0, blankWidth, blankHeight};
        FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SelectObject(mem, old);
        DeleteDC(mem);
        ReleaseDC(nullptr, screen);
        return b;
    }
    return LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(builtIn));
}

HBITMAP LoadCustomLogo()
{
    DWORD size = ShellSettings::GetStdCustomLogoSize();
    if (size == 0)
        return nullptr;
    std::vector<BYTE> data(size);
    if (!ShellSettings::GetStdCustomLogoData(size, data.data()))
        return nullptr;
    // The variable can be written by the OS: every length is checked against it.
    BITMAPINFOHEADER bi{};
    DWORD offset = 0;
    if (size >= 14 + 40) {
        memcpy(&offset, &data[10], 4);
        memcpy(&bi, &data[14], 40);
    }
    const uint64_t headerEnd = 14ull + bi.biSize;
    const int bits = bi.biBitCount;
    const bool bitsOk = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const uint64_t colours = bi.biClrUsed ? bi.biClrUsed : (bits <= 8 ? 1ull << bits : 0);
    HDC probe = GetDC(nullptr);
    const LONG screenW = GetDeviceCaps(probe, HORZRES), screenH = GetDeviceCaps(probe, VERTRES);
    ReleaseDC(nullptr, probe);
    const int64_t height = bi.biHeight < 0 ? -int64_t(bi.biHeight) : int64_t(bi.biHeight);
    if (size < 14 + 40 || bi.biSize < 40 || headerEnd > size || !bitsOk || bi.biCompression != BI_RGB ||
        bi.biWidth <= 0 || height == 0 || bi.biWidth > screenW || height > screenH || colours > 256 ||
        headerEnd + colours * 4 > size || offset < headerEnd || offset >= size) {
        NKDbgPrintfW(u"QvShell:: CustomLogoLarge does not hold a usable bitmap (%u bytes); built-in logo used\r\n",
                     unsigned(size));
        return nullptr;
    }
    NKDbgPrintfW(u"QvShell:: Logo bitmap details: Width: %d, Height: %d, Planes: %d, Bitcount: %d\r\n", bi.biWidth,
                 bi.biHeight, bi.biPlanes, bi.biBitCount);
    std::vector<BYTE> info(40 + 4 * (colours ? colours : 1), 0);
    bi.biSize = 40;
    memcpy(info.data(), &bi, 40);
    memcpy(info.data() + 40, &data[headerEnd], size_t(colours ? colours * 4 : std::min<uint64_t>(4, size - headerEnd)));
    HDC display = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(display);
    void *pixels = nullptr;
    HBITMAP dib =
        CreateDIBSection(mem, reinterpret_cast<BITMAPINFO *>(info.data()), DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (dib && pixels) {
        const uint64_t stride = (uint64_t(bi.biWidth) * uint64_t(bits) + 31) / 32 * 4;
        const uint64_t want = stride * uint64_t(height);
        const uint64_t have = size - offset;
        memcpy(pixels, &data[offset], size_t(want < have ? want : have));
    }
    DeleteDC(mem);
    DeleteDC(display);
    return dib;
}

BootPainter *MakeBootPainter(HWND window, bool hidden, BYTE animationPriority)
{
    BootPainter *p;
    const RECT &d = g_display.desktop;
    if (hidden)
        p = new (std::nothrow) EmptyPainter(window);
    else if (g_display.kind == DisplaySmall)
        p = new (std::nothrow) SmallPainter(window, animationPriority);
    else if (d.right - d.left == 480 && d.bottom - d.top == 272)
        p = new (std::nothrow) PanelPainter(window, animationPriority);
    else
        p = new (std::nothrow) StandardPainter(window, animationPriority);
    if (p)
        p->AddRef();
    return p;
}
