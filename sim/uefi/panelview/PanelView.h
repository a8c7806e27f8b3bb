// panelview's parts: reading the panel's frame buffer file, drawing it on a terminal with
// half-block characters in 24-bit colour, and turning typed keys into the panel's key events.
//
// The frame buffer file (DIR/preboot/panel.fb): a 64-byte header ("QVPANEL1", width, height, a
// sequence number that changes with the picture, backlight, four LED bytes from byte 24), then
// width x height 32-bit pixels 0x00RRGGBB. The key file (DIR/preboot/panel.keys) gets one
// "press K" line and one "release" line per key.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace panelview {

struct Picture {
    uint32_t width = 0, height = 0, sequence = 0, backlight = 0;
    uint8_t leds[4] = {0, 0, 0, 0};
    std::vector<uint32_t> pixels;
};

// false when the file is missing, too short or not a panel file.
bool readPicture(const std::string &path, Picture *picture);

// The picture scaled into cols x rows cells (each cell two pixels tall: "▀" with the upper
// pixel as foreground and the lower as background), as escape sequences; a status line below
// names the size, the LEDs and the backlight.
std::string render(const Picture &picture, unsigned cols, unsigned rows);

// The panel key for typed bytes at the start of In (arrows, Enter, Backspace, h, m, c, and the
// panel's own keys); *Used the bytes taken. 0 when the bytes name no panel key.
char panelKey(const std::string &in, size_t *used);

// Appends the press and the release of Key to the key file.
bool sendKey(const std::string &keyFile, char key);

} // namespace panelview
