// The device report of "-d": the PCIe topology, the ASICs korvid serves with their fixed
// register dumps, and the driver history of each loaded shared-memory channel device.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ceMemprobe.h"
#include "devmgr.h"
#include "korvid.h"
#include "shmio.h"

namespace {

// One block read of the register region into a buffer, dumped as words; false when the
// buffer cannot be had.
bool dumpRegisters(int fd, uint32_t index, uint32_t offset, uint32_t bytes)
{
    auto *buf = static_cast<uint8_t *>(calloc(bytes, 1));
    if (!buf) {
        out_printf("Error: unable to allocate %d bytes\n", int(bytes));
        return false;
    }
    KorvidAccess r = korvid_access(index, KDOM_REGISTERS, KOP_BLOCK_READ, offset);
    r.buffer = uint32_t(reinterpret_cast<uintptr_t>(buf));
    r.count = bytes;
    dev_ioctl(fd, KORVID_ACCESS, &r, sizeof r);
    dump_block(offset, bytes, 3, [&](uint32_t a, int w) {
        uint32_t v = 0;
        memcpy(&v, buf + (a - offset), size_t(w));
        return v;
    });
    free(buf);
    return true;
}

void caskelWindows(int fd, uint32_t index)
{
    static const struct {
        uint32_t first, words;
    } windows[] = {{0x3080000, 2}, {0x2004018, 2}, {0x3000458, 2}, {0x3000458, 1}, {0x321F0C0, 2}, {0x321F0E8, 3}};
    for (const auto &win : windows) {
        out_printf("\n");
        dump_block(win.first, win.words * 4, 3, [&](uint32_t a, int) {
            KorvidAccess r = korvid_access(index, KDOM_REGISTERS, KOP_READ_WORD, a);
            dev_ioctl(fd, KORVID_ACCESS, &r, sizeof r);
            return r.word;
        });
    }
}

void asicList(int fd, const KorvidDeviceList &list)
{
    uint32_t count = list.count > KORVID_MAX_ASICS ? KORVID_MAX_ASICS : list.count;
    if (count < 2)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const KorvidAsic &a = list.asic[i];
        out_printf("\nASIC %d: %s %s %dMB %s\n", int(i), asic_kind_name(a.kind), asic_board_name(a.kind, a.boardId),
                   a.memMb, asic_memerr_text(a.memError));
        if (a.kind == ASIC_CASKEL) {
            caskelWindows(fd, i);
            continue;
        }
        out_printf("\n");
        if (!dumpRegisters(fd, i, 0x2400, 512))
            return;
        if (a.kind == ASIC_NANOUMBREL) {
            out_printf("\n");
            if (!dumpRegisters(fd, i, 0xA0400, 128))
                return;
        }
    }
}

void shmioHistory(const char *base)
{
    char name[100];
    snprintf(name, sizeof name, "%s%d", base, 31);
    int fd = dev_open(name, DEV_RDWR);
    if (fd < 0) {
        out_printf("Couldnt open %s\n", name);
        return;
    }
    out_printf("Shmio log for %s\n", base);
    shmiodebugreq req;
    memset(&req, 0, sizeof req);
    req.lastchan = 31;
    // The driver ends its history with a piece that leaves the flag 0; the bound keeps a
    // driver that never does from holding the report.
    for (int piece = 0; piece < 100000; ++piece) {
        req.more = 0;
        dev_ioctl(fd, SHMIOIOCTL_GETDEBUG, &req, sizeof req);
        if (req.more == 0)
            break;
        out_printf("%.*s", int(strnlen(req.text, sizeof req.text)), req.text);
    }
    dev_close(fd);
    out_printf("\n");
}

} // namespace

int devexists(const WCHAR *name)
{
    DEVMGR_DEVICE_INFORMATION info;
    memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    HANDLE h = FindFirstDevice(DeviceSearchByLegacyName, name, &info);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(h);
    return 1;
}

int devreport()
{
    if (!devexists(u"ASC1:")) {
        out_printf("korvid not loaded - exiting\n");
        return 1;
    }
    int fd = dev_open(KORVID_DEVICE, DEV_RDWR);
    if (fd < 0) {
        out_printf("Couldnt open %s\n", KORVID_DEVICE);
        return 1;
    }
    out_printf("PCIe topology:\n");
    pcilist(fd);
    KorvidDeviceList list = {};
    if (dev_ioctl(fd, KORVID_DEVICES, &list, sizeof list) != 0) {
        out_printf("could not retrieve supported devices list from korvid driver!\n");
        dev_close(fd);
        return 1;
    }
    asicList(fd, list);
    out_printf("\n");
    static const struct {
        const WCHAR *legacy;
        const char *base;
    } shm[] = {{u"SHM1:", "\\$device\\SHM"},
               {u"SHB1:", "\\$device\\SHB"},
               {u"SHC1:", "\\$device\\SHC"},
               {u"SHD1:", "\\$device\\SHD"}};
    for (const auto &s : shm)
        if (devexists(s.legacy))
            shmioHistory(s.base);
    dev_close(fd);
    return 1;
}
