// The detection component (detectComponent.h): a search for the marker's column runs, line
// by line, with the accelerator confirming each candidate block.
#include "detectComponent.h"

#include "acpDriver.h"

#include <cstring>
#include <vector>

namespace {

struct Component {
  int32_t status = 0;
  bool hardware = false;  // HDKHWInit succeeded once
  bool ready = false;     // HDKInit done
  bool page = false;      // HDKPageInit done
  int32_t bytesPerLine = 0;
  int32_t height = 0;
  int32_t width = 0;
  int32_t nextLine = 0;
  bool found = false;
  // Lines that hold the grid row at each column position, in a row up to the last line seen.
  std::vector<uint16_t> runs;
  // The last ACP_GRID_LINES lines, a ring by line number.
  std::vector<uint8_t> recent;
  std::vector<uint8_t> block;
};

Component c;

int32_t* fail(int32_t status) {
  c.status = status;
  return &c.status;
}

void startSearch() {
  c.runs.assign(c.width >= ACP_GRID_WIDTH ? c.width - ACP_GRID_WIDTH + 1 : 0, 0);
}

// The block of the last ACP_GRID_LINES lines (ending at `line`) at column x, through the
// accelerator: 1 found, 0 not, or below 0.
int confirm(int32_t line, int32_t x) {
  c.block.resize(ACP_GRID_WIDTH * ACP_GRID_LINES);
  for (int i = 0; i < ACP_GRID_LINES; i++) {
    const int32_t from = line - (ACP_GRID_LINES - 1) + i;
    memcpy(&c.block[i * ACP_GRID_WIDTH], &c.recent[(from % ACP_GRID_LINES) * c.width + x], ACP_GRID_WIDTH);
  }
  uint8_t* pageBuffer = nullptr;
  uint8_t flag = 0;
  if (QV_HDKBlockGridDetection(c.block.data(), &pageBuffer, ACP_GRID_WIDTH, ACP_GRID_LINES, &flag) != 0) {
    return HDK_ACCELERATOR;
  }
  return flag != 0 ? 1 : 0;
}

// One line of the page: 1 found, 0 not, or below 0.
int searchLine(const uint8_t* row, int32_t line) {
  memcpy(&c.recent[(line % ACP_GRID_LINES) * c.width], row, c.width);
  for (size_t x = 0; x < c.runs.size(); x++) {
    if (!acpGridRow(row + x)) {
      c.runs[x] = 0;
      continue;
    }
    if (++c.runs[x] < ACP_GRID_LINES) continue;
    c.runs[x] = 0;  // the next candidate here needs lines of its own
    if (int rc = confirm(line, static_cast<int32_t>(x)); rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int32_t* HDKInit(const HDKInitParams* init) {
  c.page = false;
  c.ready = false;
  if (init == nullptr || init->base == nullptr || init->height < 1 || init->bytesPerLine < 1) {
    return fail(HDK_BAD_ARGUMENT);
  }
  if (!c.hardware) {
    if (int rc = HDKHWInit(); rc < 0) return fail(rc);
    c.hardware = true;
  }
  c.bytesPerLine = init->bytesPerLine;
  c.ready = true;
  return fail(0);
}

int32_t* HDKPageInit(const HDKPageParams* page, int32_t*) {
  if (!c.ready) return fail(HDK_NOT_READY);
  c.page = false;
  if (page == nullptr || page->height < 1 || page->width < 1 || page->width > c.bytesPerLine || page->vertDpi < 1 ||
      page->horzDpi < 1) {
    return fail(HDK_BAD_ARGUMENT);
  }
  if (int rc = HDKHWPageInit(); rc < 0) return fail(rc);
  c.height = page->height;
  c.width = page->width;
  c.nextLine = 0;
  c.found = false;
  c.recent.assign(static_cast<size_t>(c.width) * ACP_GRID_LINES, 0);
  startSearch();
  c.page = true;
  return fail(0);
}

int32_t* HDKDataReady(const HDKDataParams* data, int32_t*) {
  if (!c.page) return fail(HDK_NOT_READY);
  if (data == nullptr || data->lines == nullptr || data->count < 1 || data->count > HDK_MAX_LINES ||
      data->width != c.width || data->bytesPerLine < data->width || data->firstLine < 0 ||
      data->firstLine > c.height - data->count) {
    return fail(HDK_BAD_ARGUMENT);
  }
  if (c.found) return fail(HDK_FOUND);
  if (data->firstLine != c.nextLine) startSearch();
  for (int32_t i = 0; i < data->count; i++) {
    const int rc = searchLine(data->lines + static_cast<size_t>(i) * data->bytesPerLine, data->firstLine + i);
    if (rc < 0) return fail(rc);
    if (rc > 0) {
      c.found = true;
      return fail(HDK_FOUND);
    }
  }
  c.nextLine = data->firstLine + data->count;
  return fail(0);
}

int32_t* HDKCleanup(int32_t*) {
  if (!c.ready) return fail(HDK_NOT_READY);
  c.ready = false;
  c.page = false;
  c.runs.clear();
  c.recent.clear();
  if (int rc = HDKHWCleanup(); rc < 0) return fail(rc);
  return fail(0);
}
