// The FTP print server's argument parsers and its fake directory tree, on plain strings.
#include "ftpCtl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// A decimal number of at most 5 digits at *p, ending at the delimiter; -1 when there is none.
long number(const char **p, char end)
{
    long v = 0;
    int digits = 0;
    while (**p >= '0' && **p <= '9' && digits < 6) {
        v = v * 10 + (**p - '0');
        (*p)++;
        digits++;
    }
    if (digits == 0 || digits > 5 || **p != end)
        return -1;
    return v;
}

} // namespace

extern "C" {

int ftpParsePort(const char *arg, uint32_t *v4, uint16_t *port)
{
    long f[6];
    const char *p = arg;
    for (int k = 0; k < 6; k++) {
        f[k] = number(&p, k < 5 ? ',' : '\0');
        if (f[k] < 0 || f[k] > 255)
            return -1;
        if (k < 5)
            p++;
    }
    uint8_t b[4] = {(uint8_t)f[0], (uint8_t)f[1], (uint8_t)f[2], (uint8_t)f[3]};
    memcpy(v4, b, 4);
    *port = (uint16_t)(f[4] * 256 + f[5]);
    return 0;
}

int ftpParseEprt(const char *arg, int *protocol, char *address, int size, uint16_t *port)
{
    if (size <= 0)
        return -1;
    address[0] = '\0';
    char d = arg[0];
    if (d == '\0')
        return -1;
    const char *p = arg + 1;
    long proto = number(&p, d);
    if (proto != 1 && proto != 2)
        return -1;
    const char *a = p + 1;
    const char *e = strchr(a, d);
    if (e == nullptr || e - a >= size)
        return -1;
    memcpy(address, a, (size_t)(e - a));
    address[e - a] = '\0';
    p = e + 1;
    long v = number(&p, d);
    if (v < 1 || v > 65535 || p[1] != '\0') {
        address[0] = '\0';
        return -1;
    }
    *protocol = (int)proto;
    *port = (uint16_t)v;
    return 0;
}

void ftp_build_path(const char *dir, const char *name, char *result, int size)
{
    if (size <= 0)
        return;
    char n[128];
    snprintf(n, sizeof n, "%s", name);
    for (char *p = n; *p != '\0'; p++)
        if (*p == '\\')
            *p = '/';
    size_t dl = strlen(dir);
    if (n[0] == '/')
        snprintf(result, (size_t)size, "%s", n);
    else if (dl > 0 && dir[dl - 1] == '/')
        snprintf(result, (size_t)size, "%s%s", dir, n);
    else
        snprintf(result, (size_t)size, "%s/%s", dir, n);
}

int ftp_set_directory(char *dir, const char *name)
{
    if (strlen(name) > 10)
        return -1;
    char path[32];
    ftp_build_path(dir, name, path, sizeof path);
    size_t n = strlen(path);
    if (n >= 2 && strcmp(path + n - 2, "..") == 0)
        snprintf(path, sizeof path, "/");
    static const char *const kDirs[] = {"/", "/PORT", "/PORT/", "/PORT1", "/PORT1/"};
    for (const char *d : kDirs)
        if (strcasecmp(path, d) == 0) {
            memcpy(dir, path, strlen(path) + 1); // at most "/PORT1/"
            return 0;
        }
    return -1;
}

} // extern "C"
