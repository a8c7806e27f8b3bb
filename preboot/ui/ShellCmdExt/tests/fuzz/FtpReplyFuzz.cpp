// Fuzz target of the FTP client's reply reader: the input is fed in chunks (a length byte before
// each), lines taken out between them; the ring's accounting and the line bounds must hold.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FTP_REPLY_READER r;
    FtpReplyInit(&r);
    CHAR8 line[FTP_LINE_MAX];
    size_t at = 0;
    uint64_t fed = 0;
    while (at < size) {
        size_t n = data[at++] % 200;
        if (n > size - at)
            n = size - at;
        UINTN before = r.Count;
        UINTN took = FtpReplyFeed(&r, data + at, n);
        if (took > n || r.Count != before + took || r.Count > FTP_RING_SIZE)
            abort();
        fed += took;
        at += n;
        for (;;) {
            EFI_STATUS s = FtpReplyLine(&r, FALSE, line);
            if (s == EFI_NOT_READY)
                break;
            if (EFI_ERROR(s) || strlen(line) >= FTP_LINE_MAX)
                abort();
            FtpReplyCode(line);
            FtpReplyEnds(&r, line);
        }
        if (r.Count >= FTP_RING_SIZE)
            abort(); // a full ring always gives a line
    }
    while (FtpReplyLine(&r, TRUE, line) == EFI_SUCCESS)
        if (strlen(line) >= FTP_LINE_MAX)
            abort();
    if (r.Count != 0)
        abort();
    (void)fed;
    return 0;
}
