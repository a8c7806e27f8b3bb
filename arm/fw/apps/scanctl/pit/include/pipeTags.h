// The pipe tag table, the image ticket tables and the scan feature mask of the pipeline
// control thread. Only that thread uses them (the log server's dump reads the tags unlocked).
#pragma once

#include <cstdint>

using PipeTagAction = void (*)(uint32_t value);
using DelayedAction = void (*)();

constexpr int kPipeTags = 73;
constexpr int kDelayedActionSlots = 3;  // slots 0 to 2

// Registration: 1 when taken, 0 (with a line) for an unknown tag or one that has an action.
int pitSetTagAction(uint32_t tag, PipeTagAction action);
// count, then count pairs (uint32_t scan attribute id, PipeTagAction): 1 when all were taken;
// 0 at the first refused pair, those before it staying registered.
int pitSetTagActions(int count, ...);
// 1 when the slot had no function and now has it; 0 when it had one or is no slot.
int pitSetDelayedAction(int slot, DelayedAction action);
// count, then count pairs (int slot, DelayedAction): 1 when every slot was free.
int pitSetDelayedActions(int count, ...);
void pitEnableDelayedAction(int slot);

// Values. pitSetTagValue stores the value and calls the tag's action with it.
int pitSetTagValue(uint32_t tag, uint32_t value);
int pitGetPipeTag(uint32_t tag, uint32_t* value);
uint32_t pitGetTagValue(uint32_t tag);  // an unknown tag is an assertion stop

// Loads a SCAN_TICKET (a whole image-client message, its length fields as framed): every tag
// back to its default, then the ticket's values, each action called, then the enabled
// delayed actions. A value is at most the attribute's first 4 bytes, little-endian.
void pitParse(const uint8_t* ticket);

// The table as "PLC:    (name, id, value)" lines: on standard output for descriptor 1, else
// written to that socket.
void dumpCpbPipeTagInfo(int fd);

// Drops every registration and value (tags back to their defaults, no actions, the ticket
// tables zeroed, the feature mask clear): a fresh table for tests and fuzzing.
void pitForget();

// Image tickets: itKey 0 to 24 (begin image) and 0 to 4 (end image); lengths 1, 2 or 4.
constexpr int kBeginImageEntries = 25;
constexpr int kEndImageEntries = 5;
constexpr uint32_t kImageTicketBytes = 4 + 8 * kBeginImageEntries;  // 204
constexpr uint32_t kEndImageBytes = 4 + 8 * kEndImageEntries;       // 44

int setBeginImageId(int itKey, int length, int id);
int setEndImageId(int itKey, int length, int id);
// count, then count triples (int itKey, int value length, int attribute id).
int setBeginImageIds(int count, ...);
int setEndImageIds(int count, ...);
int setBeginImageValue(int itKey, uint32_t value);
int setEndImageValue(int itKey, uint32_t value);
// count, then count pairs (int itKey, uint32_t value).
int setBeginImageValues(int count, ...);
int setEndImageValues(int count, ...);
// The getters stop on a bad itKey: the pipeline passes only fixed keys.
int getBeginImageId(int itKey);
int getEndImageId(int itKey);
uint32_t getBeginImageValue(int itKey);
uint32_t getEndImageValue(int itKey);
// Stores the value and sets the pipe tag of the entry's id with it.
int syncBeginImageValue(int itKey, uint32_t value);
int syncEndImageValue(int itKey, uint32_t value);
int syncBeginImageValues(int count, ...);
int syncEndImageValues(int count, ...);
// A new buffer (buffer pool) holding the IMAGE_TICKET (204 bytes) or END_IMAGE (44 bytes) of
// the entries, each attribute {id, length, 32-bit value}. The caller owns it.
void* getBeginImageTicket();
void* getEndImageTicket();

// Scan features: bits 0x001 to 0x200; groups 0 to 4.
constexpr uint32_t SF_AUTO_COLOR = 0x001;
constexpr uint32_t SF_AUTO_BRIGHTNESS = 0x002;
constexpr uint32_t SF_AUTO_CONTRAST = 0x004;
constexpr uint32_t SF_AUTO_BACKGROUND = 0x008;
constexpr uint32_t SF_NEAT_FAX = 0x010;
constexpr uint32_t SF_AOIT = 0x020;
constexpr uint32_t SF_MIXED_MEDIA = 0x040;
constexpr uint32_t SF_AUTO_SCALE = 0x080;
constexpr uint32_t SF_REMOVE_EDGE = 0x100;
constexpr uint32_t SF_CURRENCY = 0x200;
constexpr int SF_GROUP_T1_STATS = 0;
constexpr int SF_GROUP_HOLD_IMAGE_TICKET = 2;
constexpr int SF_GROUP_HOLD_END_IMAGE = 3;

void sfReset();
void sfEnable(uint32_t bits);
bool sfEnabled(uint32_t bits);
bool sfRequires(int group);
void sfReport();
uint32_t sfMask();
