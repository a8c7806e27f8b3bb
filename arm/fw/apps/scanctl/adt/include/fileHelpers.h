// File, mapping and socket helpers of the scan daemon. Failures print a line beginning "FS:"
// and are reported to the caller; no helper stops the daemon. Every helper but openStream,
// findSize and socketOpenServerINET returns 1 for success and 0 for failure.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/socket.h>
#include <sys/types.h>

// How many binds socketOpenServerINET tries, one a second, before it gives up.
constexpr int kBindAttempts = 30;

// A listening IPv4 stream socket bound to addr (backlog 10), or -1. Every socket it makes has
// the address-reuse option. While the address is taken it retries once a second, printing
// the failed bind, at most bindAttempts binds in all; then it closes the socket and gives -1.
int socketOpenServerINET(const sockaddr* addr, socklen_t len, int bindAttempts = kBindAttempts);
// Not implemented: prints a line and gives -1.
int socketOpenClient();

// Wait (without a time limit) until fd is readable / writable or shows an exceptional
// condition. 1 when it is ready (also when the wait was interrupted by a signal), 0 when the
// wait failed or fd shows an exceptional condition.
int waitForReadActivityOn(int fd);
int waitForWriteActivityOn(int fd);
// Read / write exactly n bytes. 0 when the peer closed or reset the connection, on a time-out
// or another error; interrupted and would-block calls are waited out.
int waitRead(int fd, void* buffer, size_t n);
int waitWrite(int fd, const void* buffer, size_t n);

// Files. openFile stores open's result (-1 too) in *fd.
int openFile(const char* path, int* fd, int flags, mode_t mode);
int closeFile(int fd);  // -1 is left alone; always 1
FILE* openStream(const char* path, const char* mode);
size_t findSize(int fd);  // 0 (after a line) when the status cannot be read

// Mappings are kept as two cells: the address (MAP_FAILED when nothing is mapped) and the
// length (0 when nothing is mapped).
int memMap(void** address, size_t length, int fd);  // shared, read and write, from offset 0
int mapFile(const char* path, void** address, size_t* length);
int unmapFile(void** address, size_t* length);
int unlinkFile(const char* path);
int linkFile(const char* existing, const char* newPath);
