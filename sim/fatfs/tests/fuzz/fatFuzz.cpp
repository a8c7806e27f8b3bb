// Fuzz target: the FAT volume code over outside bytes: the boot sector's checks (FAT12, FAT16
// and FAT32), the fixed root folder, 12-, 16- and 32-bit FAT chains, long names. The input is
// sector records (volumeWalk.h; the seeds are mkfs.fat volumes of the three kinds filled by
// mtools). Every call returns; the same walk and changes as the exFAT target's (refused on
// FAT12 and FAT16 volumes, which are read only).
#include "volumeWalk.h"

namespace {

void fixedNow(EFI_TIME *t)
{
    memset(t, 0, sizeof *t);
    t->Year = 2026;
    t->Month = 12;
    t->Day = 31;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryDisk d;
    loadSectors(d, data, size);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    if (EFI_ERROR(simfat::mountVolume(&d.dio, &d.bio, fixedNow, &sfs, simfat::FatKinds::Any)))
        return 0;
    exercise(sfs);
    simfat::unmountVolume(sfs);
    return 0;
}
