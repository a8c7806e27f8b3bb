/*
 * Loads a panel's frame buffer file into a Picture, turns a Picture into terminal escape
 * sequences, and translates typed bytes into key events appended to a file. render relies on
 * pixels holding width x height entries, which readPicture ensures when it returns true. The key
 * functions work apart from the picture: panelKey yields a key and the bytes it took, and sendKey
 * writes that key out. Nothing is kept between calls, so the caller tracks what is on screen and
 * how far its input is used up.
 */
#include "PanelView.h"

#include <algorithm>

#include <stdio.h>
#include <string.h>

namespace panelview {

bool readPicture(const std::string &path, Picture *p)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t h[64];
    bool ok = fread(h, 1, sizeof h, f) == sizeof h && memcmp(h, "QVPANEL1", 8) == 0;
    if (ok) {
        // The fields are copied in the host's byte order. They land in *p before the checks, so
        // after false the picture must not be used.
        memcpy(&p->width, h + 8, 4);
        memcpy(&p->height, h + 12, 4);
        memcpy(&p->sequence, h + 16, 4);
        memcpy(&p->backlight, h + 20, 4);
        memcpy(p->leds, h + 24, 4);
        // The limits keep a damaged header from asking for more than 4096 * 4096 * 4 bytes, 64
        // MiB.
        ok = p->width > 0 && p->height > 0 && p->width <= 4096 && p->height <= 4096;
    }
    if (ok) {
        p->pixels.assign((size_t)p->width * p->height, 0);
        ok = fread(p->pixels.data(), 4, p->pixels.size(), f) == p->pixels.size();
    }
    fclose(f);
    return ok;
}

namespace {

// The average colour of the pixels a cell half covers.
uint32_t average(const Picture &p, unsigned x0, unsigned x1, unsigned y0, unsigned y1)
{
    unsigned long r = 0, g = 0, b = 0, n = 0;
    for (unsigned y = y0; y < y1 && y < p.height; ++y)
        for (unsigned x = x0; x < x1 && x < p.width; ++x) {
            uint32_t v = p.pixels[(size_t)y * p.width + x];
            r += v >> 16 & 0xFF;
            g += v >> 8 & 0xFF;
            b += v & 0xFF;
            ++n;
        }
    // A block wholly outside the picture covers no pixels and comes out black instead of dividing
    // by zero.
    if (!n)
        return 0;
    return (uint32_t)(r / n) << 16 | (uint32_t)(g / n) << 8 | (uint32_t)(b / n);
}

} // namespace

std::string render(const Picture &p, unsigned cols, unsigned rows)
{
    // Moves the cursor home without clearing, so a new picture overwrites the old one in place.
    std::string s = "\x1b[H";
    if (!p.width || !p.height || cols == 0 || rows < 2)
        return s;
    unsigned cells = rows - 1; // the status line
    // keep the aspect ratio: a cell is one pixel wide and two tall after scaling
    double scale = std::max((double)p.width / cols, (double)p.height / (2.0 * cells));
    // Small pictures are not enlarged. For 640x240 in 80x24 the scale is max(640 / 80, 240 / 46) =
    // 8, giving 80x15 cells.
    if (scale < 1.0)
        scale = 1.0;
    unsigned w = (unsigned)(p.width / scale), h = (unsigned)(p.height / scale / 2);
    char e[64];
    for (unsigned r = 0; r < h; ++r) {
        for (unsigned c = 0; c < w; ++c) {
            unsigned x0 = (unsigned)(c * scale), x1 = (unsigned)((c + 1) * scale);
            // Neighbouring blocks share their rounded edges, so no pixel row is lost or counted
            // twice: at scale 2.5, cell row 1 has rows 5-6 on top and 7-9 below.
            unsigned yt = (unsigned)(2 * r * scale), ym = (unsigned)((2 * r + 1) * scale),
                     yb = (unsigned)((2 * r + 2) * scale);
            if (x1 == x0)
                x1 = x0 + 1;
            uint32_t top = average(p, x0, x1, yt, ym > yt ? ym : yt + 1);
            uint32_t low = average(p, x0, x1, ym, yb > ym ? yb : ym + 1);
            snprintf(e, sizeof e, "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um\xe2\x96\x80", top >> 16, top >> 8 & 0xFF,
                     top & 0xFF, low >> 16, low >> 8 & 0xFF, low & 0xFF);
            s += e;
        }
        // Colours are reset before the rest of the line is erased, or the last background could
        // fill it. The carriage return is needed because raw mode no longer adds one.
        s += "\x1b[0m\x1b[K\r\n";
    }
    // No line break follows, as this may be the terminal's last row and would scroll it.
    snprintf(e, sizeof e, "\x1b[0m%ux%u  LED %u %u %u %u  backlight %s\x1b[K", p.width, p.height, p.leds[0], p.leds[1],
             p.leds[2], p.leds[3], p.backlight ? "on" : "off");
    s += e;
    return s;
}

char panelKey(const std::string &in, size_t *used)
{
    *used = 1;
    if (in.empty()) {
        *used = 0;
        return 0;
    }
    unsigned char c = (unsigned char)in[0];
    if (c == 0x1B && in.size() >= 3 && in[1] == '[') {
        *used = 3;
        // An unknown sequence is still taken whole; otherwise the H of ESC [ H would count as a
        // typed key.
        switch (in[2]) {
        case 'A': return 'U';
        case 'B': return 'D';
        case 'C': return 'S';
        case 'D': return 'B';
        default: return 0;
        }
    }
    switch (c) {
    case '\r':
    case '\n': return 'S';
    case 0x7F:
    case 0x08: return 'B';
    case 'h': return 'H';
    case 'm': return 'M';
    case 'c': return 'C';
    default: break;
    }
    // strchr also finds the terminating zero, so a zero byte has to be ruled out separately.
    if (strchr("UDSBHMCXGR0123456789+-#.", c) && c)
        return (char)c;
    return 0;
}

bool sendKey(const std::string &keyFile, char key)
{
    // Append mode keeps the keys written earlier.
    FILE *f = fopen(keyFile.c_str(), "a");
    if (!f)
        return false;
    bool ok = fprintf(f, "press %c\nrelease\n", key) > 0;
    return fclose(f) == 0 && ok;
}

} // namespace panelview
