// The card's descriptor and heap calls, as a host-side test names them: the firmware's own
// open, read, ... and malloc are renamed zvk_* when its objects are built (firmware-symbols),
// so that the test's calls of the C library stay the host's.
#ifndef CARD_CALLS_H
#define CARD_CALLS_H

#include <stddef.h>
#include <sys/select.h>
#include <sys/types.h>

extern "C" {
int zvk_open(const char *path, int flags, ...);
ssize_t zvk_read(int fd, void *buffer, size_t length);
ssize_t zvk_write(int fd, const void *buffer, size_t length);
int zvk_ioctl(int fd, unsigned long code, ...);
int zvk_close(int fd);
int zvk_remove(const char *path);
int zvk_select(int width, fd_set *readSet, fd_set *writeSet, fd_set *exceptSet, struct timeval *timeout);
void *zvk_malloc(size_t size);
void *zvk_calloc(size_t count, size_t size);
void zvk_free(void *p);
}

#endif
