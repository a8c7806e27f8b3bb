// Shared inside the image set-up library.
#pragma once

#include "imageSetup.h"

#include <cstdint>
#include <string>

uint32_t imageSetupLoad32(const uint8_t* p);
void imageSetupForgetTables();
const char* imageSetupTableName();
// ReadDiskTable that also gives the table's length; a refusal's line names the command and
// record the table word came from when `id` is not 0.
void* imageSetupReadTable(uint32_t tableWord, uint32_t minBytes, int* ok, uint32_t* bytes, uint32_t id = 0,
                          uint32_t index = 0);
// Loading into the blob: 1, or 0 after the refusal's line.
int tablesLoadFile(const char* path);
int tablesLoadBlob(const uint8_t* blob, uint32_t bytes, const char* name);
