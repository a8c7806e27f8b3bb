// What the FAT and exFAT fuzz targets share: the input as sector records on an 8 MiB disk that
// is zero elsewhere (a 16-bit sector number, little-endian, then that sector's 512 bytes), and
// the calls made on a mounted volume: every folder opened and every file it lists read, written
// into, grown and cut; then files and a folder made, renamed and deleted.
#pragma once

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "../memoryDisk.h"
#include "simFat.h"

namespace {

const UINT64 kDiskBytes = 8u << 20;

// Lays the input's sector records on the disk.
void loadSectors(MemoryDisk &d, const uint8_t *data, size_t size)
{
    d.init(kDiskBytes);
    for (size_t at = 0; at + 514 <= size && at < 514 * 2048; at += 514) {
        uint16_t sector = uint16_t(data[at] | data[at + 1] << 8) % (kDiskBytes / 512);
        memcpy(d.bytes.data() + size_t(sector) * 512, data + at + 2, 512);
    }
}

EFI_GUID kInfo = EFI_FILE_INFO_ID;

// Lists a folder, reads each file to its end and goes into each folder, to a depth of 6 and
// at most 4096 entries in all.
void walk(EFI_FILE_PROTOCOL *dir, int depth, int *budget)
{
    std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 600);
    for (;;) {
        if (--*budget < 0)
            return;
        UINTN n = info.size();
        if (EFI_ERROR(dir->Read(dir, &n, info.data())) || n == 0)
            return;
        auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
        if (n < SIZE_OF_EFI_FILE_INFO + 2 || fi->Size != n || fi->FileName[(n - SIZE_OF_EFI_FILE_INFO) / 2 - 1] != 0)
            __builtin_trap();
        EFI_FILE_PROTOCOL *child = nullptr;
        if (EFI_ERROR(dir->Open(dir, &child, fi->FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) &&
            EFI_ERROR(dir->Open(dir, &child, fi->FileName, EFI_FILE_MODE_READ, 0)))
            continue;
        // a name listed twice opens its first entry: what was opened is the child's own record
        std::vector<UINT8> own(SIZE_OF_EFI_FILE_INFO + 600);
        UINTN m = own.size();
        if (EFI_ERROR(child->GetInfo(child, &kInfo, &m, own.data()))) {
            child->Close(child);
            continue;
        }
        fi = reinterpret_cast<EFI_FILE_INFO *>(own.data());
        UINT8 dirFlag = fi->Attribute & EFI_FILE_DIRECTORY;
        if (dirFlag && depth < 6) {
            walk(child, depth + 1, budget);
        } else if (!dirFlag) {
            UINT8 buf[4096];
            UINT64 total = 0;
            for (int i = 0; i < 512; ++i) {
                UINTN k = sizeof buf;
                if (EFI_ERROR(child->Read(child, &k, buf)) || k == 0)
                    break;
                total += k;
            }
            if (total > fi->FileSize)
                __builtin_trap();
            UINTN k = 1;
            child->SetPosition(child, fi->FileSize / 2);
            child->Read(child, &k, buf);
            child->Write(child, &k, buf);
            // grown by a few clusters, then cut to half
            fi->FileSize = fi->FileSize + 20000;
            child->SetInfo(child, &kInfo, m, fi);
            fi->FileSize = fi->FileSize / 2;
            child->SetInfo(child, &kInfo, m, fi);
        }
        child->Close(child);
    }
}

const UINT64 kRwc = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// A folder and files made, written, renamed into it and deleted.
void changes(EFI_FILE_PROTOCOL *root)
{
    EFI_FILE_PROTOCOL *d = nullptr, *f = nullptr;
    CHAR16 folder[] = u"new folder", file[] = u"new file.txt", moved[] = u"\\new folder\\moved.txt";
    if (!EFI_ERROR(root->Open(root, &d, folder, kRwc, EFI_FILE_DIRECTORY)))
        d->Close(d);
    if (EFI_ERROR(root->Open(root, &f, file, kRwc, 0)))
        return;
    static UINT8 data[9000];
    UINTN n = sizeof data;
    f->Write(f, &n, data);
    std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 600);
    UINTN m = info.size();
    if (!EFI_ERROR(f->GetInfo(f, &kInfo, &m, info.data()))) {
        auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
        memcpy(fi->FileName, moved, sizeof moved);
        fi->Size = SIZE_OF_EFI_FILE_INFO + sizeof moved;
        f->SetInfo(f, &kInfo, info.size(), fi);
    }
    f->Delete(f);
}

// The walk, a path through a missing folder, and the changes, on a mounted volume.
void exercise(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs)
{
    EFI_FILE_PROTOCOL *root = nullptr;
    if (EFI_ERROR(sfs->OpenVolume(sfs, &root)))
        return;
    int budget = 4096;
    walk(root, 0, &budget);
    EFI_FILE_PROTOCOL *f = nullptr;
    CHAR16 name[] = u"log\\missing\\..\\boot.txt";
    if (!EFI_ERROR(root->Open(root, &f, name, EFI_FILE_MODE_READ, 0)))
        f->Close(f);
    changes(root);
    root->Close(root);
}

} // namespace
