// The store behind the NV device: the UEFI runtime services' variables. Plain types only, so
// that the UEFI and the CE headers never meet in one file.
#pragma once

#include <stdint.h>

#include <string>

namespace nvstore {

// 0 when the store of the run folder can be opened; the calls below take the store's lock and
// return UEFI statuses.
uint32_t open(const std::string &runFolder);
uint32_t getVariable(const char16_t *name, const void *guid, uint32_t *attributes, uint32_t *size, void *data);
uint32_t setVariable(const char16_t *name, const void *guid, uint32_t attributes, uint32_t size, const void *data);
uint32_t nextVariableName(uint32_t *nameSize, char16_t *name, void *guid);

} // namespace nvstore
