// Fuzz target of the form-data reader: the input (after a first byte that chooses URL-encoded
// or multipart data and seeds the split) is fed whole and again in pieces of random sizes; both
// runs must end alike, with the same fields and the same upload bytes, and nothing read may be
// longer than the reader's bound.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../ewsFormData.h"

namespace {

struct Record : ews::FormDataSink {
    std::vector<std::string> seen;
    std::string upload;
    int field(const char *name, const char *value) override
    {
        if (strlen(name) > ews::FormDataReader::kMaxField || strlen(value) > ews::FormDataReader::kMaxField)
            abort();
        seen.push_back(std::string(name) + "=" + value);
        return value[0] == '!' ? 400 : 0; // a sink may refuse a field
    }
    int uploadBegin(const ews::FormPart &p) override
    {
        seen.push_back(std::string("upload:") + p.name + "|" + p.fileName + "|" + p.type);
        return 0;
    }
    void uploadData(const uint8_t *b, size_t n) override { upload.append((const char *)b, n); }
    void uploadEnd() override { seen.push_back("end"); }
};

int read(const uint8_t *data, size_t size, bool multipart, uint32_t seed, Record &r)
{
    ews::FormDataReader reader;
    if (!reader.start(&r, multipart ? "fuzzB" : nullptr))
        abort();
    int result = ews::FormDataReader::kMore;
    for (size_t at = 0; at < size;) {
        size_t n = size - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = 1 + (seed >> 16) % 97;
            if (n > size - at)
                n = size - at;
        }
        result = reader.feed(data + at, n);
        at += n;
        if (result != ews::FormDataReader::kMore && result != ews::FormDataReader::kDone)
            return result;
    }
    return reader.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool multipart = data[0] & 1;
    uint32_t seed = data[0] | 0x100u;
    Record whole, pieces;
    int a = read(data + 1, size - 1, multipart, 0, whole);
    int b = read(data + 1, size - 1, multipart, seed, pieces);
    if (a != b || whole.seen != pieces.seen || whole.upload != pieces.upload || whole.upload.size() > size)
        abort();
    return 0;
}
