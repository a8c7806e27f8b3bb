// The disk driver's private requests and device power states, from the driver file beside a
// store's image (include/diskdriver.h, include/pm.h).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ceInternal.h"
#include "ceStreamDrivers.h"
#include "diskdriver.h"
#include "pm.h"

namespace cesim {
namespace {

constexpr size_t kMaxLine = 4096;
constexpr int kSmartSlots = 30;
constexpr DWORD kRecord = 512;

// The driver file as lines; state lines are replaced by their key.
struct DriverFile {
    std::vector<std::string> lines;
    bool present = false;

    static std::vector<std::string> words(const std::string &line)
    {
        std::vector<std::string> w;
        std::istringstream ss(line);
        std::string t;
        while (ss >> t)
            w.push_back(t);
        return w;
    }
    // The first line whose words begin with `key` (one or more words), or null.
    const std::string *find(const std::vector<std::string> &key) const
    {
        for (auto &l : lines) {
            auto w = words(l);
            if (w.size() >= key.size() && std::equal(key.begin(), key.end(), w.begin()))
                return &l;
        }
        return nullptr;
    }
    void set(const std::vector<std::string> &key, const std::string &line)
    {
        for (auto &l : lines) {
            auto w = words(l);
            if (w.size() >= key.size() && std::equal(key.begin(), key.end(), w.begin())) {
                l = line;
                return;
            }
        }
        lines.push_back(line);
    }
};

bool number(const std::string &t, uint64_t *v)
{
    if (t.empty() || t[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(t.c_str(), &end, 0);
    if (errno || *end)
        return false;
    *v = n;
    return true;
}

// Numbers after the first `skip` words of a line; false when any is not one.
bool numbersOf(const std::string *line, size_t skip, std::vector<uint64_t> *out)
{
    if (!line)
        return false;
    auto w = DriverFile::words(*line);
    out->clear();
    for (size_t i = skip; i < w.size(); ++i) {
        uint64_t v = 0;
        if (!number(w[i], &v))
            return false;
        out->push_back(v);
    }
    return true;
}

bool readDriverFile(const std::string &path, DriverFile *f)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    f->present = true;
    std::string line;
    char c;
    bool tooLong = false;
    while (in.get(c)) {
        if (c == '\n') {
            if (!tooLong)
                f->lines.push_back(line);
            line.clear();
            tooLong = false;
        } else if (line.size() < kMaxLine) {
            line += c;
        } else {
            tooLong = true;
        }
    }
    if (!line.empty() && !tooLong)
        f->lines.push_back(line);
    return true;
}

bool writeDriverFile(const std::string &path, const DriverFile &f)
{
    std::string tmp = path + ".new";
    std::string text;
    for (auto &l : f.lines)
        text += l + "\n";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool readDriver(const std::string &image, DriverFile *f) { return readDriverFile(image + ".driver", f); }
bool writeDriver(const std::string &image, const DriverFile &f) { return writeDriverFile(image + ".driver", f); }

// Serialises the driver file's changes across the run folder's processes.
struct DriverLock {
    int fd;
    explicit DriverLock(const std::string &image)
        : fd(open((image + ".driver.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~DriverLock()
    {
        if (fd >= 0)
            close(fd);
    }
};

void putBe16(uint8_t *p, uint64_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void putLe(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// A vendor record from its line ("badblock ..." or "erasecount ..."); false when not given.
bool vendorRecord(const DriverFile &f, const char *kind, uint8_t *rec)
{
    memset(rec, 0, kRecord);
    std::vector<uint64_t> v;
    if (numbersOf(f.find({kind, "be16"}), 2, &v) && v.size() == 3) {
        for (int i = 0; i < 3; ++i)
            putBe16(rec + 2 * i, v[i]);
        return true;
    }
    if (numbersOf(f.find({kind, "status"}), 2, &v) && v.size() == 4) {
        for (int i = 0; i < 4; ++i)
            rec[3 + i] = uint8_t(v[i]);
        return true;
    }
    if (numbersOf(f.find({kind, "le32"}), 2, &v) && v.size() == 17) {
        for (int i = 0; i < 17; ++i)
            putLe(rec + 4 * i, v[i], 4);
        return true;
    }
    return false;
}

void smartTable(const DriverFile &f, uint8_t *table)
{
    memset(table, 0, kRecord);
    int slot = 0;
    for (auto &l : f.lines) {
        auto w = DriverFile::words(l);
        std::vector<uint64_t> v;
        if (w.empty() || w[0] != "smart" || !numbersOf(&l, 1, &v) || v.size() != 4 || slot == kSmartSlots)
            continue;
        uint8_t *e = table + 2 + 12 * slot++;
        e[0] = uint8_t(v[0]);
        e[3] = uint8_t(v[1]);
        e[4] = uint8_t(v[2]);
        putLe(e + 5, v[3], 6);
    }
}

void counters(const DriverFile &f, const char *key, uint8_t *out)
{
    std::vector<uint64_t> v;
    memset(out, 0, 36);
    if (numbersOf(f.find({key}), 1, &v))
        for (size_t i = 0; i < v.size() && i < 9; ++i)
            putLe(out + 4 * i, v[i], 4);
}

BOOL fail(DWORD e)
{
    setError(e);
    return FALSE;
}

BOOL done(LPDWORD returned, DWORD bytes)
{
    if (returned)
        *returned = bytes;
    setError(ERROR_SUCCESS);
    return TRUE;
}

BOOL stateChange(const std::string &image, const std::vector<std::string> &key, const std::string &line)
{
    DriverLock lock(image);
    DriverFile f;
    if (!readDriver(image, &f))
        return fail(ERROR_NOT_SUPPORTED);
    f.set(key, line);
    return writeDriver(image, f) ? TRUE : fail(ERROR_WRITE_FAULT);
}

DWORD in32(LPVOID in) { return *static_cast<const DWORD *>(in); }

bool isPrivate(DWORD code)
{
    return (code >= 0x71F90 && code <= 0x72000 && code % 4 == 0) || code == 0x1ACC || code == 0x5691;
}

constexpr char16_t kBlockClass[] = u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\\";

// The image of the store a power name names.
bool powerImage(PVOID name, std::string *image)
{
    const char16_t *n = static_cast<const char16_t *>(name);
    size_t prefix = sizeof kBlockClass / sizeof kBlockClass[0] - 1;
    if (!n)
        return false;
    size_t len = 0;
    while (n[len] && len <= prefix + 16)
        ++len;
    if (len <= prefix || !equalFold(n, prefix, kBlockClass, prefix))
        return false;
    return storeImageOf(n + prefix, image);
}

} // namespace

void diskWritten(const std::string &image)
{
    std::string path = image + ".power";
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return; // no state kept: D0
    DriverLock lock(image);
    DriverFile f;
    std::vector<uint64_t> v;
    if (readDriverFile(path, &f) && !f.lines.empty() && numbersOf(&f.lines[0], 0, &v) && v.size() == 1 &&
        (v[0] == D3 || v[0] == D4))
        unlink(path.c_str());
}

bool diskDriverControl(const std::string &image, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                       LPDWORD returned, BOOL *result)
{
    if (!isPrivate(code))
        return false;
    DriverFile f;
    // A store without a driver file gets no lock file beside its image either.
    if (access((image + ".driver").c_str(), F_OK) != 0) {
        *result = fail(ERROR_NOT_SUPPORTED);
        return true;
    }
    {
        DriverLock lock(image);
        readDriver(image, &f);
    }
    if (!f.present) {
        *result = fail(ERROR_NOT_SUPPORTED);
        return true;
    }
    auto needIn = [&](DWORD n) { return in && inSize >= n; };
    auto needOut = [&](DWORD n) { return out && outSize >= n; };
    std::vector<uint64_t> v;
    uint8_t rec[kRecord];
    switch (code) {
    case 0x71F90: // SMART
        if (!needIn(4))
            *result = fail(ERROR_INVALID_PARAMETER);
        else if (in32(in) == 1) {
            smartTable(f, rec);
            std::u16string t = u"disk driver: SMART attributes";
            for (int i = 0; i < kSmartSlots; ++i)
                if (rec[2 + 12 * i]) {
                    char b[48];
                    snprintf(b, sizeof b, " %u/%u", rec[2 + 12 * i], rec[2 + 12 * i + 3]);
                    t += utf16(b, strlen(b));
                }
            t += u"\r\n";
            OutputDebugStringW(t.c_str());
            *result = done(returned, 0);
        } else if (in32(in) == 3 && needOut(kRecord)) {
            smartTable(f, static_cast<uint8_t *>(out));
            *result = done(returned, kRecord);
        } else
            *result = fail(ERROR_INVALID_PARAMETER);
        break;
    case 0x71FA4: { // statistics
        if (!needIn(4) || in32(in) != 1) {
            *result = fail(ERROR_INVALID_PARAMETER);
            break;
        }
        uint8_t r[36], w[36];
        counters(f, "reads", r);
        counters(f, "writes", w);
        char b[96];
        snprintf(b, sizeof b, "disk driver: reads %u, writes %u\r\n",
                 unsigned(r[32] | r[33] << 8 | r[34] << 16) | unsigned(r[35]) << 24,
                 unsigned(w[32] | w[33] << 8 | w[34] << 16) | unsigned(w[35]) << 24);
        OutputDebugStringW(utf16(b, strlen(b)).c_str());
        *result = done(returned, 0);
        break;
    }
    case 0x71FA8: { // device kind
        if (!needOut(4)) {
            *result = fail(ERROR_INVALID_PARAMETER);
            break;
        }
        uint64_t kind = 1;
        if (numbersOf(f.find({"kind"}), 1, &v) && v.size() == 1)
            kind = v[0];
        putLe(static_cast<uint8_t *>(out), kind, 4);
        *result = done(returned, 4);
        break;
    }
    case 0x71FAC:
    case 0x71FB0:
    case 0x71FB4: {
        const char *name = code == 0x71FAC ? "fb" : code == 0x71FB0 ? "1W" : "A1W";
        if (!needIn(4))
            *result = fail(ERROR_INVALID_PARAMETER);
        else
            *result =
                stateChange(image, {"timer", name}, std::string("timer ") + name + " " + std::to_string(in32(in))) &&
                done(returned, 0);
        break;
    }
    case 0x71FB8:
    case 0x71FBC:
    case 0x71FC0: {
        const char *key = code == 0x71FB8 ? "lifetime1" : code == 0x71FBC ? "lifetime2" : "reserve";
        if (!needIn(4)) {
            *result = fail(ERROR_INVALID_PARAMETER);
            break;
        }
        if (numbersOf(f.find({key}), 1, &v) && v.size() == 1)
            putLe(static_cast<uint8_t *>(in), v[0], 4);
        *result = done(returned, 0);
        break;
    }
    case 0x71FC4:
    case 0x71FC8:
        if (!needOut(kRecord))
            *result = fail(ERROR_INVALID_PARAMETER);
        else if (!vendorRecord(f, code == 0x71FC4 ? "badblock" : "erasecount", rec))
            *result = fail(ERROR_NOT_SUPPORTED);
        else {
            memcpy(out, rec, kRecord);
            *result = done(returned, kRecord);
        }
        break;
    case 0x71FD0:
    case 0x71FD4:
        if (!needOut(36))
            *result = fail(ERROR_INVALID_PARAMETER);
        else {
            counters(f, code == 0x71FD0 ? "reads" : "writes", static_cast<uint8_t *>(out));
            *result = done(returned, 36);
        }
        break;
    case 0x71FD8: {
        DriverLock lock(image);
        DriverFile g;
        readDriver(image, &g);
        g.set({"reads"}, "reads 0 0 0 0 0 0 0 0 0");
        g.set({"writes"}, "writes 0 0 0 0 0 0 0 0 0");
        *result = writeDriver(image, g) ? done(returned, 0) : fail(ERROR_WRITE_FAULT);
        break;
    }
    case 0x71FE4:
    case 0x72000:
        *result = stateChange(image, {"fsactivity"}, code == 0x71FE4 ? "fsactivity on" : "fsactivity off") &&
                  done(returned, 0);
        break;
    case 0x1ACC:
    case 0x5691:
        *result = stateChange(image, {"sectoractivity"}, code == 0x1ACC ? "sectoractivity on" : "sectoractivity off") &&
                  done(returned, 0);
        break;
    default: *result = fail(ERROR_NOT_SUPPORTED); break;
    }
    return true;
}

} // namespace cesim

using namespace cesim;

extern "C" {

DWORD SetDevicePower(PVOID device, DWORD flags, CEDEVICE_POWER_STATE state)
{
    std::string image;
    if (!(flags & POWER_NAME) || state < D0 || state > D4 || !device)
        return ERROR_INVALID_PARAMETER;
    if (streamDevicePower(static_cast<const char16_t *>(device), int(state)))
        return ERROR_SUCCESS;
    if (!powerImage(device, &image))
        return ERROR_FILE_NOT_FOUND;
    DriverLock lock(image);
    if (state == D0) // kept as no state, so that writes find nothing to wake
        return unlink((image + ".power").c_str()) == 0 || errno == ENOENT ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    DriverFile f;
    f.lines.push_back(std::to_string(int(state)));
    return writeDriverFile(image + ".power", f) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

DWORD GetDevicePower(PVOID device, DWORD flags, PCEDEVICE_POWER_STATE state)
{
    std::string image;
    if (!(flags & (POWER_NAME | POWER_FORCE)) || !state)
        return ERROR_INVALID_PARAMETER;
    if (!powerImage(device, &image))
        return ERROR_FILE_NOT_FOUND;
    DriverFile f;
    {
        DriverLock lock(image);
        readDriverFile(image + ".power", &f);
    }
    std::vector<uint64_t> v;
    *state = D0;
    if (!f.lines.empty() && numbersOf(&f.lines[0], 0, &v) && v.size() == 1 && v[0] <= 4)
        *state = CEDEVICE_POWER_STATE(v[0]);
    return ERROR_SUCCESS;
}

} // extern "C"
