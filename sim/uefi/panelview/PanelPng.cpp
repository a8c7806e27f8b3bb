// Panel pictures as PNG files.
#include "PanelPng.h"

#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

namespace panelview {

namespace {

// Appends v most significant byte first, the order PNG uses for its numbers: 320 (0x140) becomes
// 00 00 01 40.
void put32be(std::string &s, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s += (char)(v >> (8 * i));
}

// Lays out a chunk as length, type, data and CRC. The length counts only the data, while the CRC
// covers type and data, so the two are joined in body first. Empty data, as for IEND, gives 12
// bytes.
std::string chunk(const char *type, const std::string &data)
{
    std::string c;
    put32be(c, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    c += body;
    put32be(c, (uint32_t)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
    return c;
}

// Needs four bytes in s from at on. The cast through uint8_t keeps a byte of 0x80 or more from
// being sign-extended over the higher bytes.
uint32_t get32be(const std::string &s, size_t at)
{
    return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 | (uint32_t)(uint8_t)s[at + 2] << 8 |
           (uint8_t)s[at + 3];
}

// An unreadable file and an empty one both give an empty string, which readPng turns down as
// shorter than the signature.
std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

} // namespace

bool writePng(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint32_t> &px)
{
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row starts with its filter type, 0 for none; readPng accepts no other.
        raw += '\0';
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = px[(size_t)y * w + x];
            raw += (char)(v >> 16);
            raw += (char)(v >> 8);
            raw += (char)v;
        }
    }
    // n goes in as the room available, the worst case for this input, and comes back as the length
    // used, so z is cut to it afterwards.
    uLongf n = compressBound((uLong)raw.size());
    std::string z(n, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&z[0]), &n, reinterpret_cast<const Bytef *>(raw.data()), (uLong)raw.size(),
                  9) != Z_OK)
        return false;
    z.resize(n);
    std::string head;
    put32be(head, w);
    put32be(head, h);
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end.
    head += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", head) + chunk("IDAT", z) + chunk("IEND", "");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    // fclose comes first so that the file is closed even after a short write; it also reports data
    // that could not be flushed.
    return fclose(f) == 0 && ok;
}

bool readPng(const std::string &path, uint32_t *w, uint32_t *h, std::vector<uint32_t> *pixels)
{
    std::string s = slurp(path);
    if (s.size() < 8 || s.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return false;
    std::string z;
    *w = *h = 0;
    // A chunk takes at least 12 bytes: length, type and CRC around its data.
    for (size_t at = 8; at + 12 <= s.size();) {
        uint32_t len = get32be(s, at);
        std::string type = s.substr(at + 4, 4);
        if (at + 12 + len > s.size())
            return false;
        if (type == "IHDR") {
            *w = get32be(s, at + 8);
            *h = get32be(s, at + 12);
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, so the parts are joined
            // before unpacking.
            z += s.substr(at + 8, len);
        }
        at += 12 + len;
    }
    // Bounds the buffer below to 8192 * (1 + 3 * 8192) = 201334784 bytes.
    if (*w > 8192 || *h > 8192)
        return false;
    // One filter byte and three colour bytes a pixel: a 2x2 picture unpacks to 2 * 7 = 14 bytes. A
    // file without IHDR leaves 0 here and fails below.
    uLongf n = (uLongf)((size_t)*h * (1 + 3 * (size_t)*w));
    std::string raw(n, '\0');
    if (!n ||
        uncompress(reinterpret_cast<Bytef *>(&raw[0]), &n, reinterpret_cast<const Bytef *>(z.data()),
                   (uLong)z.size()) != Z_OK ||
        n != raw.size())
        return false;
    pixels->resize((size_t)*w * *h);
    for (uint32_t y = 0; y < *h; ++y) {
        const char *row = raw.data() + (size_t)y * (1 + 3 * *w);
        // A row with another filter ends the read after pixels has been resized and partly filled,
        // so its content counts only on true.
        if (row[0] != 0)
            return false;
        for (uint32_t x = 0; x < *w; ++x)
            (*pixels)[(size_t)y * *w + x] = (uint32_t)(uint8_t)row[1 + 3 * x] << 16 |
                                            (uint32_t)(uint8_t)row[2 + 3 * x] << 8 | (uint8_t)row[3 + 3 * x];
    }
    return true;
}

bool matchesGolden(const std::string &dir, const std::string &name, uint32_t w, uint32_t h,
                   const std::vector<uint32_t> &pixels, std::string *why)
{
    std::string golden = dir + "/" + name + ".png";
    const char *update = getenv("ZVK_UPDATE_GOLDEN");
    // Only the first character is looked at. In this mode nothing is compared: a successful write
    // is a match.
    if (update && *update == '1') {
        if (writePng(golden, w, h, pixels))
            return true;
        *why = "cannot write " + golden;
        return false;
    }
    uint32_t gw, gh;
    std::vector<uint32_t> g;
    if (!readPng(golden, &gw, &gh, &g)) {
        *why = "no golden picture " + golden;
        return false;
    }
    if (gw == w && gh == h && g == pixels)
        return true;
    std::string actual = name + ".actual.png";
    writePng(actual, w, h, pixels);
    size_t differ = 0;
    // Pixels are compared by index up to the shorter list, so pictures of different sizes can
    // report 0 differing pixels; the sizes in the message then tell the difference.
    for (size_t i = 0; i < g.size() && i < pixels.size(); ++i)
        differ += g[i] != pixels[i];
    *why = name + ": " + std::to_string(w) + "x" + std::to_string(h) + " against " + std::to_string(gw) + "x" +
           std::to_string(gh) + ", " + std::to_string(differ) + " pixels differ; the picture is " + actual;
    return false;
}

} // namespace panelview
