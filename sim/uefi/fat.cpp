// The FAT driver binding: Simple File System on every Disk I/O controller holding a FAT32 volume.
#include "coreInternal.h"
#include "simFat.h"

namespace uefisim {
namespace {

EFI_DRIVER_BINDING_PROTOCOL g_fatBinding;

} // namespace

EFI_DRIVER_BINDING_PROTOCOL *fatBinding() { return &g_fatBinding; }

EFI_STATUS EFIAPI fatSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    EFI_DISK_IO_PROTOCOL *dio = nullptr;
    EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(C, &kBlockIoGuid, (VOID **)&bio, This->DriverBindingHandle, C,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
        return EFI_UNSUPPORTED;
    EFI_STATUS s =
        gBS->OpenProtocol(C, &kDiskIoGuid, (VOID **)&dio, This->DriverBindingHandle, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    bool ok = simfat::probeVolume(dio, bio);
    gBS->CloseProtocol(C, &kDiskIoGuid, This->DriverBindingHandle, C);
    return ok ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI fatStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, EFI_DEVICE_PATH_PROTOCOL *)
{
    EFI_DISK_IO_PROTOCOL *dio = nullptr;
    EFI_BLOCK_IO_PROTOCOL *bio = nullptr;
    EFI_HANDLE agent = This->DriverBindingHandle;
    if (EFI_ERROR(gBS->OpenProtocol(C, &kBlockIoGuid, (VOID **)&bio, agent, C, EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
        return EFI_UNSUPPORTED;
    EFI_STATUS s = gBS->OpenProtocol(C, &kDiskIoGuid, (VOID **)&dio, agent, C, EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(s))
        return s;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    s = simfat::mountVolume(dio, bio, nowTime, &sfs);
    if (EFI_ERROR(s)) {
        gBS->CloseProtocol(C, &kDiskIoGuid, agent, C);
        return s;
    }
    EFI_HANDLE h = C;
    s = gBS->InstallProtocolInterface(&h, &kSfsGuid, EFI_NATIVE_INTERFACE, sfs);
    if (EFI_ERROR(s)) {
        simfat::unmountVolume(sfs);
        gBS->CloseProtocol(C, &kDiskIoGuid, agent, C);
    }
    return s;
}

EFI_STATUS EFIAPI fatStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE C, UINTN, EFI_HANDLE *)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(C, &kSfsGuid, (VOID **)&sfs, This->DriverBindingHandle, C,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)))
        return EFI_UNSUPPORTED;
    EFI_STATUS s = gBS->UninstallProtocolInterface(C, &kSfsGuid, sfs);
    if (EFI_ERROR(s))
        return s;
    simfat::unmountVolume(sfs);
    gBS->CloseProtocol(C, &kDiskIoGuid, This->DriverBindingHandle, C);
    return EFI_SUCCESS;
}

void fatInit() {}

void fatReset() { simfat::resetVolumes(); }

} // namespace uefisim
