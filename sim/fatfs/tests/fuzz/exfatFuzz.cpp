// Fuzz target: the exFAT volume code over outside bytes: the boot sector's checks, the root
// folder's chain, the up-case table, entry sets, FAT chains and contiguous streams. The input is
// sector records (volumeWalk.h; the seeds are mkfs.exfat volumes with trees written in). Every
// call returns; the walk opens every folder and reads every file it lists, writes into each
// file and grows and cuts it, and then files and a folder are made, renamed and deleted.
#include "volumeWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryDisk d;
    loadSectors(d, data, size);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    if (EFI_ERROR(simfat::mountExfatVolume(&d.dio, &d.bio, nullptr, &sfs)))
        return 0;
    exercise(sfs);
    simfat::unmountExfatVolume(sfs);
    return 0;
}
