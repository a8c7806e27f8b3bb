// The image-client proxy ICLIP: the formatter's image client on TCP 3600, one at a time. It
// cuts the byte stream into messages for job control, writes what arrives on its own queue to
// the client, greets each new client with CPB_READY, echoes STATUS_PROBE itself, blinks the
// status LED while idle and reports a dead thread to the client.
#pragma once

#include <cstdint>

constexpr uint16_t kImageClientPort = 3600;
// Echoes that may wait for the client before the proxy stops reading it.
constexpr int kMaxWaitingEchoes = 4;

// The thread body; its start argument is the job-control queue handle itself.
void* imageClientProxy(void* jobQueue);

// The scanner state table (7 entries, key i at entry i; value -1 at start but key 5, 0). The
// scanner control thread is its only user.
int32_t getScannerState(uint32_t key);
void setScannerState(uint32_t key, int32_t value);
