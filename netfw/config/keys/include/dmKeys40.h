/* Data-manager keys of group 0x40: the multifunction features. */
#ifndef DM_KEYS_40_H
#define DM_KEYS_40_H

#include <stdint.h>

constexpr uint32_t cKeySuMFPFeatures = 0x08400000u;
constexpr uint32_t cKeyMfpMultiFunction = 0x08400003u;
constexpr uint32_t cKeySuMFPCtrl = 0x48400006u;
constexpr uint32_t cKeyMfpFeature1 = 0x08401000u;
constexpr uint32_t cKeyMfpCtrl1 = 0x88401001u;
constexpr uint32_t cKeyMfpScanIdleTimeout = 0x88401003u;
constexpr uint32_t cKeyMfpFeature2 = 0x08402000u;
constexpr uint32_t cKeyMfpCtrl2 = 0x88402001u;
constexpr uint32_t cKeyMfpFeature3 = 0x08403000u;
constexpr uint32_t cKeyMfpCtrl3 = 0x88403001u;
constexpr uint32_t cKeyMfpScanToEmailCtrl = 0x88404001u;
constexpr uint32_t cKeyMfpWebScanCtrl = 0x88405001u;
constexpr uint32_t cKeyScanTimeRemaining = 0x08401004u;
constexpr uint32_t cKeyScanCurrentAddr = 0x68401005u; // Unicode
constexpr uint32_t cKeyScanCurrentName = 0x68401006u; // Unicode

#endif
