// The firmware synchronisation from "/scbfw" over the driver and the simulator's capture: the
// newest right file is downloaded whole; the wrong ones are passed over; the bad ones and the
// refused transfers end in the failed report.
#include "armDevice.h"
#include "scTestKit.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

namespace {

using namespace sctest;

// Registered during static initialisation, before any test body runs, so the message pools and
// records exist by the time the first test allocates a message.
const auto* framework = testing::AddGlobalTestEnvironment(new Framework);

// The board's "/scbfw" kept in a folder of the test's own; cpbsys names board 2.
std::string folder() {
  // The static makes this run once per process, so the mapping is registered once and the tests
  // share one temporary directory. Only the parent is created here: the "scbfw" folder inside it
  // appears with emptyFolder(), which must therefore run before put().
  static const std::string dir = [] {
    char t[] = "/tmp/scbfw-test-XXXXXX";
    std::string d = mkdtemp(t);
    armdev::registerFolder("/scbfw", d + "/scbfw");
    return d + "/scbfw";
  }();
  return dir;
}

// Leaves an empty folder, or none at all when make is false. The files go first because rmdir()
// removes only an empty directory; on the very first call opendir() finds nothing and the loop is
// skipped.
void emptyFolder(bool make = true) {
  if (DIR* d = opendir(folder().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((folder() + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(folder().c_str());
  if (make) mkdir(folder().c_str(), 0700);
}

Bytes image(uint32_t n, uint8_t seed) {
  Bytes b(n);
  // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each following block, so a lost or
  // swapped piece shows up in the comparison. With seed 3, byte 0 is 3 and byte 256 is 4.
  for (uint32_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

// A firmware file: the big-endian size, then the image packed by zlib.
Bytes pack(const Bytes& img, int64_t announced = -1) {
  uLongf n = compressBound(static_cast<uLong>(img.size()));
  Bytes z(n);
  // n goes in as the buffer's capacity and comes back as the packed length, which the resize then
  // cuts the buffer to.
  EXPECT_EQ(compress2(z.data(), &n, img.data(), static_cast<uLong>(img.size()), 9), Z_OK);
  z.resize(n);
  // A negative value means the true size; a test passes another number to make the size word
  // disagree with the stream. A size of 4096 is written as 00 00 10 00.
  const uint32_t a = announced < 0 ? static_cast<uint32_t>(img.size()) : static_cast<uint32_t>(announced);
  Bytes f{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
  f.insert(f.end(), z.begin(), z.end());
  return f;
}

void put(const std::string& name, const Bytes& b) {
  std::ofstream out(folder() + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Firmware : Sc {
  // Runs one whole synchronisation and returns its messages in order, each run of progress
  // messages folded into one entry.
  std::vector<std::string> sync(std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    process(message(SC_REQ_SCB_SYNC));
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    std::vector<std::string> g = got();
    // Progress in one line: how many and the last.
    std::vector<std::string> folded;
    int progress = 0;
    std::string last;
    for (const std::string& m : g) {
      if (m.rfind("05060009 ", 0) == 0) {
        progress++, last = m.substr(9);
        continue;
      }
      // A run of progress is written out before the message that ends it, which keeps its place in
      // the order; a run that ends the list is written after the loop.
      if (progress) folded.push_back("progress x" + std::to_string(progress) + " to " + last), progress = 0;
      folded.push_back(m);
    }
    if (progress) folded.push_back("progress x" + std::to_string(progress) + " to " + last);
    return folded;
  }
};

// These are the texts got() makes: the message type in hex, with its value where it has one.
constexpr const char* kStart = "05060005 0";
constexpr const char* kDone = "05060006";
constexpr const char* kFailed = "05060007";
constexpr const char* kAdfUpToDate = "0506000a 1";
constexpr const char* kAck = "04060000";
// Client message 34, attribute 9, one byte long, value 1.
constexpr const char* kUpgradeError = "34:9/1=1";

TEST_F(Firmware, TheNewestFileForThisBoardIsDownloadedWhole) {
  start();
  emptyFolder();
  // 10752 bytes: five blocks of 2048 and a short one of 512, matching the six progress messages
  // expected below.
  const Bytes newest = image(5 * 2048 + 512, 3);
  put("fw_2_SCBSIM_2_5.bin", pack(image(4096, 1)));  // older than the running 2.7
  put("fw_12_SCBSIM_3_1.bin", pack(newest));         // board 2 among 1 and 2
  // Newer, but not the newest: whatever the folder's order, only a newer one than the
  // chosen replaces it.
  put("fw_x2_SCBSIM_2_9.bin", pack(image(2048, 2)));
  put("fw_2_SCBSIM_2_8.bin", pack(image(2048, 7)));
  put("fw_2_SCBSIM_3_0.bin", pack(image(2048, 8)));
  // Minor 10 is above the 1 of 3.1, yet this file must lose: the major number decides first.
  put("fw_2_SCBSIM_2_10.bin", pack(image(2048, 10)));
  // By version this and the next file would win; only the board field here, and the firmware name
  // there, rule them out.
  put("fw_7_SCBSIM_9_9.bin", pack(image(2048, 4)));  // another board
  put("fw_2_ADFX_9_9.bin", pack(image(2048, 5)));    // another firmware
  put("fw_2", pack(image(2048, 6)));                 // too few fields
  std::string printed;
  EXPECT_EQ(sync(&printed), (std::vector<std::string>{kStart, "progress x6 to 100", kDone, kAdfUpToDate, kAck}));
  EXPECT_EQ(scanhw::downloadImage(), newest);
  EXPECT_EQ(scanhw::downloadEnds(), 1);
  EXPECT_EQ(waits, std::vector<uint32_t>{15000}) << "board 2 waits before it initialises again";
  EXPECT_NE(printed.find("SC:   scbSync: fname = /scbfw/fw_12_SCBSIM_3_1.bin\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("SC:   Update complete.\n"), std::string::npos);
}

TEST_F(Firmware, NothingNewerOrNoFolderIsUpToDate) {
  start();
  emptyFolder();
  // The same version as the running one, which does not count as newer.
  put("fw_2_SCBSIM_2_7.bin", pack(image(2048, 1)));
  EXPECT_EQ(sync(), (std::vector<std::string>{"0506000a 0", kAdfUpToDate, kAck}));
  emptyFolder(false);
  EXPECT_EQ(sync(), (std::vector<std::string>{"0506000a 0", kAdfUpToDate, kAck}));
  EXPECT_EQ(scanhw::downloadEnds(), 0);
}

TEST_F(Firmware, BadFilesEndInTheFailedReport) {
  const Bytes good = pack(image(4096, 9));
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"shorter than its size word", {0, 0, 1}},
      {"cut in its stream", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"announcing more than it unpacks", pack(image(4096, 9), 4097)},
      {"announcing less than it unpacks", pack(image(4096, 9), 4095)},
      {"announcing more than the bound", pack(image(16, 9), (16 << 20) + 1)},
      {"not a stream", {0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emptyFolder();
    put("fw_2_SCBSIM_3_0.bin", c.file);
    // The start is reported even for a file that cannot be unpacked. No upgrade error is sent,
    // unlike when the board refuses the transfer, and the ADF report and the acknowledgement still
    // follow.
    EXPECT_EQ(sync(), (std::vector<std::string>{kStart, kFailed, kAdfUpToDate, kAck}));
    EXPECT_EQ(scanhw::downloadEnds(), 0) << "nothing reached the board";
  }
}

TEST_F(Firmware, ABoardThatRefusesTheTransfer) {
  start();
  emptyFolder();
  put("fw_2_SCBSIM_3_0.bin", pack(image(4096, 9)));
  // Set only after start(), whose initialisation has to succeed against a board that answers.
  scanhw::fault(scanhw::Fault::Nak, 1000);
  EXPECT_EQ(sync(), (std::vector<std::string>{kStart, kUpgradeError, kFailed, kAdfUpToDate, kAck}));
}

// A device answering every firmware piece with EAGAIN (as the remote scanner may), every
// other call passed to the driver.
struct AgainFile : armdev::File {
  // Borrowed: this is SC's real descriptor, and nothing here closes it.
  int inner;
  explicit AgainFile(int fd) : inner(fd) {}
  long ioctl(unsigned long code, unsigned long arg) override {
    if (code == SCNRIOCTL_PROGRAMSCB) {
      pieces++;
      return -EAGAIN;
    }
    // The C call gives -1 and errno, while a driver entry returns the negative error itself, so
    // the result is converted; any success becomes 0.
    return ::ioctl(inner, code, arg) < 0 ? -errno : 0;
  }
  // Static because the driver creates the file object inside open() and the test has no pointer to
  // it.
  static inline int pieces = 0;
};
struct AgainDriver : armdev::Driver {
  int open(int, int, armdev::File** f) override {
    *f = new AgainFile(scControl.device);
    return 0;
  }
};

TEST_F(Firmware, EagainForEverEndsAfterThreeRestarts) {
  start();
  emptyFolder();
  put("fw_2_SCBSIM_3_0.bin", pack(image(4096, 9)));
  // Static along with the registration, so the driver object outlives the test and a repeated run
  // does not register the node again.
  static AgainDriver again;
  static const int registered = armdev::registerDevice("/tmp/scanner-again", &again);
  ASSERT_EQ(registered, 0);
  const int real = scControl.device;
  // The new node's open() wraps scControl.device, which still holds the real descriptor at that
  // moment, since the assignment happens only after open() returns.
  scControl.device = open("/tmp/scanner-again", O_RDWR);
  ASSERT_GE(scControl.device, 0);
  AgainFile::pieces = 0;
  EXPECT_EQ(sync(), (std::vector<std::string>{kStart, kUpgradeError, kFailed, kAdfUpToDate, kAck}));
  // Each attempt ends at its first refused piece, so the count of pieces is the count of attempts:
  // the first one and the restarts.
  EXPECT_EQ(AgainFile::pieces, 1 + kScbTransferRestarts);
  close(scControl.device);
  // Puts the real descriptor back so that TearDown() closes it.
  scControl.device = real;
}

struct NameCase {
  const char* name;
  int board;
  bool candidate;
  // Compared only for a candidate; in the other rows the zeros are just filling.
  uint32_t major, minor;
};

// Needs no driver, so it is a plain test. Each character of the board field names one board: "0a"
// fits boards 0 and 10 but not 1.
TEST(ScbNames, FieldsBoardsAndVersions) {
  const NameCase cases[] = {
      {"x_0a_Scb_2_5.bin", 0, true, 2, 5},
      {"x_0a_Scb_2_5.bin", 10, true, 2, 5},
      {"x_0a_Scb_2_5.bin", 1, false, 0, 0},
      {"x_#_Scb_2_5", 0, true, 2, 5},  // another character counts as board 0
      {"x_0_Sc_2_5", 0, false, 0, 0},  // the name's first three characters differ
      {"x_0_Scbz_2", 0, false, 0, 0},  // no minor
      {"x_0_Scb_v2_5", 0, false, 0, 0},
      {"x_0_Scb_2_99999999999", 0, false, 0, 0},
      {"", 0, false, 0, 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " on board " << c.board);
    uint32_t major = 0, minor = 0;
    // The running name "Scb-running" matches "Scb" in the file name because only the first three
    // characters are compared.
    EXPECT_EQ(scbNameCandidate(c.name, c.board, "Scb-running", &major, &minor), c.candidate);
    if (c.candidate) {
      EXPECT_EQ(major, c.major);
      EXPECT_EQ(minor, c.minor);
    }
  }
}

}  // namespace
