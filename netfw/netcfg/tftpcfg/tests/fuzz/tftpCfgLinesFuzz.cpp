// Fuzz target: a TFTP configuration file through the line reader, once whole and once in
// pieces whose sizes the first input octet chooses. Both must give the same lines, each
// terminated within its buffer, numbered in order; the labels stay within their size and the
// error code reader takes any text.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tftpCfgLines.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Line {
    int number;
    std::string text;
    int tooLong;
};

void collect(void *context, const TftpCfgLine *line)
{
    check(line->length <= TFTP_CFG_LINE_KEEP);
    check(line->text[line->length] == '\0');
    char label[TFTP_CFG_LABEL_MAX + 1];
    for (int secret = 0; secret < 2; secret++) {
        tftpCfgLabel(line, secret, label);
        check(strlen(label) <= TFTP_CFG_LABEL_MAX);
    }
    static_cast<std::vector<Line> *>(context)->push_back(
        {line->number, std::string(line->text, line->length), line->tooLong});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t piece = 1 + data[0] % 32;
    data++;
    size--;
    std::vector<Line> whole, split;
    TftpCfgLineReader a, b;
    tftpCfgLineReaderInit(&a);
    tftpCfgLineReaderInit(&b);
    tftpCfgLineFeed(&a, data, size, collect, &whole);
    tftpCfgLineFinish(&a, collect, &whole);
    for (size_t at = 0; at < size; at += piece)
        tftpCfgLineFeed(&b, data + at, size - at < piece ? size - at : piece, collect, &split);
    tftpCfgLineFinish(&b, collect, &split);
    check(whole.size() == split.size());
    for (size_t i = 0; i < whole.size(); i++) {
        check(whole[i].number == (int)i + 1);
        check(whole[i].number == split[i].number && whole[i].text == split[i].text &&
              whole[i].tooLong == split[i].tooLong);
    }
    std::string text((const char *)data, size);
    int code = tftpCfgErrorCode(text.c_str());
    TftpCfgTransferError e = tftpCfgTransferError(code);
    check(e.text != nullptr);
    return 0;
}
