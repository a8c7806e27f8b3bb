// Loading and starting modules built as shared objects, from the host and from a FAT volume.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UefiSim.h"

namespace {

// Loads the test modules through the core's loader and boot services and checks what their images
// and handles look like before, during and after a run. The fixture starts the core for each test
// and stops it afterwards. In the first test the driver publishes a counter record and the
// application finds it and counts itself, so one record links both modules. The last test builds a
// FAT disk image with command-line tools and loads the application from it by a device path put
// together byte by byte.
EFI_GUID kCounter = {0x5A1C6E2D, 0x93B4, 0x4F07, {0x8D, 0x21, 0x6B, 0x3E, 0x0F, 0x9A, 0x7C, 0x15}};
EFI_GUID kLoaded = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID kSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID kDp = EFI_DEVICE_PATH_PROTOCOL_GUID;

// Must match COUNTER in TestModule.c field by field: the test reads the driver's own memory
// through this type.
struct Counter {
    UINT32 Revision;
    UINT32 Calls;
    EFI_HANDLE Image;
};

class Images : public ::testing::Test {
protected:
    void SetUp() override { bs = UefiSimStart()->BootServices; }
    void TearDown() override
    {
        // The core stops before the directory with its disk image is removed. dir stays empty
        // unless tempDir() ran, and then nothing is deleted.
        UefiSimStop();
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    std::string tempDir()
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char t[] = "/tmp/uefi-image-XXXXXX";
        dir = mkdtemp(t);
        return dir;
    }
    EFI_BOOT_SERVICES *bs;
    std::string dir;
};

TEST_F(Images, ADriverStaysAndAnApplicationEndsThroughExit)
{
    EFI_HANDLE driver = nullptr;
    EFI_STATUS entry = EFI_NOT_STARTED;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(TEST_DRIVER, TRUE, &driver, &entry));
    EXPECT_EQ(EFI_SUCCESS, entry);
    Counter *c = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->LocateProtocol(&kCounter, nullptr, (VOID **)&c));
    EXPECT_EQ(driver, c->Image) << "the entry gets its own image handle";
    EFI_LOADED_IMAGE_PROTOCOL *li = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(driver, &kLoaded, (VOID **)&li));
    EXPECT_EQ(EfiBootServicesCode, li->ImageCodeType);
    EXPECT_NE(nullptr, li->ImageBase);
    EXPECT_EQ(EFI_UNSUPPORTED, bs->UnloadImage(driver)) << "a started driver without Unload stays";

    EFI_HANDLE app = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(TEST_APP, FALSE, &app, nullptr));
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(app, &kLoaded, (VOID **)&li));
    EXPECT_EQ(EfiLoaderCode, li->ImageCodeType);
    // The application's entry has a return of EFI_SUCCESS after its Exit call, so EFI_ABORTED here
    // proves that Exit did not come back.
    EXPECT_EQ(EFI_ABORTED, bs->StartImage(app, nullptr, nullptr)) << "the status given to Exit";
    // c points into the driver, which the refused unload left in memory. The count is 1 because
    // the application ran once.
    EXPECT_EQ(1u, c->Calls);
    EXPECT_EQ(EFI_INVALID_PARAMETER, bs->HandleProtocol(app, &kLoaded, (VOID **)&li)) << "unloaded after its end";
}

TEST_F(Images, NotAnImage)
{
    char junk[64] = "MZ not an image for this core";
    EFI_HANDLE h = nullptr;
    EXPECT_EQ(EFI_UNSUPPORTED, bs->LoadImage(FALSE, UefiSimCoreImage(), nullptr, junk, sizeof junk, &h));
    std::vector<char> elf(64, 0);
    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the escape. With the magic right and the rest zero, the image is recognised but cannot be
    // loaded, hence a different error than for the junk.
    memcpy(elf.data(),
           "\x7f"
           "ELF",
           4);
    EXPECT_EQ(EFI_LOAD_ERROR, bs->LoadImage(FALSE, UefiSimCoreImage(), nullptr, elf.data(), elf.size(), &h));
    EXPECT_EQ(EFI_NOT_FOUND, UefiSimLoadModule("/nonexistent/module.so", TRUE, &h, nullptr));
}

TEST_F(Images, LoadedFromAFileOnAVolume)
{
    std::string d = tempDir(), img = d + "/disk";
    // Needs truncate, mkfs.fat and mtools on the host; the assertion on system() fails if one is
    // missing.
    std::string cmd = "truncate -s 64M " + img + " && mkfs.fat -F 32 " + img +
                      " >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i " + img + " ::/EFI && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                      img + " " + TEST_APP + " ::/EFI/app.efi";
    ASSERT_EQ(0, system(cmd.c_str()));
    EFI_HANDLE disk = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
    EFI_DEVICE_PATH_PROTOCOL *dp = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(disk, &kDp, (VOID **)&dp));
    VOID *fs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(disk, &kSfs, &fs)) << "the volume is mounted";
    // the disk's path, a file-path node, the end
    std::vector<UINT8> path;
    const UINT8 *p = reinterpret_cast<const UINT8 *>(dp);
    size_t n = 0;
    // Walks the nodes by their little-endian length in bytes 2 and 3, stopping at the end node's
    // type 0x7F. n is then the size of the disk's path without its end node.
    while (p[n] != 0x7F)
        n += p[n + 2] | (p[n + 3] << 8);
    path.assign(p, p + n);
    std::u16string file = u"\\EFI\\app.efi";
    // Four header bytes plus the name with its terminator in UTF-16: 12 characters give 4 + 13 * 2
    // = 30. That fits the low length byte, so the high one is 0.
    size_t len = 4 + (file.size() + 1) * 2;
    path.push_back(4);
    path.push_back(4);
    path.push_back((UINT8)len);
    path.push_back(0);
    const UINT8 *f = reinterpret_cast<const UINT8 *>(file.c_str());
    path.insert(path.end(), f, f + (file.size() + 1) * 2);
    path.insert(path.end(), {0x7F, 0xFF, 4, 0});
    EFI_HANDLE app = nullptr;
    // With no source buffer, the image has to come from the file the path names.
    ASSERT_EQ(EFI_SUCCESS, bs->LoadImage(FALSE, UefiSimCoreImage(),
                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()), nullptr, 0, &app));
    EFI_LOADED_IMAGE_PROTOCOL *li = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(app, &kLoaded, (VOID **)&li));
    // The leading nodes must resolve to the disk's handle, and the file-path node is what remains
    // in FilePath.
    EXPECT_EQ(disk, li->DeviceHandle);
    ASSERT_NE(nullptr, li->FilePath);
    EXPECT_EQ(4, li->FilePath->Type);
    EXPECT_EQ(4, li->FilePath->SubType);
    EXPECT_EQ(EFI_ABORTED, bs->StartImage(app, nullptr, nullptr));
    // a file that is not there
    std::u16string missing = u"\\EFI\\none.efi";
    // Cuts the path back to the disk's nodes, so the new file node takes the place of the old one
    // and its end node.
    path.resize(n);
    len = 4 + (missing.size() + 1) * 2;
    path.insert(path.end(), {4, 4, (UINT8)len, 0});
    f = reinterpret_cast<const UINT8 *>(missing.c_str());
    path.insert(path.end(), f, f + (missing.size() + 1) * 2);
    path.insert(path.end(), {0x7F, 0xFF, 4, 0});
    EXPECT_EQ(EFI_NOT_FOUND,
              bs->LoadImage(FALSE, UefiSimCoreImage(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.data()),
                            nullptr, 0, &app));
}

} // namespace
