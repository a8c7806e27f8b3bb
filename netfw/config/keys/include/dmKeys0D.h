/* Data-manager keys of group 0x0D: the printer's USB host port and the devices attached to it
 * (the per-device keys are read with the device's number, from 1, as the instance). */
#ifndef DM_KEYS_0D_H
#define DM_KEYS_0D_H

#include <stdint.h>

constexpr uint32_t cKeyUsbDeviceCount = 0x080D0000u;
constexpr uint32_t cKeyUsbDeviceState = 0x080D0001u; // 2: attached and configured.
constexpr uint32_t cKeyUsbDeviceVendorId = 0x080D0003u;
constexpr uint32_t cKeyUsbDeviceProductId = 0x080D0004u;
constexpr uint32_t cKeyUsbDeviceManufacturer = 0x180D0005u;
constexpr uint32_t cKeyUsbDeviceName = 0x180D0006u;
constexpr uint32_t cKeyUsbDeviceSerial = 0x180D0007u;

#endif
