// The runtime for the flash tests: descriptor layer up, the firmware's I/O calls, and helpers
// over the host's medium.
#ifndef FLASH_TEST_ENV_H
#define FLASH_TEST_ENV_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern "C" {
int zvk_open(const char *path, int flags, ...);
ssize_t zvk_read(int fd, void *buffer, size_t length);
ssize_t zvk_write(int fd, const void *buffer, size_t length);
int zvk_ioctl(int fd, unsigned long code, ...);
int zvk_close(int fd);
int zvk_remove(const char *path);
}

void flashRuntimeUp();
// Bytes of the host's medium (flash.bin) at a sector and offset.
std::vector<unsigned char> hostSector(int sector, int offset, int length);
// Writes a whole file through "/sfs"; returns the bytes written or -1.
int putFile(const char *path, const std::string &data);
// Reads a whole file through "/sfs"; false when it cannot be opened.
bool getFile(const char *path, std::string *data);

// The state file of a power-cut probe: the last version that reached the medium whole and the
// one in flight, replaced in one rename so that a cut never leaves it half written.
void probeStateSave(const std::string &path, long complete, long started);
// False when there is no state file yet (or it cannot be read).
bool probeStateRead(const std::string &path, long *complete, long *started);
// Ends a probe at once: the "Flash" thread keeps running, so no static destructor may run
// under it. Under the address checker the leak checker runs first; a leak turns a success
// into kProbeLeaked. (A power cut ends the process inside the host, mid-work: no leak check
// can judge that end, and none runs.)
enum { kProbeLeaked = 23 };
[[noreturn]] void probeExit(int rc);

#endif
