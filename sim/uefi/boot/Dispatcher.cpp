#include "Dispatcher.h"

#include <string.h>

#include "UefiProtocols.h"
#include "UefiSim.h"
#include "UefiSimShell.h"

namespace {

EFI_GUID kSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID kDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kFsInfo = EFI_FILE_SYSTEM_INFO_ID;

EFI_BOOT_SERVICES *bs() { return UefiSimSystemTable()->BootServices; }

size_t pathSize(const EFI_DEVICE_PATH_PROTOCOL *dp)
{
    size_t n = 0;
    for (const UINT8 *p = reinterpret_cast<const UINT8 *>(dp); p[0] != END_DEVICE_PATH_TYPE; p += p[2] | p[3] << 8)
        n += p[2] | p[3] << 8;
    return n;
}

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The file-system handle on the disk whose volume label is Label.
EFI_HANDLE labelledVolume(EFI_HANDLE disk, const std::u16string &label)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    if (EFI_ERROR(bs()->HandleProtocol(disk, &kDevicePath, (VOID **)&dp)))
        return nullptr;
    size_t len = pathSize(dp);
    UINTN n = 0;
    EFI_HANDLE *hs = nullptr, found = nullptr;
    if (EFI_ERROR(bs()->LocateHandleBuffer(ByProtocol, &kSfs, nullptr, &n, &hs)))
        return nullptr;
    for (UINTN i = 0; i < n && !found; ++i) {
        EFI_DEVICE_PATH_PROTOCOL *v = nullptr;
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
        EFI_FILE_PROTOCOL *root = nullptr;
        if (EFI_ERROR(bs()->HandleProtocol(hs[i], &kDevicePath, (VOID **)&v)) || memcmp(v, dp, len) != 0 ||
            EFI_ERROR(bs()->HandleProtocol(hs[i], &kSfs, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
            continue;
        alignas(8) UINT8 buf[512];
        UINTN size = sizeof buf;
        if (!EFI_ERROR(root->GetInfo(root, &kFsInfo, &size, buf)) &&
            std::u16string(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->VolumeLabel) == label)
            found = hs[i];
        root->Close(root);
    }
    bs()->FreePool(hs);
    return found;
}

EFI_HANDLE prebootVolume(EFI_HANDLE disk) { return labelledVolume(disk, u"PREBOOT"); }

// The image's device path: the volume's, then the file's.
std::vector<UINT8> filePath(EFI_HANDLE vol, const std::string &path)
{
    EFI_DEVICE_PATH_PROTOCOL *vp = nullptr;
    bs()->HandleProtocol(vol, &kDevicePath, (VOID **)&vp);
    size_t vlen = pathSize(vp);
    std::u16string w(path.begin(), path.end());
    std::vector<UINT8> dp(vlen + 4 + (w.size() + 1) * 2 + 4);
    memcpy(dp.data(), vp, vlen);
    UINT8 *node = dp.data() + vlen;
    size_t nlen = 4 + (w.size() + 1) * 2;
    node[0] = MEDIA_DEVICE_PATH;
    node[1] = MEDIA_FILEPATH_DP;
    node[2] = (UINT8)nlen;
    node[3] = (UINT8)(nlen >> 8);
    memcpy(node + 4, w.c_str(), (w.size() + 1) * 2);
    UINT8 *end = node + nlen;
    end[0] = END_DEVICE_PATH_TYPE;
    end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    end[2] = 4;
    end[3] = 0;
    return dp;
}

bool readAll(EFI_FILE_PROTOCOL *root, const std::string &path, std::string *out)
{
    EFI_FILE_PROTOCOL *f = nullptr;
    std::u16string w = wide(path);
    if (EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(w.c_str()), EFI_FILE_MODE_READ, 0)))
        return false;
    out->clear();
    char buf[8192];
    for (;;) {
        UINTN n = sizeof buf;
        if (EFI_ERROR(f->Read(f, &n, buf)) || n == 0)
            break;
        out->append(buf, n);
    }
    f->Close(f);
    return true;
}

} // namespace

std::vector<DispatchResult> DispatchInstallers(EFI_HANDLE Disk, bool *Halted)
{
    std::vector<DispatchResult> results;
    *Halted = false;
    EFI_HANDLE vol = prebootVolume(Disk);
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
    if (!vol || EFI_ERROR(bs()->HandleProtocol(vol, &kSfs, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
        return results;
    std::string current, packages;
    UINT64 n = 0;
    bool ok = readAll(root, "Repository\\current", &current) && current.size() >= 8;
    if (ok) {
        memcpy(&n, current.data(), 8);
        ok = readAll(root, "Repository\\" + std::to_string(n) + "\\packages", &packages);
    }
    std::vector<std::string> dirs;
    for (size_t at = 0; ok && at < packages.size();) {
        size_t e = packages.find_first_of("\r\n", at);
        std::string line = packages.substr(at, e == std::string::npos ? std::string::npos : e - at);
        if (!line.empty())
            dirs.push_back(line);
        if (e == std::string::npos)
            break;
        at = e + 1;
    }
    for (const char *installer : {"Partstager.efi", "Filestager.efi", "Bootstager.efi", "Biosstager.efi"}) {
        std::string path;
        for (const std::string &d : dirs) {
            EFI_FILE_PROTOCOL *f = nullptr;
            std::u16string w = wide("Repository\\" + d + "\\" + installer);
            if (!EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(w.c_str()), EFI_FILE_MODE_READ, 0))) {
                f->Close(f);
                path = "\\Repository\\" + d + "\\" + installer;
                break;
            }
        }
        if (path.empty())
            continue;
        std::vector<UINT8> dp = filePath(vol, path);
        EFI_HANDLE image = nullptr;
        EFI_STATUS s = bs()->LoadImage(FALSE, UefiSimCoreImage(),
                                       reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp.data()), nullptr, 0, &image);
        if (!EFI_ERROR(s))
            s = bs()->StartImage(image, nullptr, nullptr);
        results.push_back({installer, path, s});
        if (UefiSimHalted()) {
            *Halted = true;
            break;
        }
    }
    root->Close(root);
    return results;
}

EFI_STATUS BootOsLoader(EFI_HANDLE Disk, bool *Found)
{
    *Found = false;
    EFI_HANDLE vol = labelledVolume(Disk, u"CEKERNEL");
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr, *f = nullptr;
    if (!vol || EFI_ERROR(bs()->HandleProtocol(vol, &kSfs, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
        return EFI_NOT_FOUND;
    std::u16string w = wide("ramboot\\Kernstager.efi");
    bool there = !EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(w.c_str()), EFI_FILE_MODE_READ, 0));
    if (there)
        f->Close(f);
    root->Close(root);
    if (!there)
        return EFI_NOT_FOUND;
    *Found = true;
    std::vector<UINT8> dp = filePath(vol, "\\ramboot\\Kernstager.efi");
    EFI_HANDLE image = nullptr;
    EFI_STATUS s = bs()->LoadImage(FALSE, UefiSimCoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp.data()),
                                   nullptr, 0, &image);
    if (!EFI_ERROR(s))
        s = bs()->StartImage(image, nullptr, nullptr);
    return s;
}
