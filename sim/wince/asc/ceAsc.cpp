// The ASIC interface driver's device "\$device\ASC1" over the ASIC model (sim/asic), read from
// DIR/wince/asic.board at the first open of the process and kept for it. The device is loaded
// (the device manager finds "ASC1:") while that file exists.
//
// Requests (DeviceIoControl): the record is read from the output block and the answer left in
// the input block, as the probe's device access expects; both blocks must be the record's size
// (ERROR_INVALID_PARAMETER otherwise). Every index, domain, address, length and buffer is
// checked against the model; a refused request changes nothing and gives
// ERROR_INVALID_PARAMETER (an unmapped buffer: ERROR_NOACCESS). Records (32-bit words):
//   0x1A0B  8   version {1, 0}
//   0x1A0C  196 the device list: count, four 48-byte entries
//   0x1A0D  16  memory set-up {index, MB (at most the ASIC's), set-aside, dithering}
//   0x1A0E  12  zeroing {index, start, length} of domain 2
//   0x1A0F  20  copy-block test {index, -, size, type 1..5, result}: the pattern written over
//               domain 2 from 0 and read back; result 1 when it matched (0 for another type)
//   0x1A12  24  EEPROM {target, op 0 read / 1 write, address, value, -, status}: target 1 is
//               the SPD (of ASIC 0's memory), any other the board EEPROM of that ASIC; status
//               0 where nothing answers (beyond 128 locations, or from eeprom-stops on)
//   0x1A14  16  debug levels, kept
//   0x1A15  36  indirect access (ops 0..6 on the domain's region; 6 fills the buffer)
//   0x1A16  28  copy-block pattern {index, op, start, length, pattern, block 0/1, loops}: one
//               pass over domain 2 (op 1 writes the pattern, op 0 reads); done when the call
//               returns whatever the loop count
//   0x1A17  16  GPIO {index, mode, bit 0..31, value}
//   0x1A18  76  PCI configuration read {bus 0..255, device 0..31, function 0..7, 64 bytes};
//               an absent function reads all ones
//   0x1A19  20  PCI configuration write {bus, device, function, offset (multiple of 4, below
//               256), value}; ERROR_DEV_NOT_EXIST for an absent function
//   0x1A1A  8   warm-boot {1, value}
//   0x1A1B  8   enter sleep {-1, -}
//   0x1A1C  4   leave sleep {-1}
// A board file's "fail CODE" makes requests of that code fail (ERROR_GEN_FAILURE).
// Each request is appended to DIR/wince/asic.log: the code, the record's words in hex (the
// device list and the configuration bytes left out) and the error, one line each.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "asicModel.h"
#include "ceSim.h"
#include "cedevices.h"
#include "devload.h"
#include "windows.h"

namespace {

using asicsim::Asic;
using asicsim::Model;
using asicsim::Region;

constexpr DWORD kErrorNoAccess = 998;
constexpr DWORD kErrorBadFormat = 11;

std::mutex lock;
Model *model = nullptr; // loaded at the first open, kept for the process
uint32_t debugLevels[4];
int journal = -1;

std::string boardPath() { return CeSimStateFolder() + "/asic.board"; }

bool present()
{
    struct stat st;
    return stat(boardPath().c_str(), &st) == 0;
}

void note(DWORD code, const uint32_t *w, size_t words, DWORD error)
{
    if (journal < 0)
        journal = open((CeSimStateFolder() + "/asic.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (journal < 0)
        return;
    char line[256];
    int n = snprintf(line, sizeof line, "%04X", unsigned(code));
    for (size_t i = 0; i < words && n < 200; ++i)
        n += snprintf(line + n, sizeof line - size_t(n), " %X", w[i]);
    n += snprintf(line + n, sizeof line - size_t(n), " -> %u\n", unsigned(error));
    ssize_t ignored = write(journal, line, size_t(n));
    (void)ignored;
}

// Writes into the caller's own memory without faulting on an unmapped buffer.
bool toCaller(uint32_t address, const void *data, uint32_t length)
{
    struct iovec local = {const_cast<void *>(data), length};
    struct iovec remote = {reinterpret_cast<void *>(uintptr_t(address)), length};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == ssize_t(length);
}

uint32_t patternWord(uint32_t type, uint32_t offset, uint32_t &state)
{
    switch (type) {
    case 1: return 0x55555555u;
    case 2: return offset;
    case 3:
        state = state * 1103515245u + 12345u; // the same sequence on write and read back
        return state;
    case 4: return 1u << (offset / 4 % 32);
    default: return offset / 4 % 2 ? 0x22222222u : 0x11111111u;
    }
}

// Writes (write) or checks the pattern over [start, start + length) of r; false on a mismatch.
bool runPattern(Region &r, uint32_t type, uint32_t start, uint32_t length, bool write)
{
    uint32_t state = 1;
    bool same = true;
    for (uint32_t o = 0; o + 4 <= length; o += 4) {
        uint32_t want = patternWord(type, start + o, state), got = 0;
        if (write)
            r.write(start + o, &want, 4);
        else if (r.read(start + o, &got, 4) && got != want)
            same = false;
    }
    return same;
}

DWORD serve(DWORD code, uint32_t *w, DWORD size, size_t *logged)
{
    Model &m = *model;
    for (uint32_t c : m.failing)
        if (c == code)
            return ERROR_GEN_FAILURE;
    auto asicAt = [&](uint32_t index) -> Asic * { return index < m.asics.size() ? m.asics[index].get() : nullptr; };
    auto need = [&](DWORD bytes) { return size == bytes; };
    switch (code) {
    case 0x1A0B:
        if (!need(8))
            return ERROR_INVALID_PARAMETER;
        w[0] = 1;
        w[1] = 0;
        return ERROR_SUCCESS;
    case 0x1A0C: {
        *logged = 0;
        if (!need(196))
            return ERROR_INVALID_PARAMETER;
        memset(w, 0, 196);
        w[0] = uint32_t(m.asics.size());
        for (size_t i = 0; i < m.asics.size(); ++i) {
            const Asic &a = *m.asics[i];
            uint32_t *e = w + 1 + 12 * i;
            e[0] = a.kind;
            e[1] = uint32_t(a.memMb);
            e[2] = a.revLetter;
            e[3] = a.revNumber;
            e[4] = a.boardId;
            e[5] = uint32_t(a.boardRev);
            e[6] = a.clockMhz;
            e[7] = a.phys;
            e[8] = a.memError;
        }
        return ERROR_SUCCESS;
    }
    case 0x1A0D: {
        Asic *a = need(16) ? asicAt(w[0]) : nullptr;
        if (!a || int32_t(w[1]) < 0 || int32_t(w[1]) > a->memMb || w[2] > 1 || w[3] > 1)
            return ERROR_INVALID_PARAMETER;
        return ERROR_SUCCESS;
    }
    case 0x1A0E: {
        Asic *a = need(12) ? asicAt(w[0]) : nullptr;
        Region *r = a ? a->domain(2) : nullptr;
        if (!r || !r->contains(w[1], w[2]))
            return ERROR_INVALID_PARAMETER;
        r->clear(w[1], w[2]);
        return ERROR_SUCCESS;
    }
    case 0x1A0F: {
        Asic *a = need(20) ? asicAt(w[0]) : nullptr;
        Region *r = a ? a->domain(2) : nullptr;
        if (!r || !r->contains(0, w[2]))
            return ERROR_INVALID_PARAMETER;
        w[4] = 0;
        if (w[3] >= 1 && w[3] <= 5 && runPattern(*r, w[3], 0, w[2], true))
            w[4] = runPattern(*r, w[3], 0, w[2], false) ? 1 : 0;
        return ERROR_SUCCESS;
    }
    case 0x1A12: {
        if (!need(24))
            return ERROR_INVALID_PARAMETER;
        bool spd = w[0] == 1;
        Asic *a = asicAt(spd ? 0 : w[0]);
        if (!a || w[1] > 1)
            return ERROR_INVALID_PARAMETER;
        uint8_t *cells = spd ? a->spd : a->eeprom;
        uint32_t limit = spd ? asicsim::kSpdSize : a->eepromStops;
        w[5] = 0;
        if (w[2] >= limit)
            return ERROR_SUCCESS;
        if (w[1] == 1)
            cells[w[2]] = uint8_t(w[3]);
        else
            w[3] = cells[w[2]];
        w[5] = 1;
        return ERROR_SUCCESS;
    }
    case 0x1A14:
        if (!need(16))
            return ERROR_INVALID_PARAMETER;
        memcpy(debugLevels, w, 16);
        return ERROR_SUCCESS;
    case 0x1A15: {
        Asic *a = need(36) ? asicAt(w[0]) : nullptr;
        Region *r = a ? a->domain(w[1]) : nullptr;
        if (!r || w[2] > 6)
            return ERROR_INVALID_PARAMETER;
        uint32_t address = w[3];
        auto *bytes = reinterpret_cast<uint8_t *>(w);
        static const uint32_t widths[6] = {4, 2, 1, 4, 2, 1};
        if (w[2] < 6) {
            uint32_t width = widths[w[2]];
            uint8_t cell[4] = {};
            if (w[2] < 3) {
                const void *from = width == 4 ? static_cast<const void *>(&w[4]) : width == 2 ? bytes + 20 : bytes + 22;
                return r->write(address, from, width) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
            }
            if (!r->read(address, cell, width))
                return ERROR_INVALID_PARAMETER;
            uint32_t v = uint32_t(cell[0]) | uint32_t(cell[1]) << 8 | uint32_t(cell[2]) << 16 | uint32_t(cell[3]) << 24;
            w[4] = v;
            if (width == 2)
                memcpy(bytes + 20, cell, 2);
            if (width == 1)
                bytes[22] = cell[0];
            return ERROR_SUCCESS;
        }
        uint32_t count = w[7];
        if (count == 0 || w[8] > 1 || !r->contains(address, count))
            return ERROR_INVALID_PARAMETER;
        if (const uint8_t *in = r->direct(address, count))
            return toCaller(w[6], in, count) ? ERROR_SUCCESS : kErrorNoAccess;
        static uint8_t chunk[65536];
        for (uint32_t done = 0; done < count;) {
            uint32_t n = count - done < sizeof chunk ? count - done : uint32_t(sizeof chunk);
            r->read(address + done, chunk, n);
            if (!toCaller(w[6] + done, chunk, n))
                return kErrorNoAccess;
            done += n;
        }
        return ERROR_SUCCESS;
    }
    case 0x1A16: {
        Asic *a = need(28) ? asicAt(w[0]) : nullptr;
        Region *r = a ? a->domain(2) : nullptr;
        if (!r || w[1] > 1 || w[4] < 1 || w[4] > 5 || w[5] > 1 || !r->contains(w[2], w[3]))
            return ERROR_INVALID_PARAMETER;
        runPattern(*r, w[4], w[2], w[3], w[1] == 1);
        return ERROR_SUCCESS;
    }
    case 0x1A17: {
        Asic *a = need(16) ? asicAt(w[0]) : nullptr;
        if (!a || w[2] > 31)
            return ERROR_INVALID_PARAMETER;
        if (w[1] == 0)
            w[3] = a->gpio >> w[2] & 1;
        else
            a->gpio = (a->gpio & ~(1u << w[2])) | (w[3] ? 1u : 0u) << w[2];
        return ERROR_SUCCESS;
    }
    case 0x1A18: {
        *logged = 3;
        if (!need(76) || w[0] > 255 || w[1] > 31 || w[2] > 7)
            return ERROR_INVALID_PARAMETER;
        const asicsim::PciFunction *f = m.pciAt(w[0], w[1], w[2]);
        if (f)
            memcpy(w + 3, f->config, 64);
        else
            memset(w + 3, 0xFF, 64);
        return ERROR_SUCCESS;
    }
    case 0x1A19: {
        if (!need(20) || w[3] > 252 || w[3] % 4)
            return ERROR_INVALID_PARAMETER;
        asicsim::PciFunction *f = m.pciAt(w[0], w[1], w[2]);
        if (!f)
            return ERROR_DEV_NOT_EXIST;
        memcpy(f->config + w[3], &w[4], 4);
        return ERROR_SUCCESS;
    }
    case 0x1A1A:
        if (!need(8) || w[0] != 1)
            return ERROR_INVALID_PARAMETER;
        m.warmBoot = w[1] != 0;
        return ERROR_SUCCESS;
    case 0x1A1B:
        if (!need(8) || w[0] != 0xFFFFFFFFu)
            return ERROR_INVALID_PARAMETER;
        m.asleep = true;
        return ERROR_SUCCESS;
    case 0x1A1C:
        if (!need(4) || w[0] != 0xFFFFFFFFu)
            return ERROR_INVALID_PARAMETER;
        m.asleep = false;
        return ERROR_SUCCESS;
    default: return ERROR_INVALID_PARAMETER;
    }
}

int token; // the one device file; its address stands for it

void *openAsc(const WCHAR *rest, DWORD *error)
{
    if (rest[0] != u'1' || rest[1] != 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(lock);
    if (!model) {
        auto *m = new Model;
        std::string why;
        if (!m->load(boardPath(), &why)) {
            if (errno != ENOENT)
                fprintf(stderr, "korvid: %s\n", why.c_str());
            delete m;
            *error = present() ? kErrorBadFormat : ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        model = m;
    }
    return &token;
}

DWORD control(void *, DWORD code, void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned)
{
    *returned = 0;
    if (!in || !out || inSize != outSize || inSize % 4 || inSize > 256)
        return ERROR_INVALID_PARAMETER;
    uint32_t w[64];
    memcpy(w, out, inSize);
    std::lock_guard<std::mutex> g(lock);
    size_t logged = inSize / 4;
    uint32_t request[64];
    memcpy(request, w, inSize);
    DWORD e = serve(code, w, inSize, &logged);
    note(code, request, logged, e);
    if (e == ERROR_SUCCESS) {
        memcpy(in, w, inSize);
        *returned = inSize;
    }
    return e;
}

void closeAsc(void *) {}

const CeDeviceOps kOps = {openAsc, control, closeAsc};

__attribute__((constructor)) void registerAsc()
{
    CeSimRegisterDevice(u"\\$device\\ASC", &kOps);
    CeSimRegisterLegacyName(u"ASC1:", u"\\$device\\ASC1", u"korvid", present);
}

} // namespace
