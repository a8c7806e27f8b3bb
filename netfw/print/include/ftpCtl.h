/* The FTP print server's byte-level work on plain strings: the PORT and EPRT arguments and the
 * fake directory tree. Nothing here touches the platform; every write stays in its buffer. */
#ifndef FTP_CTL_H
#define FTP_CTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FTP_DIR_SIZE 11 /* a session's current directory, with its terminator */

/* "a,b,c,d,p1,p2", every field a decimal 0 to 255 and nothing after: 0 with the address (in
 * network order) and port; -1 otherwise. */
int ftpParsePort(const char *arg, uint32_t *v4, uint16_t *port);
/* "<d>proto<d>address<d>port<d>" with any delimiter d: 0 with the protocol (1 or 2), the
 * address text (terminated within size) and the port (1 to 65535); -1 otherwise. */
int ftpParseEprt(const char *arg, int *protocol, char *address, int size, uint16_t *port);
/* The name's path from the directory (backslashes become slashes) into result (size bytes,
 * always terminated). */
void ftp_build_path(const char *dir, const char *name, char *result, int size);
/* Changes dir (FTP_DIR_SIZE bytes) to one of "/", "/PORT", "/PORT/", "/PORT1", "/PORT1/" (case
 * ignored; a path ending in ".." is "/"): 0, or -1 and dir unchanged. */
int ftp_set_directory(char *dir, const char *name);

#ifdef __cplusplus
}
#endif

#endif
