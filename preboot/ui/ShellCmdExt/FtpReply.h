/* The FTP client's reply reader: the bytes of the control connection in a bounded ring, taken
   out line by line, and the replies (one line, or the lines of a multi-line reply up to its last
   line) told apart. No I/O here: the client feeds what the connection delivered. */
#ifndef FTP_REPLY_H
#define FTP_REPLY_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FTP_RING_SIZE 1500u
#define FTP_LINE_MAX 512u /* a longer line is cut there; the rest of it up to its line feed is dropped */

typedef struct {
    UINT8 Ring[FTP_RING_SIZE];
    UINTN Read, Count;
    BOOLEAN Dropping; /* inside a line that was cut */
    UINT32 Open; /* the code of a multi-line reply under way, 0 when none */
} FTP_REPLY_READER;

VOID FtpReplyInit(FTP_REPLY_READER *R);
/* Takes as many of the bytes as there is room for; the number taken. */
UINTN FtpReplyFeed(FTP_REPLY_READER *R, const UINT8 *Data, UINTN Size);
/* Room left in the ring. */
UINTN FtpReplyRoom(const FTP_REPLY_READER *R);
/* The next whole line (without CR LF, terminated, at most FTP_LINE_MAX - 1 characters; control
   characters other than tab become "."). EFI_NOT_READY while no line feed is in the ring;
   AtEnd (the connection ended) hands out what is left as the last line. A full ring without a
   line feed gives its bytes as a cut line. */
EFI_STATUS FtpReplyLine(FTP_REPLY_READER *R, BOOLEAN AtEnd, CHAR8 Line[FTP_LINE_MAX]);
/* The reply code at the start of a line (after blanks), 0 when there is none. */
UINT32 FtpReplyCode(const CHAR8 *Line);
/* Whether Line ends the reply it belongs to: a single-line reply, or the "NNN " line that closes
   a multi-line reply begun with "NNN-". Tracks the open reply in R. */
BOOLEAN FtpReplyEnds(FTP_REPLY_READER *R, const CHAR8 *Line);

#ifdef __cplusplus
}
#endif

#endif
