// The image-pipe fake "/tmp/imgpipe" (contract in include/imgpipe.h).
#include "imgpipe.h"
#include "imgpipeFake.h"

#include "armDevice.h"
#include "armPhysMem.h"
#include "armRunFolder.h"
#include "scanHw.h"
#include "stripSender.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace armdrv {
namespace {

constexpr uint32_t kMaxDebugPairs = 64;
constexpr size_t kMaxKeptCommands = 4096;

class ImgpipeFile;

struct State {
  std::mutex lock;
  std::deque<std::pair<uint32_t, uint32_t>> events;
  std::vector<ImgpipeCommand> commands;
  uint32_t debugFlags[kCpDebugFlags];
  std::set<ImgpipeFile*> files;
  std::map<uint32_t, uint32_t> registers;
  bool jobActive = false;
  scanAttr job{};  // the sizes of the last aligned-size call or job start
  // The images of the job running: each page the scanner scans begins one (its first strip)
  // and its end completes it.
  uint32_t jobGeneration = 0;
  uint32_t pagesBegun = 0, pagesDone = 0;
  bool duplex = false;      // each page has a back side
  bool pageActive = false;  // a page's strips are on their way
  bool streaming = false;   // the job's scan has begun and its pages are not all out
  bool endAsked = false;    // CP_END_JOB came while streaming
  uint32_t jobNumber = 0;   // image jobs so far
  int stripChannel = kDefaultStripChannel;
  bool greyPage = false;           // imgpipe.conf "page grey"
  uint32_t statsBlock = 0;         // the next of the ring of statistics blocks
  bool cdsBusy[kCdsBuffers] = {};  // detection strip buffers not given back yet
  uint32_t cdsNext = 0;            // the next of the ring
  uint32_t cdsBufferBytes = 0;
  FILE* log = nullptr;
  std::string driverLog;  // what CP_LOG_ENTRY reads, at most kCpLogBytes
  size_t driverLogRead = 0;
  State() { clearFlags(); }
  void clearFlags() {
    for (uint32_t& f : debugFlags) f = 0xFFFFFFFF;
  }
};

State& state() {
  static auto* s = new State;
  return *s;
}

// What a job command's log line holds of the record.
std::vector<uint32_t> jobWords(const scanAttr& a) {
  return {uint32_t((a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift),
          a.inputWidth,
          a.inputHeight,
          a.outputWidth,
          a.outputHeight,
          a.scaleFactorX,
          a.scaleFactorY,
          uint32_t(a.stripHeight >> 1),
          (a.flags & kAttrColor) != 0 ? 1u : 0u,
          a.avgDivisor};
}

// The front end's horizontal averaging: 2 pixels into one with avgDivisor 2, else none.
uint32_t averaged(const scanAttr& a) { return a.avgDivisor == 2 ? 2 : 1; }

uint32_t word(unsigned long arg, uint32_t i) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const uint8_t*>(arg) + 4 * i, 4);
  return w;
}

// A table load: its word count and the size of the table named by each word (0: a plain word).
struct TableLoad {
  unsigned long code;
  std::vector<uint32_t> sizes;
  bool nullable;
};
const TableLoad kTableLoads[] = {
    {CP_SET_LUT_T0, {0, 2048, 2048, 2048}, false},
    {CP_SET_LUT_CDS, {257}, false},
    {CP_SET_LUT_T1_PARSER, {0, 0, 2048, 2048, 2048}, false},
    {CP_SET_LUT_MATRIX, {48, 4}, false},
    {CP_SET_TIER2_TABLES, {32, 32, 32, 32, 32}, false},
    {CP_SET_TONE_MAPS, {256, 256, 256, 256, 256, 256, 256, 256, 256}, false},
    {CP_SET_TIER3_TABLES, {256, 256, 256, 256, 256, 256, 19652}, true},
    {CP_SET_TIER8_TABLES, {0, 256, 256, 256}, false},
    {CP_SET_JPEG_TABLES, {0, 64, 64, 256, 256, 256, 29, 29, 178, 178, 18}, false},
    {CP_SET_TIER4_TABLES, {256, 256, 1024, 512, 16384}, false},
    {CP_SET_ANALYSIS_PARAMS, {0, 0, 0, 0}, false},
    {CP_SET_ANALYSIS_LIMITS, {0, 0, 0, 0, 0}, false},
};

void keep(State& s, unsigned long code, std::vector<uint32_t> words, std::vector<std::vector<uint8_t>> tables = {}) {
  if (s.log == nullptr) s.log = fopen(armdev::armRunPath("imgpipe.log").c_str(), "w");
  if (s.log != nullptr) {
    fprintf(s.log, "0x%04lx", code);
    for (uint32_t w : words) fprintf(s.log, " %u", w);
    fprintf(s.log, "\n");
    fflush(s.log);
  }
  // A long run keeps the latest commands only.
  if (s.commands.size() >= kMaxKeptCommands)
    s.commands.erase(s.commands.begin(), s.commands.begin() + kMaxKeptCommands / 2);
  s.commands.push_back({code, std::move(words), std::move(tables)});
}

void post(State& s, uint32_t code, uint32_t argument);

// A line of the driver log; once it is full, nothing more is kept.
void driverLogLine(State& s, const std::string& line) {
  if (s.driverLog.size() + line.size() + 1 <= kCpLogBytes) s.driverLog += line + "\n";
}

void completePages(State& s, uint32_t upTo) {
  while (s.pagesDone < upTo) {
    post(s, CP_FRONT_IMAGE_COMPLETE, 0);
    post(s, CP_IMAGE_DONE, s.pagesDone);
    if (s.duplex) {
      post(s, CP_FIRST_STRIP_OF_SCAN, 0);
      post(s, CP_BACK_IMAGE_COMPLETE, 0);
      post(s, CP_IMAGE_DONE, s.pagesDone);
    }
    s.pagesDone++;
  }
}

bool imageJob(const scanAttr& a) {
  const uint32_t type = (a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift;
  return type != CP_CALIBRATION && type != CP_PRNU && type != CP_FAUX_PRNU && type != CP_BOUNDING_BOX;
}

StripSender& sender() {
  static auto* s = new StripSender;
  return *s;
}

// The settings of imgpipe.conf in the ARM run folder: "strip-channel N", "page grey".
struct Settings {
  int channel = kDefaultStripChannel;
  bool grey = false;
};
Settings settings() {
  Settings set;
  FILE* f = fopen(armdev::armRunPath("imgpipe.conf").c_str(), "r");
  if (f == nullptr) return set;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr) {
    int n;
    char word[16];
    if (sscanf(line, " strip-channel %d", &n) == 1) set.channel = n;
    if (sscanf(line, " page %15s", word) == 1) set.grey = strcmp(word, "grey") == 0;
  }
  fclose(f);
  return set;
}

uint8_t calSample(bool white, uint32_t line, uint32_t column, uint32_t plane) {
  const uint32_t v = scanhw::videoSample(line, column, plane);
  return uint8_t(white ? 160 + v / 4 : v / 32);
}

// The pipe's own memory: the calibration captures and tables, and the statistics blocks,
// taken once from the board's physical memory.
struct PipeMemory {
  uint32_t captures[6] = {};  // red, green, blue: dark then white
  uint32_t tables[2] = {};
  uint32_t stats[kT1StatsBlocks] = {};
  uint32_t cds = 0;  // the ring of detection strip buffers
  bool ok = false;
};
const PipeMemory& pipeMemory() {
  static const PipeMemory m = [] {
    PipeMemory p;
    bool ok = true;
    for (uint32_t& c : p.captures) ok = ok && armdev::physAlloc(kCalCaptureLines * kCalMaxColumns * 4, &c) == 0;
    for (uint32_t& t : p.tables) ok = ok && armdev::physAlloc(kCalTableBytes, &t) == 0;
    for (uint32_t& b : p.stats) ok = ok && armdev::physAlloc(kT1StatsBytes, &b) == 0;
    ok = ok && armdev::physAlloc(kCdsBuffers * kCdsMaxWidthBytes * kCdsStripLines, &p.cds) == 0;
    p.ok = ok;
    return p;
  }();
  return m;
}

// Runs `f` over [phys, phys + bytes) of the board's memory; false when it cannot be mapped.
template <typename F>
bool withPhys(uint32_t phys, size_t bytes, F f) {
  void* m = nullptr;
  if (armdev::physMap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, phys, &m) != 0) return false;
  f(static_cast<uint8_t*>(m));
  munmap(m, bytes);
  return true;
}

uint32_t jobType(const scanAttr& a) { return (a.flags & kAttrJobTypeMask) >> kAttrJobTypeShift; }

// Where a calibration job's captures and tables are (the PRNU data of the record).
CpPrnuData prnuPlaces() {
  const PipeMemory& m = pipeMemory();
  CpPrnuData p{};
  if (!m.ok) return p;
  p.lines = kCalCaptureLines;
  p.calRowPad = kCalRowPad;
  p.tableBytes = kCalTableBytes;
  p.frontTable = m.tables[0];
  p.backTable = m.tables[1];
  p.redDark = m.captures[0];
  p.redWhite = m.captures[1];
  p.greenDark = m.captures[2];
  p.greenWhite = m.captures[3];
  p.blueDark = m.captures[4];
  p.blueWhite = m.captures[5];
  return p;
}

// The CDS geometry and, with postCdsBuffers, the ring of detection strip buffers (imgpipe.h).
void setCdsGeometry(scanAttr& a) {
  a.detectWord[0] = a.detectWord[1] = 0;
  const bool post = (a.jobFeature & kFeaturePostCdsBuffers) != 0;
  if ((a.capture & 0x80) == 0 && !post) return;
  a.cdsWidthBytes = uint16_t(a.outputWidth / 4);
  a.cdsImageHeight = uint16_t(a.outputHeight / 4);
  a.cdsBufferHeight = uint16_t(kCdsStripLines);
  a.cdsStripsPerBuffer = 1;
  if (!post || !pipeMemory().ok || a.cdsWidthBytes == 0 || a.cdsWidthBytes > kCdsMaxWidthBytes ||
      a.cdsImageHeight == 0)
    return;
  a.detectWord[0] = pipeMemory().cds;
  a.detectWord[1] = kCdsBuffers * a.cdsWidthBytes * kCdsStripLines;
}

// The calibration scan's captures from the scan video (imgpipe.h gives the rule).
void fillCaptures(const scanAttr& a) {
  const PipeMemory& m = pipeMemory();
  const uint32_t avg = a.avgDivisor == 2 ? 2 : 1;
  const uint32_t columns = std::min<uint32_t>(a.inputWidth / avg + kCalRowPad, kCalMaxColumns);
  const int channels = (a.flags & kAttrColor) != 0 ? 3 : 1;
  for (int i = 0; m.ok && i < 2 * channels; i++) {
    const bool white = i % 2 == 1;
    const uint32_t plane = uint32_t(i / 2);
    withPhys(m.captures[i], size_t(kCalCaptureLines) * columns * 4, [&](uint8_t* out) {
      for (uint32_t y = 0; y < kCalCaptureLines; y++)
        for (uint32_t c = 0; c < columns; c++, out += 4)
          for (uint32_t k = 0; k < 2; k++) out[2 * k] = calSample(white, 2 * y + k, c, plane);
    });
  }
}

// The job's pages are out: an end that waited for them comes now.
void endStreaming(State& s) {
  s.streaming = false;
  if (!s.endAsked) return;
  s.endAsked = false;
  s.jobGeneration++;
  completePages(s, s.pagesBegun);
  post(s, CP_END_JOB_DONE, 0);
}

// A side's statistics so far.
struct T1Counts {
  uint32_t colour = 0, mono = 0, luminance[256] = {}, chroma[256] = {};
  void write(uint8_t* block) const {
    memset(block, 0, kT1StatsBytes);
    memcpy(block, &colour, 4);
    memcpy(block + 8, &mono, 4);
    memcpy(block + 16, luminance, sizeof luminance);
    memcpy(block + 516 * 4, chroma, sizeof chroma);
  }
};

// One job's image geometry and the scale rule (imgpipe.h): output pixel X of line Y is the
// averaged column X x 100000 / scaleFactorX of the scan video's line Y x 100000 / scaleFactorY.
struct Geometry {
  uint32_t width, height, strip, planes, scaleX, scaleY, average;
  uint32_t cdsWidth = 0, cdsHeight = 0, cdsBase = 0;  // cdsBase 0: no detection strips
  std::vector<uint32_t> sourceX;
  explicit Geometry(const scanAttr& a)
      : width(a.outputWidth),
        height(a.outputHeight),
        strip(std::max(1, a.stripHeight >> 1)),
        planes((a.flags & kAttrColor) != 0 ? 3 : 1),
        scaleX(std::max<uint32_t>(1, a.scaleFactorX)),
        scaleY(std::max<uint32_t>(1, a.scaleFactorY)),
        average(averaged(a)) {
    for (uint32_t x = 0; x < width; x++) sourceX.push_back(uint32_t(uint64_t(x) * 100000 / scaleX));
    if ((a.jobFeature & kFeaturePostCdsBuffers) != 0 && a.detectWord[1] != 0) {
      cdsWidth = a.cdsWidthBytes;
      cdsHeight = a.cdsImageHeight;
      cdsBase = a.detectWord[0];
    }
  }
  uint32_t cdsBufferBytes() const { return cdsWidth * kCdsStripLines; }
  // CDS lines first .. first + lines - 1, one grey byte a pixel.
  void fillCds(uint32_t first, uint32_t lines, uint8_t* out) const {
    for (uint32_t j = first; j < first + lines; j++)
      for (uint32_t i = 0; i < cdsWidth; i++) {
        const uint32_t y = 4 * j, x = 4 * i;
        *out++ = planes == 1 ? sample(y, x, 0)
                             : uint8_t((77 * sample(y, x, 0) + 150 * sample(y, x, 1) + 29 * sample(y, x, 2)) >> 8);
      }
  }
  uint32_t lineBytes() const { return width * planes; }
  // Output lines whose video line is among the first `input` lines.
  uint32_t linesFrom(uint64_t input) const {
    return uint32_t(std::min<uint64_t>(height, (input * scaleY + 99999) / 100000));
  }
  bool grey = false;  // every sample of a pixel is its plane-0 sample
  uint8_t sample(uint32_t y, uint32_t x, uint32_t p) const {
    const uint32_t line = uint32_t(uint64_t(y) * 100000 / scaleY), plane = grey ? 0 : p;
    if (average == 1) return scanhw::videoSample(line, sourceX[x], plane);
    const uint32_t first = 2 * sourceX[x];
    return uint8_t((scanhw::videoSample(line, first, plane) + scanhw::videoSample(line, first + 1, plane)) / 2);
  }
  void fill(uint32_t first, uint32_t lines, uint8_t* out) const {
    for (uint32_t y = first; y < first + lines; y++)
      for (uint32_t x = 0; x < width; x++)
        for (uint32_t p = 0; p < planes; p++) *out++ = sample(y, x, p);
  }
  // The side's statistics (imgpipe.h), gathered as its lines go: every kT1StatsStep-th
  // pixel of every kT1StatsStep-th line.
  void count(uint32_t first, uint32_t lines, T1Counts& t) const {
    for (uint32_t y = (first + kT1StatsStep - 1) / kT1StatsStep * kT1StatsStep; y < first + lines; y += kT1StatsStep)
      for (uint32_t x = 0; x < width; x += kT1StatsStep) {
        uint32_t v[3];
        for (uint32_t p = 0; p < 3; p++) v[p] = sample(y, x, planes == 3 ? p : 0);
        const uint32_t c = std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]});
        t.luminance[(77 * v[0] + 150 * v[1] + 29 * v[2]) >> 8]++;
        t.chroma[c]++;
        t.colour += c >= kT1ColourChroma ? 1 : 0;
        t.mono += c >= kT1TintChroma ? 1 : 0;
      }
  }
};

// One side of a page on its way to the formatter.
struct Side {
  Side() = default;
  Side(uint32_t j, uint32_t i, uint32_t s) : job(j), image(i), side(s) {}
  uint32_t job = 0, image = 0, side = 0;
  uint32_t sent = 0;     // output lines
  uint32_t cdsSent = 0;  // CDS lines posted
  bool cdsEnded = false, cdsGone = false;
  bool firstPosted = false;
  T1Counts counts;
};

// Posts the side's CDS strips whose lines are out (all of them when `all`, then the end of
// the image), each into the next ring buffer once it is given back. False when the job is gone.
bool sendCds(uint32_t generation, const Geometry& g, Side& side, bool all) {
  using namespace std::chrono;
  State& s = state();
  if (g.cdsBase == 0) return true;
  const uint32_t bytes = g.cdsBufferBytes();
  while (!side.cdsGone && side.cdsSent < g.cdsHeight) {
    const uint32_t lines = std::min(kCdsStripLines, g.cdsHeight - side.cdsSent);
    if (!all && 4 * (side.cdsSent + lines - 1) >= side.sent) return true;
    uint32_t index = kCdsBuffers;
    // A buffer the daemon has not given back in 30 s: the side's detection strips stop (its
    // end still comes).
    for (const auto until = steady_clock::now() + seconds(30); index == kCdsBuffers;) {
      {
        std::lock_guard<std::mutex> l(s.lock);
        if (s.jobGeneration != generation) return false;
        if (!s.cdsBusy[s.cdsNext]) {
          index = s.cdsNext;
          s.cdsBusy[index] = true;
          s.cdsNext = (s.cdsNext + 1) % kCdsBuffers;
          break;
        }
      }
      if (steady_clock::now() > until) {
        side.cdsGone = true;
        break;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    const uint32_t first = side.cdsSent;
    // The ring is mapped whole: its buffers need not start on a page.
    if (side.cdsGone ||
        !withPhys(g.cdsBase, kCdsBuffers * bytes, [&](uint8_t* ring) { g.fillCds(first, lines, ring + index * bytes); })) {
      side.cdsGone = true;
      break;
    }
    side.cdsSent += lines;
    std::lock_guard<std::mutex> l(s.lock);
    if (s.jobGeneration != generation) return false;
    post(s, CP_CDS_DATA_READY, index * bytes);
  }
  if (all && !side.cdsEnded) {
    side.cdsEnded = true;
    std::lock_guard<std::mutex> l(s.lock);
    if (s.jobGeneration != generation) return false;
    post(s, CP_CDS_DATA_READY, kCdsEndOfImage);
  }
  return true;
}

// Sends the side's strips up to output line `upTo` (the whole side when `all`); posts
// CP_FIRST_STRIP_OF_SCAN with its first strip. False when the job is gone.
bool sendStrips(uint32_t generation, const Geometry& g, Side& side, uint32_t upTo, bool all, bool& strips) {
  State& s = state();
  while (side.sent < g.height && (all || side.sent + g.strip <= upTo)) {
    const uint32_t lines = std::min(g.strip, g.height - side.sent);
    if (strips) {
      const uint32_t inband[8] = {side.job, side.image, side.side, side.sent / g.strip,
                                  lines, g.lineBytes(), g.planes, side.sent + lines >= g.height ? 1u : 0u};
      const uint32_t first = side.sent;
      strips = sender().send(lines * g.lineBytes(), inband, [&](uint8_t* out) { g.fill(first, lines, out); });
    }
    g.count(side.sent, lines, side.counts);
    side.sent += lines;
    if (!sendCds(generation, g, side, false)) return false;
    std::lock_guard<std::mutex> l(s.lock);
    if (s.jobGeneration != generation) return false;
    if (!side.firstPosted) post(s, CP_FIRST_STRIP_OF_SCAN, 0);
    side.firstPosted = true;
  }
  return true;
}

// A side's end: its remaining strips, all of them taken, then its completion events.
bool endSide(uint32_t generation, const Geometry& g, Side& side, bool& strips) {
  if (!sendStrips(generation, g, side, g.height, true, strips)) return false;
  if (!sendCds(generation, g, side, true)) return false;
  if (strips) strips = sender().flush();
  State& s = state();
  uint32_t block;
  {
    std::lock_guard<std::mutex> l(s.lock);
    block = pipeMemory().stats[s.statsBlock];
    s.statsBlock = (s.statsBlock + 1) % kT1StatsBlocks;
  }
  const bool statsMade = pipeMemory().ok && withPhys(block, kT1StatsBytes, [&](uint8_t* b) { side.counts.write(b); });
  std::lock_guard<std::mutex> l(s.lock);
  if (s.jobGeneration != generation) return false;
  if (!side.firstPosted) post(s, CP_FIRST_STRIP_OF_SCAN, 0);
  if (statsMade) post(s, CP_T1_STATS_READY, block);
  post(s, side.side == 0 ? CP_FRONT_IMAGE_COMPLETE : CP_BACK_IMAGE_COMPLETE, 0);
  post(s, CP_IMAGE_DONE, s.pagesDone);
  return true;
}

// Follows the scanner's pages for one job until the scan ends or the job does, sending each
// page's strips as its lines come from the scan video.
void followScan(uint32_t generation, uint32_t pickedBefore) {
  using namespace std::chrono;
  State& s = state();
  uint32_t job;
  int channel;
  scanAttr attr;
  bool grey;
  {
    std::lock_guard<std::mutex> l(s.lock);
    attr = s.job;
    job = s.jobNumber;
    channel = s.stripChannel;
    grey = s.greyPage;
  }
  Geometry g(attr);
  g.grey = grey;
  bool strips = sender().prepare(channel, g.lineBytes() * g.strip);
  const auto end = steady_clock::now() + minutes(10);
  bool seen = false;
  uint32_t images = 0;
  Side front{};
  steady_clock::time_point pageStart;
  while (steady_clock::now() < end) {
    const bool scanning = scanhw::scanning();
    const uint32_t jammed = scanhw::jammedSheet();
    const uint32_t picked = scanhw::pagesPicked() - pickedBefore;
    const uint32_t lineUs = scanhw::lineUs();
    bool over = false, finished = false, active = false;
    {
      std::lock_guard<std::mutex> l(s.lock);
      if (s.jobGeneration != generation) return;
      const uint32_t pages = picked > 0 ? picked : 1;
      if (!s.pageActive) {
        if ((scanning || picked > s.pagesBegun) && s.pagesBegun < pages) {
          if (!seen) s.duplex = picked > 0 && (scanhw::scanOption() & 2) != 0;
          seen = true;
          s.streaming = true;
          s.pagesBegun++;
          s.pageActive = true;
          front = Side{job, images++, 0};
          pageStart = steady_clock::now();
        } else if (s.endAsked || (seen && !scanning && s.pagesBegun >= pages)) {
          finished = true;
          endStreaming(s);
        }
      } else {
        over = s.endAsked || pages > s.pagesBegun || !scanning;
        if (over && picked > 0 && jammed == pickedBefore + s.pagesBegun) {
          // The jammed sheet: its lines stop where the scanner stopped; CP_END_JOB completes it.
          s.pageActive = false;
          over = false;
        }
      }
      active = s.pageActive;
    }
    if (finished) return;
    if (over) {
      if (!endSide(generation, g, front, strips)) return;
      bool duplex;
      {
        std::lock_guard<std::mutex> l(s.lock);
        duplex = s.duplex;
      }
      if (duplex) {
        Side back{job, images++, 1};
        if (!endSide(generation, g, back, strips)) return;
      }
      std::lock_guard<std::mutex> l(s.lock);
      if (s.jobGeneration != generation) return;
      s.pagesDone++;
      s.pageActive = false;
      continue;
    }
    if (active) {
      const uint64_t us = uint64_t(duration_cast<microseconds>(steady_clock::now() - pageStart).count());
      const uint32_t upTo = lineUs == 0 ? g.height : g.linesFrom(us / lineUs);
      if (!sendStrips(generation, g, front, upTo, false, strips)) return;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  std::lock_guard<std::mutex> l(s.lock);
  if (s.jobGeneration == generation) endStreaming(s);
}

class ImgpipeFile : public armdev::File {
 public:
  ImgpipeFile() {
    std::lock_guard<std::mutex> g(state().lock);
    state().files.insert(this);
  }
  ~ImgpipeFile() override {
    std::lock_guard<std::mutex> g(state().lock);
    state().files.erase(this);
  }

  long ioctl(unsigned long code, unsigned long arg) override {
    State& s = state();
    std::unique_lock<std::mutex> g(s.lock);
    if (code == CP_TIER_CANCEL || code == CP_TIER1_STOP) {
      keep(s, code, {});
      return 0;
    }
    if (code == CP_CDS_BUFFER_FREE) {
      if (s.cdsBufferBytes != 0 && arg % s.cdsBufferBytes == 0 && arg / s.cdsBufferBytes < kCdsBuffers)
        s.cdsBusy[arg / s.cdsBufferBytes] = false;
      keep(s, code, {uint32_t(arg)});
      return 0;
    }
    if (arg == 0) return -EINVAL;
    auto* attr = reinterpret_cast<scanAttr*>(arg);
    switch (code) {
      case CP_GET_ALIGNED_SIZES: {
        if (attr->scaleFactorX == 0 || attr->scaleFactorY == 0 || attr->inputWidth == 0 || attr->inputHeight == 0)
          return -EINVAL;
        attr->outputWidth = uint16_t(uint64_t(attr->inputWidth / averaged(*attr)) * attr->scaleFactorX / 100000);
        attr->outputHeight = uint16_t(uint64_t(attr->inputHeight) * attr->scaleFactorY / 100000);
        attr->inWidthPad = attr->inHeightPad = attr->bottomPad = attr->rightPad = 0;
        attr->windowLines[0] = attr->windowLines[1] = 0;
        if ((attr->capture & 0x40) != 0) {
          // The low-resolution copy: half the image each way.
          const uint32_t planes = (attr->flags & kAttrColor) != 0 ? 3 : 1;
          attr->lrStripHeight = uint16_t(std::max(1, (attr->stripHeight >> 1) / 2));
          attr->lrStripWidthBytes = uint16_t(attr->outputWidth / 2 * planes);
        }
        setCdsGeometry(*attr);
        if (jobType(*attr) == CP_PRNU) cpSetPrnuData(*attr, prnuPlaces());
        s.job = *attr;
        keep(s, code, jobWords(*attr));
        return 0;
      }
      case CP_BEGIN_JOB: {
        if (jobType(*attr) == CP_PRNU) cpSetPrnuData(*attr, prnuPlaces());
        driverLogLine(s, "CP: job begun: " + std::to_string(attr->outputWidth) + " x " + std::to_string(attr->outputHeight) +
                             ", scale " + std::to_string(attr->scaleFactorX) + "/" + std::to_string(attr->scaleFactorY));
        if (imageJob(*attr)) setCdsGeometry(*attr);
        for (bool& busy : s.cdsBusy) busy = false;
        s.cdsNext = 0;
        s.cdsBufferBytes = uint32_t(attr->cdsWidthBytes) * kCdsStripLines;
        s.job = *attr;
        s.jobActive = true;
        s.pagesBegun = s.pagesDone = 0;
        s.duplex = false;
        const uint32_t generation = ++s.jobGeneration;
        keep(s, code, jobWords(*attr));
        s.pageActive = s.streaming = s.endAsked = false;
        const Settings set = settings();
        s.stripChannel = set.channel;
        s.greyPage = set.grey;
        if (imageJob(*attr)) {
          s.jobNumber++;
          std::thread(followScan, generation, scanhw::pagesPicked()).detach();
        }
        return 0;
      }
      case CP_GET_CAPTURE_SETUP_INFO: {
        CpCaptureSetupInfo info{};
        const uint32_t strip = s.job.stripHeight >> 1;
        const uint32_t planes = (s.job.flags & kAttrColor) != 0 ? 3 : 1;
        info.words[kCaptureImageStripBytes] = uint32_t(s.job.outputWidth) * planes * strip;
        info.words[kCaptureRawStripBytes] = 2 * info.words[kCaptureImageStripBytes];
        info.words[kCaptureOtStripBytes] = uint32_t(s.job.outputWidth) * strip;
        if ((s.job.capture & 0x80) != 0) info.words[kCaptureCdsStripBytes] = uint32_t(s.job.cdsWidthBytes) * kCdsStripLines;
        if ((s.job.capture & 0x40) != 0)
          info.words[kCaptureLowResStripBytes] = uint32_t(s.job.lrStripHeight) * s.job.lrStripWidthBytes;
        memcpy(reinterpret_cast<void*>(arg), &info, sizeof info);
        keep(s, code, {info.words[0], info.words[4], info.words[5], info.words[6], info.words[7]});
        return 0;
      }
      case CP_END_JOB:
        s.jobActive = false;
        keep(s, code, {});
        driverLogLine(s, "CP: job ended: " + std::to_string(s.pagesBegun) + " pages");
        if (s.streaming) {
          // Mid-scan: the pages the scanner scanned go out first, then the end.
          s.endAsked = true;
          return 0;
        }
        s.jobGeneration++;
        completePages(s, s.pagesBegun);
        if (jobType(s.job) == CP_PRNU) {
          fillCaptures(s.job);
          s.events.emplace_back(CP_PRNUDSNU_DONE, 0);
        }
        post(s, CP_END_JOB_DONE, 0);
        return 0;
      case CP_GET_RETURN_INFO:
        // The results: no PRNU data, an empty bounding box; the job's geometry stays.
        memset(attr->prnuData, 0, sizeof attr->prnuData);
        if (jobType(s.job) == CP_PRNU) cpSetPrnuData(*attr, prnuPlaces());
        memset(attr->boundingBox, 0, sizeof attr->boundingBox);
        keep(s, code, {});
        return 0;
      case CP_SET_LUT_PRNU:
        return loadPrnuTables(s, word(arg, 0), word(arg, 1));
      case CP_CONFIG_COMPLETED:
        keep(s, code, {word(arg, 0), word(arg, 1), word(arg, 2)});
        return 0;
      case CP_SET_DEBUG_FLAGS: {
        uint32_t count = word(arg, 0);
        std::vector<uint32_t> words{count};
        for (uint32_t i = 0; i < count && i < kMaxDebugPairs; i++) {
          uint32_t flag = word(arg, 1 + 2 * i), value = word(arg, 2 + 2 * i);
          words.push_back(flag);
          words.push_back(value);
          if (flag >= kCpDebugFlags) break;
          s.debugFlags[flag] = value;
        }
        keep(s, code, std::move(words));
        return 0;
      }
      case CP_SET_CONFIGURATION:
        keep(s, code, {word(arg, 0), word(arg, 1), word(arg, 2)});
        return 0;
      case CP_READ_EVENTS: {
        uint32_t n = word(arg, 0);
        if (n < 1) return -EINVAL;
        auto* pairs = reinterpret_cast<uint8_t*>(arg) + 4;
        for (uint32_t i = 0; i < n; i++) {
          uint32_t pair[2] = {CP_NO_NEW_STATUS, 0};
          bool last = s.events.empty();
          if (!last) {
            pair[0] = s.events.front().first;
            pair[1] = s.events.front().second;
            s.events.pop_front();
          }
          memcpy(pairs + 8 * i, pair, 8);
          if (last) break;
        }
        return 0;
      }
      case CP_WRITE_REGISTERS:
        return writeRegisters(s, arg);
      case CP_CRASH_DUMP:
        keep(s, code, {word(arg, 0), word(arg, 1)});
        driverLogLine(s, "CP: crash dump: job active " + std::to_string(int(s.jobActive)) + ", pages begun " +
                             std::to_string(s.pagesBegun) + ", done " + std::to_string(s.pagesDone) + ", events waiting " +
                             std::to_string(s.events.size()));
        return 0;
      case CP_LOG_ENTRY: {
        CpLogEntry entry{};
        const size_t left = s.driverLog.size() - s.driverLogRead;
        if (left == 0) {
          entry.length = -1;
          printf("CP: log used %zu of %u bytes\n", s.driverLog.size(), kCpLogBytes);
          fflush(stdout);
          s.driverLogRead = 0;
        } else {
          const size_t n = std::min(left, sizeof entry.data);
          memcpy(entry.data, s.driverLog.data() + s.driverLogRead, n);
          entry.length = int32_t(n);
          s.driverLogRead += n;
        }
        memcpy(reinterpret_cast<void*>(arg), &entry, sizeof entry);
        return 0;
      }
      default:
        for (const TableLoad& load : kTableLoads)
          if (load.code == code) return loadTables(s, load, arg);
        return -EINVAL;
    }
  }

  static long writeRegisters(State& s, unsigned long arg) {
    uint32_t n = word(arg, 0);
    if (n < 1 || n > kCpMaxRegisterWrites) return -EINVAL;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t at = word(arg, 1 + 3 * i), offset = word(arg, 2 + 3 * i);
      if (at == 0 || offset % 4 != 0 || offset >= kCpRegisterWindow) return -EINVAL;
    }
    std::vector<uint32_t> words{n};
    for (uint32_t i = 0; i < n; i++) {
      uint32_t value, offset = word(arg, 2 + 3 * i), mask = word(arg, 3 + 3 * i);
      memcpy(&value, reinterpret_cast<const void*>(uintptr_t(word(arg, 1 + 3 * i))), 4);
      uint32_t& reg = s.registers[offset];
      reg = s.jobActive && mask != 0xFFFFFFFF ? (reg & ~mask) | (value & mask) : value;
      words.insert(words.end(), {offset, value, mask});
    }
    keep(s, CP_WRITE_REGISTERS, std::move(words));
    return 0;
  }

  // The calibration's tables, when the word names the front one: kept, and written front
  // then back to prnu-tables.bin of the ARM run folder.
  static long loadPrnuTables(State& s, uint32_t table, uint32_t state) {
    std::vector<std::vector<uint8_t>> tables;
    const PipeMemory& m = pipeMemory();
    if (m.ok && table == m.tables[0]) {
      FILE* f = fopen(armdev::armRunPath("prnu-tables.bin").c_str(), "wb");
      for (uint32_t t : m.tables) {
        std::vector<uint8_t> bytes(kCalTableBytes);
        withPhys(t, kCalTableBytes, [&](uint8_t* at) { memcpy(bytes.data(), at, bytes.size()); });
        if (f != nullptr) fwrite(bytes.data(), 1, bytes.size(), f);
        tables.push_back(std::move(bytes));
      }
      if (f != nullptr) fclose(f);
    }
    keep(s, CP_SET_LUT_PRNU, {table, state}, std::move(tables));
    return 0;
  }

  int mmap(void* addr, size_t len, int prot, int flags, uint64_t offset, void** mapped) override {
    return armdev::physMap(addr, len, prot, flags, offset, mapped);
  }

  static long loadTables(State& s, const TableLoad& load, unsigned long arg) {
    std::vector<uint32_t> words;
    std::vector<std::vector<uint8_t>> tables;
    for (uint32_t i = 0; i < load.sizes.size(); i++) {
      uint32_t w = word(arg, i);
      words.push_back(w);
      if (load.sizes[i] == 0) continue;
      if (w == 0 && !load.nullable) return -EINVAL;
      const auto* t = reinterpret_cast<const uint8_t*>(uintptr_t(w));
      tables.emplace_back(t, t == nullptr ? t : t + load.sizes[i]);
    }
    keep(s, load.code, std::move(words), std::move(tables));
    return 0;
  }

  uint32_t poll() override {
    std::lock_guard<std::mutex> g(state().lock);
    return armdev::kPollOut | (state().events.empty() ? 0 : armdev::kPollIn);
  }
};

class ImgpipeDriver : public armdev::Driver {
 public:
  int open(int, int, armdev::File** file) override {
    *file = new ImgpipeFile;
    return 0;
  }
};

struct Registrar {
  Registrar() { armdev::registerDevice("/tmp/imgpipe", new ImgpipeDriver); }
} registrar;

void post(State& s, uint32_t code, uint32_t argument) {
  s.events.emplace_back(code, argument);
  for (ImgpipeFile* f : s.files) f->notify();
}

}  // namespace

void imgpipeReset() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.events.clear();
  s.commands.clear();
  s.clearFlags();
  s.registers.clear();
  s.jobActive = false;
  s.job = {};
  s.jobGeneration++;
  s.pagesBegun = s.pagesDone = 0;
  s.pageActive = s.streaming = s.endAsked = false;
  s.driverLog.clear();
  s.driverLogRead = 0;
}

void imgpipePostEvent(uint32_t code, uint32_t argument) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  post(s, code, argument);
}

size_t imgpipeEventsWaiting() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().events.size();
}

std::vector<ImgpipeCommand> imgpipeCommands() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().commands;
}

uint32_t imgpipeDebugFlag(int flag) {
  std::lock_guard<std::mutex> g(state().lock);
  return flag >= 0 && flag < kCpDebugFlags ? state().debugFlags[flag] : 0xFFFFFFFF;
}

}  // namespace armdrv

namespace armdrv {

uint32_t imgpipeRegister(uint32_t offset) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().registers.find(offset);
  return it == state().registers.end() ? 0 : it->second;
}

void imgpipeSetRegister(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> g(state().lock);
  state().registers[offset] = value;
}

void imgpipeSetJobActive(bool active) {
  std::lock_guard<std::mutex> g(state().lock);
  state().jobActive = active;
}

}  // namespace armdrv
