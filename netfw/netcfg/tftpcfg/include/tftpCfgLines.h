/* The TFTP configuration file without the platform: the bounded line reader that cuts the
 * fetched bytes into lines, the lines' labels, the transfer error text's code and the
 * outcomes of a line's parse and apply (warning, message). No platform calls. */
#ifndef TFTP_CFG_LINES_H
#define TFTP_CFG_LINES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TFTP_CFG_LINE_KEEP 281 /* characters of a line that are applied */
#define TFTP_CFG_LABEL_MAX 30 /* characters of a line's label */

/* One line of the file: its number (from 1), its first TFTP_CFG_LINE_KEEP characters,
 * terminated, and whether it had more. */
typedef struct TftpCfgLine {
    int number;
    size_t length; /* characters kept */
    int tooLong;
    char text[TFTP_CFG_LINE_KEEP + 1];
} TftpCfgLine;

/* Called for each complete line; the line is the reader's, valid during the call. */
typedef void (*TftpCfgLineFunc)(void *context, const TftpCfgLine *line);

/* A carriage return, a line feed or a CR LF pair ends a line; every other byte belongs to it.
 * Bytes come in pieces of any size; a line is never longer than its buffer. */
typedef struct TftpCfgLineReader {
    TftpCfgLine line;
    size_t seen; /* characters of the current line, also those not kept */
    int afterCr;
    int lines;
} TftpCfgLineReader;

void tftpCfgLineReaderInit(TftpCfgLineReader *reader);
void tftpCfgLineFeed(TftpCfgLineReader *reader, const uint8_t *data, size_t n, TftpCfgLineFunc each, void *context);
/* At the end of the data: a last line without its end, when it has characters. */
void tftpCfgLineFinish(TftpCfgLineReader *reader, TftpCfgLineFunc each, void *context);

/* The line's label: "%d: " and its first characters, TFTP_CFG_LABEL_MAX characters at most;
 * with secret set only its first word (the rest may be a password or a community). out holds
 * TFTP_CFG_LABEL_MAX + 1 bytes. */
void tftpCfgLabel(const TftpCfgLine *line, int secret, char *out);

/* The code of a transfer error text ("... error 0x4b0009"): the whole hexadecimal number after
 * the last "0x", less the client's error base; -1 when the text holds none. */
int tftpCfgErrorCode(const char *text);

/* What a transfer error makes of the run: its text, the warning and the run's result. */
typedef struct TftpCfgTransferError {
    const char *text;
    uint32_t warning;
    int result;
} TftpCfgTransferError;
TftpCfgTransferError tftpCfgTransferError(int code);

/* What a line gives: nothing, or a warning (0: none) and a message to send as syslog message
 * 39 (or 40) with the label behind it (labelled 0: the message alone). */
typedef struct TftpCfgOutcome {
    uint32_t warning;
    const char *message;
    int syslog; /* 0: none, else the message number */
    int labelled;
} TftpCfgOutcome;
/* The parse result of the line-command language (159 set, 164 unknown, ...). */
TftpCfgOutcome tftpCfgParseOutcome(int code);
/* The apply result of a set line: capable 0 when the command does not fit this device. */
TftpCfgOutcome tftpCfgApplyOutcome(int result, uint32_t key, int capable);

#ifdef __cplusplus
}
#endif
#endif
