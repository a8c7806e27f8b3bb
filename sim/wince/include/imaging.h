// COM as far as the imaging library needs it, and the imaging library: "imaging.Factory" makes an
// IImagingFactory that decodes PNG pictures (8 bits per channel: grey, grey with alpha, RGB,
// RGBA, palette; 1, 2 and 4-bit palettes and grey; not interlaced) from a buffer. An IImage
// draws itself scaled into a rectangle of a device context, blending its alpha over what is there.
#pragma once

#include "windows.h"

typedef LONG HRESULT;
typedef GUID CLSID, IID;
typedef const GUID &REFIID, &REFCLSID;
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)
#define CLSCTX_INPROC_SERVER 0x1
#define COINIT_MULTITHREADED 0x0

extern const IID IID_IUnknown;
extern const IID IID_IImagingFactory; // {327ABDA7-072B-11D3-9D7B-0000F81EF32E}
extern const IID IID_IImage;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void **out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

enum BufferDisposalFlag {
    BufferDisposalFlagNone = 0,
    BufferDisposalFlagGlobalFree,
    BufferDisposalFlagCoTaskMemFree,
    BufferDisposalFlagUnmapView
};

struct ImageInfo {
    GUID RawDataFormat;
    int PixelFormat;
    UINT Width, Height;
    UINT TileWidth, TileHeight;
    double Xdpi, Ydpi;
    UINT Flags;
};

struct IImage : IUnknown {
    virtual HRESULT GetImageInfo(ImageInfo *info) = 0;
    // Draws the picture (srcRect: null for the whole) scaled into dstRect.
    virtual HRESULT Draw(HDC hdc, const RECT *dstRect, const RECT *srcRect) = 0;
};

struct IImagingFactory : IUnknown {
    // The buffer is handed over: with BufferDisposalFlagCoTaskMemFree the image frees it
    // (CoTaskMemFree) when it goes; with None the caller keeps it alive while the image lives.
    virtual HRESULT CreateImageFromBuffer(const void *buffer, UINT size, BufferDisposalFlag disposalFlag,
                                          IImage **image) = 0;
};

#ifdef __cplusplus
extern "C" {
#endif
HRESULT CoInitializeEx(void *reserved, DWORD coInit);
void CoUninitialize(void);
HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID *clsid);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **out);
HRESULT OleRun(IUnknown *unknown);
void *CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void *p);
#ifdef __cplusplus
}
#endif
