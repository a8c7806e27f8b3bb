// Image loading: each module is a shared object with the entry point UefiModuleEntry and an
// optional UINT32 UefiModuleSubsystem (10 application, 11 boot-service driver, 12 runtime driver).
// The core loads it from memory, as it would load an image from a device, and starts it.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "boardInternal.h"
#include "UefiLoadFile.h"
#include "UefiLoader.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

const UINT32 kSubsystemApplication = 10;
const UINT32 kSubsystemBootDriver = 11;

struct Image {
    EFI_HANDLE handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded;
    std::vector<UINT8> filePath;
    void *dl = nullptr;
    int memfd = -1;
    EFI_IMAGE_ENTRY_POINT entry = nullptr;
    UINT32 subsystem = kSubsystemBootDriver;
    bool started = false;
    bool running = false;
    jmp_buf exitJump;
    EFI_STATUS exitStatus = EFI_SUCCESS;
    EFI_DEBUG_IMAGE_INFO_NORMAL debugInfo;
};

std::map<EFI_HANDLE, Image *> g_images;

// The debug image information table: slots stay where they are; a freed image's slot is cleared
// and taken again by a later image.
std::vector<EFI_DEBUG_IMAGE_INFO> g_debugSlots;
EFI_DEBUG_IMAGE_INFO_TABLE_HEADER g_debugHeader;

void debugTableChange(EFI_DEBUG_IMAGE_INFO_NORMAL *add, const EFI_DEBUG_IMAGE_INFO_NORMAL *remove)
{
    g_debugHeader.UpdateStatus = g_debugHeader.UpdateStatus | EFI_DEBUG_IMAGE_INFO_UPDATE_IN_PROGRESS;
    if (remove) {
        for (auto &slot : g_debugSlots)
            if (slot.NormalImage == remove)
                slot.NormalImage = nullptr;
    }
    if (add) {
        size_t k = 0;
        while (k < g_debugSlots.size() && g_debugSlots[k].NormalImage)
            ++k;
        if (k == g_debugSlots.size())
            g_debugSlots.push_back(EFI_DEBUG_IMAGE_INFO());
        g_debugSlots[k].NormalImage = add;
    }
    g_debugHeader.EfiDebugImageInfoTable = g_debugSlots.data();
    g_debugHeader.TableSize = (UINT32)g_debugSlots.size();
    g_debugHeader.UpdateStatus =
        (g_debugHeader.UpdateStatus & ~EFI_DEBUG_IMAGE_INFO_UPDATE_IN_PROGRESS) | EFI_DEBUG_IMAGE_INFO_TABLE_MODIFIED;
}
std::vector<Image *> g_running; // images whose entry point is on the stack, innermost last

Image *findImage(EFI_HANDLE h)
{
    auto it = g_images.find(h);
    return it == g_images.end() ? nullptr : it->second;
}

void freeImage(Image *img)
{
    debugTableChange(nullptr, &img->debugInfo);
    closeAllOpensByAgent(img->handle);
    if (handleValid(img->handle))
        gBS->UninstallProtocolInterface(img->handle, &kLoadedImageGuid, &img->loaded);
    g_images.erase(img->handle);
    if (img->dl)
        dlclose(img->dl);
    if (img->memfd >= 0)
        close(img->memfd);
    delete img;
}

// A file from the Load File interface that serves the device path (a network boot).
EFI_STATUS readThroughLoadFile(EFI_DEVICE_PATH_PROTOCOL *dp, std::vector<UINT8> *out, EFI_HANDLE *device,
                               const EFI_DEVICE_PATH_PROTOCOL **rest)
{
    EFI_GUID loadFileGuid = EFI_LOAD_FILE_PROTOCOL_GUID;
    EFI_DEVICE_PATH_PROTOCOL *remaining = dp;
    EFI_HANDLE h = nullptr;
    EFI_LOAD_FILE_PROTOCOL *lf = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(&loadFileGuid, &remaining, &h)) ||
        EFI_ERROR(gBS->HandleProtocol(h, &loadFileGuid, (VOID **)&lf)))
        return EFI_NOT_FOUND;
    UINTN size = 0;
    EFI_STATUS s = lf->LoadFile(lf, remaining, FALSE, &size, nullptr);
    if (s != EFI_BUFFER_TOO_SMALL)
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    std::vector<UINT8> data(size);
    s = lf->LoadFile(lf, remaining, FALSE, &size, data.data());
    if (EFI_ERROR(s))
        return s;
    data.resize(size);
    out->swap(data);
    *device = h;
    *rest = remaining;
    return EFI_SUCCESS;
}

// Reads a file from the volume that serves the device path; the rest of the path names the file.
EFI_STATUS readFromDevice(EFI_DEVICE_PATH_PROTOCOL *dp, std::vector<UINT8> *out, EFI_HANDLE *device,
                          const EFI_DEVICE_PATH_PROTOCOL **rest)
{
    EFI_DEVICE_PATH_PROTOCOL *remaining = dp;
    EFI_HANDLE h = nullptr;
    EFI_STATUS s = gBS->LocateDevicePath(&kSfsGuid, &remaining, &h);
    if (EFI_ERROR(s))
        return readThroughLoadFile(dp, out, device, rest);
    *device = h;
    *rest = remaining;
    std::u16string name;
    for (const EFI_DEVICE_PATH_PROTOCOL *n = remaining; !dpIsEnd(n); n = dpNext(n)) {
        if (n->Type != MEDIA_DEVICE_PATH || n->SubType != MEDIA_FILEPATH_DP || dpNodeLen(n) < 6)
            return EFI_NOT_FOUND;
        const CHAR16 *p = reinterpret_cast<const FILEPATH_DEVICE_PATH *>(n)->PathName;
        size_t chars = (dpNodeLen(n) - 4) / 2;
        std::u16string part;
        for (size_t i = 0; i < chars; ++i) {
            CHAR16 c;
            memcpy(&c, p + i, 2);
            if (!c)
                break;
            part += c;
        }
        if (!name.empty() && name.back() != u'\\' && !part.empty() && part[0] != u'\\')
            name += u'\\';
        name += part;
    }
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(h, &kSfsGuid, (VOID **)&fs)))
        return EFI_NOT_FOUND;
    EFI_FILE_PROTOCOL *root = nullptr, *f = nullptr;
    s = fs->OpenVolume(fs, &root);
    if (EFI_ERROR(s))
        return s;
    s = root->Open(root, &f, const_cast<CHAR16 *>(name.c_str()), EFI_FILE_MODE_READ, 0);
    root->Close(root);
    if (EFI_ERROR(s))
        return EFI_NOT_FOUND;
    std::vector<UINT8> data;
    UINT8 chunk[65536];
    for (;;) {
        UINTN n = sizeof chunk;
        s = f->Read(f, &n, chunk);
        if (EFI_ERROR(s) || n == 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
    }
    f->Close(f);
    if (EFI_ERROR(s))
        return s;
    out->swap(data);
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS EFIAPI loadImage(BOOLEAN, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *Source,
                            UINTN SourceSize, EFI_HANDLE *ImageHandle)
{
    if (!ImageHandle || !handleValid(Parent))
        return EFI_INVALID_PARAMETER;
    std::vector<UINT8> fromDevice;
    EFI_HANDLE device = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL *filePart = DevicePath;
    if (!Source) {
        if (!DevicePath)
            return EFI_NOT_FOUND;
        EFI_STATUS s = readFromDevice(DevicePath, &fromDevice, &device, &filePart);
        if (EFI_ERROR(s))
            return s;
        Source = fromDevice.data();
        SourceSize = (UINTN)fromDevice.size();
    } else if (DevicePath) {
        EFI_DEVICE_PATH_PROTOCOL *remaining = DevicePath;
        if (!EFI_ERROR(gBS->LocateDevicePath(&kDevicePathGuid, &remaining, &device)))
            filePart = remaining;
    }
    if (SourceSize < 4 || memcmp(Source,
                                 "\x7f"
                                 "ELF",
                                 4) != 0)
        return EFI_UNSUPPORTED;

    auto *img = new Image;
    img->memfd = memfd_create("uefi-image", MFD_CLOEXEC);
    if (img->memfd < 0) {
        delete img;
        return EFI_OUT_OF_RESOURCES;
    }
    const UINT8 *p = static_cast<const UINT8 *>(Source);
    for (UINTN at = 0; at < SourceSize;) {
        ssize_t n = write(img->memfd, p + at, SourceSize - at);
        if (n <= 0) {
            close(img->memfd);
            delete img;
            return EFI_OUT_OF_RESOURCES;
        }
        at += (UINTN)n;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", img->memfd);
    img->dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!img->dl) {
        fprintf(stderr, "uefi: LoadImage: %s\n", dlerror());
        close(img->memfd);
        delete img;
        return EFI_LOAD_ERROR;
    }
    img->entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(img->dl, "UefiModuleEntry"));
    if (!img->entry) {
        dlclose(img->dl);
        close(img->memfd);
        delete img;
        return EFI_LOAD_ERROR;
    }
    if (auto *sub = static_cast<const UINT32 *>(dlsym(img->dl, "UefiModuleSubsystem")))
        img->subsystem = *sub;
    memset(&img->loaded, 0, sizeof img->loaded);
    img->loaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    img->loaded.ParentHandle = Parent;
    img->loaded.SystemTable = gST;
    img->loaded.DeviceHandle = device;
    if (filePart) {
        UINTN sz = dpSize(filePart);
        img->filePath.assign(reinterpret_cast<const UINT8 *>(filePart), reinterpret_cast<const UINT8 *>(filePart) + sz);
        UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
        img->filePath.insert(img->filePath.end(), end, end + 4);
        img->loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(img->filePath.data());
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(img->entry), &info))
        img->loaded.ImageBase = info.dli_fbase;
    img->loaded.ImageSize = SourceSize;
    bool app = img->subsystem == kSubsystemApplication;
    img->loaded.ImageCodeType =
        app ? EfiLoaderCode : (img->subsystem == 12 ? EfiRuntimeServicesCode : EfiBootServicesCode);
    img->loaded.ImageDataType =
        app ? EfiLoaderData : (img->subsystem == 12 ? EfiRuntimeServicesData : EfiBootServicesData);
    EFI_HANDLE h = nullptr;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kLoadedImageGuid, EFI_NATIVE_INTERFACE, &img->loaded);
    if (EFI_ERROR(s)) {
        dlclose(img->dl);
        close(img->memfd);
        delete img;
        return s;
    }
    img->handle = h;
    g_images[h] = img;
    img->debugInfo.ImageInfoType = EFI_DEBUG_IMAGE_INFO_TYPE_NORMAL;
    img->debugInfo.LoadedImageProtocolInstance = &img->loaded;
    img->debugInfo.ImageHandle = h;
    debugTableChange(&img->debugInfo, nullptr);
    *ImageHandle = h;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI startImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData)
{
    Image *img = findImage(ImageHandle);
    if (!img || img->started)
        return EFI_INVALID_PARAMETER;
    if (ExitDataSize)
        *ExitDataSize = 0;
    if (ExitData)
        *ExitData = nullptr;
    img->started = true;
    img->running = true;
    g_running.push_back(img);
    EFI_STATUS status;
    if (setjmp(img->exitJump) == 0)
        status = img->entry(ImageHandle, gST);
    else
        status = img->exitStatus;
    // an Exit or a reset from deeper down unwinds the images above this one too
    while (!g_running.empty() && g_running.back() != img) {
        g_running.back()->running = false;
        g_running.pop_back();
    }
    if (!g_running.empty())
        g_running.pop_back();
    img->running = false;
    // after ExitBootServices (an OS loader that handed over) the image stays until the boot ends
    if ((img->subsystem == kSubsystemApplication || EFI_ERROR(status)) && !platformAtRuntime())
        freeImage(img);
    return status;
}

EFI_STATUS EFIAPI exitImage(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN, CHAR16 *ExitData)
{
    Image *img = findImage(ImageHandle);
    if (!img)
        return EFI_INVALID_PARAMETER;
    if (ExitData)
        gBS->FreePool(ExitData);
    if (!img->started) {
        freeImage(img);
        return EFI_SUCCESS;
    }
    if (!img->running || g_running.empty() || g_running.back() != img)
        return EFI_INVALID_PARAMETER;
    img->exitStatus = ExitStatus;
    longjmp(img->exitJump, 1);
}

EFI_STATUS EFIAPI unloadImage(EFI_HANDLE ImageHandle)
{
    Image *img = findImage(ImageHandle);
    if (!img)
        return EFI_INVALID_PARAMETER;
    if (img->running)
        return EFI_INVALID_PARAMETER;
    if (img->started) {
        if (!img->loaded.Unload)
            return EFI_UNSUPPORTED;
        EFI_STATUS s = img->loaded.Unload(ImageHandle);
        if (EFI_ERROR(s))
            return s;
    }
    freeImage(img);
    return EFI_SUCCESS;
}

bool imageRunning() { return !g_running.empty(); }

void imageLongjmpReset()
{
    Image *outer = g_running.front();
    outer->exitStatus = EFI_ABORTED;
    longjmp(outer->exitJump, 1);
}

void imagesReset()
{
    // The boot ends: no image gets its Unload called; the code goes with the boot.
    std::vector<Image *> all;
    for (auto &i : g_images)
        all.push_back(i.second);
    for (Image *img : all) {
        if (img->dl)
            dlclose(img->dl);
        if (img->memfd >= 0)
            close(img->memfd);
        delete img;
    }
    g_images.clear();
    g_running.clear();
    g_debugSlots.clear();
    g_debugHeader = EFI_DEBUG_IMAGE_INFO_TABLE_HEADER();
}

void debugImageTableInit()
{
    g_debugSlots.clear();
    g_debugHeader = EFI_DEBUG_IMAGE_INFO_TABLE_HEADER();
    EFI_GUID g = EFI_DEBUG_IMAGE_INFO_TABLE_GUID;
    gBS->InstallConfigurationTable(&g, &g_debugHeader);
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimLoadModule(const std::string &Path, BOOLEAN Start, EFI_HANDLE *Image, EFI_STATUS *EntryStatus)
{
    if (!gST)
        return EFI_NOT_READY;
    int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return EFI_NOT_FOUND;
    std::vector<UINT8> data;
    UINT8 buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        data.insert(data.end(), buf, buf + n);
    }
    close(fd);
    // the image's file path: one file-path node with the module's file name
    std::string base = Path.substr(Path.find_last_of('/') + 1);
    std::u16string name = utf8ToUtf16(base);
    std::vector<UINT8> node(4 + (name.size() + 1) * 2);
    node[0] = MEDIA_DEVICE_PATH;
    node[1] = MEDIA_FILEPATH_DP;
    node[2] = (UINT8)(node.size() & 0xFF);
    node[3] = (UINT8)(node.size() >> 8);
    memcpy(node.data() + 4, name.c_str(), (name.size() + 1) * 2);
    std::vector<UINT8> dp = dpAppend(nullptr, node.data(), (UINTN)node.size());
    EFI_HANDLE h = nullptr;
    EFI_STATUS s = gBS->LoadImage(FALSE, UefiSimCoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(dp.data()),
                                  data.data(), (UINTN)data.size(), &h);
    if (EFI_ERROR(s))
        return s;
    if (Image)
        *Image = h;
    if (Start) {
        EFI_STATUS e = gBS->StartImage(h, nullptr, nullptr);
        if (EntryStatus)
            *EntryStatus = e;
    }
    return EFI_SUCCESS;
}
