// The remote scanner: a scanner owned by the other processor, at the far end of
// shared-memory channel 15 of "shmio", as the scanner driver's proxy expects it.
//
// Contract
// --------
// Records travel in 576-byte data areas; in-band words: 0 the request code, 1 the direction
// (0 request, 1 reply), 2 the result of a reply (non-zero: done), 6 and 7 the requester's
// own ticket words (a reply carries none: it is matched by its code).
// The remote side's requests to the driver: 0 attach (137 words, kRemoteAttachBytes) and 4
// status (39 words, kRemoteStatusBytes); the driver answers each with a reply of the same
// code and data. The driver's requests to the remote side carry the codes of the driver's
// table (1 status, 2 initialise, 3 versions, 6 start scan, 7 continue, 8 cancel, 10 scan
// length, 11 sleep, 12 wake, 13/14 firmware pieces, 15 park, 16 history text, 17 remote
// control, 18/19 device values, 20 sensors); each wants a reply with the record filled.
//
// `scanremote [--log FILE] SCRIPT` is that remote side in a process of its own: it opens
// "/dev/shmio15" of its ARM run folder (ARMDRV_RUN_DIR), prints "open", runs SCRIPT and then
// serves until its standard input ends. Each line of its log (FILE, default standard
// output) is one event: "request CODE W0 W1 W2" (a request of the driver and its first
// record words), "reply CODE RESULT" (what it answered), "answer CODE RESULT" (the driver's
// reply to one of its own), "held CODE" (a reply held back or never sent), "script N" (script
// line N done), "stdin end".
//
// Script: one line each, `#` comments. Settings hold from their line on:
//   kind K             the attach record of the peer's scanner kind K (kRemoteKinds)
//   entry WORD         word 0 of the attach (the peer's own request entry; default 0)
//   fail CODE          requests of CODE are answered with result 0
//   late CODE          the reply to the next request of CODE is held until the driver's next
//                      request (of any code) has arrived, then sent before that one's
//   never CODE         requests of CODE are never answered
//   scan-length N      the word of the scan-length reply (10)
// Actions run in order (the peer serves meanwhile):
//   attach             sends the attach record
//   status PHASE [wN=V...]  pushes a status record: word 1 the phase, words N as given
//   after CODE [COUNT] waits until COUNT (default 1) requests of CODE have arrived in all
//   wait               waits for a line on standard input
//   raw CODE DIR LEN [WORD...]  sends a record as given: direction, length and first words
#pragma once

#include <cstdint>

namespace scanremote {

constexpr int kRemoteChannel = 15;
constexpr uint32_t kRemoteDataBytes = 576;
constexpr uint32_t kRemoteAttachBytes = 137 * 4;
constexpr uint32_t kRemoteStatusBytes = 39 * 4;

// A remote mode of the attach: words A0 .. A9.
struct RemoteMode {
  uint32_t valid, flatbed, adf, colour, xdpi, ydpi, a6, a7, ipm, a9;
};

// The scanner kinds the peer attaches as: line pixels (word 1), resolution (word 2) and
// its modes, from remote mode 0 without gaps.
struct RemoteKind {
  uint32_t kind;
  uint32_t linePixels, dpi;
  int modes;
  RemoteMode mode[4];
};
constexpr RemoteKind kRemoteKinds[] = {
    {4, 5100, 600, 2, {{1, 1, 1, 1, 600, 600, 1, 0, 20, 0}, {1, 1, 1, 0, 600, 600, 1, 0, 30, 0}}},
    {10, 2550, 300, 3, {{1, 1, 1, 1, 300, 300, 1, 0, 25, 0}, {1, 1, 1, 0, 300, 300, 1, 0, 35, 0}, {1, 1, 0, 0, 600, 600, 1, 0, 15, 0}}},
    {11, 5100, 600, 1, {{1, 1, 0, 0, 600, 600, 1, 0, 20, 0}}},
};

}  // namespace scanremote
