/* DISK_POLICY_PROTOCOL (DiskRules): a marker without interface on the boot disk's handle. */
#ifndef PROTOCOL_DISK_POLICY_H
#define PROTOCOL_DISK_POLICY_H

#include "Uefi.h"

// clang-format off
#define DISK_POLICY_PROTOCOL_GUID {0x2355D228, 0x500B, 0x4356, {0x82, 0x46, 0xE0, 0xFB, 0xD6, 0x5D, 0x2B, 0xE9}}
// clang-format on

#endif
