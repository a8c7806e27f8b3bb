// Fuzz target: the printer's back-channel data through the PJL reply scanners and the IPP
// utilities' PJL readers, reply by reply as the print job reads them, and a client's media
// size name through the size-name parser. Every position handed back must lie inside the
// input and no name may pass its buffer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ippUtil.h"
#include "pjl.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool inside(const char *p, const char *begin, const char *end) { return p == nullptr || (p >= begin && p <= end); }

void readReply(const char *reply, int length, int nameSize)
{
    const char *end = reply + length;
    std::vector<char> name((size_t)nameSize + 8, '#');
    int nameLength = -1;
    const char *next = nullptr;
    int r = pjlParseForAnyEOJName(reply, length, name.data(), nameSize, &nameLength, &next);
    check(inside(next, reply, end));
    if (r == 1)
        check(nameLength >= 1 && nameLength <= nameSize && name[(size_t)nameLength - 1] == '\0');
    for (size_t k = (size_t)nameSize; k < name.size(); k++)
        check(name[k] == '#');
    pjlParseForEOJName(reply, length, "PJL TEST");
    uint32_t total = 0, colour = 0;
    next = nullptr;
    pjlParseForINFOPagecnt(reply, length, &total, &colour, &next);
    check(inside(next, reply, end));
    const char *at = nullptr;
    int commandLength = 0;
    if (pjlParseForSETOutbin(reply, length, &at, &commandLength) == 1)
        check(inside(at, reply, end) && commandLength > 0 && at + commandLength <= end);
    ipp_check_printer_job_name(reply, length, "NWQS12345678");
    ipp_check_printer_job_name(reply, length, "NWQS12345678-01");
    ipp_get_pjl_numeric_value(reply, length, "ID");
    ipp_get_pjl_numeric_value(reply, length, "PAGES");
    ipp_get_job_id_from_pjl(reply, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    int nameSize = data[0] % 40;
    // The input in a block of its own size: a read past it is an address-checker failure.
    std::vector<char> bytes(data + 1, data + size);
    const char *begin = bytes.data();
    int length = (int)bytes.size();
    const char *end = begin + length;

    const char *at = nullptr;
    pjlParseForString(begin, "NAME=", length, &at);
    check(inside(at, begin, end));
    for (const char *keyword : {"@PJL USTATUS JOB", "@PJL INFO PAGECOUNT", "ID", "\f"}) {
        pjlParseForKeyword(begin, keyword, length, &at);
        check(inside(at, begin, end));
    }
    readReply(begin, length, nameSize);

    // Reply by reply, keeping what is still open, as the print job reads the back channel.
    const char *p = begin;
    while (p < end) {
        const char *reply = nullptr;
        int kind = -1;
        int r = pjlParseForAnyKeyword(p, (int)(end - p), &reply, &kind);
        check(inside(reply, p, end) && kind >= PJL_KIND_NONE && kind <= PJL_KIND_ECHO);
        if (r < 0 || reply == nullptr)
            break;
        const char *ff = pjlFindByte(reply, end, '\f');
        check(ff != nullptr);
        readReply(reply, (int)(ff - reply) + 1, nameSize);
        p = ff + 1;
    }

    ipp_Chk_Utf8_Value((const unsigned char *)begin, length);

    // A client's media size name: at most 63 octets, and the whole input as one name.
    for (size_t cut : {(size_t)63, bytes.size()}) {
        std::vector<char> mediaName(bytes.begin(), bytes.begin() + (long)(cut < bytes.size() ? cut : bytes.size()));
        mediaName.push_back('\0');
        uint32_t x = 0, y = 0;
        getDimFromMediaSizeName(mediaName.data(), &x, &y);
        convertInToDim(mediaName.data());
        convertMmToDim(mediaName.data());
    }
    return 0;
}
