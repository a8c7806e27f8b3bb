// The scan job control daemon: its entry and the pipeline control thread PLC (start-up and
// the loop frame).
#pragma once

#include "pipelineJob.h"

#include <cstddef>
#include <sys/select.h>

// The whole program: options, process set-up, then plc(). Returns only for the options that
// end the program (the exit status); otherwise never.
int scanctlMain(int argc, char** argv);
// Only the first argument counts. -1: go on; otherwise the exit status (-t/T: 1 when
// "/tmp/scanner" opens, else 0; anything else: the usage text and 1).
int scanctlOptions(int argc, char** argv);

// The pipeline control thread on the calling thread: thread start-up, image pipe and scanner
// set-up, the wait for the image client, then the loop for ever.
[[noreturn]] void plc();
// The board name of the start-up line "PLC:  cpbType =  %s".
const char* plcBoardName(int asicId, int boardId);
// Host thread stacks: the product's size plus 128 KiB for the host's libraries.
size_t plcHostStack(size_t productBytes);

// The loop frame. The handles are set by start-up (tests set them themselves).
extern PlcHandles plcHandles;
// Waits until the image pipe, the PLC queue or the job-control queue is readable; an
// interrupted wait returns with an empty set.
void plcSelectStep(int width, fd_set* readable);
// The image pipe's events, then the PLC queue, then job control, as readable says.
void plcLoopTurn(const fd_set* readable);
// Reads events until CP_NO_NEW_STATUS.
void plcDrainEvents();
// Takes PLC-queue messages until none waits.
void plcDrainQueue();
