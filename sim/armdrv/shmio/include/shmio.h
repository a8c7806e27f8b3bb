// The shared-memory channel driver: its devices, control codes and records, as programs
// include them.
//
// Devices
// -------
// "/dev/shmio" (the default link), "/dev/shmiob" (the formatter link) and "/dev/shmioc" (the
// engine link), each followed directly by a channel number 0 .. 31 ("/dev/shmiob2"). Each
// open file is one end of that channel, opened for reading and writing.
//
// open
//   A channel has two ends. The first open takes one, the second the other; the two may be
//   in one process or in two processes whose ARM run folder is the same (armRunFolder.h):
//   they meet there. A third open is refused: -1, errno EBUSY, and the kernel log line
//   "SHMIO: Error.  Channel %d already opened\n". An end works before its far end is open
//   and after it has closed: what it is given waits.
// close
//   Gives the end up. Descriptors the driver still held for it are forgotten (the caller
//   owns them again). The far end's error flag is raised, so it sees the end of the peer's
//   transfer as an exception; what it had handed over and not yet delivered stays with it and
//   goes to the next end that opens.
//
// Results
// -------
// ioctl returns 0 when the driver carried the command out, -1 with errno otherwise:
// EINVAL for an unknown code, a refused list or record (below), or a failed allocation;
// EFAULT for a null argument; EBUSY for a free of memory that descriptors held by the driver
// still use; ENOTCONN for a COPY from or to the far memory while no far end has been met.
//
// Controls
// --------
// DEBUG_CTRL copies the record in and back out and returns 0: operation 1 turns the link's
// net-snoop mode on (a buffer of `arg` bytes, 0x20000 for 0; one already there is kept; more
// than 64 MiB cannot be had: done 0, error 2), 2 rings the far end's doorbell (it counts it in
// its history), 3 paces the network stack, 4 and 5 force the network state to connected or
// disconnected; each sets done 1 and error 0. Any other operation: done 0, error 1. While
// snoop mode is on, GETDEBUG ends with "Net snoop data:\n" and the buffer's line (the link
// carries no network traffic here). BYTE_SWAP (eight words) sets the channel's byte swapping
// on when word 0 is 1, off otherwise; the history shows it.
//
// Leftovers
// ---------
// An end closed while the driver holds descriptors of it logs "SHMIO: Channel %d closed while
// the driver held %zu of its descriptors"; a process that ends with ends open, descriptors
// held or contiguous memory allocated logs "SHMIO: ... still open / held by the driver /
// allocated at exit" on the kernel log, so tests of other processes can see what was left.
//
// Lists
// -----
// Every buffer command takes the address of one word that holds, or receives, the head of
// a chain of shmiobuf linked through `next`, ending in null. A command that gives a list back
// stores its head there (null when it has none) and links the descriptors in order. A list
// handed over is taken whole or not at all: it is refused (EINVAL, nothing taken, nothing
// written) when it is longer than SHMIO_MAX_CHAIN or runs in a cycle, when one of its
// descriptors is held by the driver already (on any channel), or when a buffer does not lie
// inside the caller's mapping of contiguous memory that this driver allocated: `buf` to
// `buf` + `maxlen` for a read, to `buf` + the larger of `len` and `maxlen` for a write.
// An empty list (null head) is accepted and does nothing.
//
// Data
// ----
// Write buffers are delivered in the order handed over, one into each read buffer that the
// far end handed over, in its order: the receiving descriptor gets `len` = the bytes
// delivered and the sender's eight `inband` words; `buf` and `maxlen` stay. A send longer
// than the receiving `maxlen` is cut to it; both ends' error flags are raised and the kernel
// log gets "SHMIO: Channel %d: %u-byte send cut to a %u-byte receive buffer\n". A write
// buffer comes back (WR_EMPTY) once the far end's read buffer holds its data. The driver
// moves the data on its own threads, also while the program waits elsewhere; it writes a
// descriptor only while it holds it, and `next`, `len`, `inband` of read descriptors and
// `next` of write descriptors are all it writes. The four driver words stay as they are.
//
// Ownership
// ---------
// From a hand-over until the descriptor comes back in a list, descriptor and buffer belong
// to the driver. Every descriptor handed over comes back exactly once: through WR_EMPTY or
// RD_FULL, or through a reclaim. A reclaim gives back what the driver holds even while the
// data moves; the far end may then still receive the bytes of a reclaimed write buffer.
//
// Readiness (select)
// ------------------
// Readable while filled read buffers wait for RD_FULL; writable while sent write buffers
// wait for WR_EMPTY; exceptional while the channel's error flag is set (raised by a cut
// send, by the far end's close, or by a test; GET_ERRORS clears it).
//
// Memory
// ------
// ALLOC_CONTIG takes size / 4096 whole pages of the board's physical memory (armPhysMem.h);
// mmap of a channel descriptor at a physical address maps that memory and is refused
// (EINVAL) unless the range lies inside one allocation. FREE_CONTIG needs the size and the
// address that the allocation gave.
//
// Threads
// -------
// Every call may come from any thread; each command is atomic. No command blocks: waits are
// select's.
#pragma once

#include <cstdint>

constexpr unsigned long SHMIOIOCTL_DEBUG_LEVELS = 0xD81;  // shmiodebuglevels: accepted, changes nothing
constexpr unsigned long SHMIOIOCTL_WR_EMPTY = 0xD82;      // head word <- sent write buffers, oldest first
constexpr unsigned long SHMIOIOCTL_WR_FULL = 0xD83;       // head word -> filled write buffers to send
constexpr unsigned long SHMIOIOCTL_WR_RECLAIM = 0xD84;    // head word <- sent not taken, then not sent
constexpr unsigned long SHMIOIOCTL_RD_EMPTY = 0xD85;      // head word -> empty read buffers to fill
constexpr unsigned long SHMIOIOCTL_RD_FULL = 0xD86;       // head word <- filled read buffers, oldest first
constexpr unsigned long SHMIOIOCTL_RD_RECLAIM = 0xD87;    // head word <- filled not taken, then not filled
constexpr unsigned long SHMIOIOCTL_ALLOC_CONTIG = 0xD88;  // shmiocontigreq: size in, physical address out
constexpr unsigned long SHMIOIOCTL_FREE_CONTIG = 0xD89;   // shmiocontigreq: size and address of an allocation
constexpr unsigned long SHMIOIOCTL_GET_ERRORS = 0xD8A;    // shmioerrors out; clears the error words and flags
constexpr unsigned long SHMIOIOCTL_GETDEBUG = 0xD8E;      // shmiodebugreq: the next piece of the history log
constexpr unsigned long SHMIOIOCTL_COPY = 0xD8F;          // shmiocopyreq: len bytes, synchronous
constexpr unsigned long SHMIOIOCTL_DEBUG_CTRL = 0xD90;    // shmiodebugctrlreq: done and error come back
constexpr unsigned long SHMIOIOCTL_BYTE_SWAP = 0xD91;     // eight words: word 0 = 1 on, otherwise off

constexpr int SHMIO_MAX_CHANNELS = 32;      // channel numbers 0 .. 31 on each link
constexpr uint32_t SHMIO_MAX_CHAIN = 4096;  // descriptors in one list handed over
constexpr uint32_t SHMIO_PAGE = 4096;       // ALLOC_CONTIG takes whole pages of this size

// Buffer descriptor: sixteen 32-bit words, made and freed by the caller.
struct shmiobuf {
  shmiobuf* next;   // next descriptor of a list, null at the end
  uint8_t* buf;     // the buffer's data, inside the caller's mapping of contiguous memory
  uint32_t len;     // bytes used: set by the sender; the driver sets it on a filled read buffer
  uint32_t maxlen;  // capacity in bytes
  uint32_t savbuf;  // the driver's own words: the caller sets them to 0 when it makes the
  uint32_t savhdr;  //   descriptor and never writes them again
  uint32_t retq;
  uint32_t srcbuf;
  uint32_t inband[8];  // travel with the buffer to the receiver's descriptor
};
static_assert(sizeof(shmiobuf) == 64, "shmiobuf is sixteen 32-bit words");

// ALLOC_CONTIG and FREE_CONTIG. On a failed allocation the driver prints
// "SHMIO: Failed big phys allocation!\n" on the kernel log and leaves the record as it was.
struct shmiocontigreq {
  uint32_t size;  // bytes; comes back unchanged
  uint32_t phys;  // 0 in, the physical address out (ALLOC); the allocation's address (FREE)
};
static_assert(sizeof(shmiocontigreq) == 8, "two words");

// GETDEBUG: the caller sets `more` to 0 before each call and repeats while it comes back
// non-zero. The driver clears the text and writes the next NUL-terminated piece of its
// history log (heading, driver version, then each channel from first to last that is open
// in this process); the call after the last piece leaves `more` 0 and the next one starts
// with the heading again.
struct shmiodebugreq {
  uint32_t more;
  char text[2048];
  int32_t firstchan;  // set by the caller, returned unchanged
  int32_t lastchan;
};
static_assert(sizeof(shmiodebugreq) == 2060, "2060 bytes");

// DEBUG_LEVELS: main, ISR, entry/exit and queue debug level.
struct shmiodebuglevels {
  int32_t main;
  int32_t isr;
  int32_t entryexit;
  int32_t queue;
};
static_assert(sizeof(shmiodebuglevels) == 16, "four words");

// GET_ERRORS: word 0 is the link's error word (SHMIO_ERR_* bits recorded since the last
// call, 0 when none), words 1 to 7 count them by kind (below). The call then clears the
// link's error word and counts and the error flag of every end of that link open in this
// process.
struct shmioerrors {
  uint32_t word[8];
};
static_assert(sizeof(shmioerrors) == 32, "eight words");
constexpr uint32_t SHMIO_ERR_CUT = 0x1;          // a send was cut to the receiving maxlen; count in word 1
constexpr uint32_t SHMIO_ERR_PEER_CLOSED = 0x2;  // the far end of an open channel closed; count in word 2
constexpr uint32_t SHMIO_ERR_RAISED = 0x4;       // raised by a test control; count in word 3

// DEBUG_CTRL: operation (word 0), argument (word 1), done flag (word 8), error code (word 9).
struct shmiodebugctrlreq {
  uint32_t op;
  uint32_t arg;
  uint32_t unused1[6];
  uint32_t done;
  uint32_t error;
  uint32_t unused2[6];
};
static_assert(sizeof(shmiodebugctrlreq) == 64, "sixteen words");

// COPY: source, destination, source flag, destination flag, length in bytes. A flag that is
// non-zero: a physical address in the peer processor's memory, that is the far end's board
// memory; 0: an address of the calling process (inside a mapping of its contiguous memory, or
// anywhere else in the process, reached as the kernel reaches user memory), or a physical
// address of this board (the kernel clients'). The copy is done when the call returns. A range
// outside the far memory is refused (EINVAL), an address of the process that cannot be
// reached gives EFAULT. An address not on a 64-byte boundary puts "SHMIO: Warning: copy from
// 0x%08X to 0x%08X is not on a 64-byte boundary" on the kernel log, and the copy is made.
struct shmiocopyreq {
  uint32_t src;
  uint32_t dst;
  uint32_t srcremote;
  uint32_t dstremote;
  uint32_t len;
};
static_assert(sizeof(shmiocopyreq) == 20, "five words");
