/*
 * The printer's side of the socket offload for tests that run the zvkhost program (its option
 * --xip-control opens "xip.sock" in the run folder; the card firmware never sees it). A Unix
 * stream socket (mode 0600) served by a host thread, one client at a time: through it a test plays the printer on the offload's control channel and
 * its data channels, byte for byte.
 *
 * Both ways the socket carries records: a 12-byte header of big-endian fields, then the bytes.
 *   0  channel (16 bits)   2  kind (8)   3  condition (8)   4  job id (32)   8  length (32)
 * Kinds:
 *   1 datagram: one message on the control channel (10) or one datagram on a datagram data
 *     channel. To the card: sent as it is. From the card: each the card sent, in order (the
 *     buffer it came in is lent again at once).
 *   2 stream piece: bytes on a stream channel with the piece's condition and job id. To the
 *     card: a back-channel piece (an empty one with condition 5 ends the printer's data of the
 *     job id). From the card: each print buffer that came back (condition 2: the card's end
 *     of data, which the printer acknowledges by itself); the buffer is lent again.
 *   3 map: to the card, maps a datagram channel with "job id" its largest datagram and
 *     "condition" the credits lent on it (a channel mapped already gets the credits only), or
 *     lends "condition" print buffers of "job id" bytes on one of the stream channels
 *     (xipSeamStreams, mapped at the printer's bring-up). Answered with a record of kind 3 on
 *     the channel, condition 0 done, 1 refused.
 * The control channel is mapped at the printer's bring-up (before the card's offload looks for
 * it) with 8 credits; what the card sends before a client connects is kept for it (256 records
 * at most).
 * A record of another kind, a length over 65536 or a channel of no offload is answered with
 * kind 0, condition 1 (the connection stays usable). Records from the card wait while the
 * test does not read. A datagram on a channel the seam did not map goes the printer's own way.
 */
#ifndef SIM_XIP_SEAM_H
#define SIM_XIP_SEAM_H

#include <stdint.h>

#include <vector>

#include "formatter.h"

namespace formatter {

// The stream channels the seam offers (the card registers stream channels once, at bring-up).
std::vector<uint16_t> xipSeamStreams();

// Serves the listening Unix socket (the host makes it: zvkhostControlSocket) from a thread of
// its own, with the host's formatter once it runs (the backplane's first open starts it). 0, or
// -1 with errno.
int xipSeamServe(int listener);
// Sets the formatter's hooks that carry the seam's channels (before it runs: attachToHost's
// beforeStart).
void xipSeamHooks(Formatter &f);

} // namespace formatter

#endif
