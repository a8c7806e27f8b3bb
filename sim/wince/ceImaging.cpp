// COM's few calls and the imaging factory with its PNG decoder.
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ceInternal.h"
#include "imaging.h"

// Turns a PNG held in memory into a reference-counted picture that can be drawn on a device
// context. A program maps the ProgID to a class id, creates the factory with it, and hands the
// factory a buffer. The buffer is decoded in full at that moment into 32-bit pixels with alpha in
// the top byte, and the image object owns those pixels until its last Release. Drawing then reads
// only that array, scaling and blending pixel by pixel.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IImagingFactory = {0x327ABDA7, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImage = {0x327ABDA9, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

namespace cesim {
namespace {

const CLSID kFactoryClass = {0x327ABDA8, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// A byte compare is enough because a GUID's fields fill its 16 bytes with no padding.
bool sameGuid(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof a) == 0; }

// PNG stores numbers high byte first. The casts keep a top byte of 0x80 or more from being shifted
// into the sign bit of an int.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Picks whichever neighbour (left a, above b, upper left c) lies nearest to a + b - c. For a=10,
// b=20, c=12 the estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then
// b, or the decoded bytes drift from what the encoder predicted.
int paeth(int a, int b, int c)
{
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

} // namespace

// RGBA pixels of a PNG picture; false for anything it does not decode.
bool decodePng(const uint8_t *p, size_t n, UINT *width, UINT *height, std::vector<uint32_t> *rgba)
{
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n < 8 || memcmp(p, kSig, 8) != 0)
        return false;
    size_t at = 8;
    uint32_t w = 0, h = 0;
    int depth = 0, type = -1, interlace = 0;
    std::string idat;
    std::vector<uint32_t> palette;
    std::vector<uint8_t> trns;
    // A chunk is a 4-byte length, a 4-byte kind, the data and a 4-byte CRC, so 12 bytes besides
    // the data. The CRC is skipped unchecked.
    while (at + 12 <= n) {
        uint32_t len = be32(p + at);
        // The loop condition keeps n - at - 12 from going below zero, and comparing this way
        // avoids an overflow in at + len.
        if (len > n - at - 12)
            return false;
        std::string kind(reinterpret_cast<const char *>(p + at + 4), 4);
        const uint8_t *d = p + at + 8;
        if (kind == "IHDR" && len >= 13) {
            w = be32(d);
            h = be32(d + 4);
            depth = d[8];
            type = d[9];
            interlace = d[12];
        } else if (kind == "PLTE") {
            // An incomplete last entry is dropped. Entries start opaque, and tRNS is applied only
            // when pixels are looked up.
            for (uint32_t i = 0; i + 2 < len && palette.size() < 256; i += 3)
                palette.push_back(uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8 | d[i + 2] | 0xFF000000u);
        } else if (kind == "tRNS") {
            trns.assign(d, d + len);
        } else if (kind == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            idat.append(reinterpret_cast<const char *>(d), len);
        } else if (kind == "IEND") {
            break;
        }
        at += 12 + len;
    }
    int channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : type == 6 ? 4 : 0;
    bool depthOk = depth == 8 || ((type == 0 || type == 3) && (depth == 1 || depth == 2 || depth == 4));
    // A missing header leaves w and h at zero and is refused here. The 8192 limit also bounds the
    // buffers: at four channels the raw data stays near 268 million bytes.
    if (!w || !h || w > 8192 || h > 8192 || !channels || !depthOk || interlace)
        return false;
    // Distance in bytes to the left neighbour used by the filters. It rounds up, so packed pixels
    // give 1, while 8-bit RGB gives 3.
    size_t bpp = size_t((channels * depth + 7) / 8);
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    size_t rowBytes = (size_t(w) * size_t(channels) * size_t(depth) + 7) / 8;
    // Each row has one extra leading byte that names its filter.
    std::vector<uint8_t> raw((rowBytes + 1) * h);
    uLongf got = uLongf(raw.size());
    if (uncompress(raw.data(), &got, reinterpret_cast<const Bytef *>(idat.data()), uLong(idat.size())) != Z_OK ||
        got != raw.size())
        return false;
    // The row above the first one counts as all zeros.
    std::vector<uint8_t> prev(rowBytes, 0), cur(rowBytes);
    rgba->assign(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *src = raw.data() + y * (rowBytes + 1);
        int filter = src[0];
        for (size_t i = 0; i < rowBytes; ++i) {
            // Neighbours a, b and c are already unfiltered bytes, so both bytes and rows must be
            // handled in order.
            int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0, x = src[1 + i];
            switch (filter) {
            case 0: break;
            case 1: x += a; break;
            case 2: x += b; break;
            case 3: x += (a + b) / 2; break;
            case 4: x += paeth(a, b, c); break;
            default: return false;
            }
            // Filter sums wrap modulo 256, which the cast does.
            cur[i] = uint8_t(x);
        }
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v;
            if (depth < 8) {
                unsigned per = 8 / unsigned(depth);
                // Packed pixels start at the high bits. With depth 2 and x = 5, per is 4, the byte
                // is cur[1] and the shift is 8 - 2 * 2 = 4.
                unsigned idx = (cur[x / per] >> (8 - depth * (x % per + 1))) & ((1u << depth) - 1);
                if (type == 3) {
                    v = idx < palette.size() ? palette[idx] : 0xFF000000u;
                    // tRNS may be shorter than the palette; the entries beyond it stay opaque.
                    if (idx < trns.size())
                        v = (v & 0xFFFFFF) | uint32_t(trns[idx]) << 24;
                } else {
                    // Stretches the sample to 0..255: at depth 2 the value 2 becomes 510 / 3 =
                    // 170.
                    unsigned g = idx * 255 / ((1u << depth) - 1);
                    v = 0xFF000000u | g << 16 | g << 8 | g;
                }
            } else {
                const uint8_t *q = cur.data() + x * size_t(channels);
                switch (type) {
                case 0: v = 0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[0]) << 8 | q[0]; break;
                case 2: v = 0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]; break;
                case 3:
                    v = q[0] < palette.size() ? palette[q[0]] : 0xFF000000u;
                    if (q[0] < trns.size())
                        v = (v & 0xFFFFFF) | uint32_t(trns[q[0]]) << 24;
                    break;
                case 4: v = uint32_t(q[1]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[0]) << 8 | q[0]; break;
                default: v = uint32_t(q[3]) << 24 | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
                }
            }
            (*rgba)[size_t(y) * w + x] = v;
        }
        // The finished row becomes the one above. The old contents left in cur are overwritten
        // before they are read.
        prev.swap(cur);
    }
    *width = w;
    *height = h;
    return true;
}

namespace {

// IUnknown of an object with one interface I (besides IUnknown) of id *Id.
template <class I, const IID *Id> class ComObject : public I {
public:
    // Must be virtual so that delete this in Release also destroys the derived object's members.
    virtual ~ComObject() = default;
    HRESULT QueryInterface(REFIID riid, void **out) override
    {
        if (!out)
            return E_INVALIDARG;
        if (sameGuid(riid, IID_IUnknown) || sameGuid(riid, *Id)) {
            AddRef();
            *out = static_cast<I *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The count is kept in a local because refs_ is gone once the object is deleted.
        ULONG r = --refs_;
        if (!r)
            delete this;
        return r;
    }

private:
    // Starts at 1: the creator holds the first reference and must release it or pass it on.
    std::atomic<ULONG> refs_{1};
};

class Image final : public ComObject<IImage, &IID_IImage> {
public:
    Image(UINT w, UINT h, std::vector<uint32_t> px) : w_(w), h_(h), px_(std::move(px)) {}
    HRESULT GetImageInfo(ImageInfo *info) override
    {
        if (!info)
            return E_INVALIDARG;
        *info = ImageInfo{};
        info->Width = w_;
        info->Height = h_;
        info->Xdpi = info->Ydpi = 96;
        return S_OK;
    }
    HRESULT Draw(HDC dc, const RECT *dst, const RECT *src) override
    {
        if (!dc || !dst)
            return E_INVALIDARG;
        // Without a source rectangle the whole picture is used.
        RECT s = src ? *src : RECT{0, 0, LONG(w_), LONG(h_)};
        LONG dw = dst->right - dst->left, dh = dst->bottom - dst->top, sw = s.right - s.left, sh = s.bottom - s.top;
        if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
            return S_OK;
        for (LONG y = 0; y < dh; ++y)
            for (LONG x = 0; x < dw; ++x) {
                // Nearest-pixel scaling: 2 source pixels drawn 4 wide give sx 0, 0, 1, 1.
                // Positions outside the picture are skipped.
                LONG sx = s.left + x * sw / dw, sy = s.top + y * sh / dh;
                if (sx < 0 || sy < 0 || sx >= LONG(w_) || sy >= LONG(h_))
                    continue;
                uint32_t v = px_[size_t(sy) * w_ + size_t(sx)];
                unsigned a = v >> 24;
                if (a == 0)
                    continue;
                unsigned r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
                if (a < 255) {
                    // Partly transparent pixels mix with what is already on the DC: 200 at alpha
                    // 128 over 100 gives (25600 + 12700) / 255 = 150.
                    COLORREF under = GetPixel(dc, dst->left + x, dst->top + y);
                    r = (r * a + GetRValue(under) * (255 - a)) / 255;
                    g = (g * a + GetGValue(under) * (255 - a)) / 255;
                    b = (b * a + GetBValue(under) * (255 - a)) / 255;
                }
                SetPixel(dc, dst->left + x, dst->top + y, RGB(r, g, b));
            }
        return S_OK;
    }

private:
    UINT w_, h_;
    std::vector<uint32_t> px_;
};

class Factory final : public ComObject<IImagingFactory, &IID_IImagingFactory> {
public:
    // On success the caller receives the image's first reference. With either free flag the buffer
    // is released even when decoding fails, so the caller must not free it again; an E_INVALIDARG
    // return leaves it alone.
    HRESULT CreateImageFromBuffer(const void *buffer, UINT size, BufferDisposalFlag flag, IImage **image) override
    {
        if (!buffer || !image)
            return E_INVALIDARG;
        UINT w, h;
        std::vector<uint32_t> px;
        bool ok = decodePng(static_cast<const uint8_t *>(buffer), size, &w, &h, &px);
        // The pixels are decoded at once: the buffer is not needed after this.
        if (flag == BufferDisposalFlagCoTaskMemFree || flag == BufferDisposalFlagGlobalFree)
            CoTaskMemFree(const_cast<void *>(buffer));
        if (!ok) {
            *image = nullptr;
            return E_FAIL;
        }
        *image = new Image(w, h, std::move(px));
        return S_OK;
    }
};

} // namespace
} // namespace cesim

using namespace cesim;

extern "C" {

HRESULT CoInitializeEx(void *, DWORD) { return S_OK; }
void CoUninitialize(void) {}

HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID *clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    // The name is matched without regard to case.
    if (_wcsicmp(progId, u"imaging.Factory") != 0)
        return CO_E_CLASSSTRING;
    *clsid = kFactoryClass;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID riid, void **out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // Aggregation is refused with the same code as an unknown class.
    if (outer || !sameGuid(clsid, kFactoryClass))
        return REGDB_E_CLASSNOTREG;
    Factory *f = new Factory;
    HRESULT hr = f->QueryInterface(riid, out);
    // Drops the creation reference. After a successful query the count goes from 2 to 1, held by
    // the caller; after a failed one it reaches 0 and the factory is deleted.
    f->Release();
    return hr;
}

HRESULT OleRun(IUnknown *unknown) { return unknown ? S_OK : E_INVALIDARG; }

// A zero size asks for one byte, since malloc(0) may return null and look like a failure.
void *CoTaskMemAlloc(size_t size) { return malloc(size ? size : 1); }
void CoTaskMemFree(void *p) { free(p); }

} // extern "C"
