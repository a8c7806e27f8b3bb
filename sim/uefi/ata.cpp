// ATA drives behind the platform's pass-through: the security feature set over a disk image with
// its state in a side file, IDENTIFY and SMART data, and power and command faults.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "UefiAtaPassThru.h"
#include "UefiPciIo.h"
#include "UefiSimAta.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// Not const because InstallProtocolInterface takes a plain EFI_GUID pointer.
EFI_GUID kAtaPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
// the ASIC bus's GUID, which its children's vendor nodes carry
const EFI_GUID kAsicBusGuid = {0xE55927E8, 0x2170, 0x4CBA, {0x83, 0xE1, 0x71, 0x11, 0xBF, 0x22, 0x3A, 0x10}};
const UINT32 kBar5Size = 0x200;

// loadSide ignores a side file that does not start with this value.
const UINT32 kSideMagic = 0x53415441; // "ATAS"
// Wrong passwords a drive takes before it expires. The count lives in memory only, so each attach
// starts again at 5.
const int kTries = 5;

#pragma pack(push, 1)
// Written to disk byte for byte, 72 bytes packed. The layout is the file format: a change of size
// or order makes existing side files unreadable or misread.
struct SideFile {
    UINT32 magic;
    UINT8 enabled;
    // 0 or 1. At 1 the master password no longer unlocks or disables, but it still erases.
    UINT8 maximumLevel;
    UINT16 masterId;
    // Both passwords are held in reading order, after blockPassword has undone the swap on the
    // wire.
    UINT8 user[32];
    UINT8 master[32];
};
#pragma pack(pop)

// One attached drive. Only sec outlives it, through the side file; lock, freeze, tries and
// injected faults start fresh with each attach.
struct Drive {
    std::string image, side;
    UefiSimAtaSetup setup;
    SideFile sec{};
    // prepared holds from 0xF3 to the next executed command. frozen, expired and powerLost are
    // never cleared on a Drive, so only a new attach ends them.
    bool locked = false, frozen = false, prepared = false, expired = false, powerLost = false;
    int tries = kTries;
    // Commands left before power is lost, counting down to 0; -1 means no cut is planned.
    int cutAfter = -1;
    // Process exit code used at the cut; negative keeps the process running with a dead drive.
    int cutExit = -1;
    // Number of bytes an erase may zero before power is lost; -1 for no limit.
    long long eraseCut = -1;
    // Command code to the number of times it is still to be aborted.
    std::map<UINT8, int> fail;
    std::vector<UINT8> taken;
    // Virtual clock time in 100 ns units, like the self-test times below.
    UINT64 busyUntil = 0;
    UINT64 sectors = 0;
    EFI_HANDLE disk = nullptr;
    int controller = 0; // 0 the chipset's SATA function, 1 the add-in controller, 2 the ASIC's SATA port
    UINT16 port = 0;
    bool slave = false;
    std::vector<UINT64> badLbas;
    // the self-test: status byte 363 once it ended, start and length on the virtual clock
    UINT8 selfTest = 0;
    bool testing = false, extendedTest = false;
    UINT64 testStart = 0, testLength = 0;
};

// One pass-through controller, made when its first drive is attached. Installed protocols point
// into this object, so it must stay at its address until ataReset has uninstalled them.
struct Controller {
    EFI_ATA_PASS_THRU_PROTOCOL proto; // first: the protocol pointer is the controller
    EFI_ATA_PASS_THRU_MODE mode;
    // Installed by address as the device path protocol, so the vector must not be resized
    // afterwards.
    std::vector<UINT8> path;
    EFI_HANDLE handle = nullptr;
    int kind = 0;
    // the add-in controller's PCI function: configuration space and BAR 5's registers
    EFI_PCI_IO_PROTOCOL pciIo;
    // Filled and used for kind 1 only, as are bar5 and pciIo.
    UINT8 config[256];
    UINT8 bar5[kBar5Size];
};

// Owns the drives. passThru finds its target here by controller, port and slave, and attach keeps
// that triple unique.
std::vector<Drive *> g_drives;
std::vector<Controller *> g_controllers;

Drive *driveOf(EFI_HANDLE disk)
{
    for (Drive *d : g_drives)
        if (d->disk == disk)
            return d;
    return nullptr;
}

// Access check handed to attachDiskAt with the Drive as context; true refuses the transfer. It
// looks at the live state, so an unlock takes effect on the next access.
bool driveBlocked(void *ctx, bool write, EFI_LBA lba, UINT64 blocks)
{
    Drive *d = static_cast<Drive *>(ctx);
    if (d->locked || d->powerLost)
        return true;
    // Bad sectors fail reads only. The subtraction avoids overflow of lba + blocks: for lba 100
    // and 8 blocks, sector 107 gives 7 and hits, 108 gives 8 and misses.
    if (!write)
        for (UINT64 bad : d->badLbas)
            if (bad >= lba && bad - lba < blocks)
                return true;
    return false;
}

// Byte 363 now: a running test that has reached its length ends with its outcome.
UINT8 selfTestStatus(Drive &d)
{
    // No timer ends a test. The first query after its length has passed does, so the outcome
    // reflects the bad sectors known at that query.
    if (!d.testing)
        return d.selfTest;
    UINT64 now = UefiSimNow(), done = now - d.testStart;
    if (done >= d.testLength) {
        d.testing = false;
        UINT8 outcome = d.setup.SelfTestOutcome;
        // An outcome chosen in the setup wins. Otherwise an extended test on a drive with bad
        // sectors ends with 7, giving status 0x70, while a short test does not notice them.
        if (!outcome && d.extendedTest && !d.badLbas.empty())
            outcome = 7;
        d.selfTest = (UINT8)(outcome << 4);
        return d.selfTest;
    }
    // Rounded up, so a running test never shows 0 tenths. At the start this is 10, capped to 9 for
    // 0xF9; halfway it is 5 for 0xF5; just before the end 0xF1.
    UINT64 left = ((d.testLength - done) * 10 + d.testLength - 1) / d.testLength; // tenths left, 1 to 10
    return (UINT8)(0xF0 | (left > 9 ? 9 : left));
}

void defaultSide(SideFile *s)
{
    memset(s, 0, sizeof *s);
    s->magic = kSideMagic;
    s->masterId = 0xFFFE;
}

// Leaves usable contents in every case: the defaults go in first and are replaced only by a
// complete record with the right magic. Callers can therefore ignore the result, which is false
// for a missing file too.
bool loadSide(const std::string &path, SideFile *s)
{
    defaultSide(s);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    SideFile in;
    ssize_t n = read(fd, &in, sizeof in);
    close(fd);
    if (n != (ssize_t)sizeof in || in.magic != kSideMagic)
        return false;
    *s = in;
    return true;
}

// Writes a neighbour file, syncs it and renames it over the old one, so a process that dies
// part-way leaves either the old record or the new one, never half of each.
void saveSide(const std::string &path, const SideFile &s)
{
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The rename waits for a full write and a successful fsync; otherwise the old file stays in
    // place.
    bool ok = write(fd, &s, sizeof s) == (ssize_t)sizeof s && fsync(fd) == 0;
    close(fd);
    if (ok)
        rename(tmp.c_str(), path.c_str());
}

// ATA strings keep the first character of each pair in the high byte and are padded with blanks.
// "AB1" over two words becomes 0x4142, 0x3120; text beyond 2 * count characters is cut off.
void putString(UINT16 *words, int first, int count, const std::string &text)
{
    for (int i = 0; i < count; i++) {
        unsigned char hi = (size_t)(2 * i) < text.size() ? (unsigned char)text[2 * i] : ' ';
        unsigned char lo = (size_t)(2 * i + 1) < text.size() ? (unsigned char)text[2 * i + 1] : ' ';
        words[first + i] = (UINT16)(hi << 8 | lo);
    }
}

// Fills the 512-byte IDENTIFY sector from the setup and the state at this moment, so a caller sees
// a lock, freeze or new password only by asking again.
void buildIdentify(const Drive &d, UINT8 *out)
{
    UINT16 w[256];
    memset(w, 0, sizeof w);
    // Whole cylinders of 16 heads and 63 sectors, capped at 16383. A drive of 2000000 sectors
    // gives 2000000 / 1008 = 1984 cylinders.
    UINT64 chs = d.sectors / (16 * 63);
    UINT16 cylinders = (UINT16)(chs > 16383 ? 16383 : chs);
    // The 28-bit sector count saturates, so larger drives report 0x0FFFFFFF here.
    UINT32 lba28 = (UINT32)(d.sectors > 0x0FFFFFFF ? 0x0FFFFFFF : d.sectors);
    w[0] = 0x0040;
    w[1] = cylinders;
    w[3] = 16;
    w[6] = 63;
    putString(w, 10, 10, d.setup.Serial);
    putString(w, 23, 4, d.setup.Firmware);
    putString(w, 27, 20, d.setup.Model);
    w[47] = 0x8010;
    w[49] = 0x0300;
    w[51] = 0x0200;
    w[53] = 0x0007;
    w[54] = cylinders;
    w[55] = 16;
    w[56] = 63;
    // CHS capacity, split into low and high word. At the cap, 16383 * 1008 = 16514064 = 0xFBFC10,
    // stored as 0xFC10 and 0x00FB.
    UINT32 chsSectors = (UINT32)cylinders * 16 * 63;
    w[57] = (UINT16)chsSectors;
    w[58] = (UINT16)(chsSectors >> 16);
    w[59] = 0x0110;
    w[60] = (UINT16)lba28;
    w[61] = (UINT16)(lba28 >> 16);
    w[63] = 0x0007;
    w[64] = 0x0003;
    w[65] = w[66] = w[67] = w[68] = 120;
    w[80] = 0x00FE;
    // This word says what is supported, word 85 what is enabled. Bit 0 (SMART) is always set here,
    // while bit 1 (security) follows the setup.
    w[82] = (UINT16)(0x7069 | (d.setup.SecuritySupported ? 0x0002 : 0));
    w[83] = 0x5000;
    w[84] = (UINT16)(0x4000 | (d.setup.SmartSelfTest ? 0x0002 : 0));
    w[85] = (UINT16)(0x7068 | (d.setup.SmartEnabled ? 0x0001 : 0) | (d.sec.enabled ? 0x0002 : 0));
    w[86] = 0x1000;
    w[87] = 0x4000;
    w[88] = 0x203F;
    // Without the security feature set the erase times and the status word stay 0.
    if (d.setup.SecuritySupported) {
        w[89] = d.setup.EraseTime;
        w[90] = d.setup.EnhancedErase ? d.setup.EraseTime : 0;
        // Security status built from live state: a drive with a password set and locked reads
        // 0x0007, and one unlocked but frozen reads 0x000B, before the enhanced erase and level
        // bits.
        w[128] = (UINT16)(0x0001 | (d.sec.enabled ? 0x0002 : 0) | (d.locked ? 0x0004 : 0) | (d.frozen ? 0x0008 : 0) |
                          (d.expired ? 0x0010 : 0) | (d.setup.EnhancedErase ? 0x0020 : 0) |
                          (d.sec.maximumLevel ? 0x0100 : 0));
    }
    if (d.setup.Fde) {
        w[150] = 0x1010;
        w[243] = 0x4000;
    }
    // The low byte 0xA5 lands in byte 510 and is part of the sum. The checksum in byte 511 must
    // come last, since any later change to the sector would break it.
    w[255] = 0x00A5;
    memcpy(out, w, 512);
    UINT8 sum = 0;
    for (int i = 0; i < 511; i++)
        sum = (UINT8)(sum + out[i]);
    out[511] = (UINT8)(0 - sum);
}

// Sets byte 511 so that all 512 bytes add up to 0 modulo 256: a sum ending in 0x34 gives 0xCC.
// Call it after the last change to the page.
void checksum(UINT8 *out)
{
    UINT8 sum = 0;
    for (int i = 0; i < 511; i++)
        sum = (UINT8)(sum + out[i]);
    out[511] = (UINT8)(0 - sum);
}

bool thresholdExceeded(const Drive &d)
{
    if (d.setup.SmartThresholdExceeded)
        return true;
    // An attribute with threshold 0 never trips. Equality does: with threshold 36, a current value
    // of 36 counts as exceeded and 37 does not.
    for (const UefiSimSmartAttribute &a : d.setup.Smart)
        if (a.Threshold && a.Current <= a.Threshold)
            return true;
    return false;
}

void buildThresholds(const Drive &d, UINT8 *out)
{
    memset(out, 0, 512);
    out[0] = 0x10;
    // Twelve bytes per entry from offset 2, in the same order as buildSmart, so that entry i of
    // both pages describes the same attribute.
    for (size_t i = 0; i < d.setup.Smart.size() && i < 30; i++) {
        out[2 + 12 * i] = d.setup.Smart[i].Id;
        out[3 + 12 * i] = d.setup.Smart[i].Threshold;
    }
    checksum(out);
}

// The drive is not const because asking for the self-test status may end a test that has run its
// length.
void buildSmart(Drive &d, UINT8 *out)
{
    memset(out, 0, 512);
    out[0] = 0x10;
    out[363] = selfTestStatus(d);
    out[367] = d.setup.OfflineCapability;
    out[368] = 0x03;
    out[370] = 0x01;
    out[372] = d.setup.ShortSelfTestMinutes;
    UINT16 ext = d.setup.ExtendedSelfTestMinutes;
    // One byte holds at most 0xFF, so the full value follows in bytes 375 and 376. 300 minutes
    // gives 0xFF here, then 0x2C and 0x01.
    out[373] = (UINT8)(ext >= 0xFF ? 0xFF : ext);
    out[375] = (UINT8)ext;
    out[376] = (UINT8)(ext >> 8);
    // Thirty entries end at byte 361, clear of the status fields from 363 on. Further attributes
    // are left out.
    for (size_t i = 0; i < d.setup.Smart.size() && i < 30; i++) {
        const UefiSimSmartAttribute &a = d.setup.Smart[i];
        UINT8 *e = out + 2 + 12 * i;
        e[0] = a.Id;
        e[1] = (UINT8)a.Flags;
        e[2] = (UINT8)(a.Flags >> 8);
        e[3] = a.Current;
        e[4] = a.Worst;
        memcpy(e + 5, a.Raw, 6);
    }
    checksum(out);
}

// The password of a security data block (words 1 to 16, in ATA string order on the wire).
void blockPassword(const UINT8 *block, UINT8 pw[32])
{
    // Swaps each byte pair after the control word: a password starting "ab" arrives with 'b' in
    // byte 2 and 'a' in byte 3.
    for (int i = 0; i < 16; i++) {
        pw[2 * i] = block[2 + 2 * i + 1];
        pw[2 * i + 1] = block[2 + 2 * i];
    }
}

// Overwrites the image with zeros; false when the drive lost power part-way.
bool zeroImage(Drive &d)
{
    // An image that cannot be opened or fully written also gives false, and the caller treats that
    // like lost power.
    int fd = open(d.image.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    UINT64 total = d.sectors * 512;
    // A cut at or beyond the end of the drive has no effect, because the limit then equals the
    // total and the erase counts as complete.
    UINT64 limit = d.eraseCut >= 0 && (UINT64)d.eraseCut < total ? (UINT64)d.eraseCut : total;
    std::vector<UINT8> zero(1 << 20);
    UINT64 at = 0;
    bool ok = true;
    while (at < limit) {
        size_t n = (size_t)std::min<UINT64>(zero.size(), limit - at);
        if (pwrite(fd, zero.data(), n, (off_t)at) != (ssize_t)n) {
            ok = false;
            break;
        }
        at += n;
    }
    // Done for a cut erase too, so the part already zeroed is on disk when the drive is attached
    // again.
    fsync(fd);
    close(fd);
    return ok && limit == total;
}

// One command on a drive: the status and error registers it ends with.
struct Outcome {
    // The defaults describe success: ready and no error bit.
    UINT8 status = ATA_STS_DRDY | 0x10;
    UINT8 error = 0;
    UINT8 lbaMid = 0, lbaHigh = 0;
};

// The drive's answer to every refused command; passThru turns its error bit into EFI_DEVICE_ERROR.
Outcome aborted()
{
    Outcome o;
    o.status |= ATA_STS_ERR;
    o.error = ATA_ERR_ABRT;
    return o;
}

// SMART's immediate self-tests: 1 starts the short one, 2 the extended one, 127 stops a running
// one. The call returns at once and progress is read from byte 363.
Outcome offlineImmediate(Drive &d, UINT8 sub)
{
    Outcome ok;
    if (sub == 127) {
        // High nibble 15 means still running. A test that has just reached its length is completed
        // by this very call and keeps its real outcome; stopping an idle drive still succeeds.
        if (selfTestStatus(d) >> 4 == 15) {
            d.testing = false;
            d.selfTest = 0x10;
        }
        return ok;
    }
    if (sub != 1 && sub != 2)
        return sub == 0 ? ok : aborted(); // 0: off-line data collection, nothing to model
    if (!d.setup.SmartSelfTest || selfTestStatus(d) >> 4 == 15)
        return aborted();
    d.extendedTest = sub == 2;
    d.testing = true;
    d.testStart = UefiSimNow();
    // Minutes to 100 ns units: 2 minutes is 2 * 60 * 10000000 = 1200000000.
    d.testLength =
        (UINT64)(sub == 1 ? d.setup.ShortSelfTestMinutes : d.setup.ExtendedSelfTestMinutes) * 60 * 10000000ull;
    // A zero-minute test lasts one tick, so it still shows as running until the virtual clock
    // moves.
    if (!d.testLength)
        d.testLength = 1;
    return ok;
}

// Bit 0 of the block's first byte selects the master password. That one works without a user
// password set; the user password counts only while security is enabled.
bool passwordMatches(Drive &d, const UINT8 *block, bool allowMasterAtMaximum)
{
    UINT8 pw[32];
    blockPassword(block, pw);
    bool master = (block[0] & 1) != 0;
    if (master)
        return (allowMasterAtMaximum || !d.sec.maximumLevel) && memcmp(pw, d.sec.master, 32) == 0;
    return d.sec.enabled && memcmp(pw, d.sec.user, 32) == 0;
}

// The fifth wrong password marks the drive expired, after which UNLOCK and ERASE UNIT abort even
// with the right one.
void wrongTry(Drive &d)
{
    if (d.tries > 0)
        d.tries--;
    if (d.tries == 0)
        d.expired = true;
}

// Carries out one command and changes the drive's state. The buffers are used unchecked: passThru
// must already have made sure of 512 bytes for the commands that move data.
Outcome execute(Drive &d, const EFI_ATA_COMMAND_BLOCK &acb, UINT8 *in, const UINT8 *out)
{
    UINT8 op = acb.AtaCommand;
    // ERASE UNIT is accepted only directly after 0xF3, so any other command that gets here cancels
    // the preparation.
    if (op != 0xF4)
        d.prepared = false;
    Outcome ok;
    switch (op) {
    case 0xEC: buildIdentify(d, in); return ok;
    case 0xB0:
        // SMART commands must carry 0x4F and 0xC2 in the cylinder registers.
        if (acb.AtaCylinderLow != 0x4F || acb.AtaCylinderHigh != 0xC2 || !d.setup.SmartEnabled)
            return aborted();
        if (acb.AtaFeatures == 0xD0) {
            buildSmart(d, in);
            return ok;
        }
        if (acb.AtaFeatures == 0xD1) {
            buildThresholds(d, in);
            return ok;
        }
        if (acb.AtaFeatures == 0xD4)
            return offlineImmediate(d, acb.AtaSectorNumber);
        if (acb.AtaFeatures == 0xDA) {
            // The verdict travels in the registers, not in data: 0x4F/0xC2 come back unchanged for
            // a healthy drive and as 0xF4/0x2C when a threshold is exceeded.
            bool exceeded = thresholdExceeded(d);
            ok.lbaMid = exceeded ? 0xF4 : 0x4F;
            ok.lbaHigh = exceeded ? 0x2C : 0xC2;
            return ok;
        }
        return aborted();
    case 0x08: return ok;
    case 0xF1: { // SET PASSWORD
        if (!d.setup.SecuritySupported || d.frozen || d.locked)
            return aborted();
        UINT8 pw[32];
        blockPassword(out, pw);
        // A master password alone neither enables security nor changes the level.
        if (out[0] & 1) {
            memcpy(d.sec.master, pw, 32);
            UINT16 id = (UINT16)(out[34] | out[35] << 8);
            // 0 and 0xFFFF are not valid identifiers; with them the password changes and the
            // stored identifier stays.
            if (id != 0 && id != 0xFFFF)
                d.sec.masterId = id;
        } else {
            // Setting a user password does not lock the drive now. The lock comes at the next
            // attach, from the saved enabled flag.
            memcpy(d.sec.user, pw, 32);
            d.sec.enabled = 1;
            d.sec.maximumLevel = (out[1] & 1) ? 1 : 0;
        }
        saveSide(d.side, d.sec);
        return ok;
    }
    case 0xF2: { // UNLOCK
        if (!d.setup.SecuritySupported || d.frozen || d.expired || !d.sec.enabled)
            return aborted();
        // The master password is turned down here at maximum level.
        if (!passwordMatches(d, out, false)) {
            // Wrong passwords use up tries only while the drive is locked; an unlocked drive just
            // aborts.
            if (d.locked)
                wrongTry(d);
            return aborted();
        }
        if (d.locked) {
            // Cleared before the reconnect, because driveBlocked would refuse the reads of the
            // drivers being connected. Nothing is saved: the next attach locks the drive again.
            d.locked = false;
            gBS->ConnectController(d.disk, nullptr, nullptr, TRUE);
        }
        return ok;
    }
    case 0xF3:
        if (!d.setup.SecuritySupported || d.frozen)
            return aborted();
        d.prepared = true;
        return ok;
    case 0xF4: { // ERASE UNIT
        // Taken and cleared first, so a refused erase uses up the preparation as well and 0xF3 has
        // to be sent again.
        bool prepared = d.prepared;
        d.prepared = false;
        if (!d.setup.SecuritySupported || d.frozen || !prepared || d.expired)
            return aborted();
        if ((out[0] & 2) && !d.setup.EnhancedErase)
            return aborted();
        // Erase accepts the master password even at maximum level, the one way in when the user
        // password is lost.
        if (!passwordMatches(d, out, true)) {
            wrongTry(d);
            return aborted();
        }
        // Security state is changed only after a complete erase. After a cut the password is still
        // set in the side file, so the next attach finds a locked, partly zeroed drive.
        if (!zeroImage(d)) {
            d.powerLost = true;
            return aborted();
        }
        bool wasLocked = d.locked;
        // The user password goes; the master password and its identifier stay.
        d.sec.enabled = 0;
        d.sec.maximumLevel = 0;
        memset(d.sec.user, 0, 32);
        d.locked = false;
        d.tries = kTries;
        saveSide(d.side, d.sec);
        // Seconds to clock ticks: 3 seconds adds 30000000. Only the status poll in passThru shows
        // it; commands are still carried out meanwhile.
        d.busyUntil = UefiSimNow() + (UINT64)d.setup.BusySecondsAfterErase * 10000000ull;
        // Last, so that drivers connected now find the drive open and its new state saved.
        if (wasLocked)
            gBS->ConnectController(d.disk, nullptr, nullptr, TRUE);
        return ok;
    }
    case 0xF5:
        // A locked drive cannot be frozen; freezing an already frozen one succeeds again.
        if (!d.setup.SecuritySupported || d.locked)
            return aborted();
        d.frozen = true;
        return ok;
    case 0xF6: // DISABLE PASSWORD
        if (!d.setup.SecuritySupported || d.frozen || d.locked || !d.sec.enabled)
            return aborted();
        // The drive is already unlocked here, yet a wrong password still uses up a try.
        if (!passwordMatches(d, out, false)) {
            wrongTry(d);
            return aborted();
        }
        d.sec.enabled = 0;
        d.sec.maximumLevel = 0;
        memset(d.sec.user, 0, 32);
        saveSide(d.side, d.sec);
        return ok;
    default: return aborted();
    }
}

bool needsData(UINT8 op, bool *in)
{
    *in = op == 0xEC || op == 0xB0;
    return op == 0xEC || op == 0xF1 || op == 0xF2 || op == 0xF4 || op == 0xF6;
}

// Finds the drive, answers status polls, checks buffers, records the command, then executes it or
// aborts it by injection, and last applies a planned power cut. Requests turned away before the
// recording step leave no trace in the log or the counters.
EFI_STATUS EFIAPI passThru(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 Pmp,
                           EFI_ATA_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT)
{
    // Valid because proto is the first member of Controller.
    Controller *c = reinterpret_cast<Controller *>(This);
    if (!Packet || !Packet->Acb || !Packet->Asb)
        return EFI_INVALID_PARAMETER;
    if (Pmp != 0 && Pmp != 1 && Pmp != 0xFFFF)
        return EFI_NOT_FOUND;
    // The slave is chosen by Pmp 1 or by bit 0x10 of the device register, so a caller passing
    // 0xFFFF selects through the register.
    bool slave = Pmp == 1 || (Packet->Acb->AtaDeviceHead & 0x10) != 0;
    Drive *d = nullptr;
    for (Drive *x : g_drives)
        if (x->controller == c->kind && x->port == Port && x->slave == slave)
            d = x;
    if (!d)
        return EFI_NOT_FOUND;
    EFI_ATA_STATUS_BLOCK *asb = Packet->Asb;
    memset(asb, 0, sizeof *asb);
    if (d->powerLost)
        return EFI_DEVICE_ERROR;
    // A poll reads the status only. It is not logged, does not count towards a power cut and does
    // not cancel a prepared erase.
    if (Packet->Protocol == EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE) {
        asb->AtaStatus = ATA_STS_DRDY | 0x10;
        if (UefiSimNow() < d->busyUntil)
            asb->AtaStatus = ATA_STS_BSY;
        return EFI_SUCCESS;
    }
    UINT8 op = Packet->Acb->AtaCommand;
    bool in = false;
    // Of the SMART commands only the data and threshold pages move a sector.
    bool smartData = op == 0xB0 && (Packet->Acb->AtaFeatures == 0xD0 || Packet->Acb->AtaFeatures == 0xD1);
    bool data = needsData(op, &in) || smartData;
    if (op == 0xB0 && !smartData)
        data = false;
    if (data) {
        if (in ? (!Packet->InDataBuffer || Packet->InTransferLength < 512)
               : (!Packet->OutDataBuffer || Packet->OutTransferLength < 512))
            return EFI_BAD_BUFFER_SIZE;
    }
    d->taken.push_back(op);
    Outcome o;
    auto f = d->fail.find(op);
    // An injected failure never reaches execute, so the drive's state, a pending erase preparation
    // included, stays as it was.
    if (f != d->fail.end() && f->second > 0) {
        f->second--;
        o = aborted();
    } else {
        o = execute(*d, *Packet->Acb, static_cast<UINT8 *>(Packet->InDataBuffer),
                    static_cast<const UINT8 *>(Packet->OutDataBuffer));
    }
    // The command has already run, so its effects and saved state stand although the caller gets
    // an error. With a count of 2 the first command ends normally and the second is the last.
    if (d->cutAfter > 0 && --d->cutAfter == 0) {
        d->cutAfter = -1;
        d->powerLost = true;
        if (d->cutExit >= 0)
            _exit(d->cutExit);
        return EFI_DEVICE_ERROR;
    }
    // An erase cut short sets this inside execute. The status block then stays all zero, as
    // nothing came back from the drive.
    if (d->powerLost)
        return EFI_DEVICE_ERROR;
    // Filled before the error return, so the caller can read the abort reason along with
    // EFI_DEVICE_ERROR.
    asb->AtaStatus = o.status;
    asb->AtaError = o.error;
    asb->AtaCylinderLow = o.lbaMid;
    asb->AtaCylinderHigh = o.lbaHigh;
    asb->AtaDeviceHead = Packet->Acb->AtaDeviceHead;
    if (o.status & ATA_STS_ERR)
        return EFI_DEVICE_ERROR;
    if (data && in)
        Packet->InTransferLength = 512;
    return EFI_SUCCESS;
}

// The next value above From (0xFFFF: the first) of a sorted set, through Out.
EFI_STATUS nextOf(std::vector<UINT16> values, UINT16 *Out)
{
    if (!Out)
        return EFI_INVALID_PARAMETER;
    std::sort(values.begin(), values.end());
    // A port with both master and slave appears twice in the list, and would otherwise be returned
    // twice.
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (*Out == 0xFFFF) {
        if (values.empty())
            return EFI_NOT_FOUND;
        *Out = values.front();
        return EFI_SUCCESS;
    }
    auto at = std::find(values.begin(), values.end(), *Out);
    // Callers must hand back the value they last got. For ports 0 and 1 the walk is 0xFFFF to 0, 0
    // to 1, then EFI_NOT_FOUND.
    if (at == values.end())
        return EFI_INVALID_PARAMETER;
    if (++at == values.end())
        return EFI_NOT_FOUND;
    *Out = *at;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI nextPort(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 *Port)
{
    Controller *c = reinterpret_cast<Controller *>(This);
    std::vector<UINT16> ports;
    for (Drive *x : g_drives)
        if (x->controller == c->kind)
            ports.push_back(x->port);
    return nextOf(ports, Port);
}

EFI_STATUS EFIAPI nextDevice(EFI_ATA_PASS_THRU_PROTOCOL *This, UINT16 Port, UINT16 *Pmp)
{
    Controller *c = reinterpret_cast<Controller *>(This);
    std::vector<UINT16> devices;
    for (Drive *x : g_drives)
        if (x->controller == c->kind && x->port == Port)
            devices.push_back(x->slave ? 1 : 0);
    // A port without a drive is an invalid argument, not the end of the walk.
    if (devices.empty())
        return EFI_INVALID_PARAMETER;
    return nextOf(devices, Pmp);
}
// This and the next three are not modelled; they give callers a valid function to call.
EFI_STATUS EFIAPI unsupportedBuild(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16, UINT16, EFI_DEVICE_PATH_PROTOCOL **)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI unsupportedGet(EFI_ATA_PASS_THRU_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *, UINT16 *, UINT16 *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI unsupportedReset(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI unsupportedResetDevice(EFI_ATA_PASS_THRU_PROTOCOL *, UINT16, UINT16) { return EFI_UNSUPPORTED; }

// pciIo is not the first member, so the owner is found by comparing addresses instead of by a
// cast.
Controller *pciOwner(EFI_PCI_IO_PROTOCOL *p)
{
    for (Controller *c : g_controllers)
        if (&c->pciIo == p)
            return c;
    return nullptr;
}

// Shared copy for configuration space and BAR 5, both plain memory: a write has no side effect and
// reads back as written.
EFI_STATUS transfer(UINT8 *space, UINT64 size, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT64 offset, UINTN count,
                    VOID *buffer, bool write)
{
    if (width >= EfiPciIoWidthMaximum || !buffer)
        return EFI_INVALID_PARAMETER;
    UINT64 bytes = (UINT64)(1u << width) * count;
    // Compared by subtraction so that a large offset cannot wrap. In 0x200 bytes, 4 bytes at 0x1FC
    // pass and 8 are refused with nothing copied.
    if (offset > size || bytes > size - offset)
        return EFI_UNSUPPORTED;
    if (write)
        memcpy(space + offset, buffer, (size_t)bytes);
    else
        memcpy(buffer, space + offset, (size_t)bytes);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pciMemRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH W, UINT8 Bar, UINT64 Off, UINTN N,
                             VOID *B)
{
    Controller *c = pciOwner(This);
    if (!c || Bar != 5)
        return EFI_UNSUPPORTED;
    return transfer(c->bar5, kBar5Size, W, Off, N, B, false);
}
EFI_STATUS EFIAPI pciMemWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH W, UINT8 Bar, UINT64 Off, UINTN N,
                              VOID *B)
{
    Controller *c = pciOwner(This);
    if (!c || Bar != 5)
        return EFI_UNSUPPORTED;
    return transfer(c->bar5, kBar5Size, W, Off, N, B, true);
}
EFI_STATUS EFIAPI pciIoNone(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI pciPoll(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                          UINT64 *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI pciConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH W, UINT32 Off, UINTN N, VOID *B)
{
    Controller *c = pciOwner(This);
    return c ? transfer(c->config, sizeof c->config, W, Off, N, B, false) : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI pciConfigWrite(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, VOID *)
{
    return EFI_SUCCESS; // the function's configuration is fixed
}
// Device 6, function 0 agrees with the last node of the path controllerPath builds for kind 1.
EFI_STATUS EFIAPI pciLocation(EFI_PCI_IO_PROTOCOL *, UINTN *Seg, UINTN *Bus, UINTN *Dev, UINTN *Fn)
{
    if (!Seg || !Bus || !Dev || !Fn)
        return EFI_INVALID_PARAMETER;
    *Seg = 0;
    *Bus = 1;
    *Dev = 6;
    *Fn = 0;
    return EFI_SUCCESS;
}
// Every operation gets the same answer, memory and bus mastering, and changes nothing.
EFI_STATUS EFIAPI pciAttributes(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION, UINT64, UINT64 *Result)
{
    if (Result)
        *Result = EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER;
    return EFI_SUCCESS;
}

void addInFunction(Controller *c)
{
    memset(c->config, 0, sizeof c->config);
    memset(c->bar5, 0, sizeof c->bar5);
    const UINT8 head[] = {0x95, 0x10, 0x12, 0x35, 0x07, 0x00, 0xB0, 0x02, 0x01, 0x00, 0x80, 0x01};
    memcpy(c->config, head, sizeof head);
    // BAR 5 sits at 0x10 + 5 * 4 = 0x24. With 0xF0 in its top byte at 0x27 it reads 0xF0000000.
    c->config[0x24] = 0x00; // BAR 5 (memory)
    c->config[0x27] = 0xF0;
    UINT32 timing = 0x8A2C6F01; // the reset value of the timing register
    memcpy(c->bar5 + 0x14C, &timing, 4);
    c->pciIo.PollMem = pciPoll;
    c->pciIo.PollIo = pciPoll;
    c->pciIo.Mem.Read = pciMemRead;
    c->pciIo.Mem.Write = pciMemWrite;
    c->pciIo.Io.Read = pciIoNone;
    c->pciIo.Io.Write = pciIoNone;
    c->pciIo.Pci.Read = pciConfigRead;
    c->pciIo.Pci.Write = pciConfigWrite;
    c->pciIo.GetLocation = pciLocation;
    c->pciIo.Attributes = pciAttributes;
}

std::vector<UINT8> controllerPath(int kind)
{
    ACPI_HID_DEVICE_PATH root;
    memset(&root, 0, sizeof root);
    root.Header.Type = ACPI_DEVICE_PATH;
    root.Header.SubType = ACPI_DP;
    root.Header.Length[0] = sizeof root;
    root.HID = PCI_ROOT_HID;
    std::vector<UINT8> p = dpAppend(nullptr, &root, sizeof root);
    // Adds one PCI node to the end of the path. dpAppend returns a new vector, which replaces p.
    auto pci = [&p](UINT8 dev, UINT8 fn) {
        PCI_DEVICE_PATH n;
        n.Header.Type = HARDWARE_DEVICE_PATH;
        n.Header.SubType = HW_PCI_DP;
        n.Header.Length[0] = sizeof n;
        n.Header.Length[1] = 0;
        n.Device = dev;
        n.Function = fn;
        p = dpAppend(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p.data()), &n, sizeof n);
    };
    if (kind == 0) {
        pci(0x1F, 0x2);
    } else if (kind == 1) {
        pci(0x1E, 0x0);
        pci(0x6, 0x0);
    } else {
        // the ASIC bus's vendor node for its PCI Express side, then the bridges to the SATA port
#pragma pack(push, 1)
        struct {
            VENDOR_DEVICE_PATH vendor;
            char tag[4];
            UINT32 index;
        } v;
#pragma pack(pop)
        memset(&v, 0, sizeof v);
        v.vendor.Header.Type = HARDWARE_DEVICE_PATH;
        v.vendor.Header.SubType = HW_VENDOR_DP;
        v.vendor.Header.Length[0] = sizeof v;
        v.vendor.Guid = kAsicBusGuid;
        memcpy(v.tag, "pcie", 4);
        v.index = 1;
        // Starts over from null, dropping the ACPI root built above: this path begins at the
        // vendor node.
        p = dpAppend(nullptr, &v, sizeof v);
        for (int i = 0; i < 4; i++)
            pci(0, 0);
    }
    return p;
}

// The disk's own node after its controller's path.
std::vector<UINT8> diskNode(const Drive &d)
{
    if (d.controller == 2) {
        SATA_DEVICE_PATH sata;
        memset(&sata, 0, sizeof sata);
        sata.Header.Type = MESSAGING_DEVICE_PATH;
        sata.Header.SubType = MSG_SATA_DP;
        sata.Header.Length[0] = sizeof sata;
        const UINT8 *b = reinterpret_cast<const UINT8 *>(&sata);
        return std::vector<UINT8>(b, b + sizeof sata);
    }
    ATAPI_DEVICE_PATH ata;
    memset(&ata, 0, sizeof ata);
    ata.Header.Type = MESSAGING_DEVICE_PATH;
    ata.Header.SubType = MSG_ATAPI_DP;
    ata.Header.Length[0] = sizeof ata;
    // The same port and slave numbers passThru matches on, so path and command address name the
    // same drive.
    ata.PrimarySecondary = (UINT8)d.port;
    ata.SlaveMaster = d.slave ? 1 : 0;
    const UINT8 *b = reinterpret_cast<const UINT8 *>(&ata);
    return std::vector<UINT8>(b, b + sizeof ata);
}

// Returns the controller of a kind, creating and installing it on first use; null if the
// installation fails, with nothing kept.
Controller *controllerOf(int kind)
{
    for (Controller *c : g_controllers)
        if (c->kind == kind)
            return c;
    auto *c = new Controller;
    c->kind = kind;
    c->mode.Attributes = 0x3; // physical and logical
    c->mode.IoAlign = 0;
    c->proto.Mode = &c->mode;
    c->proto.PassThru = passThru;
    c->proto.GetNextPort = nextPort;
    c->proto.GetNextDevice = nextDevice;
    c->proto.BuildDevicePath = unsupportedBuild;
    c->proto.GetDevice = unsupportedGet;
    c->proto.ResetPort = unsupportedReset;
    c->proto.ResetDevice = unsupportedResetDevice;
    // Everything the protocols point to is filled in before the installation, since they can be
    // called as soon as they are visible.
    c->path = controllerPath(kind);
    EFI_HANDLE h = nullptr;
    if (EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&h, &kDevicePathGuid, c->path.data(), &kAtaPassThruGuid,
                                                         &c->proto, nullptr))) {
        delete c;
        return nullptr;
    }
    if (kind == 1) {
        // Registers and functions must be in place before the PCI I/O protocol goes onto the same
        // handle.
        addInFunction(c);
        gBS->InstallProtocolInterface(&h, &kPciIoGuid, EFI_NATIVE_INTERFACE, &c->pciIo);
    }
    c->handle = h;
    g_controllers.push_back(c);
    return c;
}

} // namespace

// Takes the protocols off before freeing the controllers that hold them. A handle that no longer
// exists is skipped, and its controller is freed all the same.
void ataReset()
{
    for (Controller *c : g_controllers) {
        if (c->kind == 1 && handleValid(c->handle))
            gBS->UninstallProtocolInterface(c->handle, &kPciIoGuid, &c->pciIo);
        if (handleValid(c->handle))
            gBS->UninstallMultipleProtocolInterfaces(c->handle, &kDevicePathGuid, c->path.data(), &kAtaPassThruGuid,
                                                     &c->proto, nullptr);
        delete c;
    }
    g_controllers.clear();
    for (Drive *d : g_drives) // their disks are gone already
        delete d;
    g_drives.clear();
}

} // namespace uefisim

using namespace uefisim;

// Puts a disk image into a slot: creates the controller if needed, loads the security state, then
// publishes the disk. A slot holds one drive, and a second attach gets EFI_ALREADY_STARTED.
EFI_STATUS UefiSimAttachAtaDisk(const std::string &Image, UefiSimAtaSlot Slot, const UefiSimAtaSetup &Setup,
                                EFI_HANDLE *DiskOut, EFI_HANDLE *ControllerOut)
{
    if (!gBS)
        return EFI_INVALID_PARAMETER;
    struct stat st;
    if (stat(Image.c_str(), &st) != 0)
        return EFI_NOT_FOUND;
    int kind = Slot == UefiSimAtaAddInMaster ? 1 : Slot == UefiSimAtaAsicPcie ? 2 : 0;
    UINT16 port = Slot == UefiSimAtaSecondaryMaster ? 1 : 0;
    bool slave = Slot == UefiSimAtaPrimarySlave;
    for (Drive *x : g_drives)
        if (x->controller == kind && x->port == port && x->slave == slave)
            return EFI_ALREADY_STARTED;
    Controller *c = controllerOf(kind);
    if (!c)
        return EFI_OUT_OF_RESOURCES;
    auto *d = new Drive;
    d->image = Image;
    d->side = Image + ".security";
    d->setup = Setup;
    d->controller = kind;
    d->port = port;
    d->slave = slave;
    // A partial sector at the end is dropped: 1000 bytes count as 1 sector.
    d->sectors = (UINT64)st.st_size / 512;
    loadSide(d->side, &d->sec);
    // This is the power-on lock: a drive with a user password starts locked. With no side file,
    // security is off and the drive open.
    d->locked = d->sec.enabled != 0;
    std::vector<UINT8> node = diskNode(*d);
    std::vector<UINT8> path =
        dpAppend(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(c->path.data()), node.data(), node.size());
    // Listed before the disk is published, so passThru can already find the drive during
    // attachDiskAt.
    g_drives.push_back(d);
    EFI_HANDLE h = nullptr;
    EFI_STATUS s = attachDiskAt(Image, 512, &path, driveBlocked, d, &h);
    if (EFI_ERROR(s)) {
        // Removes the drive just added; the controller stays for later attaches.
        g_drives.pop_back();
        delete d;
        return s;
    }
    d->disk = h;
    if (DiskOut)
        *DiskOut = h;
    if (ControllerOut)
        *ControllerOut = c->handle;
    return EFI_SUCCESS;
}

UefiSimAtaSlot UefiSimAtaBootSlot(UINT32 Revision)
{
    switch (Revision) {
    case 0:
    case 4:
    case 5:
    case 7: return UefiSimAtaPrimaryMaster;
    default: return UefiSimAtaAsicPcie;
    }
}

// A snapshot, not a live view; an unknown handle gives an empty state. The passwords come as full
// 32-byte strings, padding included.
UefiSimAtaState UefiSimAtaStateOf(EFI_HANDLE Disk)
{
    UefiSimAtaState st{};
    Drive *d = driveOf(Disk);
    if (!d)
        return st;
    st.Enabled = d->sec.enabled != 0;
    st.Locked = d->locked;
    st.Frozen = d->frozen;
    st.Expired = d->expired;
    st.MaximumLevel = d->sec.maximumLevel != 0;
    st.Tries = d->tries;
    st.User.assign(reinterpret_cast<const char *>(d->sec.user), 32);
    st.Master.assign(reinterpret_cast<const char *>(d->sec.master), 32);
    st.MasterId = d->sec.masterId;
    return st;
}

// Edits the side file only, so it has to run before the image is attached; a drive already
// attached keeps its own copy.
void UefiSimAtaPreset(const std::string &Image, const std::string &User, const std::string &Master)
{
    SideFile s;
    loadSide(Image + ".security", &s);
    memset(s.user, 0, 32);
    // Longer passwords are cut to 32 bytes, shorter ones padded with zeros.
    memcpy(s.user, User.data(), std::min<size_t>(32, User.size()));
    s.enabled = 1;
    // An empty master password leaves the stored one alone.
    if (!Master.empty()) {
        memset(s.master, 0, 32);
        memcpy(s.master, Master.data(), std::min<size_t>(32, Master.size()));
    }
    saveSide(Image + ".security", s);
}

// Counts from now on, the cut falling on the last of the given commands; 0 or less cancels it.
void UefiSimAtaPowerCutAfter(EFI_HANDLE Disk, int Commands, int ExitCode)
{
    if (Drive *d = driveOf(Disk)) {
        d->cutAfter = Commands;
        d->cutExit = ExitCode;
    }
}

void UefiSimAtaFailCommand(EFI_HANDLE Disk, UINT8 Command, int Times)
{
    // Replaces any count left from before; 0 ends the failures.
    if (Drive *d = driveOf(Disk))
        d->fail[Command] = Times;
}

void UefiSimAtaCutEraseAfter(EFI_HANDLE Disk, UINT64 Bytes)
{
    // 0 cuts the erase before its first byte.
    if (Drive *d = driveOf(Disk))
        d->eraseCut = (long long)Bytes;
}

void UefiSimAtaReadErrorAt(EFI_HANDLE Disk, UINT64 Lba)
{
    if (Drive *d = driveOf(Disk))
        d->badLbas.push_back(Lba);
}

// Returns a copy of the command codes in the order received, injected failures included and status
// polls left out.
std::vector<UINT8> UefiSimAtaCommands(EFI_HANDLE Disk)
{
    Drive *d = driveOf(Disk);
    return d ? d->taken : std::vector<UINT8>();
}

// Reads a BAR 5 register directly, without PCI I/O. The result is 0 when no add-in controller
// exists or the dword does not fit; 0x1FC is the last offset that does.
UINT32 UefiSimAtaAddInRegister(UINT32 Offset)
{
    UINT32 v = 0;
    for (Controller *c : g_controllers)
        if (c->kind == 1 && Offset + 4 <= kBar5Size)
            memcpy(&v, c->bar5 + Offset, 4);
    return v;
}
