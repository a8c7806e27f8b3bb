// The USB printer information of a card on the printer's USB host port: the attached device's
// name, manufacturer and serial number, and the port's communication mode.
#include <string.h>

#include "cfgPage.h"
#include "dmKeys0B.h"
#include "dmKeys0D.h"
#include "dmLib.h"
#include "pruiNls.h"
#include "uiLib.h"

namespace {

constexpr uint32_t kUnknown = 61;
constexpr uint32_t kDeviceNotSupported = 100;
constexpr uint32_t kDeviceNotFound = 4176;
constexpr uint32_t kInitializing = 74;
constexpr uint32_t kConfigured = 2;
// The printer's own USB functions, which are not a device on the port.
constexpr uint32_t kOwnVendor = 1003;
constexpr uint32_t kOwnProducts[] = {30211, 30213};

enum UsbMode : uint32_t {
    kModeHost = 1,
    kModeUnidirectional = 2,
    kModeBidirectional = 3,
    kModeMlc = 4,
    kMode1284 = 5,
    kModeComposite = 6,
    kModeInitializing = 255
};

bool word(uint32_t key, uint32_t instance, uint32_t *value) { return dmGetUint32(key, value, instance) >= 0; }

} // namespace

int cfgPageFindNextUsbDevice(int after)
{
    uint32_t count = 0;
    if (!word(cKeyUsbDeviceCount, 0, &count))
        return 0;
    for (uint32_t k = after < 0 ? 1 : (uint32_t)after + 1; k <= count; k++) {
        uint32_t state, vendor, product;
        if (!word(cKeyUsbDeviceState, k, &state) || !word(cKeyUsbDeviceVendorId, k, &vendor) ||
            !word(cKeyUsbDeviceProductId, k, &product))
            return 0;
        bool own = vendor == kOwnVendor && (product == kOwnProducts[0] || product == kOwnProducts[1]);
        if (!own && state == kConfigured)
            return (int)k;
    }
    return 0;
}

int UsbDeviceInfo::gatherPortInfo(int port, qvLanguage_t language)
{
    memset(this, 0, sizeof *this);
    cpAppend(spare, sizeof spare, cCpUnreadable);
    uint32_t usbMode = kModeHost;
    if (!word(cKeyBpUsbMode, (uint32_t)port, &usbMode))
        usbMode = kModeHost;
    if (usbMode == kModeHost) {
        int device = 0;
        for (int k = 0; k <= port; k++) {
            device = cfgPageFindNextUsbDevice(device);
            if (device == 0)
                break;
        }
        if (device == 0) {
            cpText(kUnknown, name, language);
            cpText(kUnknown, manufacturer, language);
            cpText(kUnknown, serial, language);
            cpText(kDeviceNotFound, mode, language);
            if (mode[0] == '\0')
                cpAppend(mode, sizeof mode, "Device Not Found");
            return 2;
        }
        showPortNameOrUnknown(device, cKeyUsbDeviceName, name, language);
        showPortNameOrUnknown(device, cKeyUsbDeviceManufacturer, manufacturer, language);
        showPortNameOrUnknown(device, cKeyUsbDeviceSerial, serial, language);
        cpText(kDeviceNotSupported, mode, language);
        return 1;
    }
    showPortNameOrUnknown(port, cKeyBpUsbText4A, name, language);
    showPortNameOrUnknown(port, cKeyBpUsbText49, manufacturer, language);
    showPortNameOrUnknown(port, cKeyBpUsbText4B, serial, language);
    switch (usbMode) {
    case kModeUnidirectional: cpText(103, mode, language); break;
    case kModeBidirectional: cpText(97, mode, language); break;
    case kModeMlc: cpAppend(mode, sizeof mode, "MLC"); break;
    case kMode1284: cpAppend(mode, sizeof mode, "IEEE 1284.4"); break;
    case kModeComposite: cpText(299, mode, language); break;
    case kModeInitializing: cpText(kInitializing, mode, language); break;
    default: cpText(kUnknown, mode, language); break;
    }
    return 0;
}

extern "C" int usbGetDeviceInfo(int port)
{
    UsbDeviceInfo info;
    return info.gatherPortInfo(port, 0);
}
