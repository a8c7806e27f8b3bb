// Stream drivers of the layer: loaded by ActivateDeviceEx, opened by device name (any case) through
// CreateFileW, asked with DeviceIoControl. Internal to the layer.
#pragma once

#include <stdint.h>

#include <memory>

#include "windows.h"

namespace cesim {

// One loaded driver; control may be called from any thread at once.
class StreamDriver {
public:
    virtual ~StreamDriver() = default;
    // FALSE with the last error set on failure; *returned holds the output bytes written.
    virtual BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) = 0;
    // The power manager set the device to D0..D4.
    virtual void power(int state) { (void)state; }
    // A handle of the device was opened or closed.
    virtual void opened() {}
    virtual void closed() {}
};

// The layer's engine drivers; the key's own values (the open key) may set one up.
std::shared_ptr<StreamDriver> makeEngSerial(HKEY key);
std::shared_ptr<StreamDriver> makeEngBus(HKEY key);
std::shared_ptr<StreamDriver> makeDrovlink(HKEY key);

// CreateFileW of a device name: a handle of a loaded stream driver, INVALID_HANDLE_VALUE with
// ERROR_DEV_NOT_EXIST for a name of the layer's drivers that is not loaded, null for any other
// name.
HANDLE openStreamDevice(const char16_t *name);
// DeviceIoControl on a handle; false (and *handled false) when the handle is no stream device.
BOOL streamDeviceControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                         bool *handled);

// SetDevicePower by name for a loaded stream device: true (and the state passed on) when the name
// is one.
bool streamDevicePower(const char16_t *name, int state);

// Driver result codes of the engine drivers.
constexpr DWORD kDriverUnknownCode = 0x02040101;
constexpr DWORD kDriverBadBuffer = 0x02040115;

} // namespace cesim
