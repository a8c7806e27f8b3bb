// The screen, device contexts, brushes, bitmap fonts, bitmaps and DIB sections, resources.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ceInternal.h"

namespace cesim {
namespace {

// Emulates GDI in software: device contexts, brushes, fonts and bitmaps are Gdi records in one
// table, and their handles are the table's keys. A drawing call looks up its context, picks a Bmp
// through targetOf and sends each pixel through plot, which applies the origin, the clip and
// window overlap before Bmp::set stores it. Screen contexts share one g_screen, which
// screenPainted writes to a panel file after it has changed. The exported calls that use this
// state take g_gdi, and stockStart has to run before a context is made.
enum GdiKind { kBrush = 1, kFont, kBitmap, kDc };

// A pixel surface with two storage forms. With dib set, pixels live in bits, laid out by bpp,
// stride and palette; otherwise px holds one value per pixel. get and set hide the difference and
// use 0x00RRGGBB for both.
struct Bmp {
    int w = 0, h = 0, bpp = 32;
    bool dib = false, bottomUp = false;
    // Bytes per row of a DIB, padded to a multiple of four.
    int stride = 0;
    std::vector<uint8_t> bits; // DIB sections
    std::vector<RGBQUAD> palette;
    std::vector<uint32_t> px; // compatible bitmaps and the screen: 0x00RRGGBB

    uint32_t get(int x, int y) const
    {
        // Reading outside the surface yields black, which BitBlt relies on when its source
        // rectangle overhangs.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        if (!dib)
            return px[size_t(y) * size_t(w) + size_t(x)];
        // A bottom-up DIB stores its lowest row first: with h 10, y 0 is stored row 9.
        int row = bottomUp ? h - 1 - y : y;
        const uint8_t *r = bits.data() + size_t(row) * size_t(stride);
        auto pal = [&](unsigned i) -> uint32_t {
            // An index beyond a short palette reads as black instead of running past the array.
            if (i >= palette.size())
                return 0;
            return uint32_t(palette[i].rgbRed) << 16 | uint32_t(palette[i].rgbGreen) << 8 | palette[i].rgbBlue;
        };
        switch (bpp) {
        // The leftmost pixel is the top bit of its byte: x 10 is byte 1, shifted right by 5.
        case 1: return pal((r[x / 8] >> (7 - x % 8)) & 1);
        // Two pixels share a byte, with the even column in the high half.
        case 4: return pal((r[x / 2] >> (x % 2 ? 0 : 4)) & 0xF);
        case 8: return pal(r[x]);
        case 16: {
            unsigned v = r[2 * x] | unsigned(r[2 * x + 1]) << 8;
            // Five bits per colour, stretched to 0..255 so that 31 becomes 255 and 16 becomes 131.
            unsigned rr = (v >> 10) & 31, gg = (v >> 5) & 31, bb = v & 31;
            return (rr * 255 / 31) << 16 | (gg * 255 / 31) << 8 | (bb * 255 / 31);
        }
        // Bytes lie in the order blue, green, red.
        case 24: return uint32_t(r[3 * x + 2]) << 16 | uint32_t(r[3 * x + 1]) << 8 | r[3 * x];
        case 32: return uint32_t(r[4 * x + 2]) << 16 | uint32_t(r[4 * x + 1]) << 8 | r[4 * x];
        }
        return 0;
    }

    void set(int x, int y, uint32_t c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        if (!dib) {
            px[size_t(y) * size_t(w) + size_t(x)] = c;
            return;
        }
        int row = bottomUp ? h - 1 - y : y;
        uint8_t *r = bits.data() + size_t(row) * size_t(stride);
        if (bpp == 24 || bpp == 32) {
            // Three bytes are written at either depth, so the fourth byte of a 32-bit pixel keeps
            // its value.
            int n = bpp / 8;
            r[n * x] = uint8_t(c);
            r[n * x + 1] = uint8_t(c >> 8);
            r[n * x + 2] = uint8_t(c >> 16);
        } else if (bpp == 16) {
            // Keeps the top five bits of each colour: 0xFF8000 becomes 0x7E00, which get returns
            // as 0xFF8300.
            unsigned v = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
            r[2 * x] = uint8_t(v);
            r[2 * x + 1] = uint8_t(v >> 8);
        }
    }
};

// One character's picture. An unfilled glyph has width 0, so it takes no room in a line and draws
// nothing.
struct Glyph {
    int width = 0;
    std::vector<uint32_t> rows; // cell-height rows, bit (31 - x) for column x
};

// One bitmap font, indexed by character code. height is the ascent plus the descent and serves as
// the line height.
struct Face {
    std::string name;
    int height = 0, ascent = 0;
    bool bold = false;
    Glyph glyphs[256];
};

// One record for every kind of object; kind tells which group of fields counts. A device context
// names its font, brush and bitmap by handle, not by pointer, so each use looks them up and copes
// with one that was deleted.
struct Gdi {
    int kind;
    COLORREF color = 0; // brushes
    bool nullBrush = false; //
    std::shared_ptr<Face> face; // fonts
    bool embolden = false; //
    std::shared_ptr<Bmp> bmp; // bitmaps
    // Marks objects that DeleteObject must leave in place while still reporting success.
    bool stock = false;
    // Device contexts.
    int dcKind = 0; // 1 window, 2 screen, 3 memory
    // top is the top-level window that g_owner must name at a pixel before a window context may
    // draw there.
    HWND hwnd = nullptr, top = nullptr;
    // Added to the caller's coordinates to reach the target. clip is in target coordinates and so
    // is tested after this is added.
    int ox = 0, oy = 0;
    RECT clip{};
    HGDIOBJ font = nullptr, brush = nullptr, bitmap = nullptr;
    // These are COLORREF values, with red in the low byte; rgbOf turns them round for a Bmp.
    COLORREF text = 0, bk = 0xFFFFFF;
    int bkMode = OPAQUE;
};

// Guards the state below. The helpers in this namespace, exchangeDc aside, take no lock and expect
// the caller to hold it.
std::recursive_mutex g_gdi;
std::map<uintptr_t, std::shared_ptr<Gdi>> g_objects;
// Grows and never goes back, so the handle of a deleted object does not come to mean a newer one.
uintptr_t g_nextObject = 0x30000;
Bmp g_screen;
// For each screen pixel, the top-level window that shows there, or null where none does.
std::vector<HWND> g_owner;
// The layout sequence g_owner was built for; a different one makes it stale.
unsigned g_ownerSeq = 0;
bool g_screenDirty = false;
uint32_t g_panelSeq = 0;
std::vector<std::shared_ptr<Face>> g_faces;
bool g_facesRead = false;
const CE_RESOURCE *g_resources = nullptr;
HGDIOBJ g_stock[16];

void screenStart()
{
    // A width of 0 means there is no screen yet, so a size from CeSimSetScreen is kept.
    if (g_screen.w)
        return;
    int w = 800, h = 600;
    const char *s = getenv("WINCE_SCREEN");
    // Both numbers must parse: 1024x768 is used, while 1024 alone falls back to 800x600.
    if (s && sscanf(s, "%dx%d", &w, &h) != 2)
        w = 800, h = 600;
    // Limits each side to 1..4096: 9000x0 becomes 4096x1.
    w = std::max(1, std::min(w, 4096));
    h = std::max(1, std::min(h, 4096));
    g_screen.w = w;
    g_screen.h = h;
    g_screen.px.assign(size_t(w) * size_t(h), 0);
}

HGDIOBJ addObject(std::shared_ptr<Gdi> o)
{
    uintptr_t h = g_nextObject;
    g_nextObject += 4;
    g_objects[h] = std::move(o);
    return reinterpret_cast<HGDIOBJ>(h);
}

// Looks up a handle; kind 0 accepts every kind. The returned share keeps the object alive even if
// its table entry is erased during the call.
std::shared_ptr<Gdi> object(HGDIOBJ h, int kind)
{
    auto it = g_objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_objects.end() || (kind && it->second->kind != kind))
        return nullptr;
    return it->second;
}

// Swaps the ends: the COLORREF 0x0000FF, pure red, becomes 0xFF0000.
uint32_t rgbOf(COLORREF c) { return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c); }

// ---- fonts ----
std::shared_ptr<Face> readBdf(const std::string &path, const std::string &name)
{
    std::ifstream in(path);
    if (!in)
        return nullptr;
    auto f = std::make_shared<Face>();
    f->name = name;
    // Weight is taken from the file name, where a B marks the bold faces in the list of readFaces.
    f->bold = name.find('B') != std::string::npos;
    int descent = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string key;
        ws >> key;
        if (key == "FONT_ASCENT")
            ws >> f->ascent;
        else if (key == "FONT_DESCENT")
            ws >> descent;
        else if (key == "STARTCHAR") {
            // A character without an ENCODING line keeps code -1 and is dropped below.
            int code = -1, width = 0, bw = 0, bh = 0, bx = 0, by = 0;
            std::vector<uint32_t> rows;
            while (std::getline(in, line) && line.compare(0, 7, "ENDCHAR") != 0) {
                std::istringstream gs(line);
                std::string k;
                gs >> k;
                if (k == "ENCODING")
                    gs >> code;
                else if (k == "DWIDTH")
                    gs >> width;
                else if (k == "BBX")
                    gs >> bw >> bh >> bx >> by;
                else if (k == "BITMAP") {
                    // This loop also consumes the ENDCHAR line, hence the break; going on would
                    // swallow the next character.
                    while (std::getline(in, line) && line.compare(0, 7, "ENDCHAR") != 0)
                        rows.push_back(uint32_t(strtoul(line.c_str(), nullptr, 16)));
                    break;
                }
            }
            // Computed as characters are read, so the font's ascent and descent lines have to come
            // before them. A file with no characters keeps height 0 and is rejected at the end.
            f->height = f->ascent + descent;
            // A row is one 32-bit word, so wider characters are skipped, as are codes beyond the
            // 256 slots.
            if (code < 0 || code > 255 || width <= 0 || width > 31)
                continue;
            Glyph &g = f->glyphs[code];
            g.width = width;
            g.rows.assign(size_t(f->height), 0);
            int bytes = (bw + 7) / 8;
            for (size_t r = 0; r < rows.size(); ++r) {
                // Places the picture in the cell by the baseline: with ascent 10, a 7-row picture
                // with by 0 starts at row 3.
                int y = f->ascent - (by + bh) + int(r);
                if (y < 0 || y >= f->height)
                    continue;
                // Row bits: the top bit of the first byte is column bx.
                uint32_t v = rows[r] << (32 - 8 * bytes);
                // Moves the row to its starting column: hex 84 in one byte becomes 0x84000000, and
                // with bx 1 it is 0x42000000, columns 1 and 6.
                g.rows[size_t(y)] = bx >= 0 ? v >> bx : v << -bx;
            }
        }
    }
    return f->height > 0 ? f : nullptr;
}

void readFaces()
{
    if (g_facesRead)
        return;
    // Set before reading, so absent font files are not looked for again on each call.
    g_facesRead = true;
    // The order matters: pickFace keeps the earlier face when two score the same.
    static const char *const kNames[] = {"5x7",  "6x10",  "6x12", "6x13", "6x13B", "7x13", "7x13B", "7x14",  "7x14B",
                                         "8x13", "8x13B", "8x16", "9x15", "9x15B", "9x18", "9x18B", "10x20", "12x24"};
    for (const char *n : kNames)
        if (auto f = readBdf(std::string(WINCE_FONT_DIR) + "/" + n + ".bdf", n))
            g_faces.push_back(f);
}

// The face nearest to the cell height (bold ones preferred for bold, and the other way round).
std::shared_ptr<Face> pickFace(int height, bool bold, bool *embolden)
{
    readFaces();
    std::shared_ptr<Face> best;
    int bestScore = 1 << 30;
    for (auto &f : g_faces) {
        // One pixel of height costs 4 and the wrong weight 3, so height wins. For bold 13, a plain
        // face of 13 scores 3 and beats a bold one of 14, which scores 4; the plain face is then
        // emboldened.
        int score = std::abs(f->height - height) * 4 + (f->bold != bold ? 3 : 0);
        if (score < bestScore) {
            bestScore = score;
            best = f;
        }
    }
    *embolden = best && bold && !best->bold;
    return best;
}

// ---- drawing ----
void refreshOwners()
{
    screenStart();
    unsigned seq = layoutSequence();
    // The map is rebuilt when the layout sequence changes or when CeSimSetScreen has emptied it.
    // This makes the call cheap enough for plot to repeat it per pixel.
    if (seq == g_ownerSeq && !g_owner.empty())
        return;
    g_ownerSeq = seq;
    g_owner.assign(g_screen.px.size(), nullptr);
    auto stack = visibleStack();
    // Painted from the back of the list to the front, so where windows overlap the first entry of
    // the stack has the last word.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        RECT r = it->second;
        // The rectangle is cut to the screen, which keeps the index below in range for windows
        // that hang over an edge.
        for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(g_screen.h, r.bottom); ++y)
            for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(g_screen.w, r.right); ++x)
                g_owner[size_t(y) * size_t(g_screen.w) + size_t(x)] = it->first;
    }
}

// Null when a memory context's bitmap has been deleted. The pointer is borrowed from the object
// table, so it is good just while the lock is held and the bitmap stays there.
Bmp *targetOf(Gdi &dc)
{
    if (dc.dcKind == 3) {
        auto b = object(dc.bitmap, kBitmap);
        return b ? b->bmp.get() : nullptr;
    }
    screenStart();
    return &g_screen;
}

// The single way to a surface for fills, text, copies and single pixels. For a window at 100,50
// the point 3,4 lands on 103,54 and must pass the clip, the surface bounds and, for windows, the
// owner map.
void plot(Gdi &dc, Bmp *t, int x, int y, uint32_t c)
{
    int tx = x + dc.ox, ty = y + dc.oy;
    if (tx < dc.clip.left || tx >= dc.clip.right || ty < dc.clip.top || ty >= dc.clip.bottom)
        return;
    // Not covered by the clip, since a memory context's clip is far larger than its bitmap.
    if (tx < 0 || ty < 0 || tx >= t->w || ty >= t->h)
        return;
    if (dc.dcKind == 1) {
        refreshOwners();
        if (g_owner[size_t(ty) * size_t(g_screen.w) + size_t(tx)] != dc.top)
            return;
        g_screenDirty = true;
    } else if (dc.dcKind == 2) {
        // A whole-screen context skips the owner map and so draws over windows.
        g_screenDirty = true;
    }
    t->set(tx, ty, c);
}

// Right and bottom edges are excluded, and an inverted or empty rectangle paints nothing.
void fill(Gdi &dc, RECT r, uint32_t c)
{
    Bmp *t = targetOf(dc);
    if (!t)
        return;
    if (dc.dcKind == 1)
        refreshOwners();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            plot(dc, t, x, y, c);
}

int textWidth(const Face &f, const std::u16string &s)
{
    int w = 0;
    // Characters from 256 up count as a question mark. drawLine substitutes the same way, so
    // measured and drawn widths agree.
    for (char16_t c : s)
        w += f.glyphs[c < 256 ? c : '?'].width;
    return w;
}

// Draws one line with x,y at the top left of its first cell. clipTo is in the caller's coordinates
// and acts in addition to the context's own clip.
void drawLine(Gdi &dc, const Face &f, bool bold, int x, int y, const std::u16string &s, const RECT *clipTo)
{
    Bmp *t = targetOf(dc);
    if (!t)
        return;
    uint32_t fg = rgbOf(dc.text), bg = rgbOf(dc.bk);
    for (char16_t ch : s) {
        const Glyph &g = f.glyphs[ch < 256 ? ch : '?'];
        for (int r = 0; r < f.height; ++r) {
            uint32_t bits = r < int(g.rows.size()) ? g.rows[size_t(r)] : 0;
            // Thickens strokes by one pixel to the right: 0x42000000 becomes 0x63000000. The
            // advance stays the same, so textWidth needs no bold case.
            if (bold)
                bits |= bits >> 1;
            for (int cx = 0; cx < g.width; ++cx) {
                int px = x + cx, py = y + r;
                if (clipTo && (px < clipTo->left || px >= clipTo->right || py < clipTo->top || py >= clipTo->bottom))
                    continue;
                if (bits & (0x80000000u >> cx))
                    plot(dc, t, px, py, fg);
                else if (dc.bkMode == OPAQUE)
                    plot(dc, t, px, py, bg);
            }
        }
        x += g.width;
    }
}

// Falls back to a plain face near 13 pixels when the selected font is gone or has no face. The
// result is null when no font could be read.
std::shared_ptr<Face> dcFace(Gdi &dc, bool *bold)
{
    auto f = object(dc.font, kFont);
    if (!f || !f->face) {
        bool e;
        auto face = pickFace(13, false, &e);
        *bold = false;
        return face;
    }
    *bold = f->embolden;
    return f->face;
}

// Copies the stock handles as they are now, so stockStart has to come first or font and brush stay
// null.
std::shared_ptr<Gdi> newDc(int kind)
{
    auto d = std::make_shared<Gdi>();
    d->kind = kDc;
    d->dcKind = kind;
    d->font = g_stock[SYSTEM_FONT];
    d->brush = g_stock[WHITE_BRUSH];
    return d;
}

void stockStart()
{
    // The white brush doubles as the mark that the set is complete; creating the set twice would
    // change the handles already given out.
    if (g_stock[WHITE_BRUSH])
        return;
    // Listed in the order of the stock numbers, as the loop uses each position as the index.
    const COLORREF colours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                RGB(0, 0, 0)};
    for (int i = 0; i <= BLACK_BRUSH; ++i) {
        auto b = std::make_shared<Gdi>();
        b->kind = kBrush;
        b->color = colours[i];
        b->stock = true;
        g_stock[i] = addObject(b);
    }
    auto nb = std::make_shared<Gdi>();
    nb->kind = kBrush;
    // FillRect accepts this brush and reports success without painting.
    nb->nullBrush = true;
    nb->stock = true;
    g_stock[NULL_BRUSH] = addObject(nb);
    auto f = std::make_shared<Gdi>();
    f->kind = kFont;
    // May be null if no font file was found; dcFace handles that at drawing time.
    f->face = pickFace(13, false, &f->embolden);
    f->stock = true;
    g_stock[SYSTEM_FONT] = addObject(f);
}

// Clip of a window's device context: the window within its parents, empty when any is hidden.
RECT windowClip(HWND h, bool *visible)
{
    RECT r;
    *visible = windowScreenRect(h, &r);
    // Walks from the window up through its parents, narrowing the rectangle each time, so a child
    // never draws outside an ancestor.
    for (HWND p = h; p && *visible; p = GetParent(p)) {
        if (!IsWindowVisible(p)) {
            *visible = false;
            break;
        }
        RECT pr;
        windowScreenRect(p, &pr);
        r.left = std::max(r.left, pr.left);
        r.top = std::max(r.top, pr.top);
        r.right = std::min(r.right, pr.right);
        r.bottom = std::min(r.bottom, pr.bottom);
    }
    // Rectangles that do not meet leave right below left; that is turned into a plain empty one.
    if (!*visible || r.right < r.left || r.bottom < r.top)
        r = RECT{0, 0, 0, 0};
    return r;
}

// Origin and clip are worked out once, here. A context kept while its window moves goes on using
// the old place, though plot checks overlap afresh.
HDC windowDc(HWND h)
{
    auto d = newDc(h ? 1 : 2);
    screenStart();
    if (h) {
        bool visible;
        d->clip = windowClip(h, &visible);
        RECT wr{};
        windowScreenRect(h, &wr);
        d->ox = wr.left;
        d->oy = wr.top;
        d->hwnd = h;
        d->top = topLevelOf(h);
    } else {
        d->clip = RECT{0, 0, g_screen.w, g_screen.h};
    }
    return reinterpret_cast<HDC>(addObject(d));
}

std::shared_ptr<Bmp> bitmapFromFile(const uint8_t *p, size_t n)
{
    // 54 bytes are the 14-byte file header plus the 40-byte info header, the least that the copies
    // below read.
    if (n < 54 || p[0] != 'B' || p[1] != 'M')
        return nullptr;
    BITMAPINFOHEADER bi;
    // Copied out because the header starts 14 bytes in, where its fields may not be aligned.
    memcpy(&bi, p + 14, sizeof bi);
    DWORD off;
    memcpy(&off, p + 10, 4);
    if (bi.biSize < 40 || bi.biWidth <= 0 || bi.biWidth > 4096 || bi.biHeight == 0 || std::abs(bi.biHeight) > 4096 ||
        bi.biCompression != BI_RGB)
        return nullptr;
    auto b = std::make_shared<Bmp>();
    b->dib = true;
    b->w = bi.biWidth;
    b->h = std::abs(bi.biHeight);
    b->bottomUp = bi.biHeight > 0;
    b->bpp = bi.biBitCount;
    if (b->bpp != 1 && b->bpp != 4 && b->bpp != 8 && b->bpp != 16 && b->bpp != 24 && b->bpp != 32)
        return nullptr;
    // Rounds a row up to whole 32-bit units: 5 pixels at 24 bits need 15 bytes and take 16.
    b->stride = ((b->w * b->bpp + 31) / 32) * 4;
    // A count of 0 stands for the full palette of the depth, such as 16 entries at 4 bits; deeper
    // formats then have none.
    size_t colours = bi.biClrUsed ? bi.biClrUsed : (b->bpp <= 8 ? 1u << b->bpp : 0);
    size_t palAt = 14 + bi.biSize;
    // off is compared with n before the subtraction, which would wrap round for an offset beyond
    // the data.
    if (colours > 256 || palAt + colours * 4 > n || off > n || size_t(b->stride) * size_t(b->h) > n - off)
        return nullptr;
    b->palette.resize(colours);
    if (colours)
        memcpy(b->palette.data(), p + palAt, colours * 4);
    b->bits.assign(p + off, p + off + size_t(b->stride) * size_t(b->h));
    // A device-dependent copy.
    auto out = std::make_shared<Bmp>();
    out->w = b->w;
    out->h = b->h;
    out->px.resize(size_t(out->w) * size_t(out->h));
    // get resolves palette, depth and row order, so the copy needs none of them.
    for (int y = 0; y < out->h; ++y)
        for (int x = 0; x < out->w; ++x)
            out->px[size_t(y) * size_t(out->w) + size_t(x)] = b->get(x, y);
    return out;
}

// Searches up to the entry whose data is null. Names are matched by number, so a name passed as a
// string finds nothing.
const CE_RESOURCE *findResource(LPCWSTR name, LPCWSTR type)
{
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    uintptr_t t = reinterpret_cast<uintptr_t>(type);
    for (const CE_RESOURCE *r = g_resources; r && r->data; ++r) {
        if (id >= 0x10000 || r->id != id)
            continue;
        uintptr_t rt = reinterpret_cast<uintptr_t>(r->type);
        // Values below 0x10000 are numbers, not addresses, so the entry's type is checked before
        // it is read as a string. String types compare without case.
        if (t < 0x10000 ? rt == t : rt >= 0x10000 && _wcsicmp(r->type, type) == 0)
            return r;
    }
    return nullptr;
}

// Sets one setting of a device context; the old value, or `bad` for no context.
template <class T> T exchangeDc(HDC dc, T Gdi::*field, T value, T bad)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    if (!d)
        return bad;
    T old = (*d).*field;
    (*d).*field = value;
    return old;
}

} // namespace

// Publishes the screen if a pixel was plotted since the last call. It writes when WINCE_PANEL
// starts with 1 or the preboot folder already exists.
void screenPainted()
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    if (!g_screenDirty)
        return;
    g_screenDirty = false;
    const char *env = getenv("WINCE_PANEL");
    std::string dir = CeSimRunFolder() + "/preboot";
    struct stat st;
    if (!(env && *env == '1') && stat(dir.c_str(), &st) != 0)
        return;
    mkdir(dir.c_str(), 0755);
    // Goes on from the number in an earlier panel file, so the sequence keeps rising across runs.
    if (g_panelSeq == 0) {
        std::ifstream old(dir + "/panel.fb", std::ios::binary);
        char head[20] = {0};
        if (old.read(head, 20))
            memcpy(&g_panelSeq, head + 16, 4);
    }
    ++g_panelSeq;
    // A 64-byte header, then four bytes per pixel: at 800x600 the file has 64 + 1920000 = 1920064
    // bytes. Unused header bytes stay zero.
    std::string data(64, '\0');
    memcpy(&data[0], "QVPANEL1", 8);
    uint32_t w = uint32_t(g_screen.w), h = uint32_t(g_screen.h), backlight = 100;
    memcpy(&data[8], &w, 4);
    memcpy(&data[12], &h, 4);
    memcpy(&data[16], &g_panelSeq, 4);
    memcpy(&data[20], &backlight, 4);
    data.append(reinterpret_cast<const char *>(g_screen.px.data()), g_screen.px.size() * 4);
    // Written beside the real file and renamed over it, so a reader does not meet a half-written
    // picture.
    std::string tmp = dir + "/panel.fb.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out)
            return;
    }
    rename(tmp.c_str(), (dir + "/panel.fb").c_str());
}

} // namespace cesim

using namespace cesim;

// Replaces the screen with a black one of the new size, cut to 1..4096 a side.
void CeSimSetScreen(int width, int height)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    g_screen.w = std::max(1, std::min(width, 4096));
    g_screen.h = std::max(1, std::min(height, 4096));
    g_screen.px.assign(size_t(g_screen.w) * size_t(g_screen.h), 0);
    // The old map has the wrong size for the new screen; empty, it forces refreshOwners to rebuild
    // it.
    g_owner.clear();
    layoutChanged();
}

// Hands out a copy made under the lock, so the caller can read it while drawing goes on.
bool CeSimScreenPixels(int *width, int *height, std::vector<uint32_t> *pixels)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    screenStart();
    *width = g_screen.w;
    *height = g_screen.h;
    *pixels = g_screen.px;
    return true;
}

extern "C" {

BOOL CeRegisterResources(const CE_RESOURCE *table)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    // Just the pointer is kept, so the table must outlive its use, and a second call replaces the
    // first table.
    g_resources = table;
    return TRUE;
}

HDC GetDC(HWND h)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    stockStart();
    // A null window is valid and means the whole screen; other handles must belong to a known
    // window.
    if (h && !findWindowData(h)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return windowDc(h);
}

// Each GetDC makes a new context, so releasing one deletes it.
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

HDC CreateDCW(LPCWSTR driver, LPCWSTR, LPCWSTR, const void *)
{
    if (driver && _wcsicmp(driver, u"DISPLAY") != 0) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return GetDC(nullptr);
}

HDC CreateCompatibleDC(HDC)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    stockStart();
    auto d = newDc(3);
    // A 1 x 1 bitmap until one is selected.
    auto b = std::make_shared<Gdi>();
    b->kind = kBitmap;
    b->bmp = std::make_shared<Bmp>();
    b->bmp->w = b->bmp->h = 1;
    b->bmp->px.assign(1, 0);
    // The stock mark keeps DeleteObject from removing this placeholder; DeleteDC uses the same
    // mark to find and erase it.
    b->stock = true;
    d->bitmap = addObject(b);
    // Larger than the biggest bitmap that can be created here, so the bounds test in plot is what
    // limits drawing.
    d->clip = RECT{0, 0, 1 << 20, 1 << 20};
    return reinterpret_cast<HDC>(addObject(d));
}

BOOL DeleteDC(HDC dc)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    if (!d) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Removes the 1 x 1 placeholder if it is still selected. A bitmap the caller created is left
    // for DeleteObject.
    if (d->dcKind == 3) {
        auto b = object(d->bitmap, kBitmap);
        if (b && b->stock)
            g_objects.erase(reinterpret_cast<uintptr_t>(d->bitmap));
    }
    g_objects.erase(reinterpret_cast<uintptr_t>(dc));
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy)
{
    if (cx <= 0 || cy <= 0 || cx > 8192 || cy > 8192) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto b = std::make_shared<Gdi>();
    b->kind = kBitmap;
    b->bmp = std::make_shared<Bmp>();
    b->bmp->w = cx;
    b->bmp->h = cy;
    b->bmp->px.assign(size_t(cx) * size_t(cy), 0);
    return addObject(b);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO *bi, UINT, void **bits, HANDLE, DWORD)
{
    if (!bi) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER &h = bi->bmiHeader;
    int bpp = h.biBitCount;
    if (h.biSize < 40 || h.biWidth <= 0 || h.biWidth > 8192 || h.biHeight == 0 || std::abs(h.biHeight) > 8192 ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) || h.biCompression != BI_RGB) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto b = std::make_shared<Gdi>();
    b->kind = kBitmap;
    b->bmp = std::make_shared<Bmp>();
    Bmp &m = *b->bmp;
    m.dib = true;
    m.w = h.biWidth;
    m.h = std::abs(h.biHeight);
    m.bottomUp = h.biHeight > 0;
    m.bpp = bpp;
    m.stride = ((m.w * bpp + 31) / 32) * 4;
    m.bits.assign(size_t(m.stride) * size_t(m.h), 0);
    // With no count given, a depth of 8 bits or less takes its full palette, so the caller's
    // structure must hold that many colours.
    size_t colours = h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 256) : (bpp <= 8 ? 1u << bpp : 0);
    m.palette.assign(bi->bmiColors, bi->bmiColors + colours);
    // Points into the bitmap's own storage, so the caller's writes show at once. The vector is not
    // resized afterwards, and the pointer ends with the bitmap.
    if (bits)
        *bits = m.bits.data();
    return addObject(b);
}

// Puts a handle into the context and returns the one it replaced, for the caller to put back
// later. The context takes no ownership.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ h)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    auto o = object(h, 0);
    if (!d || !o) {
        setError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    if (o->kind == kFont) {
        old = d->font;
        d->font = h;
    } else if (o->kind == kBrush) {
        old = d->brush;
        d->brush = h;
    } else if (o->kind == kBitmap && d->dcKind == 3) {
        // Bitmaps go into memory contexts alone; for window and screen contexts the call returns
        // null and changes nothing.
        old = d->bitmap;
        d->bitmap = h;
    }
    return old;
}

BOOL DeleteObject(HGDIOBJ h)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto o = object(h, 0);
    // Contexts are refused here, because DeleteDC also has a placeholder bitmap to remove.
    if (!o || o->kind == kDc) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!o->stock)
        g_objects.erase(reinterpret_cast<uintptr_t>(h));
    return TRUE;
}

HGDIOBJ GetStockObject(int i)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    stockStart();
    // Numbers that stockStart does not fill give null, as do those outside the array.
    return i >= 0 && i < 16 ? g_stock[i] : nullptr;
}

int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    // Answers for bitmaps alone; other kinds return 0.
    auto o = object(h, kBitmap);
    if (!o || !pv || c < int(sizeof(BITMAP)))
        return 0;
    BITMAP bm{};
    bm.bmWidth = o->bmp->w;
    bm.bmHeight = o->bmp->h;
    bm.bmBitsPixel = WORD(o->bmp->bpp);
    bm.bmPlanes = 1;
    // Bitmaps that are not DIBs use four bytes a pixel, and their storage is not exposed through
    // bmBits.
    bm.bmWidthBytes = o->bmp->dib ? o->bmp->stride : o->bmp->w * 4;
    bm.bmBits = o->bmp->dib ? o->bmp->bits.data() : nullptr;
    memcpy(pv, &bm, sizeof bm);
    return int(sizeof bm);
}

HBRUSH CreateSolidBrush(COLORREF c)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto b = std::make_shared<Gdi>();
    b->kind = kBrush;
    b->color = c;
    return addObject(b);
}

HFONT CreateFontIndirectW(const LOGFONTW *lf)
{
    if (!lf) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto f = std::make_shared<Gdi>();
    f->kind = kFont;
    int height = std::abs(int(lf->lfHeight));
    // The sign of the height is dropped and 0 means 13. Weights from 600 up ask for bold, which
    // may come from a bold face or from thickening a plain one.
    f->face = pickFace(height ? height : 13, lf->lfWeight >= 600, &f->embolden);
    if (!f->face) {
        setError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return addObject(f);
}

int FillRect(HDC dc, const RECT *r, HBRUSH br)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    auto b = object(br, kBrush);
    if (!d || !b || !r)
        return 0;
    if (!b->nullBrush)
        fill(*d, *r, rgbOf(b->color));
    return 1;
}

// The last argument is what comes back for a bad context. 0xFFFFFFFF has its top byte set, unlike
// a plain RGB colour.
COLORREF SetTextColor(HDC dc, COLORREF c) { return exchangeDc(dc, &Gdi::text, c, COLORREF(0xFFFFFFFF)); }
COLORREF SetBkColor(HDC dc, COLORREF c) { return exchangeDc(dc, &Gdi::bk, c, COLORREF(0xFFFFFFFF)); }
int SetBkMode(HDC dc, int mode) { return exchangeDc(dc, &Gdi::bkMode, mode, 0); }

int DrawTextW(HDC dc, LPCWSTR s, int n, LPRECT r, UINT format)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    if (!d || !s || !r)
        return 0;
    bool bold;
    auto face = dcFace(*d, &bold);
    if (!face)
        return 0;
    // A negative length means the text runs to its terminator.
    std::u16string text(s, n < 0 ? wcslen(s) : size_t(n));
    std::vector<std::u16string> lines;
    int width = r->right - r->left;
    if (format & DT_SINGLELINE) {
        // Line breaks are removed, not turned into spaces, so words on either side join.
        text.erase(std::remove(text.begin(), text.end(), u'\n'), text.end());
        text.erase(std::remove(text.begin(), text.end(), u'\r'), text.end());
        lines.push_back(text);
    } else {
        size_t at = 0;
        // The equal case matters: empty text gives one empty line, and text ending in a newline
        // gives an empty last one.
        while (at <= text.size()) {
            size_t nl = text.find(u'\n', at);
            std::u16string para = text.substr(at, nl == std::u16string::npos ? std::u16string::npos : nl - at);
            if (!para.empty() && para.back() == u'\r')
                para.pop_back();
            if (!(format & DT_WORDBREAK) || textWidth(*face, para) <= width) {
                lines.push_back(para);
            } else {
                std::u16string line;
                size_t i = 0;
                while (i < para.size()) {
                    size_t sp = para.find(u' ', i);
                    std::u16string word = para.substr(i, sp == std::u16string::npos ? std::u16string::npos : sp - i);
                    std::u16string tryLine = line.empty() ? word : line + u" " + word;
                    // Words are added while they fit. At 5 pixels a character and width 30, "aaa
                    // bbb cc" splits into "aaa" and "bbb cc". A single word that is too wide gets
                    // a line of its own and is not split.
                    if (!line.empty() && textWidth(*face, tryLine) > width) {
                        lines.push_back(line);
                        line = word;
                    } else {
                        line = tryLine;
                    }
                    if (sp == std::u16string::npos)
                        break;
                    i = sp + 1;
                }
                lines.push_back(line);
            }
            if (nl == std::u16string::npos)
                break;
            at = nl + 1;
        }
    }
    int y = r->top;
    // Centring needs the height of one line, so DT_VCENTER has no effect without DT_SINGLELINE.
    if ((format & DT_SINGLELINE) && (format & DT_VCENTER))
        y = r->top + (r->bottom - r->top - face->height) / 2;
    for (auto &line : lines) {
        int w = textWidth(*face, line);
        // Centring wins if both flags are set: a 40-pixel line in a width of 100 starts 30 pixels
        // in.
        int x = format & DT_CENTER ? r->left + (width - w) / 2 : format & DT_RIGHT ? r->right - w : r->left;
        drawLine(*d, *face, bold, x, y, line, format & DT_NOCLIP ? nullptr : r);
        y += face->height;
    }
    // The height of the text as laid out, including lines that the rectangle cut off.
    return int(lines.size()) * face->height;
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT *r, LPCWSTR s, UINT c, const INT *)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    if (!d)
        return FALSE;
    // The background goes first, or it would cover the text.
    if ((options & ETO_OPAQUE) && r)
        fill(*d, *r, rgbOf(d->bk));
    bool bold;
    auto face = dcFace(*d, &bold);
    if (face && s)
        drawLine(*d, *face, bold, x, y, std::u16string(s, c), (options & ETO_CLIPPED) ? r : nullptr);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR s, int c, SIZE *size)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    if (!d || !s || !size)
        return FALSE;
    bool bold;
    auto face = dcFace(*d, &bold);
    if (!face)
        return FALSE;
    // A negative count is taken as 0, since as a size it would become huge.
    size->cx = textWidth(*face, std::u16string(s, size_t(std::max(c, 0))));
    size->cy = face->height;
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dst, kDc);
    auto s = object(src, kDc);
    if (!d || !s || rop != SRCCOPY) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Bmp *sb = targetOf(*s);
    Bmp *db = targetOf(*d);
    if (!sb || !db)
        return FALSE;
    if (d->dcKind == 1)
        refreshOwners();
    // Through a copy: source and destination may be the same surface.
    std::vector<uint32_t> row(size_t(std::max(cx, 0)));
    for (int j = 0; j < cy; ++j) {
        // A whole row is read before it is plotted, so a sideways move within one surface does not
        // read pixels it has just changed.
        for (int i = 0; i < cx; ++i)
            row[size_t(i)] = sb->get(x1 + i + s->ox, y1 + j + s->oy);
        for (int i = 0; i < cx; ++i)
            plot(*d, db, x + i, y + j, row[size_t(i)]);
    }
    return TRUE;
}

int GetDeviceCaps(HDC, int index)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    screenStart();
    switch (index) {
    case HORZRES: return g_screen.w;
    case VERTRES: return g_screen.h;
    case BITSPIXEL: return 32;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    }
    return 0;
}

COLORREF GetPixel(HDC dc, int x, int y)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    Bmp *b = d ? targetOf(*d) : nullptr;
    if (!b)
        return 0xFFFFFFFF;
    // Reads the surface directly, without the clip or the owner map, so a window context can see
    // what another window drew.
    uint32_t v = b->get(x + d->ox, y + d->oy);
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF c)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    auto d = object(dc, kDc);
    Bmp *b = d ? targetOf(*d) : nullptr;
    if (!b)
        return 0xFFFFFFFF;
    // plot may drop the pixel because of the clip or an overlapping window; the colour is returned
    // all the same.
    plot(*d, b, x, y, rgbOf(c));
    return c;
}

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps)
{
    if (!ps)
        return nullptr;
    RECT dirty;
    bool erase;
    // Takes the area to repaint from the window before the context is made; an unknown window ends
    // the call here.
    if (!validateWindow(h, &dirty, &erase)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HDC dc = GetDC(h);
    {
        std::lock_guard<std::recursive_mutex> l(g_gdi);
        auto d = object(dc, kDc);
        // The dirty area is relative to the window and the clip to the screen, so the origin is
        // added.
        RECT c{dirty.left + d->ox, dirty.top + d->oy, dirty.right + d->ox, dirty.bottom + d->oy};
        d->clip.left = std::max(d->clip.left, c.left);
        d->clip.top = std::max(d->clip.top, c.top);
        // Keeps right from falling below left: a clip of 0..100 and a dirty range of 120..150 give
        // 120..120, which is empty.
        d->clip.right = std::max(d->clip.left, std::min(d->clip.right, c.right));
        d->clip.bottom = std::max(d->clip.top, std::min(d->clip.bottom, c.bottom));
    }
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    ps->rcPaint = dirty;
    ps->fErase = TRUE;
    // Sent after the block above has released g_gdi, so this function does not hold the lock while
    // the window handles the message.
    if (erase)
        ps->fErase = SendMessageW(h, WM_ERASEBKGND, WPARAM(uintptr_t(dc)), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *ps)
{
    if (!ps)
        return FALSE;
    // Frees the context from BeginPaint, which also validated the window, so no area has to be
    // cleared here.
    DeleteDC(ps->hdc);
    return TRUE;
}

HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    const CE_RESOURCE *r = findResource(name, type);
    if (!r)
        setError(ERROR_FILE_NOT_FOUND);
    // The handle is the address of the table entry itself; LoadResource and SizeofResource read it
    // back, and there is nothing to free.
    return reinterpret_cast<HRSRC>(const_cast<CE_RESOURCE *>(r));
}

HGLOBAL LoadResource(HMODULE, HRSRC r)
{
    return r ? const_cast<void *>(reinterpret_cast<const CE_RESOURCE *>(r)->data) : nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC r) { return r ? reinterpret_cast<const CE_RESOURCE *>(r)->size : 0; }

// LoadResource already gave the address of the data, so locking changes nothing.
LPVOID LockResource(HGLOBAL g) { return g; }

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name)
{
    std::lock_guard<std::recursive_mutex> l(g_gdi);
    const CE_RESOURCE *r = findResource(name, RT_BITMAP);
    // The resource must hold a whole bitmap file, file header included. A missing entry and one
    // that cannot be decoded report the same error.
    auto b = r ? bitmapFromFile(static_cast<const uint8_t *>(r->data), r->size) : nullptr;
    if (!b) {
        setError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    auto o = std::make_shared<Gdi>();
    o->kind = kBitmap;
    o->bmp = b;
    return addObject(o);
}

} // extern "C"
