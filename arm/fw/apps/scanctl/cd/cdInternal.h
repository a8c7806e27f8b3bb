// What the two detection threads share inside the module.
#pragma once

#include <cstdint>

struct ThreadMessage;

// Gives a handled message back; a refusal prints the message and the reports and stops.
void cdRelease(ThreadMessage* m);
// THREAD_READY with the thread's queue.
void cdSendReady(int replyQueue, int myQueue);
[[noreturn]] void cdUnsupported(const char* thread, int myQueue, const char* state, uint32_t type);
// Prints the text and a line end and stops with die at file and line.
[[noreturn]] void cdStop(const char* file, int line, const char* text);
