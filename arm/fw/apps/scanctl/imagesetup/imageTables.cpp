// The image-table file: loading, record lookup and table copies, every offset checked
// against the blob.
#include "imageSetup.h"
#include "imageSetupInternal.h"
#include "threadMessage.h"
#include "threadSupport.h"

#include "armRunFolder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

namespace {

// The largest unpacked blob a file may announce (the pool and heap of the board are 64 MB).
constexpr uint32_t kMaxBlobBytes = 32u << 20;
constexpr uint32_t kMaxFileBytes = 32u << 20;
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kNoHint = 0xFFFFFFFF;

struct Tables {
  uint8_t* blob = nullptr;
  uint32_t bytes = 0;
  uint32_t hint = kNoHint;
  std::string name = "(no table file)";
} tables;

}  // namespace

uint32_t imageSetupLoad32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void imageSetupForgetTables() {
  free(tables.blob);
  tables = Tables{};
}

const char* imageSetupTableName() { return tables.name.c_str(); }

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

int refuseFile(const std::string& path, const char* why) {
  printf("IS:   %s: table file refused: %s\n", path.c_str(), why);
  tables.name = path;
  return 0;
}

}  // namespace

int tablesLoadFile(const char* path) {
  imageSetupForgetTables();
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return refuseFile(path, "cannot open");
  long length = -1;
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  rewind(f);
  uint8_t sizeBytes[4];
  if (length < 4 || fread(sizeBytes, 1, 4, f) != 4) {
    fclose(f);
    return refuseFile(path, "shorter than its size word");
  }
  uint32_t unpacked = imageSetupLoad32(sizeBytes);
  if (unpacked < 1 || unpacked > kMaxBlobBytes || length - 4 > long(kMaxFileBytes) || length == 4) {
    fclose(f);
    return refuseFile(path, unpacked < 1 ? "unpacked size 0" : length == 4 ? "no packed data"
                                                                           : "too large");
  }
  auto packedBytes = uLong(length - 4);
  auto* packed = static_cast<uint8_t*>(malloc(packedBytes));
  auto* blob = static_cast<uint8_t*>(malloc(unpacked));
  if (packed == nullptr || blob == nullptr) die(__FILE__, __LINE__);
  size_t got = fread(packed, 1, packedBytes, f);
  fclose(f);
  if (got != packedBytes) {
    free(packed);
    free(blob);
    return refuseFile(path, "short read");
  }
  uLongf outBytes = unpacked;
  int rc = uncompress(blob, &outBytes, packed, packedBytes);
  free(packed);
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
  auto headerAt = [](uint32_t at) { return at <= tables.bytes && tables.bytes - at >= kHeaderBytes; };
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
  if (tableWord == 0) return nullptr;
  uint32_t length = 0;
  bool fits = tables.blob != nullptr && tableWord <= tables.bytes && tables.bytes - tableWord >= 4;
  if (fits) {
    length = imageSetupLoad32(tables.blob + tableWord);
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
  void* copy = bufAlloc(length > 0 ? length : 1);
  memcpy(copy, tables.blob + tableWord + 4, length);
  return copy;
}

const char* imageSetup_tableFilename_brume() { return "/bin/imageTables_brume.dat"; }
const char* imageSetup_tableFilename_ossel() { return "/bin/imageTables_ossel.dat"; }

std::string imageSetupTablePath(const char* productPath) {
  // The board's root folder is the ARM run folder: "/bin/x" is its "bin/x".
  return armdev::armRunPath(productPath + 1);
}
