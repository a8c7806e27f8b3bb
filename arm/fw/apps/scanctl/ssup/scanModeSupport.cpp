// The scan-mode support: the driver's attribute header and scan-mode table, kept once.
#include "scanModeSupport.h"

#include "scandev.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One scan mode of the driver's record, turned into signed words so that speeds can be subtracted.
// Its index in the table is the mode number that SSUP_MODE_INDEX gives.
struct ModeEntry {
  int32_t valid, fb, adf, color, xdpi, ydpi, ipm, fpgaParam, lineParam, pageParam;
};

// Resolution pairs with a flag each for colour and mono on the ADF and the flatbed.
enum Pair { k600x300,
            k300x600,
            k300x300,
            kPairs };

// Everything ssupGet answers from, apart from the selected mode. It is one pool block, allocated
// and zeroed by the first ssupInit and refilled in place by later ones.
struct Store {
  int32_t modeCount;
  int32_t header[73];  // the attribute words as the driver gave them
  // This flag and monoModes become 1 only through valid modes whose no_rmode is set. The
  // resolution flags below count every valid mode.
  int32_t colorModes;
  int32_t monoModes;
  int32_t resolution[kPairs][2][2];  // [pair][colour][adf]
  ModeEntry modes[SCNR_MODES];
};
constexpr uint32_t kStoreBytes = sizeof(Store);

Store* store = nullptr;
// Index into store->modes, or -1 while no mode is selected. ssupGet uses it unchecked for numbers
// 0 to 4 once its first test has passed.
int32_t selected = -1;

// Does not return, which the callers rely on: the code after each call goes on as if the condition
// had been ruled out. The line break ends a message printed without one.
[[noreturn]] void stop(int line) {
  printf("\n");
  die(__FILE_NAME__, line);
}

// Gives -1 for a pair that has no flags, such as 600 x 600. Such a mode can still be selected by
// ssupScanInit.
int pairOf(int32_t x, int32_t y) {
  if (x == 600 && y == 300) return k600x300;
  if (x == 300 && y == 600) return k300x600;
  if (x == 300 && y == 300) return k300x300;
  return -1;
}

// The attribute word behind each plain number (-1: not a plain word).
int headerWord(uint32_t n) {
  // Indexed by the number minus 16. Number 67 is entry 51 and gives header word 63; number 85 is
  // entry 69, the last, and gives word 71. A new number needs its entry in exactly this order.
  static const int8_t words[] = {
      // 16 to 20
      24, 0, -1, 8, 11,
      // 21 invalid, 22 to 27
      -1, 25, 26, 27, 28, 2, -1,
      // 28 to 34 derived
      14, -1, -1, -1, -1, -1, -1,
      // 35 to 44
      15, 3, 29, 30, 31, 32, 33, 34, 39, 40,
      // 45 to 52
      43, 44, 45, 46, 47, 48, 49, 50,
      // 53 derived, 54 to 58
      -1, 10, 35, 36, 37, 38,
      // 59 to 66 derived
      -1, -1, -1, -1, -1, -1, -1, -1,
      // 67 to 85
      63, 66, 55, 58, 59, 62, 1, 70, 69, 72, 68, 67, 64, 65, 56, 57, 60, 61, 71};
  if (n < 16 || n > SSUP_LAST) return -1;
  return words[n - 16];
}

}  // namespace

void ssupInit(const void* attributes) {
  if (attributes == nullptr) {
    printf("SSUP: No sense calling ssupInit() with a NULL argument.\n");
    stop(__LINE__);
  }
  scnr_attributes_t a;
  memcpy(&a, attributes, sizeof a);
  if (store == nullptr) {
    store = static_cast<Store*>(bufAlloc(kStoreBytes));
    memset(store, 0, kStoreBytes);
    store->modeCount = SCNR_MODES;
  }
  // The loop below only ever sets flags, so they are cleared first. Otherwise a second call would
  // keep flags of modes that the new record no longer has.
  store->colorModes = store->monoModes = 0;
  memset(store->resolution, 0, sizeof store->resolution);
  printf("SSUP: Valid scan modes (index, fb, adf, color, ipm, xdpi, ydpi)\n");
  for (int i = 0; i < SCNR_MODES; i++) {
    const scnr_mode_attr_t& m = a.modes[i];
    ModeEntry& e = store->modes[i];
    e.valid = m.valid != 0 ? static_cast<int32_t>(m.valid) : 0;
    e.fb = static_cast<int32_t>(m.flatbed);
    e.adf = static_cast<int32_t>(m.adf);
    e.color = static_cast<int32_t>(m.color);
    e.xdpi = static_cast<int32_t>(m.xdpi);
    e.ydpi = static_cast<int32_t>(m.ydpi);
    e.ipm = static_cast<int32_t>(m.ipm);
    e.fpgaParam = static_cast<int32_t>(m.fpga_param);
    e.lineParam = static_cast<int32_t>(m.line_us);
    e.pageParam = static_cast<int32_t>(m.page_param);
    // An invalid mode keeps its copied values but is neither printed nor counted, and ssupScanInit
    // passes over it.
    if (e.valid == 0) continue;
    printf("SSUP: (%d, %d, %d, %d, %d, %d, %d)\n", i, e.fb, e.adf, e.color, e.ipm, e.xdpi, e.ydpi);
    const int p = pairOf(e.xdpi, e.ydpi);
    const int colour = e.color == 1 ? 1 : 0;
    if (p >= 0) {
      if (e.adf != 0) store->resolution[p][colour][1] = 1;
      if (e.fb != 0) store->resolution[p][colour][0] = 1;
    }
    if (m.no_rmode != 0) (colour ? store->colorModes : store->monoModes) = 1;
  }
  for (int w = 0; w < 73; w++) store->header[w] = static_cast<int32_t>(a.header[w]);
}

int ssupScanInit(SsupScanJob job, int32_t xdpi, int32_t ydpi) {
  if (store == nullptr) {
    printf("SSUP: No sense calling ssupScanInit() before calling ssupInit()\n");
    stop(__LINE__);
  }
  // Dropped before the search, so a search that finds nothing cannot leave the previous job's mode
  // in force.
  selected = -1;
  int32_t best = 9999;
  // A mono job becomes a colour one when the scanner has no mono modes of its own, or when the
  // image set-up forces colour.
  const int32_t colour = (job.color == 1 || store->monoModes == 0 || job.forceColor == 1) ? 1 : 0;
  for (int i = 0; i < SCNR_MODES; i++) {
    const ModeEntry& e = store->modes[i];
    if (e.valid == 0 || e.xdpi != xdpi || e.ydpi != ydpi) continue;
    if ((job.source == 1 ? e.adf : e.fb) == 0) continue;
    if (e.color != colour) continue;
    const int32_t distance = abs(e.ipm - job.speed);
    // The strict comparison keeps the lower index at equal distance: for speed 26, modes of 33 and
    // 19 ipm are both 7 away and the first stays. The test for -1 takes the first fitting mode
    // whatever its distance.
    if (selected == -1 || distance < best) {
      selected = i;
      best = distance;
    }
  }
  return selected != -1 ? 1 : 0;
}

int32_t ssupGet(uint32_t n) {
  // Numbers 0 to 4 describe the selected mode and need one. 15 stops here in every case, while 5
  // to 14 with a mode selected stop at the next check.
  if (n == 15 || (n <= 14 && selected == -1)) {
    printf("SSUP: No sense calling ssupGet() before a succesfull return from ssupScanInit()");
    stop(__LINE__);
  }
  if ((n >= 5 && n <= 15) || n == 21 || n > SSUP_LAST || store == nullptr) {
    printf("SSUP: Invalid attribute = %d\n", static_cast<int>(n));
    stop(__LINE__);
  }
  const Store& s = *store;
  switch (n) {
    case SSUP_MODE_INDEX:
      return selected;
    case SSUP_MODE_LINE_PARAM:
      return s.modes[selected].lineParam;
    case SSUP_MODE_FPGA_PARAM:
      return s.modes[selected].fpgaParam;
    case SSUP_MODE_XDPI:
      return s.modes[selected].xdpi;
    case SSUP_MODE_YDPI:
      return s.modes[selected].ydpi;
    case SSUP_PRNU_SUPPORTED:
      // The header word counts the other way round: 1 means no calibration scan, and anything else
      // gives 1.
      return s.header[6] != 1 ? 1 : 0;
    case 27:
      return 0;
    case DUPLEX_DATA_SEQUENCE:
      if (s.header[14] != 2) {
        printf("SSUP: Unknown DUPLEX_DATA_SEQUENCE = %d\n", s.header[14]);
        stop(__LINE__);
      }
      return 2;
    case SSUP_MONO_MODES:
      return s.monoModes;
    case SSUP_COLOR_MODES:
      return s.colorModes;
    case SSUP_INPUT_TIER:
      // Word 22 wins when both words are set. With neither set there is no answer, and the daemon
      // stops.
      if (s.header[22] != 0) return 0;
      if (s.header[23] != 0) return 1;
      printf("SSUP: No Input Teir Specified\n");
      stop(__LINE__);
    default:
      break;
  }
  // The resolution flags: 29 to 32 600 x 300, 59 to 62 300 x 600, 63 to 66 300 x 300, each
  // colour ADF, mono ADF, colour flatbed, mono flatbed.
  int pair = -1, first = 0;
  if (n >= 29 && n <= 32) pair = k600x300, first = 29;
  if (n >= 59 && n <= 62) pair = k300x600, first = 59;
  if (n >= 63 && n <= 66) pair = k300x300, first = 63;
  if (pair >= 0) {
    const int k = static_cast<int>(n) - first;
    // Even offsets are colour, and the first two are the ADF. Number 30 is offset 1, mono on the
    // ADF; number 61 is offset 2 of the 300 x 600 group, colour on the flatbed.
    return s.resolution[pair][k % 2 == 0 ? 1 : 0][k < 2 ? 1 : 0];
  }
  const int w = headerWord(n);
  if (w < 0) {
    printf("SSUP: Invalid attribute = %d\n", static_cast<int>(n));
    stop(__LINE__);
  }
  return s.header[w];
}
