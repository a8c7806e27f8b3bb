// The ASIC and PCI model: board file, regions, PCI functions.
#include "asicModel.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctype.h>
#include <stdlib.h>

#include <sstream>

namespace asicsim {
namespace {

constexpr size_t kMaxFile = 4u << 20; // board and PCI files

// The size is tested before each append, so the text never grows past kMaxFile; a file of exactly
// 4 MiB still passes. On a false return *error is set, and *text may hold the part read so far.
bool readSmallFile(const std::string &path, std::string *text, std::string *error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    text->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (text->size() + n > kMaxFile) {
            fclose(f);
            *error = path + ": larger than 4 MiB";
            return false;
        }
        text->append(buf, n);
    }
    fclose(f);
    return true;
}

// The line is cut at its first '#', even inside a word, so "a#b" yields "a" and a file name in a
// statement can hold neither '#' nor a blank. Without a '#', find gives npos and substr keeps the
// whole line. A carriage return counts as white space and drops out.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// A number in decimal or 0x hex, signed or not, that fits 32 bits.
bool number(const std::string &s, uint32_t *v)
{
    if (s.empty() || s.size() > 20)
        return false;
    const char *p = s.c_str();
    bool negative = *p == '-';
    if (negative)
        ++p;
    // strtoull would take a sign of its own, so a second one is refused here: "--5" and "+5" both
    // fail.
    if (!*p || *p == '-' || *p == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long n = strtoull(p, &end, 0);
    if (errno || *end || end == p)
        return false;
    // The two signs have different limits: -0x80000000 is the lowest value taken and 0xFFFFFFFF
    // the highest. Negatives are stored in two's complement, so "-1" gives 0xFFFFFFFF and a caller
    // with a signed field casts it back.
    if (negative ? n > 0x80000000ull : n > 0xFFFFFFFFull)
        return false;
    *v = negative ? uint32_t(0u - uint32_t(n)) : uint32_t(n);
    return true;
}

bool hexByte(const std::string &s, uint8_t *v)
{
    // Both characters are tested first because strtoul alone would also accept a sign, a blank or
    // a half-read word. The casts keep a negative char out of isxdigit, where it would be
    // undefined.
    if (s.size() != 2 || !isxdigit(static_cast<unsigned char>(s[0])) || !isxdigit(static_cast<unsigned char>(s[1])))
        return false;
    *v = uint8_t(strtoul(s.c_str(), nullptr, 16));
    return true;
}

// Callers append "/" and a file name. A bare "a.txt" gives ".", and "/a.txt" gives "", which still
// joins to a path in the root folder.
std::string folderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

// ---- regions ----

Region::Region(uint32_t size, uint8_t fill) : size_(size), fill_(fill) {}

// Only the mapping needs releasing by hand; the sparse pages are freed by their unique_ptrs.
Region::~Region()
{
    if (image_)
        munmap(image_, mapped_);
}

bool Region::mapImage(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // A mapping longer than its file would fault on access to pages past the file's end, so a
    // short file is refused here. mmap cannot map zero bytes, hence the test of size_.
    if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < size_ || size_ == 0) {
        close(fd);
        // Set after close, which may change errno itself; load puts this errno into its message.
        errno = EINVAL;
        return false;
    }
    // MAP_PRIVATE allows a writable mapping of a descriptor opened read-only, since writes go to
    // private copies of the pages. The mapping stays valid after the descriptor is closed.
    void *m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (m == MAP_FAILED)
        return false;
    image_ = static_cast<uint8_t *>(m);
    mapped_ = size_;
    return true;
}

// The sum is taken in 64 bits so that it cannot wrap: 0xFFFFFFF0 plus 0x20 is 0x100000010 and is
// refused, where 32 bits would give 0x10. A length of zero passes even at address == size_.
bool Region::contains(uint32_t address, uint64_t length) const { return uint64_t(address) + length <= size_; }

// Null means the page was never written or has been cleared; read then supplies the fill byte.
// Looking up a page here never creates one, so reads do not grow the region.
const uint8_t *Region::page(uint32_t index) const
{
    auto it = pages_.find(index);
    return it == pages_.end() ? nullptr : it->second.get();
}

uint8_t *Region::page(uint32_t index, bool make)
{
    auto it = pages_.find(index);
    if (it != pages_.end())
        return it->second.get();
    if (!make)
        return nullptr;
    std::unique_ptr<uint8_t[]> p(new uint8_t[kPage]);
    // A new page starts as all fill, so the bytes around a partial write still read as they did
    // before the page existed.
    memset(p.get(), fill_, kPage);
    uint8_t *raw = p.get();
    pages_[index] = std::move(p);
    return raw;
}

bool Region::read(uint32_t address, void *out, uint32_t length) const
{
    if (!contains(address, length))
        return false;
    auto *dst = static_cast<uint8_t *>(out);
    if (image_) {
        memcpy(dst, image_ + address, length);
        return true;
    }
    // Each turn stops at a page's end. Reading 10 bytes at 4090 takes 6 from page 0 at offset
    // 4090, then 4 from page 1 at offset 0.
    while (length > 0) {
        uint32_t in = address % kPage;
        uint32_t n = kPage - in < length ? kPage - in : length;
        const uint8_t *p = page(address / kPage);
        if (p)
            memcpy(dst, p + in, n);
        else
            memset(dst, fill_, n);
        dst += n;
        address += n;
        length -= n;
    }
    return true;
}

bool Region::write(uint32_t address, const void *in, uint32_t length)
{
    // The whole range is tested before the first byte is copied, so a write that crosses the
    // region's end leaves its earlier part unchanged too.
    if (!contains(address, length))
        return false;
    auto *src = static_cast<const uint8_t *>(in);
    if (image_) {
        memcpy(image_ + address, src, length);
        return true;
    }
    while (length > 0) {
        uint32_t at = address % kPage;
        uint32_t n = kPage - at < length ? kPage - at : length;
        memcpy(page(address / kPage, true) + at, src, n);
        src += n;
        address += n;
        length -= n;
    }
    return true;
}

// Sparse pages are separate allocations, so a range has one address only in a mapped image. The
// pointer lasts as long as the region and shows later writes; callers need read as the fallback
// for null.
const uint8_t *Region::direct(uint32_t address, uint32_t length) const
{
    return image_ && contains(address, length) ? image_ + address : nullptr;
}

bool Region::clear(uint32_t address, uint32_t length)
{
    if (!contains(address, length))
        return false;
    static const uint8_t zeros[kPage] = {};
    while (length > 0) {
        uint32_t at = address % kPage;
        uint32_t n = kPage - at < length ? kPage - at : length;
        // With a fill of 0, dropping a whole page makes it read as zeros and gives its memory
        // back. With another fill a missing page would read as that fill, so the zeros have to be
        // stored. An image has no sparse pages and is written in place.
        if (!image_ && n == kPage && fill_ == 0)
            pages_.erase(address / kPage);
        else
            write(address, zeros, n);
        address += n;
        length -= n;
    }
    return true;
}

Region *Asic::domain(uint32_t d) const
{
    auto it = domains.find(d);
    return it == domains.end() ? nullptr : it->second.get();
}

// ---- PCI ----

uint32_t PciFunction::word(uint32_t offset) const
{
    // The mask rounds down to a word and keeps the offset within the 256 bytes: 0x107 becomes
    // 0x04, and the highest result, 0xFC, ends at byte 255.
    offset &= 0xFC;
    return uint32_t(config[offset]) | uint32_t(config[offset + 1]) << 8 | uint32_t(config[offset + 2]) << 16 |
           uint32_t(config[offset + 3]) << 24;
}

// Replaces the list in *out. A head line starts a new function, and the data lines after it fill
// that function's config until the next head. On a fault the functions read so far remain in *out.
bool parsePciText(const std::string &text, std::vector<PciFunction> *out, std::string *error)
{
    out->clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        auto fail = [&](const char *why) {
            *error = std::to_string(lineNo) + ": " + why;
            return false;
        };
        if (line.size() > 1024)
            return fail("line too long");
        // The return has to go before the next tests: it would keep a blank line from being empty,
        // and a head with no text after its address would end in something other than a space.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        unsigned a = 0, b = 0, c = 0, d = 0;
        char sep[2];
        int used = 0;
        // A head: [DOMAIN:]BB:DD.F; a data line: OO: bytes.
        if (sscanf(line.c_str(), "%x:%x:%x.%x%n", &d, &a, &b, &c, &used) == 4 ||
            sscanf(line.c_str(), "%x:%x.%x%n", &a, &b, &c, &used) == 3) {
            if (line.size() > size_t(used) && line[size_t(used)] != ' ')
                return fail("not a function address");
            if (a > 255 || b > 31 || c > 7)
                return fail("function address out of range");
            PciFunction f;
            f.bus = a;
            f.device = b;
            f.function = c;
            out->push_back(f);
            continue;
        }
        // The scan set must match a colon directly after two hex digits, so "10: 86 80" gives a =
        // 16 and used = 3. Heads are tried first, and a data line fails both head patterns because
        // its second number is not followed by ':' or '.'.
        if (sscanf(line.c_str(), "%2x%1[:]%n", &a, sep, &used) == 2 && used == 3) {
            if (out->empty())
                return fail("data before a function");
            // Rows start at multiples of 16 up to 0xF0. With at most 16 bytes a row, the last
            // index is 0xF0 + 15 = 255, the end of config.
            if (a > 0xF0 || a % 16)
                return fail("offset out of range");
            std::vector<std::string> bytes = words(line.substr(3));
            if (bytes.size() > 16)
                return fail("more than 16 bytes");
            for (size_t i = 0; i < bytes.size(); ++i)
                if (!hexByte(bytes[i], &out->back().config[a + i]))
                    return fail("not a hex byte");
            continue;
        }
        return fail("neither a function nor a data line");
    }
    return true;
}

std::string pciText(const std::vector<PciFunction> &functions)
{
    std::string s;
    char buf[80];
    for (const PciFunction &f : functions) {
        // The first configuration word holds the vendor in its low half and the device in its high
        // half. The text after the address starts with a space, as parsePciText requires of a
        // head.
        snprintf(buf, sizeof buf, "%02x:%02x.%x Device %04x:%04x\n", f.bus, f.device, f.function, f.word(0) & 0xFFFF,
                 f.word(0) >> 16);
        s += buf;
        // Only the first 64 bytes are written, so values set above them do not survive a trip
        // through this text and parsePciText.
        for (unsigned o = 0; o < 64; o += 16) {
            snprintf(buf, sizeof buf, "%02x:", o);
            s += buf;
            for (unsigned i = 0; i < 16; ++i) {
                snprintf(buf, sizeof buf, " %02x", f.config[o + i]);
                s += buf;
            }
            s += "\n";
        }
        s += "\n";
    }
    return s;
}

const PciFunction *Model::pciAt(uint32_t bus, uint32_t device, uint32_t function) const
{
    // The first match wins if an address is listed twice. The result points into the pci vector,
    // so it is invalid once load has cleared or refilled that vector.
    for (const PciFunction &f : pci)
        if (f.bus == bus && f.device == device && f.function == function)
            return &f;
    return nullptr;
}

PciFunction *Model::pciAt(uint32_t bus, uint32_t device, uint32_t function)
{
    // Shares the const search. Casting const away is allowed because this overload runs on a Model
    // that is not const.
    return const_cast<PciFunction *>(static_cast<const Model *>(this)->pciAt(bus, device, function));
}

// ---- the board file ----

bool Model::load(const std::string &path, std::string *error)
{
    asics.clear();
    pci.clear();
    failing.clear();
    std::string text;
    if (!readSmallFile(path, &text, error))
        return false;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Refusals in the loop go through here, so ASICs and PCI functions built by earlier lines
        // are dropped rather than left as half a board.
        auto fail = [&](const std::string &why) {
            *error = path + ":" + std::to_string(lineNo) + ": " + why;
            asics.clear();
            pci.clear();
            return false;
        };
        if (line.size() > 4096)
            return fail("line too long");
        std::vector<std::string> w = words(line);
        if (w.empty())
            continue;
        const std::string &op = w[0];
        std::vector<uint32_t> n;
        // Converts the words from .. to-1 into n, so n[0] is w[from], not w[0]. It does not check
        // the word count: callers test w.size() first, in the same condition or just before.
        auto numbers = [&](size_t from, size_t to) {
            n.clear();
            for (size_t i = from; i < to; ++i) {
                uint32_t v;
                if (!number(w[i], &v))
                    return false;
                n.push_back(v);
            }
            return true;
        };
        if (op == "asic") {
            if (w.size() != 10)
                return fail("asic takes nine values");
            if (asics.size() == kMaxAsics)
                return fail("more than four ASICs");
            if (w[3].size() != 1 || !isalpha(static_cast<unsigned char>(w[3][0])))
                return fail("revision letter not a letter");
            std::vector<uint32_t> v;
            // Index 3 is left out because it is the revision letter, so the values after it move
            // down by one: v[2] is w[4] and v[7] is w[9].
            for (size_t i : {1, 2, 4, 5, 6, 7, 8, 9}) {
                uint32_t x;
                if (!number(w[i], &x))
                    return fail("not a number: " + w[i]);
                v.push_back(x);
            }
            auto a = std::make_unique<Asic>();
            a->kind = v[0];
            a->memMb = int32_t(v[1]);
            a->revLetter = uint8_t(w[3][0]);
            a->revNumber = v[2];
            a->boardId = v[3];
            a->boardRev = int32_t(v[4]);
            a->clockMhz = v[5];
            a->phys = v[6];
            a->memError = v[7];
            asics.push_back(std::move(a));
            continue;
        }
        if (op == "pci") {
            if (w.size() != 2)
                return fail("pci takes a file");
            std::string pciTextIn, why;
            std::string file = w[1][0] == '/' ? w[1] : folderOf(path) + "/" + w[1];
            // parsePciText clears its list, so a second pci statement replaces the functions of
            // the first. Its own line number ends up inside the board file's message, as in "pci:
            // 3: not a hex byte".
            if (!readSmallFile(file, &pciTextIn, &why) || !parsePciText(pciTextIn, &pci, &why))
                return fail("pci: " + why);
            continue;
        }
        if (op == "fail") {
            if (w.size() != 2 || !numbers(1, 2))
                return fail("fail CODE");
            failing.push_back(n[0]);
            continue;
        }
        // The asic, pci and fail statements are handled above and may come first. The ones below
        // change the ASIC added last, so their place in the file decides which ASIC they set.
        if (asics.empty())
            return fail(op + " before the first asic");
        Asic &a = *asics.back();
        if (op == "region") {
            if (w.size() != 3 && w.size() != 5 && w.size() != 7)
                return fail("region DOMAIN SIZE [fill BYTE] [image FILE]");
            if (!numbers(1, 3))
                return fail("not a number");
            uint32_t domain = n[0], size = n[1], fill = 0;
            std::string image;
            // Settings come in pairs of name and value, in either order, and a repeated one takes
            // the last value. When an image is given, the fill byte has no effect, since reads
            // come from the mapping.
            for (size_t i = 3; i + 1 < w.size(); i += 2) {
                if (w[i] == "fill") {
                    if (!number(w[i + 1], &fill) || fill > 255)
                        return fail("fill is a byte");
                } else if (w[i] == "image") {
                    image = w[i + 1][0] == '/' ? w[i + 1] : folderOf(path) + "/" + w[i + 1];
                } else {
                    return fail("unknown region setting " + w[i]);
                }
            }
            if (a.domain(domain))
                return fail("domain given twice");
            auto r = std::make_unique<Region>(size, uint8_t(fill));
            if (!image.empty() && !r->mapImage(image))
                return fail("image " + image + ": " + strerror(errno));
            a.domains[domain] = std::move(r);
            continue;
        }
        if (op == "word") {
            if (w.size() != 4 || !numbers(1, 4))
                return fail("word DOMAIN ADDR VALUE");
            Region *r = a.domain(n[0]);
            // Low byte first: 0x12345678 is stored as 78 56 34 12. The region has to be declared
            // on an earlier line, and the address need not be a multiple of four.
            uint8_t b[4] = {uint8_t(n[2]), uint8_t(n[2] >> 8), uint8_t(n[2] >> 16), uint8_t(n[2] >> 24)};
            if (!r || !r->write(n[1], b, 4))
                return fail("word outside the regions");
            continue;
        }
        if (op == "eeprom" || op == "spd") {
            if (w.size() < 3 || !numbers(1, w.size()))
                return fail(op + " ADDR BYTE...");
            uint8_t *dst = op == "eeprom" ? a.eeprom : a.spd;
            uint32_t limit = op == "eeprom" ? kEepromSize : kSpdSize;
            // n holds the address and then the values, hence the minus one. From address 126 two
            // bytes fit the 128 locations and three are refused; the 64-bit sum keeps a huge
            // address from wrapping.
            if (uint64_t(n[0]) + (n.size() - 1) > limit)
                return fail(op + " beyond its locations");
            for (size_t i = 1; i < n.size(); ++i) {
                if (n[i] > 255)
                    return fail(op + " values are bytes");
                dst[n[0] + i - 1] = uint8_t(n[i]);
            }
            continue;
        }
        if (op == "eeprom-stops") {
            // An address equal to kEepromSize is accepted: it is the default, with no location cut
            // off.
            if (w.size() != 2 || !numbers(1, 2) || n[0] > kEepromSize)
                return fail("eeprom-stops ADDR");
            a.eepromStops = n[0];
            continue;
        }
        if (op == "gpio") {
            if (w.size() != 3 || !numbers(1, 3) || n[0] > 31 || n[1] > 1)
                return fail("gpio BIT 0|1");
            // The line's old bit is cleared before the new one is set, so a later statement can
            // lower it again: 0b1010 with BIT 1 and VALUE 0 becomes 0b1000. The limit of 31 above
            // keeps the shift defined.
            a.gpio = (a.gpio & ~(1u << n[0])) | n[1] << n[0];
            continue;
        }
        return fail("unknown statement " + op);
    }
    // A file with no statements also gets here and loads as a model without ASICs.
    return true;
}

} // namespace asicsim
