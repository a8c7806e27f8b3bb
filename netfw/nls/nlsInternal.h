// Shared inside the language support: tables, packs and the language list.
#ifndef NLS_INTERNAL_H
#define NLS_INTERNAL_H

#include <stdint.h>

#include "nls.h"
#include "vslSemLib.h"

namespace nls {

const int kGroups = 10;
const int kLanguages = 20; // rows of the English-name table
const int kSlots = 19; // languages that can have a pack (all but Japanese)
const int kFileTable = 19; // file-table entries: one per language code
const int kNoLanguage = 27; // file-table id of an unused entry
const int kPoolBuffers = 5;
const int kMaxLoaded = 5; // non-English packs held at once

struct Group {
    const char *startTag;
    const char *endTag;
    int first;
    int end; // ids served: first up to but not including end
    int count; // strings a pack holds
};
extern const Group kGroupTable[kGroups];

struct PackGroup {
    const char *const *strings;
    uint32_t count;
    int16_t first;
    int16_t end;
};
struct Pack {
    PackGroup group[kGroups];
};
extern const Pack kEnglishPack;

struct Language {
    int id;
    const char *englishName;
    int legacySet;
};
extern const Language kLanguageTable[kLanguages]; // in nlsGetLanguageInfo order
extern const char *const kOwnNames[27];
struct Code {
    const char *code;
    int id;
};
extern const Code kCodes[kSlots];

struct ErrorEntry {
    uint8_t code;
    uint8_t shown;
    int16_t stringId;
};
extern const ErrorEntry *const kErrorTable; // 256 entries, by code

struct Slot {
    int32_t language;
    Pack *pack;
    uint32_t lastUse;
    char *buffer;
};

struct FileEntry {
    int16_t language;
    int16_t number;
    uint32_t start;
    uint32_t end;
};

// State of the language support.
struct State {
    SEM_ID lookupLock;
    SEM_ID nonblockingLock;
    SEM_ID poolLock;
    int fullLanguage;
    Slot slots[kSlots + 1];
    FileEntry files[kFileTable];
    char *poolBuffer[kPoolBuffers];
    int poolInUse[kPoolBuffers];
    uint8_t *compressed;
    uint32_t compressedSize;
    uint32_t packageState[5];
    int started;
};
extern State g;

const Language *findLanguage(int id);
int legacySetOf(int id);
const char *lookup(int stringId, int language, bool stamp, bool mayDownload);
// Download and parse (the lookup lock held).
bool download(Slot &slot);
// Checks the partition and reads its file table; true when both succeed.
bool checkPartition();
bool parseFileTable();
// Frees every pack and buffer and forgets the partition (tests and re-start).
void reset();

} // namespace nls

// Test entry: forgets everything nlsInit set up.
extern "C" void nlsShutdown(void);

#endif
