// The detection threads CDS and CDD, started once for the binary with the test as the pipeline
// control thread: CDD's table is the stub table with a recorder around it (what the component
// was asked, a find at a chosen line), and the stub's page goes to a listener on 3713 when the
// debug setting names it.
#include "currencyDetect.h"
#include "diagReports.h"
#include "scalerReference.h"
#include "serialBuffer.h"
#include "stripScaler.h"
#include "testOutput.h"
#include "threadMessage.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

using namespace scaler_test;

// What the component was asked, in order.
struct Call {
  std::string what;
  uint32_t a = 0, b = 0, c = 0;
  const uint8_t* at = nullptr;
  Bytes lines;
};

struct Recorder {
  std::mutex lock;
  std::vector<Call> calls;
  int64_t findAtLine = -1;  // a data-ready call holding this line reports a find
  int32_t foundStatus = 1;
  std::atomic<bool> component{false};  // the routines of the component's table, not the stub's
  CdInterface* stub = nullptr;
  void add(Call c) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(c));
  }
  std::vector<Call> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(calls);
  }
  size_t count(const std::string& what) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (const Call& c : calls) n += c.what == what;
    return n;
  }
};
Recorder recorder;

CdInterface stubOwn;       // the stub's own routines
CdInterface componentOwn;  // the component table's

// The routines the recorder passes on to: the stub's, or the component's table when asked.
struct Entries {
  CdInterface* operator->() const { return recorder.component ? &componentOwn : &stubOwn; }
};

CdInterface* recordingTable() {
  CdInterface* c = cdHdkInterface();
  componentOwn = *c;
  bufFree(c);
  CdInterface* t = cdStubInterface();
  stubOwn = *t;
  t->init = [](CdInterface* t, const CdInitRecord* r) {
    recorder.add({"init", r->height, r->bytesPerLine, r->zero, r->base, {}});
    return Entries()->init(t, r);
  };
  t->pageInit = [](CdInterface* t, const CdPageRecord* r, int32_t* s) {
    recorder.add({"page", r->height, r->width, r->verticalDpi * 1000 + r->horizontalDpi, nullptr, {}});
    return Entries()->pageInit(t, r, s);
  };
  t->qvPageInit = [](CdInterface* t, void* buffer, uint32_t bytesPerLine) {
    return Entries()->qvPageInit(t, buffer, bytesPerLine);
  };
  t->dataReady = [](CdInterface* t, const CdDataRecord* r, int32_t* s) {
    recorder.add({"data", r->firstLine, r->lines, r->width, r->first,
                  Bytes(r->first, r->first + size_t(r->lines) * r->bytesPerLine)});
    const int64_t f = recorder.findAtLine;
    if (f >= r->firstLine && f < int64_t(r->firstLine) + r->lines) return &recorder.foundStatus;
    return Entries()->dataReady(t, r, s);
  };
  t->cleanup = [](CdInterface* t, int32_t* s) {
    int32_t* r = Entries()->cleanup(t, s);
    recorder.add({"cleanup", 0, 0, 0, nullptr, {}});
    return r;
  };
  return t;
}

int plcQueue = -1;  // the test's queue: CDS gives strips back and CDD sends results here
int cddQueue = -1;
int cdsQueue = -1;

ThreadMessage* receive(int q) {
  for (int i = 0; i < 30000; i++) {
    if (ThreadMessage* m = thdMqTryReceive(q)) return m;
    usleep(1000);
  }
  return nullptr;
}

// Waits (30 s at most) until the recorder has seen n clean-ups.
bool cleanups(size_t n) {
  for (int i = 0; i < 30000; i++) {
    if (recorder.count("cleanup") >= n) return true;
    usleep(1000);
  }
  return false;
}

struct ThreadsUp : testing::Environment {
  MessageCounters records[24] = {};
  void SetUp() override {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("CD_DEBUG_HOST");
    ASSERT_EQ(bufInit(0x800000), 1);
    ASSERT_EQ(messagePowerOnInit(bufAlloc(0x10000), 0x10000), 1);
    tsdInitialize(records, sizeof(MessageCounters), sizeof records);
    tsdAllocate();
    ASSERT_EQ(cpbsInitialize(), 0);
    plcQueue = thdMqCreate();
    cdSetInterfaceMaker(recordingTable);
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 256 * 1024);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    static CdStart cdd{plcQueue, plcQueue};
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &a, cdDetectThread, &cdd), 0);
    cddQueue = readyQueue();
    static CdStart cds{plcQueue, cddQueue};
    ASSERT_EQ(pthread_create(&t, &a, cdScaleThread, &cds), 0);
    cdsQueue = readyQueue();
  }
  static int readyQueue() {
    ThreadMessage* m = receive(plcQueue);
    EXPECT_TRUE(m != nullptr && m->type == THREAD_READY);
    int q = -1;
    if (m != nullptr) memcpy(&q, m->pData, 4);
    if (m != nullptr) messageReleaseResources(m);
    return q;
  }
};
testing::Environment* const up = testing::AddGlobalTestEnvironment(new ThreadsUp);

uint32_t word(ThreadMessage* m, int i) { return static_cast<const uint32_t*>(m->pData)[i]; }

// Every message on the test's queue until the recorder has seen n clean-ups and the queue
// stays empty for a moment after.
std::vector<ThreadMessage*> drain() {
  std::vector<ThreadMessage*> got;
  for (int idle = 0; idle < 200;) {
    if (ThreadMessage* m = thdMqTryReceive(plcQueue)) {
      got.push_back(m);
      idle = 0;
    } else {
      idle++;
      usleep(1000);
    }
  }
  return got;
}

std::vector<uint32_t> results(const std::vector<ThreadMessage*>& got) {
  std::vector<uint32_t> r;
  for (ThreadMessage* m : got)
    if (m->type == CD_RESULT) r.push_back(word(m, 0));
  return r;
}

void release(std::vector<ThreadMessage*>& got) {
  for (ThreadMessage* m : got) messageReleaseResources(m);
  got.clear();
}

uint32_t addr(const void* p) { return uint32_t(uintptr_t(p)); }

// CDD alone: a detector header over the test's buffer, strips, ends of image and a trailer.
TEST(Detector, FeedsEachStripInCallsOf16LinesAndReportsOneResultPerImage) {
  struct Case {
    const char* name;
    uint32_t height, strip;
    int64_t findAt;
    std::vector<uint32_t> calls;  // line counts of the data-ready calls
    std::vector<uint32_t> results;
    bool trailerOnly;  // the trailer ends the image (no end-of-image message)
  } cases[] = {
      {"130 lines: strips of 64, 64, 2", 130, 64, -1, {16, 16, 16, 16, 16, 16, 16, 16, 2}, {0}, false},
      {"128 lines: 64 and 64", 128, 64, -1, {16, 16, 16, 16, 16, 16, 16, 16}, {0}, false},
      {"a find at line 40: no call after it, no 0", 130, 64, 40, {16, 16, 16}, {1}, false},
      {"a find in the last strip", 130, 64, 129, {16, 16, 16, 16, 16, 16, 16, 16, 2}, {1}, false},
      {"a trailer in initialized ends the image first", 100, 32, -1, {16, 16, 16, 16, 16, 16, 4}, {0}, true},
  };
  const uint32_t bpl = 256, width = 213;
  Bytes buffer(bpl * 300);
  for (size_t i = 0; i < buffer.size(); i++) buffer[i] = uint8_t(i * 31 + i / 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.take();
    recorder.findAtLine = c.findAt;
    thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), uint32_t(buffer.size()), bpl, width, c.strip, c.height));
    const uint32_t strips = (c.height + c.strip - 1) / c.strip;
    for (uint32_t s = 0; s < strips; s++) thdMqSend(cddQueue, cdDetectorDataMessage(0xDEAD0000 + s));
    if (!c.trailerOnly) thdMqSend(cddQueue, cdEndOfImageMessage());
    thdMqSend(cddQueue, cdTrailerMessage());
    ASSERT_TRUE(cleanups(1));
    std::vector<ThreadMessage*> got = drain();
    EXPECT_EQ(results(got), c.results);
    EXPECT_EQ(got.size(), c.results.size());
    release(got);
    const std::vector<Call> calls = recorder.take();
    // The page set-up: the buffer with 128 lines more, the page at 100 dpi.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "init");
    EXPECT_EQ(calls[0].at, buffer.data());
    EXPECT_EQ(calls[0].a, c.height + 128);
    EXPECT_EQ(calls[0].b, bpl);
    EXPECT_EQ(calls[1].what, "page");
    EXPECT_EQ(calls[1].a, c.height);
    EXPECT_EQ(calls[1].b, width);
    EXPECT_EQ(calls[1].c, 100100u);
    std::vector<uint32_t> counts;
    uint32_t line = 0;
    for (const Call& k : calls) {
      if (k.what != "data") continue;
      counts.push_back(k.b);
      // In order from the buffer's start, whatever the strip values said.
      EXPECT_EQ(k.a, line);
      EXPECT_EQ(k.at, buffer.data() + line * bpl);
      EXPECT_EQ(k.c, width);
      line += k.b;
    }
    EXPECT_EQ(counts, c.calls);
    // After the image: clean-up, then the next image's set-up at once.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 3].what, "cleanup");
    EXPECT_EQ(calls[calls.size() - 2].what, "init");
    EXPECT_EQ(calls[calls.size() - 1].what, "page");
  }
  recorder.findAtLine = -1;
}

TEST(Detector, TheNextImageOfTheSameSetUpStartsAfterTheEndOfImage) {
  recorder.take();
  Bytes buffer(128 * 200);
  thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), uint32_t(buffer.size()), 128, 100, 64, 70));
  for (int image = 0; image < 3; image++) {
    thdMqSend(cddQueue, cdDetectorDataMessage(1));
    thdMqSend(cddQueue, cdDetectorDataMessage(2));
    thdMqSend(cddQueue, cdEndOfImageMessage());
  }
  thdMqSend(cddQueue, cdTrailerMessage());
  ASSERT_TRUE(cleanups(3));
  std::vector<ThreadMessage*> got = drain();
  EXPECT_EQ(results(got), (std::vector<uint32_t>{0, 0, 0}));
  release(got);
  const std::vector<Call> calls = recorder.take();
  size_t data = 0, inits = 0;
  for (const Call& k : calls) {
    data += k.what == "data";
    inits += k.what == "init";
    if (k.what == "data") {
      EXPECT_LT(k.a, 70u);
    }
  }
  EXPECT_EQ(data, 3u * 5);  // 64 + 6 lines an image: 4 calls and 1
  EXPECT_EQ(inits, 4u);
}

// The detection page through CDS and CDD: reduced by 6 in both directions into the detection
// buffer, each strip given back, the reduced lines handed to the component in order.
struct Page {
  uint32_t bytes = 1284, lines = 1664, stride = 1300, strip = 64;
  Bytes in = page(lines, bytes, stride);
  std::vector<Bytes> expected() const {
    Reference ref{65536 * 6, 65536 * 6, 213, bytes, {}, {}};
    for (uint32_t y = 0; y < lines; y += strip) {
      std::vector<Bytes> l;
      for (uint32_t i = y; i < std::min(lines, y + strip); i++)
        l.emplace_back(in.begin() + size_t(i) * stride, in.begin() + size_t(i) * stride + bytes);
      ref.feed(l, y + strip >= lines);
    }
    return ref.out;
  }
};

// Runs one page through CDS (device -1 with strip addresses, or mapped from fd at offset)
// and checks what came back and what the component saw. Returns the detection buffer's base.
const uint8_t* scalePage(const Page& p, int fd, uint32_t offset, const std::vector<uint32_t>& values) {
  recorder.take();
  thdMqSend(cdsQueue, cdScalerHeaderMessage(offset, fd < 0 ? 0 : uint32_t(p.in.size()), fd, p.stride, p.bytes,
                                            p.bytes, p.strip, p.lines, p.lines, plcQueue));
  for (uint32_t v : values) thdMqSend(cdsQueue, cdScalerDataMessage(v));
  thdMqSend(cdsQueue, cdEndOfImageMessage());
  thdMqSend(cdsQueue, cdTrailerMessage());
  EXPECT_TRUE(cleanups(1));
  std::vector<ThreadMessage*> got = drain();
  std::vector<uint32_t> back;
  for (ThreadMessage* m : got)
    if (m->type == CD_DATA && word(m, 0) == kCdScalerStrip) back.push_back(word(m, 1));
  EXPECT_EQ(back, values) << "every strip given back, in order";
  EXPECT_EQ(results(got), std::vector<uint32_t>{0});
  EXPECT_EQ(got.size(), values.size() + 1);
  release(got);
  const std::vector<Call> calls = recorder.take();
  EXPECT_GE(calls.size(), 2u);
  if (calls.size() < 2) return nullptr;
  // The detector header CDS made: 213 bytes wide at a pitch of 256, 277 lines.
  EXPECT_EQ(calls[0].what, "init");
  EXPECT_EQ(calls[0].a, 277u + 128);
  EXPECT_EQ(calls[0].b, 256u);
  EXPECT_EQ(calls[1].a, 277u);
  EXPECT_EQ(calls[1].b, 213u);
  const std::vector<Bytes> want = p.expected();
  std::vector<Bytes> seen;
  for (const Call& k : calls) {
    if (k.what != "data") continue;
    EXPECT_EQ(k.a, uint32_t(seen.size()));
    for (uint32_t i = 0; i < k.b; i++) seen.emplace_back(k.lines.begin() + i * 256, k.lines.begin() + i * 256 + 213);
  }
  EXPECT_EQ(seen.size(), 277u);
  EXPECT_GE(want.size(), 270u);
  for (size_t i = 0; i < std::min(want.size(), seen.size()); i++) {
    EXPECT_EQ(seen[i], want[i]) << "reduced line " << i;
    if (seen[i] != want[i]) break;
  }
  return calls[0].at;
}

TEST(Scaler, ReducesStripsGivenByAddressIntoTheDetectionBuffer) {
  Page p;
  std::vector<uint32_t> values;
  for (uint32_t y = 0; y < p.lines; y += p.strip) values.push_back(addr(p.in.data() + size_t(y) * p.stride));
  scalePage(p, -1, 0, values);
  // The trailer left both threads idle: the next job's header is taken.
  scalePage(p, -1, 0, values);
}

TEST(Scaler, ReducesStripsAtOffsetsOfTheMappedInputBuffer) {
  Page p;
  char name[] = "/tmp/cd-inputXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  ASSERT_EQ(pwrite(fd, p.in.data(), p.in.size(), 4096), ssize_t(p.in.size()));
  std::vector<uint32_t> values;
  for (uint32_t y = 0; y < p.lines; y += p.strip) values.push_back(y * p.stride);
  scalePage(p, fd, 4096, values);
  close(fd);
}

// The component's marker (four 16-pixel columns, dark, light, dark, light, 16 lines) drawn
// `scale` times its size at (x, y) on a mid-grey page, `lines` marker lines high.
void drawMarker(Bytes& page, uint32_t stride, uint32_t x, uint32_t y, uint32_t scale, uint32_t lines) {
  for (uint32_t l = 0; l < lines * scale; l++)
    for (uint32_t c = 0; c < 64 * scale; c++) page[size_t(y + l) * stride + x + c] = (c / (16 * scale)) % 2 ? 230 : 20;
}

// CDD over the component's table and the accelerator: the marker in the detection buffer is
// found, a page without it (or with one line too few) is not.
TEST(ComponentTable, FindsTheMarkerInTheDetectionBuffer) {
  struct Case {
    const char* name;
    int32_t x, y;  // the marker's corner; x < 0: none
    uint32_t lines;
    uint32_t result;
  } cases[] = {
      {"the marker mid-page", 70, 100, 16, 1},
      {"the marker at the page's right edge and last lines", 213 - 64, 277 - 16, 16, 1},
      {"the marker across two strips", 0, 56, 16, 1},
      {"a marker one line short", 70, 100, 15, 0},
      {"no marker", -1, 0, 0, 0},
  };
  const uint32_t bpl = 256, width = 213, height = 277;
  recorder.component = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.take();
    Bytes buffer(bpl * (height + 1), 128);
    if (c.x >= 0) drawMarker(buffer, bpl, uint32_t(c.x), uint32_t(c.y), 1, c.lines);
    thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), uint32_t(buffer.size()), bpl, width, 64, height));
    for (uint32_t s = 0; s < (height + 63) / 64; s++) thdMqSend(cddQueue, cdDetectorDataMessage(s));
    thdMqSend(cddQueue, cdEndOfImageMessage());
    thdMqSend(cddQueue, cdTrailerMessage());
    ASSERT_TRUE(cleanups(1));
    std::vector<ThreadMessage*> got = drain();
    EXPECT_EQ(results(got), std::vector<uint32_t>{c.result});
    release(got);
  }
  recorder.component = false;
}

// Through CDS: the marker drawn six times its size on the page (102 lines, so that 16 whole
// reduced lines hold it wherever it starts) is the component's marker after the reduction.
TEST(ComponentTable, FindsTheMarkerDrawnAtSixTimesItsSizeThroughTheScaler) {
  recorder.component = true;
  for (const uint32_t found : {1u, 0u}) {
    SCOPED_TRACE(found ? "marker" : "no marker");
    recorder.take();
    Page p;
    p.in.assign(p.in.size(), 128);
    if (found) drawMarker(p.in, p.stride, 601, 1003, 6, 17);
    std::vector<uint32_t> values;
    for (uint32_t y = 0; y < p.lines; y += p.strip) values.push_back(addr(p.in.data() + size_t(y) * p.stride));
    thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, p.stride, p.bytes, p.bytes, p.strip, p.lines, p.lines, plcQueue));
    for (uint32_t v : values) thdMqSend(cdsQueue, cdScalerDataMessage(v));
    thdMqSend(cdsQueue, cdEndOfImageMessage());
    thdMqSend(cdsQueue, cdTrailerMessage());
    ASSERT_TRUE(cleanups(1));
    std::vector<ThreadMessage*> got = drain();
    EXPECT_EQ(results(got), std::vector<uint32_t>{found});
    release(got);
  }
  recorder.component = false;
}

// Inconsistencies stop the thread with their line.
TEST(Threads, InconsistenciesStopWithTheirLine) {
  Bytes buffer(256 * 300);
  struct Case {
    const char* name;
    std::function<void()> send;
    const char* pattern;
  } cases[] = {
      {"detector header tag 0",
       [&] { thdMqSend(cddQueue, cdScalerHeaderMessage(0, 0, -1, 1, 1, 1, 1, 1, 1, plcQueue)); },
       "CDD: invalid header tag."},
      {"detector strip height 0",
       [&] { thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), 76800, 256, 213, 0, 100)); },
       "CDD: stripHeight == 0"},
      {"detector image height 0",
       [&] { thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), 76800, 256, 213, 64, 0)); },
       "CDD: imageHeight == 0"},
      {"an image that ends exactly at the buffer's end",
       [&] { thdMqSend(cddQueue, cdDetectorHeaderMessage(addr(buffer.data()), 76800, 256, 213, 64, 300)); },
       "CDD: Image size exceeds detectBuffer limit"},
      {"data before a header", [&] { thdMqSend(cddQueue, cdDetectorDataMessage(0)); },
       "CDD: received unsupported message type, \\([0-9]+, unallocated, 0x0a040001\\)"},
      {"scaler header tag 1",
       [&] { thdMqSend(cdsQueue, cdDetectorHeaderMessage(addr(buffer.data()), 76800, 256, 213, 64, 100)); },
       "CDS: invalid header type."},
      {"scaler strip height 0",
       [&] { thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, 1284, 1284, 1284, 0, 1664, 1664, plcQueue)); },
       "CDS: stripHeight == 0"},
      {"a mapped buffer of 0 bytes",
       [&] { thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, 0, 1284, 1284, 1284, 64, 1664, 1664, plcQueue)); },
       "CDS: bufferBytes == 0"},
      {"sizes the scaler refuses",
       [&] { thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, 1284, 1284, 0, 64, 1664, 1664, plcQueue)); },
       "SS, jobSetup\\(\\):  invalid requestedImageBytesPerLine\nCDS: ScalerJobSetup\\(\\) failed."},
      {"a strip offset past the mapped buffer",
       [&] {
         char name[] = "/tmp/cd-inputXXXXXX";
         const int fd = mkstemp(name);
         unlink(name);
         if (ftruncate(fd, 1300 * 64) != 0) return;
         thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 1300 * 64, fd, 1300, 1284, 1284, 64, 1664, 1664, plcQueue));
         thdMqSend(cdsQueue, cdScalerDataMessage(0));
         thdMqSend(cdsQueue, cdScalerDataMessage(1));
       },
       "CDS: invalid offset \\(.*, 0x00000001\\) = \\(pData, offset\\)"},
      {"a data tag of neither strip nor end",
       [&] {
         thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, 1284, 1284, 1284, 64, 1664, 1664, plcQueue));
         thdMqSend(cdsQueue, cdDetectorDataMessage(0));
       },
       "CDS: invalid data tag \\(.*, 0x00000001\\) = \\(pData, tag\\)"},
      {"a header in initialized",
       [&] {
         thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, 1284, 1284, 1284, 64, 1664, 1664, plcQueue));
         thdMqSend(cdsQueue, cdScalerHeaderMessage(0, 0, -1, 1284, 1284, 1284, 64, 1664, 1664, plcQueue));
       },
       "CDS: received unsupported message type, \\([0-9]+, initialized, 0x0a040000\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DIES(
        {
          c.send();
          // The thread's stop ends the process; a thread that goes on fails the case.
          for (int i = 0; i < 20000; i++) usleep(1000);
          _exit(3);
        },
        c.pattern);
  }
}

// `nc -d -l 127.0.0.1 3713 > FILE`, the debug host's listener, started by the test.
struct Nc {
  std::string file;
  pid_t pid = -1;
  explicit Nc(const std::string& f) : file(f) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {"nc", "-d", "-l", "127.0.0.1", "3713", nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "nc", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Whether it listens (10 s at most): 127.0.0.1:3713 in state LISTEN in /proc/net/tcp.
  bool listening() const {
    for (int i = 0; i < 10000; i++) {
      std::ifstream t("/proc/net/tcp");
      for (std::string line; std::getline(t, line);)
        if (line.find(" 0100007F:0E81 00000000:0000 0A ") != std::string::npos) return true;
      usleep(1000);
    }
    return false;
  }
  // Waits (30 s at most) for nc to end after the connection; true when it did.
  bool ended() {
    for (int i = 0; i < 30000 && pid > 0; i++) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      usleep(1000);
    }
    return false;
  }
  Bytes bytes() const {
    std::ifstream f(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  ~Nc() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char b[512];
    for (size_t n; (n = fread(b, 1, sizeof b, p)) > 0;) out.append(b, n);
    pclose(p);
  }
  return out;
}

TEST(StubTable, ThePageReachesTheDebugHostOnlyWhenTheSettingNamesIt) {
  Page p;
  std::vector<uint32_t> values;
  for (uint32_t y = 0; y < p.lines; y += p.strip) values.push_back(addr(p.in.data() + size_t(y) * p.stride));
  char dir[] = "/tmp/cd-debugXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pgm = std::string(dir) + "/page.pgm", raw = std::string(dir) + "/page.raw";
  {
    // Off by default: a host listens, nobody connects.
    Nc nc(pgm);
    ASSERT_TRUE(nc.listening());
    startCapture();
    scalePage(p, -1, 0, values);
    const std::string out = endCapture();
    // The first connection nc takes is the test's own: nobody came before it.
    EXPECT_EQ(run("printf first | nc -N 127.0.0.1 3713"), "");
    ASSERT_TRUE(nc.ended());
    EXPECT_EQ(nc.bytes(), Bytes({'f', 'i', 'r', 's', 't'}));
    EXPECT_NE(out.find("CD: detectCleanup()\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TCPDD"), std::string::npos) << out;
  }
  setenv("CD_DEBUG_HOST", "127.0.0.1", 1);
  {
    // Named: the page as a binary PGM image, which Pillow decodes to the detection buffer.
    Nc nc(pgm);
    ASSERT_TRUE(nc.listening());
    const uint8_t* base = scalePage(p, -1, 0, values);
    ASSERT_TRUE(nc.ended());
    ASSERT_NE(base, nullptr);
    const std::string said = run(
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "open(sys.argv[2], \"wb\").write(im.tobytes())\nprint(im.format, im.mode, *im.size)' " +
        pgm + " " + raw);
    EXPECT_EQ(said, "PPM L 256 277\n");
    std::ifstream f(raw, std::ios::binary);
    const Bytes pixels{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_EQ(pixels, Bytes(base, base + 256 * 277));
  }
  run("rm -rf " + std::string(dir));
  {
    // Named, nobody listening: a line, and detection goes on.
    startCapture();
    scalePage(p, -1, 0, values);
    scalePage(p, -1, 0, values);
    const std::string out = endCapture();
    EXPECT_NE(out.find("CD: no debug host at 127.0.0.1:3713, the page is not shown\n"), std::string::npos) << out;
  }
  unsetenv("CD_DEBUG_HOST");
}

}  // namespace
