/* The FTP client's reply reader. */
#include "FtpReply.h"

#include <string.h>

VOID FtpReplyInit(FTP_REPLY_READER *R) { memset(R, 0, sizeof *R); }

UINTN FtpReplyRoom(const FTP_REPLY_READER *R) { return FTP_RING_SIZE - R->Count; }

UINTN FtpReplyFeed(FTP_REPLY_READER *R, const UINT8 *Data, UINTN Size)
{
    UINTN n = Size < FtpReplyRoom(R) ? Size : FtpReplyRoom(R);
    for (UINTN i = 0; i < n; ++i)
        R->Ring[(R->Read + R->Count + i) % FTP_RING_SIZE] = Data[i];
    R->Count += n;
    return n;
}

static UINT8 at(const FTP_REPLY_READER *R, UINTN I) { return R->Ring[(R->Read + I) % FTP_RING_SIZE]; }

EFI_STATUS FtpReplyLine(FTP_REPLY_READER *R, BOOLEAN AtEnd, CHAR8 Line[FTP_LINE_MAX])
{
    for (;;) {
        UINTN lf = 0;
        while (lf < R->Count && at(R, lf) != '\n')
            ++lf;
        BOOLEAN whole = lf < R->Count;
        if (!whole && !AtEnd && R->Count < FTP_RING_SIZE)
            return EFI_NOT_READY;
        if (!whole && R->Count == 0)
            return EFI_END_OF_FILE;
        UINTN take = whole ? lf + 1 : R->Count;
        BOOLEAN dropping = R->Dropping;
        UINTN n = 0;
        for (UINTN i = 0; i < lf && i < R->Count; ++i) {
            UINT8 c = at(R, i);
            if (n < FTP_LINE_MAX - 1)
                Line[n++] = (CHAR8)(c == '\t' || (c >= 0x20 && c < 0x7F) ? c : c == '\r' ? 0 : '.');
        }
        while (n > 0 && Line[n - 1] == 0)
            --n; /* the CR before the line feed */
        for (UINTN i = 0; i < n; ++i)
            if (Line[i] == 0)
                Line[i] = '.';
        Line[n] = 0;
        R->Read = (R->Read + take) % FTP_RING_SIZE;
        R->Count -= take;
        /* a line longer than the ring: its head is handed out, the rest up to the line feed dropped */
        R->Dropping = !whole && !AtEnd;
        if (dropping)
            continue;
        return EFI_SUCCESS;
    }
}

UINT32 FtpReplyCode(const CHAR8 *Line)
{
    while (*Line == ' ')
        ++Line;
    UINT32 v = 0;
    UINTN digits = 0;
    for (; *Line >= '0' && *Line <= '9' && digits < 3; ++Line, ++digits)
        v = v * 10 + (UINT32)(*Line - '0');
    return digits == 3 ? v : 0;
}

static BOOLEAN codeAt(const CHAR8 *Line, UINT32 *Code, CHAR8 *Sep)
{
    for (UINTN i = 0; i < 3; ++i)
        if (Line[i] < '0' || Line[i] > '9')
            return FALSE;
    *Code = (UINT32)(Line[0] - '0') * 100 + (UINT32)(Line[1] - '0') * 10 + (UINT32)(Line[2] - '0');
    *Sep = Line[3];
    return TRUE;
}

BOOLEAN FtpReplyEnds(FTP_REPLY_READER *R, const CHAR8 *Line)
{
    UINT32 code = 0;
    CHAR8 sep = 0;
    BOOLEAN coded = codeAt(Line, &code, &sep);
    if (R->Open) {
        if (coded && code == R->Open && sep != '-') {
            R->Open = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (coded && sep == '-') {
        R->Open = code;
        return FALSE;
    }
    return TRUE;
}
