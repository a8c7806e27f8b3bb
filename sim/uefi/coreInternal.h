// Internals shared by the pieces of the UEFI stand-in core.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "Uefi.h"
#include "UefiProtocols.h"
#include "UefiSim.h"

namespace uefisim {

extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

inline bool guidEq(const EFI_GUID *a, const EFI_GUID *b) { return memcmp(a, b, sizeof(EFI_GUID)) == 0; }

extern EFI_GUID kDevicePathGuid, kBlockIoGuid, kDiskIoGuid, kSfsGuid, kLoadedImageGuid, kDriverBindingGuid,
    kComponentName2Guid, kTextOutGuid, kTextInGuid, kFileInfoGuid, kFsInfoGuid, kFsLabelGuid;

// Device path helpers.
UINTN dpNodeLen(const EFI_DEVICE_PATH_PROTOCOL *n);
bool dpIsEnd(const EFI_DEVICE_PATH_PROTOCOL *n);
const EFI_DEVICE_PATH_PROTOCOL *dpNext(const EFI_DEVICE_PATH_PROTOCOL *n);
UINTN dpSize(const EFI_DEVICE_PATH_PROTOCOL *p); // without the end node
// Bytes of a whole path with one node appended (and a fresh end node).
std::vector<UINT8> dpAppend(const EFI_DEVICE_PATH_PROTOCOL *p, const void *node, UINTN nodeLen);

// Pieces of the core.
void memoryReset();
void mpReset(); // mpservices.cpp: hung processors released, threads joined
void eventsReset();
void runtimeReset();
void consoleInit(EFI_SYSTEM_TABLE *st);
void consoleReset();
void imagesReset();
void debugImageTableInit(); // images.cpp: the debug image information table installed
void storageInit();
void storageReset();
void ataReset(); // ata.cpp: the drives' models, after their disks went
// A disk image attached with a device path of its own (null: the stand-in's vendor node) and a
// gate that fails with EFI_DEVICE_ERROR each block transfer (write or read, first block, count) it
// answers true for; Removable marks its media removable.
EFI_STATUS attachDiskAt(const std::string &Path, UINT32 BlockSize, const std::vector<UINT8> *DevicePath,
                        bool (*Blocked)(void *, bool, EFI_LBA, UINT64), void *GateContext, EFI_HANDLE *Handle,
                        bool Removable = false);
void fatInit();
void cpuReset();
void cryptoInit();
void dataHubInit();
void netReset();
void collationInit();
void errorDisplayInit();
void diskManagementInit();
void timersInit(); // timers.cpp
void rngInit();
void hiiInit();
void shellReset();

// Boot services implemented in the pieces (installed in the table by core.cpp).
EFI_TPL EFIAPI raiseTpl(EFI_TPL t);
VOID EFIAPI restoreTpl(EFI_TPL t);
EFI_STATUS EFIAPI allocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS *);
EFI_STATUS EFIAPI freePages(EFI_PHYSICAL_ADDRESS, UINTN);
EFI_STATUS EFIAPI getMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *);
EFI_STATUS EFIAPI allocatePool(EFI_MEMORY_TYPE, UINTN, VOID **);
EFI_STATUS EFIAPI freePool(VOID *);
EFI_STATUS EFIAPI createEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *);
EFI_STATUS EFIAPI createEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const VOID *, const EFI_GUID *, EFI_EVENT *);
EFI_STATUS EFIAPI setTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64);
EFI_STATUS EFIAPI waitForEvent(UINTN, EFI_EVENT *, UINTN *);
EFI_STATUS EFIAPI signalEvent(EFI_EVENT);
EFI_STATUS EFIAPI closeEvent(EFI_EVENT);
EFI_STATUS EFIAPI checkEvent(EFI_EVENT);
EFI_STATUS EFIAPI stall(UINTN);
EFI_STATUS EFIAPI registerProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
EFI_STATUS EFIAPI loadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN, EFI_HANDLE *);
EFI_STATUS EFIAPI startImage(EFI_HANDLE, UINTN *, CHAR16 **);
EFI_STATUS EFIAPI exitImage(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *);
EFI_STATUS EFIAPI unloadImage(EFI_HANDLE);
UINT32 crc32(const void *data, size_t len);
// Runs the pending notifications above the current level.
void dispatchNotifies();
// Signals the events registered for a protocol that has just been installed on a handle.
void notifyProtocolInstalled(const EFI_GUID *protocol, EFI_HANDLE handle);
bool registrationValid(void *registration);
// Pops the next handle queued for a registration (null when none).
EFI_HANDLE registrationNext(void *registration);
void registrationsDropHandle(EFI_HANDLE h);
bool imageRunning();
void imageLongjmpReset();
// Signals the events of an exact special type (EVT_SIGNAL_EXIT_BOOT_SERVICES,
// EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) and those of the group, then runs their notifications.
void signalSpecialEvents(UINT32 type, const EFI_GUID *group);

// The board and the runtime switch (platform.cpp): set up at start, taken away first at stop.
void platformInit();
bool bootServicesRetired(); // platform.cpp: ExitBootServices has run
void platformReset();
// Changes with every allocation and memory-space change: the memory map's key.
extern UINT32 g_mapKey;

// Handle database queries for the other pieces.
bool handleValid(EFI_HANDLE h);
void closeAllOpensByAgent(EFI_HANDLE agent);
EFI_HANDLE newHandleForCore(); // a bare handle (images)

// Wall clock for file times and GetTime.
void nowTime(EFI_TIME *t);

std::string utf16ToUtf8(const CHAR16 *s);
std::u16string utf8ToUtf16(const std::string &s);

} // namespace uefisim
