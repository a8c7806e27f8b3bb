// The table file: loading and its refusals, the record lookup and the table copies, with
// hand-made blobs and the two generated files.
#include "imageSetupFixture.h"

#include "armRunFolder.h"
#include "cpbsysStandIn.h"

#include <algorithm>
#include <sys/stat.h>
#include <zlib.h>

using namespace istest;

namespace {

std::string runFile(const char* name) {
  armdev::armRunFolder();  // makes the test's run folder
  return std::string(TEST_RUN_DIR) + "/" + name;
}

// A file of the given unpacked size word and packed bytes.
std::vector<uint8_t> fileOf(uint32_t size, const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> f(4);
  memcpy(f.data(), &size, 4);
  f.insert(f.end(), packed.begin(), packed.end());
  return f;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& blob) {
  uLongf n = compressBound(blob.size());
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, blob.data(), blob.size());
  out.resize(n);
  return out;
}

// Two commands: 7 (three 8-byte records) then 9 (one 4-byte record holding a table word).
Blob twoCommands() {
  Blob b;
  uint32_t next = b.header(7, 8, 3);
  for (uint32_t i = 0; i < 6; i++) b.put(100 + i);
  b.set(next, uint32_t(b.bytes.size()));
  b.header(9, 4, 1);
  uint32_t word = b.put(0);
  b.set(word, b.table({1, 2, 3, 4, 5}));
  return b;
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* line;
};

TEST(ImageTableFile, BadFilesAreRefusedWithTheirLine) {
  ensurePool();
  std::vector<uint8_t> blob = twoCommands().bytes;
  std::vector<uint8_t> packed = pack(blob);
  auto size = uint32_t(blob.size());
  std::vector<uint8_t> corrupt = packed;
  corrupt[packed.size() / 2] ^= 0x5A;
  corrupt[2] ^= 0xFF;
  const BadFile cases[] = {
      {"short.dat", {1, 0}, "shorter than its size word"},
      {"nodata.dat", fileOf(size, {}), "no packed data"},
      {"zero.dat", fileOf(0, packed), "unpacked size 0"},
      {"huge.dat", fileOf(0xFFFFFFF0u, packed), "too large"},
      {"bigger.dat", fileOf(size + 1, packed), "unpacks to"},
      {"smaller.dat", fileOf(size - 1, packed), "zlib error"},
      {"truncated.dat", fileOf(size, std::vector<uint8_t>(packed.begin(), packed.end() - 6)), "zlib error"},
      {"corrupt.dat", fileOf(size, corrupt), "zlib error"},
  };
  for (const BadFile& c : cases) {
    std::string path = runFile(c.name);
    writeFile(path, c.bytes);
    startCapture();
    EXPECT_EQ(imageSetupLoadFile(kBoardBrume, path.c_str()), 0) << c.name;
    std::string out = endCapture();
    EXPECT_EQ(out.find("IS:   " + path + ": table file refused: " + c.line), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Every later step is refused, the daemon goes on.
    scanAttr attr{};
    imageSetupVars v = copyVars();
    pipeSetup out2{};
    startCapture();
    EXPECT_EQ(imageSetupAll(pipeFd(), &attr, &v, &out2), kImageSetupRefused);
    EXPECT_NE(endCapture().find("no image tables, set-up refused"), std::string::npos);
  }
  startCapture();
  EXPECT_EQ(imageSetupLoadFile(kBoardBrume, runFile("missing.dat").c_str()), 0);
  EXPECT_NE(endCapture().find("missing.dat: table file refused: cannot open"), std::string::npos);
  // The good file of the same blob loads.
  writeFile(runFile("good.dat"), fileOf(size, packed));
  EXPECT_EQ(imageSetupLoadFile(kBoardBrume, runFile("good.dat").c_str()), 1);
  uint8_t rec[8];
  ASSERT_EQ(ReadDiskCommand(7, 2, rec, 8), 1);
  EXPECT_EQ(rec[0], 104);
}

TEST(ImageTableLookup, RecordsAndTables) {
  ensurePool();
  Blob b = twoCommands();
  ASSERT_EQ(imageSetupLoadBlob(kBoardBrume, b.bytes.data(), uint32_t(b.bytes.size()), "hand"), 1);
  uint8_t rec[8];
  for (uint32_t i = 0; i < 3; i++) {
    ASSERT_EQ(ReadDiskCommand(7, i, rec, 8), 1);
    EXPECT_EQ(rec[0], 100 + 2 * i);
    EXPECT_EQ(rec[4], 101 + 2 * i);
  }
  // The hint points behind 7; a lookup of 7 again walks from the start.
  uint8_t word[4];
  ASSERT_EQ(ReadDiskCommand(9, 0, word, 4), 1);
  ASSERT_EQ(ReadDiskCommand(7, 0, rec, 8), 1);
  uint32_t tableWord;
  memcpy(&tableWord, word, 4);
  int ok = 1;
  auto* t = static_cast<uint8_t*>(ReadDiskTable(tableWord, 5, &ok));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(std::vector<uint8_t>(t, t + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  bufFree(t);
  EXPECT_EQ(ReadDiskTable(0, 5, &ok), nullptr);
  EXPECT_EQ(ok, 1);

  struct Refusal {
    uint32_t id, index, size;
    const char* line;
  };
  const Refusal refusals[] = {
      {8, 0, 8, "IS:   hand: command 8 not in the table file\n"},
      {7, 3, 8, "IS:   hand: command 7 record 3 refused (record size 8, wanted 8; count 3)\n"},
      {7, 0, 12, "IS:   hand: command 7 record 0 refused (record size 8, wanted 12; count 3)\n"},
  };
  for (const Refusal& r : refusals) {
    uint8_t big[12];
    startCapture();
    EXPECT_EQ(ReadDiskCommand(r.id, r.index, big, r.size), 0);
    EXPECT_EQ(endCapture(), r.line);
  }
  // Tables shorter than needed, or beyond the blob.
  auto blobBytes = uint32_t(b.bytes.size());
  for (auto [at, need] : {std::pair<uint32_t, uint32_t>{tableWord, 6}, {blobBytes - 2, 1}, {blobBytes, 0}, {0xFFFFFFFC, 0}}) {
    ok = 1;
    startCapture();
    EXPECT_EQ(ReadDiskTable(at, need, &ok), nullptr);
    EXPECT_NE(endCapture().find("refused"), std::string::npos);
    EXPECT_EQ(ok, 0) << at;
  }
}

TEST(ImageTableLookup, TheChainEndsAtTheBlobEndAndAtABackwardLink) {
  ensurePool();
  struct Chain {
    const char* name;
    Blob blob;
  };
  std::vector<Chain> chains;
  {
    Blob b;  // links to itself
    b.header(1, 4, 1);
    b.put(0);
    chains.push_back({"self", b});
  }
  {
    Blob b;  // next beyond the end
    uint32_t next = b.header(1, 4, 1);
    b.put(0);
    b.set(next, 1000);
    chains.push_back({"beyond", b});
  }
  {
    Blob b;  // next lands on a cut header
    uint32_t next = b.header(1, 4, 1);
    b.put(0);
    b.set(next, uint32_t(b.bytes.size()));
    b.put(2);
    b.put(0);
    chains.push_back({"cut", b});
  }
  {
    Blob b;  // records run past the end
    b.header(2, 4, 100);
    b.put(0);
    chains.push_back({"records", b});
  }
  {
    Blob b;  // record count times size wraps around 32 bits
    b.header(2, 0x10000, 0x10000);
    b.put(0);
    chains.push_back({"wrap", b});
  }
  for (Chain& c : chains) {
    ASSERT_EQ(imageSetupLoadBlob(kBoardOssel, c.blob.bytes.data(), uint32_t(c.blob.bytes.size()), c.name), 1);
    uint8_t rec[4];
    startCapture();
    EXPECT_EQ(ReadDiskCommand(2, 0, rec, 4), 0) << c.name;
    std::string out = endCapture();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

TEST(ImageTableFile, TheGeneratedFilesLoadAtStartUp) {
  ensurePool();
  // As the daemon's start-up does: the board of the system driver, the file from the run
  // folder's bin/.
  for (const char* board : {"brume", "ossel"}) {
    std::string bin = armdev::armRunPath("bin");
    mkdir(bin.c_str(), 0755);
    writeFile(bin + "/imageTables_" + board + ".dat", readFile(tableFile(board)));
  }
  for (uint32_t boardId : {0u, 2u}) {
    imageSetupReset();
    armdrv::CpbsysBoard cb;
    cb.boardId = boardId;
    armdrv::cpbsysSetBoard(cb);
    startCapture();
    ASSERT_EQ(cpbsInitialize(), 0);
    endCapture();
    startCapture();
    EXPECT_EQ(imageSetupInit(), 1);
    EXPECT_EQ(imageSetupInit(), 1);  // later calls return at once
    EXPECT_EQ(endCapture(), "");
    pipeSetup out{};
    EXPECT_EQ(imageSetupProductConfig(&out), kImageSetupOk);
    EXPECT_EQ(out.productConfig[6], 1u);
    scanAttr attr{};
    imageSetupVars v = copyVars();
    startCapture();
    EXPECT_EQ(imageSetupAll(pipeFd(), &attr, &v, &out), kImageSetupOk);
    EXPECT_EQ(endCapture(), "");
  }
  // A run folder whose file is cut refuses with the file's line and goes on.
  std::string brume = std::string(TEST_RUN_DIR) + "/arm/bin/imageTables_brume.dat";
  std::vector<uint8_t> cut = readFile(tableFile("brume"));
  cut.resize(cut.size() / 2);
  writeFile(brume, cut);
  imageSetupReset();
  armdrv::CpbsysBoard cb;
  cb.boardId = 0;
  armdrv::cpbsysSetBoard(cb);
  startCapture();
  cpbsInitialize();
  endCapture();
  startCapture();
  EXPECT_EQ(imageSetupInit(), 0);
  std::string line = endCapture();  // named by the board's path
  EXPECT_EQ(line.find("IS:   /bin/imageTables_brume.dat: table file refused: zlib error"), 0u) << line;
}

}  // namespace
