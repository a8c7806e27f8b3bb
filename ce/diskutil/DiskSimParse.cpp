// The simulation file's parser: lines of white-space separated fields, taken from bytes fed in
// any pieces, apart from the file that holds them.
#include <string>
#include <vector>

#include "Diskwarden.h"

namespace {

constexpr DWORD kSimWordChars = 7;
// The replay's buffers are the largest extent + 4096 bytes: an extent stays below this.
constexpr int64_t kSimExtentLimit = 0x7FFFFFFFll - 4096;

bool space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !space(line[i]))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// A whole signed decimal 32-bit number.
bool number(const std::string &text, int32_t *value)
{
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > 0x80000000ll)
            return false;
    }
    v = text[0] == '-' ? -v : v;
    if (v > 0x7FFFFFFFll)
        return false;
    *value = int32_t(v);
    return true;
}

// A path below the test folder: no drive, no leading separator, no ".." component.
bool relativePath(const std::string &path)
{
    if (path.find(':') != std::string::npos || path[0] == '\\' || path[0] == '/')
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (path.compare(start, i - start, "..") == 0)
                return false;
            start = i + 1;
        }
    return true;
}

void refuse(DWORD line, const WCHAR *why) { DwPrint(u"Simulation line %d refused: %s\r\n", int(line), why); }

} // namespace

void SimParser::feed(const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length && !ended_; ++i) {
        char c = char(data[i]);
        if (c == '\n') {
            takeLine();
            continue;
        }
        if (overlong_)
            continue;
        if (text_.size() >= kSimLineBytes) {
            DwPrint(u"Simulation line %d is over %d bytes, the parse ends\r\n", int(line_ + 1), int(kSimLineBytes));
            overlong_ = ended_ = true;
            ++line_;
            continue;
        }
        text_ += c;
    }
}

void SimParser::finish()
{
    if (!ended_ && !text_.empty())
        takeLine();
    ended_ = true;
}

void SimParser::takeLine()
{
    DWORD n = ++line_;
    std::vector<std::string> f = fields(text_);
    text_.clear();
    if (f.empty())
        return;
    int32_t op = 0;
    if (f.size() < 2 || !number(f[1], &op)) {
        refuse(n, u"no operation number");
        return;
    }
    if (op < 0 || op > 3)
        return; // another operation adds no entry
    if (f[0].size() > kSimWordChars) {
        refuse(n, u"a word over 7 characters");
        return;
    }
    SimEntry e{SimOp(op), {}, 0, 0, {}};
    size_t need = e.op == SimOp::Close ? 3 : 5;
    if (f.size() < need) {
        refuse(n, u"fields missing");
        return;
    }
    if (e.op == SimOp::Open) {
        if (f[2].size() > kSimWordChars) {
            refuse(n, u"a word over 7 characters");
            return;
        }
        e.id = f[3];
        if (!relativePath(f[4])) {
            refuse(n, u"the path leaves the test folder");
            return;
        }
        int chars = MultiByteToWideChar(CP_ACP, 0, f[4].c_str(), int(f[4].size()), nullptr, 0);
        e.path.assign(size_t(chars > 0 ? chars : 0), u'\0');
        if (chars > 0)
            MultiByteToWideChar(CP_ACP, 0, f[4].c_str(), int(f[4].size()), &e.path[0], chars);
    } else {
        e.id = f[2];
    }
    if (e.id.size() > kSimIdChars) {
        refuse(n, u"an identifier over 8 characters");
        return;
    }
    if (e.op == SimOp::Read || e.op == SimOp::Write) {
        if (!number(f[3], &e.size) || !number(f[4], &e.offset)) {
            refuse(n, u"a size or offset that is no number");
            return;
        }
        if (e.size < 0 || e.offset < 0) {
            refuse(n, u"a negative size or offset");
            return;
        }
        int64_t extent = int64_t(e.offset) + e.size;
        if (extent > kSimExtentLimit) {
            refuse(n, u"an extent past the buffer");
            return;
        }
        if (uint32_t(extent) > largest_)
            largest_ = uint32_t(extent);
    }
    entries_.push_back(std::move(e));
}
