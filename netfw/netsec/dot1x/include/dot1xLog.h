/* The 802.1X log: the steps of the latest authentication attempt, as numbered fixed messages
 * and formatted texts, for the security page (doxLogPrintInit and doxLogPrintFreeData are
 * declared with the rest of the network security in netsecLib.h). */
#ifndef DOT1X_LOG_H
#define DOT1X_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Numbers of the fixed messages. */
enum {
    DOX_LOG_START_SENT = 0,
    DOX_LOG_IDENTITY_REQUEST = 1,
    DOX_LOG_NAK_SENT = 2,
    DOX_LOG_NOTIFICATION = 3,
    DOX_LOG_NOTIFICATION_SENT = 4,
    DOX_LOG_LOGOFF_SENT = 5,
    DOX_LOG_FAILURE = 6,
    DOX_LOG_BAD_USER = 7,
    DOX_LOG_BAD_PASSWORD = 8,
    DOX_LOG_SERVER_ID_FAILED = 9,
    DOX_LOG_SERVER_NAME_ERROR = 10,
    DOX_LOG_MSCHAPV2_START = 11,
    DOX_LOG_MSCHAPV2_DONE = 12,
    DOX_LOG_MSCHAPV2_FAILED = 13,
    DOX_LOG_LEAP_SERVER_START = 23,
    DOX_LOG_LEAP_SERVER_DONE = 24,
    DOX_LOG_LEAP_CLIENT_START = 25,
    DOX_LOG_LEAP_CLIENT_DONE = 26,
    DOX_LOG_LAST = 26
};

/* The printed line slot: 92 characters and the NUL, in 96 bytes. */
enum { DOX_LOG_TEXT_PER_LINE = 92, DOX_LOG_SLOT = 96 };

/* Starts an empty log; frees every entry. */
void doxLogListInit(void);
void doxLogListFree(void);
/* With no format the next argument is a message number (0 to 26); else the format's text
 * (at most 511 characters). 0, or -1 when the entry is dropped. */
int doxLogCaptureMessage(const char *format, ...);
/* The log for printing: one allocated array of 96-byte slots into *lines; the number of lines,
 * or -1 when the log is empty or memory runs out. The array is the caller's until
 * doxLogPrintFreeData (which takes none too). */
int doxLogPrintInit(char **lines);
void doxLogPrintFreeData(char *lines);
/* The lines a text needs: 0 for none, else its length over 92, rounded up (at least 1). */
int doxLogPrintGetTotalLines(const char *text);
/* Appends the text's lines at slot *count of lines, advancing it; 0, or -1 for no text or array. */
int doxLogPrintGetData(char *lines, const char *text, int *count);

/* The two flags of the current log: an EAPOL-Start opened it, an EAP-Failure ended it. */
int doxLogStartSent(void);
int doxLogFailureReceived(void);
void doxLogSetFlags(int startSent, int failureReceived);

#ifdef __cplusplus
}
#endif
#endif
