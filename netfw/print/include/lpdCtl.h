/* The LPD server's byte-level work on plain buffers: command lines, control files and the
 * subcommand lines of a job connection, the stored and displayed forms of the queue strings,
 * and the bytes the server adds to a job (text prefix, banner page, queue-state text). Nothing
 * here touches the platform; every read is bounded by the length given. */
#ifndef LPD_CTL_H
#define LPD_CTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Processing types of a queue. */
typedef enum eQProcessingType { eQRaw = 0, eQText = 1, eQAuto = 2, eQBinPs = 3 } eQProcessingType;

#define LPD_CMD_MAX 288 /* bytes of one command line */
#define LPD_SUBCMD_MAX 1024 /* bytes of the control file or subcommand data parsed at once */
#define LPD_CF_LINE_MAX 191 /* characters kept of one control-file line */
#define LPD_LABEL_SIZE 57 /* a job slot's label, with its terminator */
#define LPD_QSTATE_MAX 432 /* characters of the queue-state text */
#define LPD_APPEND_MAX 648 /* bytes of a queue's append strings */
#define LPD_FAILED ((int)0x80000000u)

/* What the control file and the subcommand lines of one job connection told so far. Text
 * fields keep the line feed of their line when it fits; all are zero-terminated. */
typedef struct lpdJobFields_t {
    char lastCtlSub[32];
    char lastDataSub[32];
    char jobClass[32];
    char host[32];
    char jobName[100];
    char bannerUser[32];
    char user[32];
    uint32_t ctlLength;
    uint32_t dataLength;
    int variantSeen; /* a byte-4 line was seen: P lines also give the banner user */
    int replyDeferred;
} lpdJobFields_t;

/* Parses control-file lines and subcommand lines at the start of data (at most the first
 * 1024 bytes of it). Only lines ending with a line feed are taken; a zero byte ends the
 * parse and is taken too (the file's terminator, which also clears replyDeferred). Returns 0
 * and in *consumed the bytes taken, or LPD_FAILED for empty data and a malformed count (the
 * bad line is taken). */
int lpdPortParseLines(lpdJobFields_t *fields, const char *data, int length, int *consumed);

/* The decimal count after a subcommand's first byte: 0 and the count, or LPD_FAILED when the
 * digits pass 32 bits or are not followed by a space. Without a space after the digits the
 * count is 0 when spaceOptional is set (subcommand 4), else LPD_FAILED. */
int lpdParseCount(const char *line, int length, int spaceOptional, uint32_t *count);

/* A command line (its command byte first, at most LPD_CMD_MAX bytes): the queue operand, upper
 * case, ending at the first space, zero byte or line feed, into name (size bytes, terminated). Returns the
 * operand's length, or -1 when the line holds no line feed. *rest gets the offset of the
 * further operands (the line's length when there are none). */
int lpdCmdQueueName(const char *line, int length, char *name, int size, int *rest);

/* The next space-separated operand of a command line at *at, into word (terminated); its
 * length, 0 at the end of the line. */
int lpdCmdNextOperand(const char *line, int length, int *at, char *word, int size);

/* ---- stored and displayed forms of the queue strings */
/* Non-printable bytes as a backslash and two upper-case hexadecimal digits; always terminated
 * within size bytes (a character that does not fit whole is left out). */
void mirl_ConvertCharToQStr(const char *source, char *destination, int size);
/* Each backslash followed by two hexadecimal digits becomes that byte; any other backslash
 * stays. Returns the bytes written (also zero bytes the escapes give), terminated within size. */
int mirl_ConvertQStrToChar(const char *source, char *destination, int size);
int mirl_convertHex2C(const char *twoDigits);
void mirl_DisplayQStrToWebUI(const char *source, char *destination, int size);
/* 0 when every character is a letter, a digit or a space, else -1. */
int validateLpdEntry(const char *name);

/* ---- bytes added to a job */
/* The text prefix for the backplane type (at most 16 bytes); its length. */
int lpdPortInitPrinterForText(int backplaneType, char *out, int size);
/* The banner page of the job's fields; its length, or -1 when it does not fit. */
int lpdBuildBanner(const lpdJobFields_t *fields, int backplaneType, char *out, int size);
/* The queue-state text: while a job is current every labelled slot (labels[i] null or empty
 * for none), the current one as active; else the no-jobs line for the queue's type. At most
 * LPD_QSTATE_MAX characters (size must be above that); its length. */
int lpdQueueStateText(int jobCurrent, const char *const labels[8], int currentSlot, int type, char *out, int size);
/* The slot label: the client's address text followed by " lpd Service", cut to fit. */
void lpdMakeLabel(const char *address, char label[LPD_LABEL_SIZE]);

#ifdef __cplusplus
}
#endif
#endif
