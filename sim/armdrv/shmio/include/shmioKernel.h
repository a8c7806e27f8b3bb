// The shared-memory channel driver's calls for kernel-mode clients (another kernel module,
// e.g. the scanner driver's proxy thread), beside the device files of shmio.h.
//
// Contract
// --------
// shmiobd_open(name, channel, flags)
//   Opens `channel` (0 .. 31) of the device "shmio", "shmiob" or "shmioc" (a name that
//   matches none means the first device, "shmio") as one end of that channel, the same end
//   a program's open of "/dev/shmio15" takes: it meets a program's end, a far end of
//   shmioSim.h or `shmiopeer` as any other. Flags are accepted and ignored. Null, with the
//   kernel log line "SHMIO: Error.  Minor number=%d, but max supported=%d\n" (the number
//   and 32), for a channel of 32 or more; null and "SHMIO: Error.  Channel %d already
//   opened\n" when both ends are open.
// shmiobd_select(handle, channel, rx, tx, peer)
//   Registers three kernel semaphores (any may be null, one may stand in all three places):
//   `rx` is raised each time received data has been copied into a receive buffer, `tx` each
//   time a written buffer has been sent, `peer` each time the far end announces data (an
//   offer of a buffer) or closes. The handle, or null with "SHMIO: Error.  Backdoor select
//   on unopened or non-bd channel\n" when `handle` is no open kernel-client end of
//   `channel`. A later select replaces the semaphores.
// shmiobd_ioctl(handle, channel, code, arg)
//   The buffer commands of shmio.h (SHMIOIOCTL_WR_FULL, RD_EMPTY, WR_EMPTY, RD_FULL,
//   WR_RECLAIM, RD_RECLAIM), `arg` the address of the list head word, with the same lists,
//   order, ownership and all-or-nothing rule; the descriptors' buffers are kernel memory
//   (any address of the process, `maxlen` bytes, and `len` for a write, at most
//   SHMIO_KERNEL_MAX_BUF). Non-zero on success; 0 for a refused list, another code, a null
//   `arg`, a code that "shmio.conf" makes fail, and with "SHMIO: Error.  Minor number=%d,
//   but max supported=%d\n" for a channel of 32 or more or "SHMIO: Error.  Channel %d not
//   opened\n" when `handle` is no open kernel-client end of `channel`.
// shmiobd_close(handle, channel)
//   Gives the end up as a program's close does; descriptors the driver still held are the
//   caller's again (their buffers unchanged). 0, or -EINVAL for no such end.
//
// Host adaptation: kernel memory is not board memory here, so the driver moves a kernel
// client's bytes through pages of board memory it keeps per descriptor (copied in at
// WR_FULL, out at RD_FULL and RD_RECLAIM); the client sees only its own descriptors.
//
// Threads: every call may come from any thread; the semaphores are raised from the
// channel's own thread.
#pragma once

#include <cstdint>

#include "shmio.h"

struct semaphore;
struct shmiobd_dev;

constexpr uint32_t SHMIO_KERNEL_MAX_BUF = 1u << 20;

shmiobd_dev* shmiobd_open(const char* name, int channel, int flags);
shmiobd_dev* shmiobd_select(shmiobd_dev* handle, int channel, semaphore* rx, semaphore* tx, semaphore* peer);
int shmiobd_ioctl(shmiobd_dev* handle, int channel, unsigned long code, shmiobuf** arg);
int shmiobd_close(shmiobd_dev* handle, int channel);
