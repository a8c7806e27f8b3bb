/* Data-manager keys of group 0x58: job submission. */
#ifndef DM_KEYS_58_H
#define DM_KEYS_58_H

#include <stdint.h>

constexpr uint32_t cKeyJobSubFirstRequest = 0x48580000u;
constexpr uint32_t cKeyJobSubWriteDataRequest = 0x48580001u; // a writer waits until the stream takes data
constexpr uint32_t cKeyJobSubFinishJobRequest = 0x48580002u; // close the current job
constexpr uint32_t cKeyJobSubAbortJobRequest = 0x48580003u; // abort the current job

#endif
