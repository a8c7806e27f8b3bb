// The pipe-tag stand-in: it only keeps what start-up registers, for tests.
#pragma once

#include "pipeTags.h"

#include <utility>
#include <vector>

struct ImageTicketId {
  int itKey, length, id;
};

std::vector<std::pair<uint32_t, PipeTagAction>> pitStandInTagActions();
std::vector<std::pair<int, DelayedAction>> pitStandInDelayedActions();
std::vector<ImageTicketId> pitStandInBeginIds();
std::vector<ImageTicketId> pitStandInEndIds();
// Every later registration call of this kind fails (0: none fails): 1 delayed actions,
// 2 tag actions, 3 begin ids, 4 end ids.
void pitStandInFail(int which);
