// Panel pictures as PNG files (8-bit RGB, rows without filters) and their comparison with golden
// pictures, for the tests of every panel (preboot menus, the CE shell).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace panelview {

// Pixels 0x00RRGGBB, rows top down.
bool writePng(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint32_t> &pixels);
// Reads the pictures writePng writes.
bool readPng(const std::string &path, uint32_t *w, uint32_t *h, std::vector<uint32_t> *pixels);

// Compares a picture with DIR/NAME.png (ZVK_UPDATE_GOLDEN=1 rewrites it). On a difference the
// picture is written as NAME.actual.png in the current folder and *why tells it.
bool matchesGolden(const std::string &dir, const std::string &name, uint32_t w, uint32_t h,
                   const std::vector<uint32_t> &pixels, std::string *why);

} // namespace panelview
