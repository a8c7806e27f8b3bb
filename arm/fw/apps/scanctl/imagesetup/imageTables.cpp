// The image-table file: loading, record lookup and table copies, every offset checked
// against the blob.
#include "imageSetup.h"
#include "imageSetupInternal.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The largest unpacked blob a file may announce (the pool and heap of the board are 64 MB).
constexpr uint32_t kMaxBlobBytes = 32u << 20;
// Limit for the packed data alone; the 4-byte size word in front of it is counted separately.
constexpr uint32_t kMaxFileBytes = 32u << 20;
// Four little-endian words begin a command: its id, the next header's offset from the start of the
// blob, the record size and the record count. The records follow directly.
constexpr uint32_t kHeaderBytes = 16;
// Stands for both an unset hint and a failed lookup. It cannot be a real offset, as a blob has at
// most 32 MB.
constexpr uint32_t kNoHint = 0xFFFFFFFF;

// The one loaded table set, shared by the functions here. The blob is owned here and comes from
// malloc; null means that nothing is loaded and lookups refuse. The hint is the offset findCommand
// tries first.
struct Tables {
  uint8_t* blob = nullptr;
  uint32_t bytes = 0;
  uint32_t hint = kNoHint;
  std::string name = "(no table file)";
} tables;

}  // namespace

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter. The
// caller must have checked that 4 bytes are there.
uint32_t imageSetupLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The hint goes with the blob it points into. Calling this with nothing loaded is harmless, since
// free accepts null.
void imageSetupForgetTables() {
  free(tables.blob);
  tables = Tables{};
}

// The pointer lasts only until the next load or forget, which replaces the string.
const char* imageSetupTableName() { return tables.name.c_str(); }

// The old tables go first, so a refused blob leaves nothing loaded, and neither blob nor name may
// point into the current tables.
int tablesLoadBlob(const uint8_t* blob, uint32_t bytes, const char* name) {
  imageSetupForgetTables();
  tables.name = name != nullptr ? name : "(tables)";
  if (blob == nullptr || bytes < 1 || bytes > kMaxBlobBytes) {
    printf("IS:   %s: table blob of %u bytes refused\n", tables.name.c_str(), bytes);
    return 0;
  }
  tables.blob = static_cast<uint8_t*>(malloc(bytes));
  if (tables.blob == nullptr) die(__FILE__, __LINE__);
  memcpy(tables.blob, blob, bytes);
  tables.bytes = bytes;
  return 1;
}

namespace {

// Keeps the path although nothing is loaded, so that later lookup refusals name the file that
// failed.
int refuseFile(const std::string& path, const char* why) {
  printf("IS:   %s: table file refused: %s\n", path.c_str(), why);
  tables.name = path;
  return 0;
}

}  // namespace

namespace {

// Reads up to `max` bytes of fd into out; false on a read error.
bool readAll(int fd, std::vector<uint8_t>* out, size_t max) {
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out->size() + size_t(n) > max) {
      // With max 10 and 8 bytes held, a chunk of 5 adds 10 - 8 + 1 = 3 bytes; the resulting 11
      // exceed the limit.
      out->insert(out->end(), chunk, chunk + (max - out->size()) + 1);
      return true;  // one byte beyond max tells the caller it is too large
    }
    out->insert(out->end(), chunk, chunk + n);
  }
}

}  // namespace

int tablesLoadFile(const char* path) {
  imageSetupForgetTables();
  int fd = open(path, O_RDONLY);
  if (fd < 0) return refuseFile(path, "cannot open");
  std::vector<uint8_t> file;
  bool ok = readAll(fd, &file, 4 + size_t(kMaxFileBytes));
  close(fd);
  if (!ok) return refuseFile(path, "read error");
  if (file.size() < 4) return refuseFile(path, "shorter than its size word");
  uint32_t unpacked = imageSetupLoad32(file.data());
  if (unpacked < 1) return refuseFile(path, "unpacked size 0");
  if (unpacked > kMaxBlobBytes || file.size() > 4 + size_t(kMaxFileBytes)) return refuseFile(path, "too large");
  if (file.size() == 4) return refuseFile(path, "no packed data");
  auto* blob = static_cast<uint8_t*>(malloc(unpacked));
  if (blob == nullptr) die(__FILE__, __LINE__);
  uLongf outBytes = unpacked;
  int rc = uncompress(blob, &outBytes, file.data() + 4, uLong(file.size() - 4));
  // Z_OK alone is not enough: a stream of 900 bytes under an announced 1000 also gives Z_OK, and
  // the last 100 bytes would be uninitialised memory counted as table data.
  if (rc != Z_OK || outBytes != unpacked) {
    free(blob);
    char why[80];
    if (rc != Z_OK)
      snprintf(why, sizeof why, "zlib error %d", rc);
    else
      snprintf(why, sizeof why, "unpacks to %lu bytes, not %u", static_cast<unsigned long>(outBytes), unpacked);
    return refuseFile(path, why);
  }
  tables.blob = blob;
  tables.bytes = unpacked;
  tables.name = path;
  return 1;
}

namespace {

// The header offset of command `id`, or kNoHint. The chain ends at the blob's end or at a
// next-offset that does not move forward (the chain has no end mark).
uint32_t findCommand(uint32_t id) {
  if (tables.blob == nullptr) return kNoHint;
  // Compares before subtracting, because the unsigned difference would wrap for an offset beyond
  // the end.
  auto headerAt = [](uint32_t at) { return at <= tables.bytes && tables.bytes - at >= kHeaderBytes; };
  // Commands asked for in file order are found here without a walk. The hint is itself a word from
  // the file, so it is bounds-checked; a miss only costs the scan from 0.
  if (tables.hint != kNoHint && headerAt(tables.hint) && imageSetupLoad32(tables.blob + tables.hint) == id)
    return tables.hint;
  for (uint32_t at = 0; headerAt(at);) {
    const uint8_t* h = tables.blob + at;
    uint32_t next = imageSetupLoad32(h + 4);
    if (imageSetupLoad32(h) == id) return at;
    if (next <= at) break;
    at = next;
  }
  return kNoHint;
}

}  // namespace

int ReadDiskCommand(uint32_t id, uint32_t index, void* dest, uint32_t size) {
  if (dest == nullptr) die(__FILE__, __LINE__);
  uint32_t at = findCommand(id);
  if (at == kNoHint) {
    printf("IS:   %s: command %u not in the table file\n", tables.name.c_str(), id);
    return 0;
  }
  const uint8_t* h = tables.blob + at;
  uint32_t next = imageSetupLoad32(h + 4), recordBytes = imageSetupLoad32(h + 8), count = imageSetupLoad32(h + 12);
  tables.hint = next;
  // In 64 bits the product of two 32-bit words cannot wrap to a small value that would pass the
  // check.
  uint64_t end = uint64_t(at) + kHeaderBytes + uint64_t(recordBytes) * count;
  if (recordBytes != size || index >= count || end > tables.bytes) {
    printf("IS:   %s: command %u record %u refused (record size %u, wanted %u; count %u)\n",
           tables.name.c_str(), id, index, recordBytes, size, count);
    return 0;
  }
  memcpy(dest, h + kHeaderBytes + uint64_t(index) * recordBytes, size);
  return 1;
}

void* ReadDiskTable(uint32_t tableWord, uint32_t minBytes, int* ok) {
  uint32_t length;
  return imageSetupReadTable(tableWord, minBytes, ok, &length);
}

void* imageSetupReadTable(uint32_t tableWord, uint32_t minBytes, int* ok, uint32_t* bytes, uint32_t id,
                          uint32_t index) {
  *bytes = 0;
  // Word 0 means that the record has no table, which is no error: *ok stays untouched. It is
  // written only on refusal, so the caller sets it beforehand.
  if (tableWord == 0) return nullptr;
  uint32_t length = 0;
  bool fits = tables.blob != nullptr && tableWord <= tables.bytes && tables.bytes - tableWord >= 4;
  if (fits) {
    length = imageSetupLoad32(tables.blob + tableWord);
    // The first test guarantees 4 bytes, so this cannot wrap. In a 100-byte blob a table at 90 may
    // hold at most 6 bytes.
    fits = length >= minBytes && length <= tables.bytes - tableWord - 4;
  }
  if (!fits) {
    if (id != 0)
      printf("IS:   %s: command %u record %u: table at %u refused (%u bytes, %u needed)\n", tables.name.c_str(), id,
             index, tableWord, length, minBytes);
    else
      printf("IS:   %s: table at %u refused (%u bytes, %u needed)\n", tables.name.c_str(), tableWord, length, minBytes);
    *ok = 0;
    return nullptr;
  }
  *bytes = length;
  // An empty table still gets a buffer, so null always means absent or refused.
  void* copy = bufAlloc(length > 0 ? length : 1);
  memcpy(copy, tables.blob + tableWord + 4, length);
  return copy;
}

const char* imageSetup_tableFilename_brume() { return "/bin/imageTables_brume.dat"; }
const char* imageSetup_tableFilename_ossel() { return "/bin/imageTables_ossel.dat"; }
