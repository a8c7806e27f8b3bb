// The menu image readers: good bitmaps, animation containers and keyboard layouts, and damaged
// ones refused without reading outside them.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "MenuImages.h"

namespace {

typedef std::vector<UINT8> Bytes;

void put32(Bytes &b, size_t at, UINT32 v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = (UINT8)(v >> (8 * i));
}
void put16(Bytes &b, size_t at, UINT16 v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = (UINT8)v;
    b[at + 1] = (UINT8)(v >> 8);
}

// A 24-bit bitmap whose pixel (x, y) is 0x00XXYY00 | 7 (x in red, y in green).
Bytes bmp(UINT32 w, UINT32 h)
{
    UINT32 row = (w * 3 + 3) & ~3u;
    Bytes b(54 + row * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 18, w);
    put32(b, 22, h);
    put16(b, 26, 1);
    put16(b, 28, 24);
    for (UINT32 y = 0; y < h; ++y)
        for (UINT32 x = 0; x < w; ++x) {
            UINT8 *p = &b[54 + (h - 1 - y) * row + x * 3];
            p[0] = 7;
            p[1] = (UINT8)y;
            p[2] = (UINT8)x;
        }
    return b;
}

Bytes animation(UINT32 frames, UINT32 stored)
{
    Bytes a(24 + 4 * stored, 0);
    put32(a, 12, frames);
    put32(a, 16, MENU_ANIM_TAG);
    for (UINT32 i = 0; i < stored; ++i) {
        put32(a, 24 + 4 * i, (UINT32)a.size());
        Bytes f = bmp(2 + i, 3);
        a.insert(a.end(), f.begin(), f.end());
    }
    return a;
}

Bytes runs(std::vector<std::pair<UINT16, UINT32>> r)
{
    Bytes b;
    for (auto &p : r) {
        b.push_back((UINT8)p.first);
        b.push_back((UINT8)(p.first >> 8));
        b.push_back((UINT8)p.second);
        b.push_back((UINT8)(p.second >> 8));
        b.push_back((UINT8)(p.second >> 16));
        b.push_back(0);
    }
    return b;
}

// A version 2 layout with Keys keys and two 3 x 2 images (ids 7 and 9).
Bytes layout2(UINT32 keys)
{
    Bytes l(112, 0);
    put32(l, 0, 2);
    put32(l, 104, keys);
    put32(l, 108, 2);
    for (UINT32 i = 0; i < keys; ++i) {
        size_t at = 112 + 20 * i;
        put32(l, at, i * 10);
        put32(l, at + 4, 5);
        put32(l, at + 8, i * 10 + 8);
        put32(l, at + 12, 15);
        put16(l, at + 16, (UINT16)('A' + i % 26));
        put16(l, at + 18, 0);
    }
    l.resize(std::max<size_t>(l.size(), 1112), 0);
    Bytes a = runs({{6, 0x112233}}), b = runs({{2, 1}, {4, 2}});
    size_t data = 1112 + 64;
    UINT32 ids[2] = {7, 9};
    const Bytes *d[2] = {&a, &b};
    size_t at = data;
    for (int i = 0; i < 2; ++i) {
        size_t e = 1112 + 32 * i;
        put32(l, e, 3);
        put32(l, e + 4, 2);
        put32(l, e + 8, (UINT32)d[i]->size());
        put32(l, e + 24, ids[i]);
        put32(l, e + 28, (UINT32)at);
        at += d[i]->size();
    }
    l.resize(data);
    l.insert(l.end(), a.begin(), a.end());
    l.insert(l.end(), b.begin(), b.end());
    return l;
}

TEST(MenuBmp, ReadsRowsBottomUp)
{
    Bytes b = bmp(5, 3); // 15-byte rows padded to 16
    MENU_BMP m;
    ASSERT_EQ(EFI_SUCCESS, MenuBmpParse(b.data(), b.size(), &m));
    EXPECT_EQ(5u, m.Width);
    EXPECT_EQ(3u, m.Height);
    EXPECT_EQ(16u, m.RowBytes);
    EXPECT_EQ(0x00000007u, MenuBmpPixel(&m, 0, 0));
    EXPECT_EQ(0x00040207u, MenuBmpPixel(&m, 4, 2));
}

TEST(MenuBmp, DamagedBitmapsAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
    } cases[] = {
        {"another signature", [](Bytes &b) { b[1] = 'X'; }},
        {"16 bits per pixel", [](Bytes &b) { put16(b, 28, 16); }},
        {"width 0", [](Bytes &b) { put32(b, 18, 0); }},
        {"a top-down (negative) height", [](Bytes &b) { put32(b, 22, (UINT32)-3); }},
        {"wider than 4096", [](Bytes &b) { put32(b, 18, 4097); }},
        {"pixel data one byte short", [](Bytes &b) { b.pop_back(); }},
        {"rows past the file", [](Bytes &b) { put32(b, 22, 1000); }},
        {"shorter than its header", [](Bytes &b) { b.resize(53); }},
    };
    for (const auto &c : cases) {
        Bytes b = bmp(5, 3);
        c.damage(b);
        MENU_BMP m;
        EXPECT_EQ(EFI_VOLUME_CORRUPTED, MenuBmpParse(b.data(), b.size(), &m)) << c.what;
    }
}

TEST(MenuAnimation, FramesUpToTen)
{
    Bytes a = animation(12, 12);
    MENU_ANIMATION m;
    ASSERT_EQ(EFI_SUCCESS, MenuAnimationParse(a.data(), a.size(), &m));
    EXPECT_EQ(10u, m.Count) << "a container with 12 frames uses the first 10";
    EXPECT_EQ(2u, m.Frames[0].Width);
    EXPECT_EQ(11u, m.Frames[9].Width);
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        EFI_STATUS status;
    } cases[] = {
        {"no tag", [](Bytes &b) { put32(b, 16, 0xDEADBEEE); }, EFI_NOT_FOUND},
        {"no frames", [](Bytes &b) { put32(b, 12, 0); }, EFI_VOLUME_CORRUPTED},
        {"a frame offset past the file", [](Bytes &b) { put32(b, 24 + 4 * 3, (UINT32)b.size()); },
         EFI_VOLUME_CORRUPTED},
        {"a damaged frame", [](Bytes &b) { b.resize(b.size() - 1); }, EFI_VOLUME_CORRUPTED},
        {"more frames than offsets", [](Bytes &b) { put32(b, 12, 0x40000000); }, EFI_VOLUME_CORRUPTED},
    };
    for (const auto &c : cases) {
        Bytes b = animation(4, 4);
        c.damage(b);
        EXPECT_EQ(c.status, MenuAnimationParse(b.data(), b.size(), &m)) << c.what;
    }
}

TEST(MenuLayout, VersionTwoKeysAndImages)
{
    Bytes l = layout2(7);
    MENU_LAYOUT m;
    ASSERT_EQ(EFI_SUCCESS, MenuLayoutParse(l.data(), l.size(), &m));
    EXPECT_EQ(7u, m.KeyCount);
    EXPECT_EQ(30, m.Keys[3].Left);
    EXPECT_EQ(38, m.Keys[3].Right);
    EXPECT_EQ('D', m.Keys[3].Code);
    const MENU_LAYOUT_IMAGE *im = MenuLayoutImage(&m, 9);
    ASSERT_NE(nullptr, im);
    UINT32 px[6];
    ASSERT_EQ(EFI_SUCCESS, MenuLayoutDecode(im, px));
    EXPECT_EQ((std::vector<UINT32>{1, 1, 2, 2, 2, 2}), std::vector<UINT32>(px, px + 6));
    EXPECT_EQ(nullptr, MenuLayoutImage(&m, 8));
}

TEST(MenuLayout, VersionOneImagesFollowTheKeys)
{
    Bytes l(112, 0);
    put32(l, 0, 1);
    put32(l, 104, 60);
    put32(l, 108, 4);
    l.resize(112 + 20 * 60, 0);
    put16(l, 112 + 20 * 49 + 16, 'Z');
    for (int i = 0; i < 4; ++i) {
        Bytes r = runs({{4, (UINT32)i}});
        size_t at = l.size();
        put32(l, at, 2);
        put32(l, at + 4, 2);
        put32(l, at + 8, (UINT32)r.size());
        l.insert(l.end(), r.begin(), r.end());
    }
    MENU_LAYOUT m;
    ASSERT_EQ(EFI_SUCCESS, MenuLayoutParse(l.data(), l.size(), &m));
    EXPECT_EQ(3u, m.ImageCount) << "at most 3 images in version 1";
    EXPECT_EQ(50u, m.KeyCount) << "at most 50 keys are kept";
    EXPECT_EQ('Z', m.Keys[49].Code);
    UINT32 px[4];
    ASSERT_EQ(EFI_SUCCESS, MenuLayoutDecode(MenuLayoutImage(&m, 2), px));
    EXPECT_EQ(2u, px[3]);
    l.resize(l.size() - 6 - 12 - 6 - 3); // the third image cut
    EXPECT_EQ(EFI_VOLUME_CORRUPTED, MenuLayoutParse(l.data(), l.size(), &m));
}

TEST(MenuLayout, DamagedLayoutsAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        EFI_STATUS status;
    } cases[] = {
        {"version 3", [](Bytes &b) { put32(b, 0, 3); }, EFI_UNSUPPORTED},
        {"keys past the file", [](Bytes &b) { put32(b, 104, 0x10000000); }, EFI_VOLUME_CORRUPTED},
        {"a directory past the file", [](Bytes &b) { put32(b, 108, 15); }, EFI_VOLUME_CORRUPTED},
        {"image data past the file", [](Bytes &b) { put32(b, 1112 + 28, (UINT32)b.size() - 3); }, EFI_VOLUME_CORRUPTED},
        {"a data length past the file", [](Bytes &b) { put32(b, 1112 + 8, 0xFFFFFFFA); }, EFI_VOLUME_CORRUPTED},
        {"runs not whole", [](Bytes &b) { put32(b, 1112 + 8, 5); }, EFI_VOLUME_CORRUPTED},
        {"an image of width 0", [](Bytes &b) { put32(b, 1112 + 32, 0); }, EFI_VOLUME_CORRUPTED},
        {"shorter than its header", [](Bytes &b) { b.resize(100); }, EFI_VOLUME_CORRUPTED},
    };
    for (const auto &c : cases) {
        Bytes l = layout2(7);
        c.damage(l);
        MENU_LAYOUT m;
        EXPECT_EQ(c.status, MenuLayoutParse(l.data(), l.size(), &m)) << c.what;
    }
}

TEST(MenuLayout, RunsMustCoverTheImageExactly)
{
    struct Case {
        const char *what;
        Bytes runs;
        EFI_STATUS status;
    } cases[] = {
        {"exact", runs({{3, 1}, {3, 2}}), EFI_SUCCESS},
        {"short", runs({{5, 1}}), EFI_VOLUME_CORRUPTED},
        {"long", runs({{6, 1}, {1, 2}}), EFI_VOLUME_CORRUPTED},
        {"a run of 0", runs({{0, 1}, {6, 1}}), EFI_VOLUME_CORRUPTED},
        {"one run past the end", runs({{65535, 1}}), EFI_VOLUME_CORRUPTED},
    };
    for (const auto &c : cases) {
        MENU_LAYOUT_IMAGE im = {3, 2, 0, c.runs.data(), (UINT32)c.runs.size()};
        UINT32 px[6 + 4] = {};
        px[6] = 0xABCD;
        EXPECT_EQ(c.status, MenuLayoutDecode(&im, px)) << c.what;
        EXPECT_EQ(0xABCDu, px[6]) << c.what << ": nothing written past the image";
    }
}

} // namespace
