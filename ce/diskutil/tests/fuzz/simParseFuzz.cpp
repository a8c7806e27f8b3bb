// Fuzz target: the simulation file's parser over any bytes, fed in pieces the input's first byte
// chooses. Every entry it keeps is one the replay can run: an identifier of at most 8
// characters, a size and offset within the buffer the largest extent sizes, an open path
// that stays below the test folder.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "Diskwarden.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *sink = fopen("/dev/null", "w");
    DwSetOutput(sink);
    SimParser parser;
    size_t piece = size ? data[0] % 64 + 1 : 1;
    for (size_t at = 0; at < size; at += piece)
        parser.feed(data + at, size - at < piece ? size - at : piece);
    parser.finish();
    for (const SimEntry &e : parser.entries()) {
        if (e.id.size() > kSimIdChars)
            abort();
        if (e.op == SimOp::Read || e.op == SimOp::Write) {
            if (e.size < 0 || e.offset < 0 || uint64_t(e.offset) + uint64_t(e.size) > parser.largest())
                abort();
        }
        if (e.op == SimOp::Open) {
            if (e.path.empty() || e.path[0] == u'\\' || e.path[0] == u'/' || e.path.find(u':') != std::u16string::npos)
                abort();
            for (size_t i = 0; (i = e.path.find(u"..", i)) != std::u16string::npos; ++i) {
                bool startsPart = i == 0 || e.path[i - 1] == u'\\' || e.path[i - 1] == u'/';
                bool endsPart = i + 2 == e.path.size() || e.path[i + 2] == u'\\' || e.path[i + 2] == u'/';
                if (startsPart && endsPart)
                    abort();
            }
        }
    }
    if (parser.largest() > 0x7FFFFFFFu - 4096)
        abort();
    DwSetOutput(nullptr);
    return 0;
}
