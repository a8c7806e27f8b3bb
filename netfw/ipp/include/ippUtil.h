/*
 * Utilities the IPP server shares: the UTF-8 check of text values, length-counted strings,
 * display names, media dimensions and self-describing media size names, the proxy exception
 * list of HTTP transfers, the PJL job wrapper, the readers of job names, ids and numbers in the
 * printer's PJL replies, the printer's jobs through PML and the supported-attribute sets.
 * Nothing here keeps state. Every reader of outside text stays inside (text, length).
 */
#ifndef IPP_UTIL_H
#define IPP_UTIL_H

#include <stdint.h>

#include "ippApp.h"

/* The supported-attribute sets, in the bit layout of the attribute table. */
extern const IppBitmap ZV_SUPPORT_PRNT_ATTRIB; /* printer description attributes */
extern const IppBitmap ZV_SUPPORT_PRNT_ATTRIB_DEF; /* the reduced printer description set */
extern const IppBitmap ZV_SUPPORT_JOB_DEF_ATTRIB; /* job-template "-default" attributes */
extern const IppBitmap ZV_SUPPORT_JOB_SUPP_ATTRIB; /* job-template "-supported" attributes */

/* ---- text and strings */

/* 1 when the bytes are well-formed UTF-8 (lead bytes up to 0xFD, overlong forms and surrogates
 * allowed), else 0. */
int ipp_Chk_Utf8_Value(const unsigned char *bytes, int length);
/* Copies exactly n bytes (no terminator); the destination. */
char *ipp_Strncpy(char *destination, const char *source, int n);
/* 0 when both lengths and all bytes are equal, else 1. */
int ipp_Strncmp(const char *a, int lengthA, const char *b, int lengthB);
/* 0 when the two terminated strings are equal, else 1. */
int ipp_strcmp(const char *a, const char *b);
/* The first "/ipp" in the text; null when there is none or the text is shorter than 4. */
const char *startOfIppUri(const char *text);
/* Copies the string without its terminator (its length modulo 65536); the byte after it. */
char *ippAppendStringToBuf(char *destination, const char *string);

/* ---- names */

const char *ipp_get_op_str(int operation);
const char *ipp_get_job_state_str(int state);
const char *ipp_get_charset_str(int code);
/* The values of printer-kind: "document", "envelope", "photo". */
static const int cPrinterKindCount = 3;
const char *const *getPrinterKind(void);
void ipp_debug_print_oid(const uint32_t *components, int count);

/* ---- media dimensions, in hundredths of a millimetre */

/* The decimal integer at the start of the text, millimetres; saturates at 0xFFFFFFFF. */
uint32_t convertMmToDim(const char *text);
/* Inches with an optional decimal fraction ("8.5" 21590, "3.875" 9842); truncated toward
 * zero; saturates at 0xFFFFFFFF. */
uint32_t convertInToDim(const char *text);
/* A name of the form class_name_WxHunit with the unit "in" or "mm": 0 with both dimensions;
 * -1 (outputs unset) for any other name, a name of more than 255 characters or a dimension
 * beyond 32 bits. */
int getDimFromMediaSizeName(const char *name, uint32_t *x, uint32_t *y);

/* ---- HTTP transfers */

/* The web server's proxy exception list as the transfer's no-proxy hosts (";" becomes ",");
 * nothing without a handle or with an empty or unreadable list. */
void setProxyExceptionList(void *curlHandle);

/* ---- PJL */

/* The job wrapper: UEL; mode 1 "@PJL USTATUS JOB=ON" and "@PJL SET JOBID=ON"; the prefix with
 * the name, and with the second name, in quotes; mode 2 UEL again. Lines end in CR LF; no
 * terminator; nothing for a null destination. The byte after it. */
char *ippAppendPjlJobToBuf(char *destination, const char *prefix, const char *name, const char *name2, int mode);
/* 0 when the reply's quoted NAME value begins with the job name (12 or 15 characters), else
 * -1. */
int ipp_check_printer_job_name(const char *pjl, int length, const char *jobName);
/* The unsigned number behind the "=" after the keyword, inside the reply (up to its form
 * feed); -1 when the keyword or the "=" is missing. */
int ipp_get_pjl_numeric_value(const char *pjl, int length, const char *keyword);
/* The number behind "ID" ... "=" in the "@PJL USTATUS JOB" reply; -1 when the reply, "ID" or
 * the "=" is missing. */
int ipp_get_job_id_from_pjl(const char *pjl, int length);

/* ---- the printer's jobs through PML ("job" is the printer's job number) */

/* The PML objects of jobs; the job number follows as a further arc where it applies. */
extern const uint32_t pml_job_info_pages_printed[5];
extern const uint32_t pml_job_info_accounting_media_simplex_count[6];
extern const uint32_t pml_job_info_accounting_media_duplex_count[6];
extern const uint32_t pml_job_info_current_pages_printed[5];
extern const uint32_t pml_job_info_status[5];
extern const uint32_t pml_job_cancel[5];
extern const uint32_t pml_current_job[6];

/* The job's status; 0 when the get fails. */
int pml_get_job_status(int job);
/* Cancels the job: the set's result, 0 or -1. */
int pml_cancel_job(int job);
/* Pages printed of the job; -1 on failure. */
int ipp_get_pages_printed(int job);
/* Item 1 pages printed, 2 one-sided sheets, 3 two-sided sheets, 4 the progress of the job now
 * printing; -1 for another item or on failure. */
int ipp_get_job_info_attrib(int job, int item);
/* The page count of the job now printing when it is this job, 0 when another one is; -1 on
 * failure. */
int get_current_no_of_pages_printed(int job);
/* The number of the job the printer is parsing; -1 on failure. */
int ipp_get_current_job_id(void);
/* The highest-placed job number of the printer's job table; -1 when there is none or a step
 * failed. */
int ipp_get_last_printer_job_id(void);

// The host part of a document URI (behind "://"; a bracketed IPv6 literal without its
// brackets), at most 1023 characters; "" without one.
void extractHostFromURI(const char *uri, char host[1024]);
// Whether a document URI names the http or https scheme, the whole scheme (case-insensitive).
bool ippHttpSchemeOk(const char *uri);

#endif
