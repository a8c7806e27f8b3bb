// Process-wide words of the scan daemon.
#pragma once

#include <atomic>
#include <cstdint>

// Work-around flags: 0 at start; bits 0x40 and 0x80 set by the image set-up on boards with
// little memory. Written once at start-up, read by the pipeline control thread.
extern uint32_t workArounds;
// Logging flags, changed by the debug server and read by any thread (bit 0x20 traces the
// image-client messages, bit 0x1000 drops status probes).
extern std::atomic<uint32_t> loggingFlags;
