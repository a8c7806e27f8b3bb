/*
 * PJL on the printer's back channel: the shared PJL string constants, the scanners that find
 * the printer's PJL responses in back-channel data, and the EOJ-support key with the monitor
 * that would maintain it.
 *
 * A PJL response is text that begins with "@PJL " and ends with a form feed (0x0C). Every
 * scanner takes the first byte and a length: it needs no terminating NUL, reads nothing outside
 * (buffer, length) and never writes into it. A "position" is a pointer into the caller's
 * buffer. Failures leave the error number in the calling task's errno.
 */
#ifndef PJL_H
#define PJL_H

#include <stdint.h>

#include "dmKeys35.h" /* cKeyPjlEOJSupport */

/* Error numbers of the scanners. */
#define S_pjl_INCOMPLETE 0x033F0001 /* the buffer ends inside a PJL response */
#define S_pjl_NAME_TOO_LONG 0x033F0002 /* the job name does not fit the caller's buffer */

/* Kinds of the responses the scanners recognise. */
enum {
    PJL_KIND_NONE = 0,
    PJL_KIND_USTATUS_JOB = 1, /* "@PJL USTATUS JOB" */
    PJL_KIND_INFO_PAGECOUNT = 2, /* "@PJL INFO PAGECOUNT" */
    PJL_KIND_TBNAME = 3, /* "@PJL TBNAME=" */
    PJL_KIND_ECHO = 4, /* "@PJL ECHO" */
};

#ifdef __cplusplus
extern "C" {
#endif

/* The module's entries in the start-up tables: the key's creation (the data manager's result)
 * and the empty activate entry. */
int createPjlObjects(void);
int AppPjlStart(void);
/* Creates the monitor and runs it on the calling task; never returns. Nothing calls it: it is
 * reached only by name from the debug consoles. */
void pjlAppInit(void);

#ifdef __cplusplus
}

/* The PJL strings shared by the PJL users of the firmware. */
extern const char *phantom_job_name;
extern const char *pjl_prefix_string;
extern const char *form_feed_string;
extern const char *lf_string;
extern const char *ustatus_job_string;
extern const char *info_pagecnt_string;
extern const char *tbname_string;
extern const char *echo_string;
extern const char *end_string;
extern const char *name_quote_string;
extern const char *pagecnt_string;
extern const char *pagecnt_color_string;
extern const char *set_outbin_string;
extern const char *uel_string;
extern const char *crlf_string;
extern const char *double_quote_string;
extern const char *ustatus_job_on_string;
extern const char *begin_job_string;
extern const char *begin_job_string2;
extern const char *end_job_string;
extern const char *job_name_prefix_string;
extern const char *first_job_string;
extern const char *cancel_string;
extern const char *failed_string;
extern const char *result_string;
extern const char *job_attribute_string;
extern const char *time_submit_string;
extern const char *src_io_string;
extern const char *src_server_name_string;
extern const char *src_q_string;
extern const char *job_id_string;
extern const char *job_f_name_string;
extern const char *job_description_string;
extern const char *doc_owner_string;
extern const char *doc_owner_ID_string;
extern const char *doc_size_string;

/* 0 always; the position is the first occurrence of the text, or null (also for a text longer
 * than the buffer). */
int pjlParseForString(const char *buffer, const char *text, int length, const char **position);

/* The first occurrence of the keyword and whether its response is complete:
 *   found, a form feed follows:            0, position = the match;
 *   found, no form feed follows:          -1, S_pjl_INCOMPLETE, position = the match;
 *   not found, no response left open:      0, position = null;
 *   not found, a "@PJL " line left open:  -1, S_pjl_INCOMPLETE, position = that line's start.
 * For a keyword that does not begin with "@PJL ", a form feed met earlier while no response
 * was open also ends it. */
int pjlParseForKeyword(const char *buffer, const char *keyword, int length, const char **position);

/* 1 when one of the four recognised responses starts at the position (kind set), else 0 (kind
 * 0); a keyword is tried only when the remaining length holds it. */
int isValidKeyword(const char *const &position, int *kind, int remaining);

/* The first recognised response: 0 (complete) or -1 (S_pjl_INCOMPLETE) with its start and
 * kind; nothing recognised: 0 with null and kind 0, or -1 with the start of a "@PJL " line
 * left open. */
int pjlParseForAnyKeyword(const char *buffer, int length, const char **position, int *kind);

/* 1 when "@PJL SET OUTBIN" occurs: its start and the bytes up to and including the next line
 * feed (up to the end of the buffer when none follows); else 0 with null. */
int pjlParseForSETOutbin(const char *buffer, int length, const char **position, int *commandLength);

/* The reply to "@PJL INFO PAGECOUNT": 1 with the total and colour page counts and next behind
 * the reply's form feed; 0 when there is none or its keyword line ends in the form feed (counts
 * 0); -1 when it is incomplete (counts 0). */
int pjlParseForINFOPagecnt(const char *buffer, int length, uint32_t *total, uint32_t *colour, const char **next);

/* 1 when a complete "@PJL USTATUS JOB" end report names exactly the expected job; -1 when the
 * report is incomplete; else 0. */
int pjlParseForEOJName(const char *buffer, int length, const char *expectedName);

/* The job name of a complete "@PJL USTATUS JOB" end report: 1 with the name and its NUL in the
 * name buffer, the name length counting the NUL and next at the report's form feed; -1 with
 * S_pjl_NAME_TOO_LONG (the name length holds the size needed) when it does not fit, or with
 * S_pjl_INCOMPLETE (next null); 0 when there is no such report (next null). */
int pjlParseForAnyEOJName(const char *buffer, int length, char *name, int nameSize, int *nameLength, const char **next);

/* The unsigned number at the start of [begin, end), read as the C library's unsigned
 * conversion with automatic base reads it (leading blanks, a sign, "0x" hexadecimal, a leading
 * 0 octal, saturating at 0xFFFFFFFF) but never past end. The stop position, when asked for, is
 * the byte after the number (begin when there is none). */
uint32_t pjlStrToUl(const char *begin, const char *end, const char **stop);

/* The first byte c in [begin, end), or null. */
const char *pjlFindByte(const char *begin, const char *end, char c);

struct TmAlarm;

/* The PJL monitor: sends a phantom job down the first print channel and records in the
 * EOJ-support key whether the peripheral reports its end. */
class PjlApp {
public:
    PjlApp();
    virtual ~PjlApp();

    /* Runs the monitor for ever. */
    void pjlAppIntialize();
    /* One monitoring pass: 0 when it ended, -1 on a failure. */
    int monitorAllFds();
    /* Waits on "/dev/nm" until the backplane is worth another pass; 0, or -1 when "/dev/nm"
     * cannot be opened. */
    int checkBackPlaneState();

    /* The EOJ-support key's validator: 0, 1 and 2; larger values fail with S_dm_BAD_VALUE. */
    static int dmValidateEOJSupportFunc(uint32_t key, const void *value, uint32_t length);

    /* The two writes of a pass, in the buffers given (at least their size). */
    static constexpr int cPhantomJobSize = 171;
    static constexpr int cUstatusOffSize = 40;
    static int buildPhantomJob(char *buffer);
    static int buildUstatusOff(char *buffer);

    /* The pipe "/pipe/pjlapp" that the alarm writes. */
    static int pipeFd;
    /* The EOJ-support key's storage. */
    static uint32_t pjlEOJSupport;

    int nmCheckBpStateFH;
    int vudeFd;
    int nmFd;
    uint32_t nmRecord[4];
    TmAlarm *alarm;
    int phantomSent;
    int eojWait;
    int eojSeen;

private:
    int writePhantomJob();
    int writeUstatusOff();
    int readFromVude();
    int handleNotification();
    int writeHard(const char *bytes, int length);
    void endPass();
};

/* The one monitor, made by pjlAppInit. */
extern PjlApp *pjl;

#endif
#endif
