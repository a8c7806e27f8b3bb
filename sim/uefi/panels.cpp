// The control panels: the USB panel (display commands and key reports over the platform's USB
// I/O), the ASIC's panel (its register window) and the touch display (Graphics Output and
// Absolute Pointer), each with its picture in the frame buffer file.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "UefiSimPanels.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

const UINT32 kFbHeader = 64, kFbMaxW = 800, kFbMaxH = 600;
const UINT64 kPollTick = 100000; // 10 ms

// ---- The frame buffer (file or memory) ----

struct FrameBuffer {
    UINT8 *base = nullptr;
    size_t size = 0;
    bool mapped = false;
    int fd = -1;
    UINT32 width = 0, height = 0;

    EFI_STATUS open(const std::string &path, UINT32 w, UINT32 h)
    {
        close();
        size = kFbHeader + (size_t)kFbMaxW * kFbMaxH * 4;
        if (!path.empty()) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ftruncate(fd, (off_t)size) != 0)
                return EFI_DEVICE_ERROR;
            void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m == MAP_FAILED)
                return EFI_DEVICE_ERROR;
            base = static_cast<UINT8 *>(m);
            mapped = true;
        } else {
            base = static_cast<UINT8 *>(calloc(1, size));
        }
        memset(base, 0, size);
        memcpy(base, "QVPANEL1", 8);
        width = w;
        height = h;
        put(8, w);
        put(12, h);
        return EFI_SUCCESS;
    }
    void close()
    {
        if (mapped)
            munmap(base, size);
        else
            free(base);
        if (fd >= 0)
            ::close(fd);
        base = nullptr;
        mapped = false;
        fd = -1;
    }
    void put(size_t at, UINT32 v) { memcpy(base + at, &v, 4); }
    UINT32 *pixels() { return reinterpret_cast<UINT32 *>(base + kFbHeader); }
    void changed()
    {
        UINT32 seq;
        memcpy(&seq, base + 16, 4);
        put(16, seq + 1);
    }
    void set(UINT32 x, UINT32 y, UINT32 rgb)
    {
        if (x < width && y < height)
            pixels()[(size_t)y * width + x] = rgb & 0xFFFFFF;
    }
    UINT32 get(UINT32 x, UINT32 y) { return x < width && y < height ? pixels()[(size_t)y * width + x] : 0; }
};

struct Panels {
    UefiSimPanelKind kind = UefiSimPanelNone;
    FrameBuffer fb;
    std::string keyFile;
    long keyAt = 0;
    EFI_EVENT keyTimer = nullptr;
    // USB panel
    std::deque<std::vector<UINT8>> reports;
    bool stall = false, stalled = false;
    EFI_EVENT pollTimer = nullptr;
    EFI_ASYNC_USB_TRANSFER_CALLBACK callback = nullptr;
    void *callbackContext = nullptr;
    UINTN reportLength = 8;
    std::string line;
    UINT64 pixelsLeft = 0;
    UINT32 rx = 0, ry = 0, rw = 0, rh = 0, rdone = 0;
    UINT8 partial[4];
    UINT32 partialBytes = 0;
    std::vector<std::string> lines;
    std::vector<UINT32> transfers;
    UINT32 lineStates = 0, haltsCleared = 0;
    // ASIC panel
    UINT8 regs[0x400];
    std::vector<UINT16> words;
    std::deque<UINT32> scans;
    bool stuck = false;
    bool commandHigh = false;
    UINT32 reg = 0;
    UINT32 dataBytes = 0, dataValue = 0;
    INT32 cx = 0, cy = 0;
    UINT16 panelRegs[256];
    // touch display
    EFI_ABSOLUTE_POINTER_STATE touch = {};
    bool touchChanged = false;
};

Panels g_p;

UINT32 rgb565(UINT32 v)
{
    UINT32 r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

// ---- USB panel: display commands ----

void usbLine(const std::string &l)
{
    g_p.lines.push_back(l);
    std::vector<std::string> tok;
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && l[i] == ' ')
            ++i;
        size_t j = i;
        while (j < l.size() && l[j] != ' ')
            ++j;
        if (j > i)
            tok.push_back(l.substr(i, j - i));
        i = j;
    }
    if (tok.empty())
        return;
    std::string cmd = tok.back();
    std::vector<long long> n;
    for (size_t k = 0; k + 1 < tok.size(); ++k)
        n.push_back(strtoll(tok[k].c_str(), nullptr, 10));
    if (cmd == "fill" && n.size() == 5) {
        for (long long y = n[1]; y < n[1] + n[3]; ++y)
            for (long long x = n[0]; x < n[0] + n[2]; ++x)
                if (x >= 0 && y >= 0)
                    g_p.fb.set((UINT32)x, (UINT32)y, (UINT32)n[4]);
        g_p.fb.changed();
    } else if (cmd == "scrn" && n.size() == 5 && n[2] > 0 && n[3] > 0 && n[4] == 32) {
        g_p.rx = (UINT32)n[0];
        g_p.ry = (UINT32)n[1];
        g_p.rw = (UINT32)n[2];
        g_p.rh = (UINT32)n[3];
        g_p.rdone = 0;
        g_p.pixelsLeft = (UINT64)g_p.rw * g_p.rh;
        g_p.partialBytes = 0;
    } else if (cmd == "v2v" && n.size() == 6) {
        std::vector<UINT32> copy;
        for (long long y = 0; y < n[5]; ++y)
            for (long long x = 0; x < n[4]; ++x)
                copy.push_back(g_p.fb.get((UINT32)(n[0] + x), (UINT32)(n[1] + y)));
        size_t k = 0;
        for (long long y = 0; y < n[5]; ++y)
            for (long long x = 0; x < n[4]; ++x)
                g_p.fb.set((UINT32)(n[2] + x), (UINT32)(n[3] + y), copy[k++]);
        g_p.fb.changed();
    } else if (cmd == "backlight") {
        g_p.fb.put(20, 1);
        g_p.fb.changed();
    } else if (cmd == "nled" && n.size() == 2 && n[1] >= 0 && n[1] < 4) {
        g_p.fb.base[24 + n[1]] = (UINT8)n[0];
        g_p.fb.changed();
    }
}

void usbDisplayBytes(const UINT8 *d, UINTN n)
{
    for (UINTN i = 0; i < n;) {
        if (g_p.pixelsLeft) {
            g_p.partial[g_p.partialBytes++] = d[i++];
            if (g_p.partialBytes == 4) {
                UINT32 px = g_p.partial[0] | g_p.partial[1] << 8 | g_p.partial[2] << 16;
                g_p.fb.set(g_p.rx + g_p.rdone % g_p.rw, g_p.ry + g_p.rdone / g_p.rw, px);
                ++g_p.rdone;
                g_p.partialBytes = 0;
                if (--g_p.pixelsLeft == 0)
                    g_p.fb.changed();
            }
            continue;
        }
        char c = (char)d[i++];
        if (c == '\n') {
            std::string l;
            l.swap(g_p.line);
            usbLine(l);
        } else if (g_p.line.size() < 200) {
            g_p.line += c;
        }
    }
}

// ---- USB I/O of the panel's two interfaces ----

struct UsbInterface {
    EFI_USB_IO_PROTOCOL io;
    UINT8 number;
    EFI_HANDLE handle;
    std::vector<UINT8> path;
};
UsbInterface g_if[2];
EFI_GUID kUsbIoGuid = EFI_USB_IO_PROTOCOL_GUID;

int ifOf(EFI_USB_IO_PROTOCOL *This)
{
    for (int i = 0; i < 2; ++i)
        if (&g_if[i].io == This)
            return i;
    return -1;
}

EFI_STATUS EFIAPI usbControl(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request, EFI_USB_DATA_DIRECTION, UINT32,
                             VOID *, UINTN, UINT32 *Status)
{
    if (ifOf(This) < 0 || !Request || !Status)
        return EFI_INVALID_PARAMETER;
    *Status = EFI_USB_NOERROR;
    if (Request->RequestType == 0x21 && Request->Request == 0x22)
        g_p.lineStates++;
    if (Request->RequestType == 0x02 && Request->Request == 0x01 && Request->Value == 0) {
        g_p.haltsCleared++;
        if (Request->Index == 0x81)
            g_p.stalled = false;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI usbBulk(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, VOID *Data, UINTN *Length, UINTN, UINT32 *Status)
{
    int i = ifOf(This);
    if (i < 0 || !Data || !Length || !Status)
        return EFI_INVALID_PARAMETER;
    if (i != 1 || Endpoint != 0x02) {
        *Status = EFI_USB_ERR_STALL;
        return EFI_DEVICE_ERROR;
    }
    g_p.transfers.push_back((UINT32)*Length);
    usbDisplayBytes(static_cast<const UINT8 *>(Data), *Length);
    *Status = EFI_USB_NOERROR;
    return EFI_SUCCESS;
}

VOID EFIAPI usbPoll(EFI_EVENT, VOID *)
{
    if (!g_p.callback)
        return;
    if (g_p.stall) {
        g_p.stall = false;
        g_p.stalled = true;
    }
    if (g_p.stalled) {
        g_p.callback(nullptr, 0, g_p.callbackContext, EFI_USB_ERR_STALL);
        return;
    }
    if (g_p.reports.empty())
        return;
    std::vector<UINT8> r = g_p.reports.front();
    g_p.reports.pop_front();
    r.resize(g_p.reportLength < r.size() ? r.size() : g_p.reportLength, 0);
    g_p.callback(r.data(), g_p.reportLength, g_p.callbackContext, EFI_USB_NOERROR);
}

EFI_STATUS EFIAPI usbAsync(EFI_USB_IO_PROTOCOL *This, UINT8 Endpoint, BOOLEAN IsNew, UINTN Interval, UINTN Length,
                           EFI_ASYNC_USB_TRANSFER_CALLBACK Callback, VOID *Context)
{
    int i = ifOf(This);
    if (i != 0 || Endpoint != 0x81)
        return EFI_INVALID_PARAMETER;
    if (!IsNew) {
        if (g_p.pollTimer)
            gBS->CloseEvent(g_p.pollTimer);
        g_p.pollTimer = nullptr;
        g_p.callback = nullptr;
        return EFI_SUCCESS;
    }
    if (!Callback || !Length || g_p.pollTimer)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, usbPoll, nullptr, &g_p.pollTimer);
    if (EFI_ERROR(s))
        return s;
    g_p.callback = Callback;
    g_p.callbackContext = Context;
    g_p.reportLength = Length;
    return gBS->SetTimer(g_p.pollTimer, TimerPeriodic, (UINT64)(Interval ? Interval : 1) * 10000);
}

EFI_STATUS EFIAPI usbSync(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI usbIso(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI usbAsyncIso(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *)
{
    return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI usbDevice(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *D)
{
    if (ifOf(This) < 0 || !D)
        return EFI_INVALID_PARAMETER;
    *D = {18, 1, 0x0200, 0, 0, 0, 64, 0x03EB, 0x6119, 0x0100, 0, 0, 0, 1};
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI usbConfig(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *D)
{
    if (ifOf(This) < 0 || !D)
        return EFI_INVALID_PARAMETER;
    *D = {9, 2, 9 + 2 * 9 + 3 * 7, 2, 1, 0, 0x80, 50};
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI usbInterface(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *D)
{
    int i = ifOf(This);
    if (i < 0 || !D)
        return EFI_INVALID_PARAMETER;
    if (i == 0)
        *D = {9, 4, 0, 0, 1, 3, 0, 0, 0};
    else
        *D = {9, 4, 1, 0, 2, 0x0A, 0, 0, 0};
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI usbEndpoint(EFI_USB_IO_PROTOCOL *This, UINT8 Index, EFI_USB_ENDPOINT_DESCRIPTOR *D)
{
    int i = ifOf(This);
    if (i < 0 || !D)
        return EFI_INVALID_PARAMETER;
    if (i == 0 && Index == 0)
        *D = {7, 5, 0x81, 3, 8, 10};
    else if (i == 1 && Index == 0)
        *D = {7, 5, 0x02, 2, 512, 0};
    else if (i == 1 && Index == 1)
        *D = {7, 5, 0x83, 2, 512, 0};
    else
        return EFI_NOT_FOUND;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI usbString(EFI_USB_IO_PROTOCOL *, UINT16, UINT8, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI usbLangs(EFI_USB_IO_PROTOCOL *, UINT16 **, UINT16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI usbReset(EFI_USB_IO_PROTOCOL *) { return EFI_SUCCESS; }

void usbAttach()
{
    for (int i = 0; i < 2; ++i) {
        UsbInterface &u = g_if[i];
        u.io = {usbControl, usbBulk,      usbAsync,    usbSync,   usbIso,   usbAsyncIso, usbDevice,
                usbConfig,  usbInterface, usbEndpoint, usbString, usbLangs, usbReset};
        u.number = (UINT8)i;
        // the platform's USB host controller, port 1, the interface
        UINT8 host[20] = {HARDWARE_DEVICE_PATH,
                          HW_VENDOR_DP,
                          20,
                          0,
                          0x55,
                          0x53,
                          0x42,
                          0x48,
                          0x01,
                          0x02,
                          0x03,
                          0x04,
                          0x05,
                          0x06,
                          0x07,
                          0x08,
                          0x09,
                          0x0A,
                          0x0B,
                          0x0C};
        UINT8 usb[6] = {3, 5, 6, 0, 1, (UINT8)i};
        u.path.assign(host, host + 20);
        u.path.insert(u.path.end(), usb, usb + 6);
        UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
        u.path.insert(u.path.end(), end, end + 4);
        u.handle = nullptr;
        gBS->InstallMultipleProtocolInterfaces(&u.handle, &kDevicePathGuid, u.path.data(), &kUsbIoGuid, &u.io, nullptr);
    }
}

// ---- ASIC panel ----

UINT32 reg32(UINT32 off)
{
    UINT32 v;
    memcpy(&v, g_p.regs + off, 4);
    return v;
}
void setReg32(UINT32 off, UINT32 v) { memcpy(g_p.regs + off, &v, 4); }

void asicWord(UINT16 w)
{
    g_p.words.push_back(w);
    UINT32 hi = w >> 8, lo = w & 0xFF;
    if (w == 0xA000) {
        g_p.commandHigh = false;
        g_p.dataBytes = 0;
        return;
    }
    if ((hi & 0xF0) == 0x90) {
        g_p.fb.base[24] = (UINT8)lo;
        g_p.fb.changed();
        return;
    }
    if (hi == 0x20) {
        if (g_p.commandHigh) {
            g_p.reg = lo;
            g_p.commandHigh = false;
        } else if (lo == 0) {
            g_p.commandHigh = true;
        }
        g_p.dataBytes = 0;
        return;
    }
    if (hi == 0x60) {
        g_p.dataValue = (g_p.dataValue << 8) | lo;
        if (++g_p.dataBytes < 2)
            return;
        g_p.dataBytes = 0;
        UINT32 v = g_p.dataValue & 0xFFFF;
        if (g_p.reg == 0x21) {
            g_p.cx = (INT32)(v >> 8) - 2;
            g_p.cy = (INT32)(v & 0xFF) - 34;
        } else if (g_p.reg == 0x22) {
            if (g_p.cx >= 0 && g_p.cy >= 0)
                g_p.fb.set((UINT32)g_p.cx, (UINT32)g_p.cy, rgb565(v));
            g_p.cx++;
            g_p.fb.changed();
        } else {
            g_p.panelRegs[g_p.reg & 0xFF] = (UINT16)v;
        }
    }
}

void asicDone()
{
    if (!g_p.stuck)
        setReg32(32, reg32(32) | 1);
}

} // namespace

// The panel window of the ASIC's BAR 0 (offsets inside it); reads of a board without the ASIC
// panel see no panel (identity 0).
UINT32 asicPanelRead(UINT32 off)
{
    if (g_p.kind != UefiSimPanelAsic || off + 4 > sizeof g_p.regs)
        return 0;
    if (off == 32 && !(reg32(32) & 4) && !g_p.scans.empty()) {
        setReg32(36, g_p.scans.front());
        g_p.scans.pop_front();
        setReg32(32, reg32(32) | 4);
    }
    return reg32(off & ~3u);
}

void asicPanelWrite(UINT32 off, UINT32 v)
{
    if (g_p.kind != UefiSimPanelAsic || off + 4 > sizeof g_p.regs)
        return;
    off &= ~3u;
    if (off == 32) {
        setReg32(32, reg32(32) & ~(v & 5u));
        return;
    }
    setReg32(off, v);
    if (off == 48 && v == 0xF000F000u) {
        setReg32(40, 1);
        asicDone();
    } else if (off == 24 && v == 40) {
        asicWord((UINT16)reg32(44));
        asicDone();
    } else if (off == 52) {
        for (UINT32 i = 0; i <= v && i < 512; ++i)
            asicWord((UINT16)(reg32(256 + 4 * (i / 2)) >> (16 * (i & 1))));
        asicDone();
    }
}

namespace {

// ---- Touch display ----

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION g_touchInfo;
EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE g_touchMode;
EFI_GRAPHICS_OUTPUT_PROTOCOL g_touchGop;
EFI_ABSOLUTE_POINTER_MODE g_pointerMode;
EFI_ABSOLUTE_POINTER_PROTOCOL g_pointer;
EFI_HANDLE g_touchHandle;

EFI_STATUS EFIAPI touchQuery(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode, UINTN *Size,
                             EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info)
{
    if (Mode != 0 || !Size || !Info)
        return EFI_INVALID_PARAMETER;
    VOID *p = nullptr;
    if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof g_touchInfo, &p)))
        return EFI_OUT_OF_RESOURCES;
    memcpy(p, &g_touchInfo, sizeof g_touchInfo);
    *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(p);
    *Size = sizeof g_touchInfo;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI touchSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 Mode)
{
    return Mode ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

UINT32 bltRgb(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p) { return (UINT32)p.Red << 16 | (UINT32)p.Green << 8 | p.Blue; }

EFI_STATUS EFIAPI touchBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Buffer,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION Op, UINTN Sx, UINTN Sy, UINTN Dx, UINTN Dy, UINTN W,
                           UINTN H, UINTN Delta)
{
    FrameBuffer &fb = g_p.fb;
    if (!W || !H)
        return EFI_INVALID_PARAMETER;
    UINTN stride = Delta ? Delta / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL) : W;
    switch (Op) {
    case EfiBltVideoFill:
        if (!Buffer || (UINT64)Dx + W > fb.width || (UINT64)Dy + H > fb.height)
            return EFI_INVALID_PARAMETER;
        for (UINTN y = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x)
                fb.set((UINT32)(Dx + x), (UINT32)(Dy + y), bltRgb(Buffer[0]));
        break;
    case EfiBltBufferToVideo:
        if (!Buffer || (UINT64)Dx + W > fb.width || (UINT64)Dy + H > fb.height)
            return EFI_INVALID_PARAMETER;
        for (UINTN y = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x)
                fb.set((UINT32)(Dx + x), (UINT32)(Dy + y), bltRgb(Buffer[(Sy + y) * stride + Sx + x]));
        break;
    case EfiBltVideoToBltBuffer:
        if (!Buffer || (UINT64)Sx + W > fb.width || (UINT64)Sy + H > fb.height)
            return EFI_INVALID_PARAMETER;
        for (UINTN y = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x) {
                UINT32 v = fb.get((UINT32)(Sx + x), (UINT32)(Sy + y));
                EFI_GRAPHICS_OUTPUT_BLT_PIXEL &p = Buffer[(Dy + y) * stride + Dx + x];
                p.Red = (UINT8)(v >> 16);
                p.Green = (UINT8)(v >> 8);
                p.Blue = (UINT8)v;
                p.Reserved = 0;
            }
        return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
        if ((UINT64)Sx + W > fb.width || (UINT64)Sy + H > fb.height || (UINT64)Dx + W > fb.width ||
            (UINT64)Dy + H > fb.height)
            return EFI_INVALID_PARAMETER;
        std::vector<UINT32> copy;
        for (UINTN y = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x)
                copy.push_back(fb.get((UINT32)(Sx + x), (UINT32)(Sy + y)));
        for (UINTN y = 0, k = 0; y < H; ++y)
            for (UINTN x = 0; x < W; ++x)
                fb.set((UINT32)(Dx + x), (UINT32)(Dy + y), copy[k++]);
        break;
    }
    default: return EFI_INVALID_PARAMETER;
    }
    fb.changed();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pointerReset(EFI_ABSOLUTE_POINTER_PROTOCOL *, BOOLEAN)
{
    g_p.touchChanged = false;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pointerState(EFI_ABSOLUTE_POINTER_PROTOCOL *, EFI_ABSOLUTE_POINTER_STATE *State)
{
    if (!State)
        return EFI_INVALID_PARAMETER;
    if (!g_p.touchChanged)
        return EFI_NOT_READY;
    *State = g_p.touch;
    g_p.touchChanged = false;
    return EFI_SUCCESS;
}

VOID EFIAPI pointerWait(EFI_EVENT Event, VOID *)
{
    if (g_p.touchChanged)
        gBS->SignalEvent(Event);
}

void touchAttach()
{
    g_touchInfo = {0, 480, 272, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 480};
    g_touchMode = {1, 0, &g_touchInfo, sizeof g_touchInfo, 0, 0};
    g_touchGop = {touchQuery, touchSetMode, touchBlt, &g_touchMode};
    g_pointerMode = {0, 0, 0, 479, 271, 0, 0};
    g_pointer.Reset = pointerReset;
    g_pointer.GetState = pointerState;
    g_pointer.Mode = &g_pointerMode;
    gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, pointerWait, nullptr, &g_pointer.WaitForInput);
    EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, abs = EFI_ABSOLUTE_POINTER_PROTOCOL_GUID;
    g_touchHandle = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&g_touchHandle, &gop, &g_touchGop, &abs, &g_pointer, nullptr);
}

// ---- Keys ----

UINT32 usbCode(char k)
{
    switch (k) {
    case 'U': return 179; // '3'
    case 'D': return 185; // '9'
    case 'S': return 152;
    case 'B':
    case 'R': return 131;
    case 'H':
    case '.': return 170;
    case 'M':
    case '#': return 163;
    case 'C': return 132;
    case 'X': return 130;
    case 'G': return 129;
    case '+': return 160;
    case '-': return 161;
    default: return k >= '0' && k <= '9' ? 176u + (UINT32)(k - '0') : 0;
    }
}

UINT32 asicScan(char k)
{
    switch (k) {
    case 'M': return 0x87F;
    case 'C': return 0x8BF;
    case 'B': return 0x8DF;
    case 'U': return 0x9EF;
    case 'D': return 0x9FB;
    case 'S': return 0x9FD;
    case 'H': return 0x9FE;
    default: return 0;
    }
}

VOID EFIAPI keyFilePoll(EFI_EVENT, VOID *)
{
    if (g_p.keyFile.empty())
        return;
    FILE *f = fopen(g_p.keyFile.c_str(), "r");
    if (!f)
        return;
    if (fseek(f, g_p.keyAt, SEEK_SET) == 0) {
        char buf[64];
        while (fgets(buf, sizeof buf, f)) {
            if (!strchr(buf, '\n'))
                break; // a line still being written: read it next time
            g_p.keyAt += (long)strlen(buf);
            if (!strncmp(buf, "press ", 6))
                UefiSimPanelKey(buf[6], true);
            else if (!strncmp(buf, "release", 7))
                UefiSimPanelKey(0, false);
        }
    }
    fclose(f);
}

} // namespace

void panelsReset()
{
    g_p.fb.close();
    g_p = Panels();
    for (auto &i : g_if)
        i.handle = nullptr;
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimAttachPanel(const UefiSimPanelOptions &o)
{
    if (!UefiSimSystemTable() || g_p.kind != UefiSimPanelNone)
        return EFI_NOT_READY;
    UINT32 w = 0, h = 0;
    switch (o.Kind) {
    case UefiSimPanelAsic:
        if (!chipsetPresent())
            return EFI_NOT_READY; // the ASIC is on the board
        w = 160;
        h = 64;
        break;
    case UefiSimPanelUsb:
        if (o.UsbHeight != 300 && o.UsbHeight != 600)
            return EFI_INVALID_PARAMETER;
        w = 800;
        h = o.UsbHeight;
        break;
    case UefiSimPanelTouchDisplay:
        w = 480;
        h = 272;
        break;
    default: return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS s = g_p.fb.open(o.FrameBuffer, w, h);
    if (EFI_ERROR(s))
        return s;
    g_p.kind = o.Kind;
    memset(g_p.regs, 0, sizeof g_p.regs);
    if (o.Kind == UefiSimPanelUsb)
        usbAttach();
    else if (o.Kind == UefiSimPanelTouchDisplay)
        touchAttach();
    g_p.keyFile = o.KeyFile;
    if (!o.KeyFile.empty()) {
        struct stat st;
        g_p.keyAt = stat(o.KeyFile.c_str(), &st) == 0 ? (long)st.st_size : 0; // only keys typed from now on
        gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, keyFilePoll, nullptr, &g_p.keyTimer);
        gBS->SetTimer(g_p.keyTimer, TimerPeriodic, 2 * kPollTick);
    }
    return EFI_SUCCESS;
}

UefiSimPanelPicture UefiSimPanelShot()
{
    UefiSimPanelPicture p;
    if (!g_p.fb.base)
        return p;
    p.Width = g_p.fb.width;
    p.Height = g_p.fb.height;
    p.Pixels.assign(g_p.fb.pixels(), g_p.fb.pixels() + (size_t)p.Width * p.Height);
    UINT32 bl;
    memcpy(&bl, g_p.fb.base + 20, 4);
    p.Backlight = bl != 0;
    memcpy(p.Leds, g_p.fb.base + 24, 4);
    memcpy(&p.Sequence, g_p.fb.base + 16, 4);
    return p;
}

void UefiSimPanelKey(char Key, bool Pressed)
{
    switch (g_p.kind) {
    case UefiSimPanelUsb:
        if (Pressed) {
            UINT32 c = usbCode(Key);
            if (c)
                g_p.reports.push_back({0x01, (UINT8)c});
        } else {
            g_p.reports.push_back({0x01, 0x00});
        }
        break;
    case UefiSimPanelAsic:
        if (Pressed) {
            UINT32 c = asicScan(Key);
            if (c)
                g_p.scans.push_back(c);
        } else {
            g_p.scans.push_back(0xFFF);
        }
        break;
    default: break;
    }
}

void UefiSimPanelTouch(UINT32 X, UINT32 Y, bool Down)
{
    g_p.touch.CurrentX = X;
    g_p.touch.CurrentY = Y;
    g_p.touch.ActiveButtons = Down ? EFI_ABSP_TOUCH_ACTIVE : 0;
    g_p.touchChanged = true;
}

void UefiSimUsbPanelReport(const std::vector<UINT8> &Report) { g_p.reports.push_back(Report); }
void UefiSimUsbPanelStall() { g_p.stall = true; }
std::vector<std::string> UefiSimUsbPanelLines() { return g_p.lines; }
std::vector<UINT32> UefiSimUsbPanelTransfers() { return g_p.transfers; }
UINT32 UefiSimUsbPanelLineStates() { return g_p.lineStates; }
UINT32 UefiSimUsbPanelHaltsCleared() { return g_p.haltsCleared; }
bool UefiSimUsbPanelPolling() { return g_p.pollTimer != nullptr && !g_p.stalled; }
void UefiSimUsbPanelClearLog()
{
    g_p.lines.clear();
    g_p.transfers.clear();
}
std::vector<UINT16> UefiSimAsicPanelWords() { return g_p.words; }
void UefiSimAsicPanelClearWords() { g_p.words.clear(); }
void UefiSimAsicPanelStuck(bool On) { g_p.stuck = On; }
