/* The print job services: what the rest of the card calls of them (the start entries of the
 * raw, LPD and FTP servers and the print managers, the LPD queue look-ups, the displayed form
 * of stored texts). */
#ifndef PRINT_LIB_H
#define PRINT_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start entries */
int vantor_p9100init(void);
int lpd_init_vantor(void);
int vantor_ftpPrintInit(void);
int AppPjlStart(void);
int vantor_p9100actv(void);
int lpd_activate_vantor(void);
int vantor_ftpPrintActv(void);
int cfgPrintMgrAppInit(void);
int diagAppStartUp(void);
int createPjlObjects(void);

/* 1 while the diagnostics loopback test is the selected diagnostics task, else 0. */
int isDiagLoopBackRunning(void);

/* ---- the LPD server's look-ups (session or null) */
/* The name among the 10 queue records of mirlKeyLPDQueueEntries, compared without regard to case over
 * the name's length; a name of two or more characters ending in a digit 1 to 9 names that
 * port (else port 1). 0 and the 104-byte record, -100 for an empty name, -101 when none. */
int mirl_printFindQueue(void *session, const char *name, void *record, int *port);
/* The name among the 8 queue strings of mirlKeyLPDQueueStrings: 0 and the 274-byte entry, or -101. */
int mirl_printFindQString(void *session, const char *name, void *entry);

/* The displayed form of a stored text: printable characters copied, every other byte as a
 * backslash and two upper-case hexadecimal digits; always terminated within size bytes. */
void mirl_ConvertCharToQStr(const char *source, char *destination, int size);

#ifdef __cplusplus
}
#endif
#endif
