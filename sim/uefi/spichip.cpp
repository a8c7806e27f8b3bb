// The serial NOR flash part: its commands, status register, block protection, busy time and the
// medium's rules, on the flash file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boardInternal.h"

namespace uefisim {
namespace {

// Busy times in units of 100 ns.
const UINT64 kProgramTime = 80; // 8 us a page
const UINT64 kSectorEraseTime = 3000; // 300 us
const UINT64 kBlockEraseTime = 10000; // 1 ms
const UINT64 kStatusWriteTime = 50;

FlashChip g_chip;

} // namespace

FlashChip &boardChip() { return g_chip; }

// The members are filled in only after every step has succeeded, and the old part is closed first,
// so a failed call leaves no part present.
EFI_STATUS FlashChip::open(const std::string &path, const UefiSimFlashOptions &options)
{
    close();
    // The size must be a power of two because all offsets wrap with size - 1 as a mask, and at
    // least 0x10000 so that one block erase fits.
    if (options.Size < 0x10000 || (options.Size & (options.Size - 1)))
        return EFI_INVALID_PARAMETER;
    struct stat st;
    bool fresh = stat(path.c_str(), &st) != 0;
    if (!fresh && (UINT64)st.st_size != options.Size)
        return EFI_BAD_BUFFER_SIZE;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return EFI_DEVICE_ERROR;
    // The lock keeps a second opener off the same file. It does not wait, so the caller gets
    // EFI_ACCESS_DENIED at once.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return errno == EWOULDBLOCK ? EFI_ACCESS_DENIED : EFI_DEVICE_ERROR;
    }
    // The size is read again under the lock, since the file may have changed after the first look.
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return EFI_DEVICE_ERROR;
    }
    if (st.st_size == 0) {
        // a new part: the default firmware, or all erased when it does not fit
        std::vector<UINT8> image = defaultFirmware();
        if (image.size() != options.Size)
            image.assign(options.Size, 0xFF);
        size_t at = 0;
        while (at < image.size()) {
            ssize_t n = pwrite(fd, image.data() + at, image.size() - at, (off_t)at);
            if (n <= 0) {
                ::close(fd);
                return EFI_DEVICE_ERROR;
            }
            // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
            at += (size_t)n;
        }
    } else if ((UINT64)st.st_size != options.Size) {
        ::close(fd);
        return EFI_BAD_BUFFER_SIZE;
    }
    // With a shared mapping a store to mem_ is a change to the file, so the contents outlive even
    // the abrupt exit in powerGone.
    void *m = mmap(nullptr, options.Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        ::close(fd);
        return EFI_DEVICE_ERROR;
    }
    fd_ = fd;
    mem_ = static_cast<UINT8 *>(m);
    size_ = options.Size;
    options_ = options;
    status_ = 0x1C;
    wel_ = ewsr_ = false;
    busyUntil_ = 0;
    stuckBusy_ = false;
    cutAt_ = -1;
    changed_ = 0;
    cutExit_ = -1;
    cut_ = false;
    ignored_ = 0;
    return EFI_SUCCESS;
}

// Each resource is tested first and its member reset afterwards, so a call with nothing open does
// nothing.
void FlashChip::close()
{
    if (mem_)
        munmap(mem_, size_); // the shared mapping's pages are the file's: nothing to write back
    if (fd_ >= 0)
        ::close(fd_); // drops the lock
    mem_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

bool FlashChip::busy() const { return stuckBusy_ || UefiSimNow() < busyUntil_; }

// The two low bits are live and not taken from status_: 0x1C with the write latch set during a
// busy time reads as 0x1F.
UINT8 FlashChip::status() const { return (UINT8)((status_ & ~0x03) | (wel_ ? 0x02 : 0) | (busy() ? 0x01 : 0)); }

// Tells how many of the next n bytes may still change before the simulated power cut. With the cut
// at 100 and 90 bytes changed, a request for 16 gets 10.
long FlashChip::allowance(long n)
{
    if (cut_)
        return 0;
    if (cutAt_ < 0)
        return n;
    long left = cutAt_ - changed_;
    return left < n ? (left > 0 ? left : 0) : n;
}

// With an exit code set the process ends here, without destructors or exit handlers. Otherwise
// execution goes on with cut_ set, and allowance grants nothing more.
void FlashChip::powerGone()
{
    cut_ = true;
    if (cutExit_ >= 0)
        _exit(cutExit_);
}

// The budget counts from now: after 500 changed bytes, a budget of 100 cuts at 600. A negative
// value disarms the cut, and either way the power is back on.
void FlashChip::cutAfter(long bytes, int exitCode)
{
    cut_ = false;
    cutAt_ = bytes < 0 ? -1 : changed_ + bytes;
    cutExit_ = exitCode;
}

void FlashChip::read(UINT32 offset, UINT32 length, UINT8 *out) const
{
    for (UINT32 i = 0; i < length; ++i)
        out[i] = mem_[(offset + i) & (size_ - 1)];
}

// Programming can only clear bits, hence the AND: 0x3C over 0xF0 leaves 0x30. Each byte counts
// towards the cut even if its value stays the same.
UINT32 FlashChip::program(UINT32 offset, UINT32 length, const UINT8 *data)
{
    long allowed = allowance(length);
    for (long i = 0; i < allowed; ++i)
        mem_[(offset + i) & (size_ - 1)] &= data[i];
    changed_ += allowed;
    if (allowed < (long)length)
        powerGone();
    return (UINT32)allowed;
}

// A cut partway leaves the lower part of the range erased and the rest as it was. The caller
// passes an aligned offset.
bool FlashChip::erase(UINT32 offset, UINT32 length)
{
    long allowed = allowance(length);
    for (long i = 0; i < allowed; ++i)
        mem_[(offset + i) & (size_ - 1)] = 0xFF;
    changed_ += allowed;
    if (allowed < (long)length) {
        powerGone();
        return false;
    }
    return true;
}

void FlashChip::command(UINT8 opcode, bool hasAddress, UINT32 address, UINT8 *data, UINT32 count)
{
    address &= size_ - 1;
    // While busy the part answers only a status read, which is how a driver polls for the end; the
    // rest is dropped and counted.
    if (busy() && opcode != 0x05) {
        ++ignored_;
        return;
    }
    switch (opcode) {
    case 0x06: wel_ = true; break;
    case 0x04: wel_ = false; break;
    case 0x50: ewsr_ = true; break;
    case 0x01: // write status: the block protection bits
        // Either latch permits a status write. Both are spent afterwards even when the write was
        // refused, so a retry needs a new enable command.
        if ((wel_ || ewsr_) && count >= 1 && !cut_) {
            status_ = (UINT8)(data[0] & 0x1C);
            busyUntil_ = UefiSimNow() + kStatusWriteTime;
        } else {
            ++ignored_;
        }
        wel_ = ewsr_ = false;
        break;
    case 0x05:
        for (UINT32 i = 0; i < count; ++i)
            data[i] = status();
        break;
    case 0x9F:
        for (UINT32 i = 0; i < count; ++i)
            data[i] = i < 3 ? options_.Jedec[i] : 0;
        break;
    case 0x03:
        if (!hasAddress) {
            ++ignored_;
            break;
        }
        read(address, count, data);
        break;
    case 0x02: {
        if (!hasAddress || !wel_ || !writable()) {
            ++ignored_;
            wel_ = false;
            break;
        }
        UINT32 n = options_.ByteProgram && count > 1 ? 1 : count;
        // Programming wraps inside the 256-byte page: four bytes at 0x12FE go to 0x12FE, 0x12FF,
        // 0x1200 and 0x1201. Going byte by byte also lets a power cut fall between any two.
        UINT32 page = address & ~0xFFu;
        for (UINT32 i = 0; i < n; ++i) {
            UINT32 at = page | ((address + i) & 0xFF);
            if (program(at, 1, data + i) < 1)
                break;
        }
        // The latch lasts for one program or erase, so each needs its own 0x06 first.
        wel_ = false;
        busyUntil_ = UefiSimNow() + kProgramTime;
        break;
    }
    case 0x20:
    case 0xD8: {
        if (!hasAddress || !wel_ || !writable()) {
            ++ignored_;
            wel_ = false;
            break;
        }
        UINT32 len = opcode == 0x20 ? 0x1000 : 0x10000;
        // An address inside the unit selects the whole unit: opcode 0x20 at 0x12345 erases from
        // 0x12000 to 0x12FFF.
        erase(address & ~(len - 1), len);
        wel_ = false;
        busyUntil_ = UefiSimNow() + (opcode == 0x20 ? kSectorEraseTime : kBlockEraseTime);
        break;
    }
    default: ++ignored_; break;
    }
}

} // namespace uefisim

using namespace uefisim;

void UefiSimFlashCutAfter(long Bytes, int ExitCode) { g_chip.cutAfter(Bytes, ExitCode); }
bool UefiSimFlashIsCut() { return g_chip.isCut(); }
long UefiSimFlashBytesChanged() { return g_chip.bytesChanged(); }
void UefiSimFlashStuckBusy(bool On) { g_chip.setStuckBusy(On); }
UINT8 UefiSimFlashStatus() { return g_chip.present() ? g_chip.status() : 0xFF; }
UINT32 UefiSimFlashIgnoredCommands() { return g_chip.ignoredCommands(); }

std::vector<UINT8> UefiSimFlashContents()
{
    if (!g_chip.present())
        return {};
    return std::vector<UINT8>(g_chip.array(), g_chip.array() + g_chip.size());
}

// Overwrites the array directly, with neither the AND rule nor block protection, and leaves the
// changed-byte count and any armed cut alone. Offsets past the end wrap.
void UefiSimFlashWrite(UINT32 Offset, const std::vector<UINT8> &Data)
{
    if (!g_chip.present())
        return;
    std::vector<UINT8> copy = Data;
    UINT8 *m = const_cast<UINT8 *>(g_chip.array());
    for (size_t i = 0; i < copy.size(); ++i)
        m[(Offset + i) & (g_chip.size() - 1)] = copy[i];
}
