// A file as lines of 16 bytes: octal offset, hexadecimal pairs, text.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "ceMemprobe.h"

void hexdump(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        out_printf("hexdump: no filename given, nothing done.\n");
        return;
    }
    int fd = dev_open(path, DEV_RDONLY);
    if (fd < 0) {
        out_printf("Couldnt open %s\n", path);
        return;
    }
    unsigned char line[17] = {};
    char hex[50];
    int offset = 0;
    int n;
    while ((n = dev_read(fd, line, 16)) > 0) {
        const unsigned char *b = line;
        snprintf(hex, sizeof hex, "%2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x %2x%2x", b[0], b[1], b[2], b[3],
                 b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        line[n] = 0;
        for (int i = 0; i < n; i++) {
            if (line[i] >= 0x80 || !isprint(line[i]))
                line[i] = '.';
        }
        out_printf("%o %s    %s\n", static_cast<unsigned>(offset), hex, reinterpret_cast<char *>(line));
        offset += n;
        memset(line, 0, sizeof line);
    }
    dev_close(fd);
}
