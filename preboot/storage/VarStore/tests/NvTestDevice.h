// A device in memory for the store engine: flash (writes only clear bits, erases set a block to
// 0xFF) or EEPROM (writes set bytes), with a power cut at a chosen byte and failing writes.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "NvStore.h"

namespace nvtest {

// Engine calls arrive through the callbacks in dev, which act on mem and update the counters a
// test reads afterwards. Writes and erases draw on one byte budget, so a cut can fall inside
// either; reads keep working after it, letting a test inspect what survived.
struct MemDevice {
    NV_DEVICE dev; // first: the callbacks find the device from it
    std::vector<UINT8> mem; // block k at k * B; block 0 is B bytes too
    bool flash = true;
    long writes = 0, erases = 0, bitSets = 0, resets = 0;
    // Counts bytes processed, including those whose value stays the same and those set by an
    // erase. To restore power, clear cut and also move cutAt or make it negative, or the next
    // write stops at once.
    long changed = 0, cutAt = -1; // bytes that reached the medium; power goes at cutAt
    bool cut = false;
    // Number of writes still to succeed before all later ones fail; negative turns this off.
    // Erases ignore it.
    long failWritesAfter = -1;
    long allocations = 0;

    MemDevice(bool isFlash, UINT32 n, UINT32 b) : flash(isFlash)
    {
        memset(&dev, 0, sizeof dev);
        dev.Read = read;
        dev.Write = write;
        dev.EraseBlock = isFlash ? erase : nullptr;
        dev.PrepareHeaderBlock = isFlash ? prepare : nullptr;
        dev.Allocate = alloc;
        dev.Release = release;
        dev.ResetSystem = reset;
        dev.Encoding = isFlash ? NV_ENCODING_FLASH : NV_ENCODING_EEPROM;
        dev.CheckErased = isFlash;
        dev.BoardRecordInBlock0 = !isFlash;
        dev.BlockCount = n;
        dev.BlockSize = b;
        dev.HeaderOffset = isFlash ? 72 : 32;
        // One block more than BlockCount, because block 0 comes on top of blocks 1 to n. This is
        // why the callbacks accept block == BlockCount.
        mem.assign((size_t)(n + 1) * b, 0xFF);
        if (isFlash)
            writeVolumeHeader();
    }

    // the binding's header in block 0 (a stand-in for the flash volume's header)
    void writeVolumeHeader()
    {
        for (int i = 0; i < 72; ++i)
            mem[i] = (UINT8)(0xA0 ^ i);
    }

    UINT8 *at(UINT32 block, UINT32 offset) { return mem.data() + (size_t)block * dev.BlockSize + offset; }
    static MemDevice *self(NV_DEVICE *d) { return reinterpret_cast<MemDevice *>(d); }
    static thread_local MemDevice *current;

    // Returns how many of the next n bytes still reach the medium. With cutAt 100 and changed 90,
    // a request for 16 gets 10; a request for exactly 10 succeeds and the one after it fails.
    long allowance(long n)
    {
        if (cut)
            return 0;
        if (cutAt < 0)
            return n;
        long left = cutAt - changed;
        return left < n ? (left > 0 ? left : 0) : n;
    }

    static EFI_STATUS read(NV_DEVICE *d, UINT32 block, UINT32 offset, UINT32 length, VOID *buffer)
    {
        MemDevice *m = self(d);
        // The sum is widened to 64 bits so a large offset cannot wrap round and pass the check.
        if (block > d->BlockCount || (UINT64)offset + length > d->BlockSize)
            return EFI_INVALID_PARAMETER;
        memcpy(buffer, m->at(block, offset), length);
        return EFI_SUCCESS;
    }

    static EFI_STATUS write(NV_DEVICE *d, UINT32 block, UINT32 offset, UINT32 length, const VOID *buffer)
    {
        MemDevice *m = self(d);
        if (block > d->BlockCount || (UINT64)offset + length > d->BlockSize)
            return EFI_INVALID_PARAMETER;
        // Refused before anything is counted or stored, unlike a power cut, which leaves the first
        // part of the data behind.
        if (m->failWritesAfter == 0)
            return EFI_DEVICE_ERROR;
        if (m->failWritesAfter > 0)
            m->failWritesAfter--;
        m->writes++;
        const UINT8 *p = static_cast<const UINT8 *>(buffer);
        UINT8 *q = m->at(block, offset);
        long allowed = m->allowance(length);
        for (long i = 0; i < allowed; ++i) {
            if (m->flash) {
                // Counts bytes, not bits, that ask for a 0 to become 1. Writing 0x0F over 0xF0
                // adds one and leaves 0x00.
                if (p[i] & ~q[i])
                    m->bitSets++;
                q[i] &= p[i];
            } else {
                q[i] = p[i];
            }
        }
        m->changed += allowed;
        if (allowed < (long)length) {
            m->cut = true;
            return EFI_DEVICE_ERROR;
        }
        return EFI_SUCCESS;
    }

    static EFI_STATUS erase(NV_DEVICE *d, UINT32 block)
    {
        MemDevice *m = self(d);
        if (block > d->BlockCount)
            return EFI_INVALID_PARAMETER;
        m->erases++;
        long allowed = m->allowance(d->BlockSize);
        // A cut erase leaves 0xFF up to the cut and the old contents after it.
        memset(m->at(block, 0), 0xFF, (size_t)allowed);
        m->changed += allowed;
        if (allowed < (long)d->BlockSize) {
            m->cut = true;
            return EFI_DEVICE_ERROR;
        }
        return EFI_SUCCESS;
    }

    static EFI_STATUS prepare(NV_DEVICE *d)
    {
        // The erase also wipes the volume header, so it is written back; a cut between the two
        // steps leaves block 0 without it.
        EFI_STATUS s = erase(d, 0);
        if (EFI_ERROR(s))
            return s;
        std::vector<UINT8> h(72);
        for (int i = 0; i < 72; ++i)
            h[i] = (UINT8)(0xA0 ^ i);
        return write(d, 0, 0, 72, h.data());
    }

    static VOID *alloc(UINTN size)
    {
        // These callbacks receive no device, so counting works only while the test has pointed
        // current at one on this thread.
        if (current)
            current->allocations++;
        return calloc(1, size ? size : 1);
    }
    static VOID release(VOID *p)
    {
        if (current)
            current->allocations--;
        free(p);
    }
    static VOID reset()
    {
        if (current)
            current->resets++;
    }
};

inline thread_local MemDevice *MemDevice::current;

// Widens char by char without decoding, which suits ASCII names.
inline std::u16string name16(const std::string &s) { return std::u16string(s.begin(), s.end()); }

} // namespace nvtest
