// The pipe tag table, the image ticket tables and the scan feature mask of the pipeline
// control thread.
#pragma once

#include <cstdint>

using PipeTagAction = void (*)(uint32_t value);
using DelayedAction = void (*)();

// count, then count pairs (int slot 0 to 2, DelayedAction): 1 when every slot was free.
int pitSetDelayedActions(int count, ...);
// count, then count pairs (uint32_t scan attribute id, PipeTagAction): 1 when all were taken.
int pitSetTagActions(int count, ...);
// count, then count triples (int itKey, int value length 1, 2 or 4, int attribute id).
int setBeginImageIds(int count, ...);  // itKey 0 to 24
int setEndImageIds(int count, ...);    // itKey 0 to 4

constexpr int kBeginImageEntries = 25;
constexpr int kEndImageEntries = 5;
