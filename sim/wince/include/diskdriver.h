// The disk driver's private requests (DeviceIoControl on a store's device or store handle).
//
// A store serves them when IMAGE.driver lies beside its image; without that file every private
// request fails with ERROR_NOT_SUPPORTED. The file is text, one "KEY VALUE..." a line (numbers
// in C notation, lines over 4096 bytes and unknown keys ignored):
//   kind N                 the device kind (3: managed flash with vendor health data; default 1)
//   lifetime1 N, lifetime2 N, reserve N
//                          the two life-time estimates and the reserve-block state (absent: the
//                          request succeeds and leaves the caller's buffer as it was)
//   badblock be16 A B C    the bad-block record as three big-endian 16-bit values at bytes 0..5
//   erasecount be16 A B C  the erase-count record, the same layout
//   badblock status S J R W  bytes 3..6 of the record: status, judgment, reserve, write/erase
//   badblock le32 V1..V17  seventeen little-endian 32-bit values from byte 0
//                          (a record not given: the request fails with ERROR_NOT_SUPPORTED)
//   smart ID CURRENT WORST RAW   one SMART attribute (up to 30, in order; RAW 48 bits)
//   reads N*9, writes N*9  the usage counters (default zeros)
// The driver keeps its state in the same file (it rewrites it whole, through a new file renamed
// over it): "timer fb|1W|A1W N", "fsactivity on|off", "sectoractivity on|off", "power N", and
// the counters, which the clear request sets to zero. Its own reports go to the debug log.
//
//   0x71F90 SMART        in 4 bytes: 1 the driver's report, 3 the 512-byte table to out
//                        (30 entries of 12 bytes from byte 2: id, flags, current, worst, raw 6)
//   0x71FA4 statistics   in 4 bytes holding 1: the driver's report
//   0x71FA8 device kind  out 4 bytes
//   0x71FAC/0x71FB0/0x71FB4 timers fb, 1W, A1W: in 4 bytes
//   0x71FB8/0x71FBC/0x71FC0 life-time estimates and reserve state: fills the 4-byte input
//   0x71FC4/0x71FC8      bad-block and erase-count records, out 512 bytes
//   0x71FD0/0x71FD4      read and write usage counters, out 36 bytes
//   0x71FD8              clear the counters; 0x71FE4/0x72000 file-system activity output on/off
//   0x1ACC/0x5691        sector activity output on/off
// Buffers shorter than given: ERROR_INVALID_PARAMETER. Success returns TRUE with *returned the
// bytes written to out. A driver file that cannot be rewritten gives ERROR_WRITE_FAULT.
#pragma once

#include "storemgr.h"
