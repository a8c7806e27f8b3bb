// The platform's random number generator over the host's random source.
#include <sys/random.h>

#include <cstring>

#include "UefiRng.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

EFI_GUID kRngGuid = EFI_RNG_PROTOCOL_GUID;
EFI_GUID kRaw = EFI_RNG_ALGORITHM_RAW;

EFI_STATUS EFIAPI getInfo(EFI_RNG_PROTOCOL *, UINTN *Size, EFI_RNG_ALGORITHM *List)
{
    if (!Size)
        return EFI_INVALID_PARAMETER;
    if (*Size < sizeof kRaw) {
        *Size = sizeof kRaw;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!List)
        return EFI_INVALID_PARAMETER;
    *Size = sizeof kRaw;
    *List = kRaw;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getRng(EFI_RNG_PROTOCOL *, EFI_RNG_ALGORITHM *Algorithm, UINTN Length, UINT8 *Value)
{
    if (!Value || !Length)
        return EFI_INVALID_PARAMETER;
    if (Algorithm && memcmp(Algorithm, &kRaw, sizeof kRaw) != 0)
        return EFI_UNSUPPORTED;
    for (UINTN at = 0; at < Length;) {
        ssize_t n = getrandom(Value + at, Length - at, 0);
        if (n <= 0)
            return EFI_DEVICE_ERROR;
        at += (UINTN)n;
    }
    return EFI_SUCCESS;
}

EFI_RNG_PROTOCOL g_rng = {getInfo, getRng};

} // namespace

void rngInit()
{
    EFI_HANDLE h = nullptr;
    gBS->InstallProtocolInterface(&h, &kRngGuid, EFI_NATIVE_INTERFACE, &g_rng);
}

} // namespace uefisim
