// The administrator password pushed to the printer when it changes (over the printer
// management link, else to the printer's web server). The pushes never fail a configuration
// change: their errors stay in errno or the waiting task's result.
#ifndef SEC_UTILS_PASSWORD_H
#define SEC_UTILS_PASSWORD_H

#include <stdint.h>

extern "C" {
// Pushes a new password; 0. During a TFTP download the pushes wait in "tWaitForPMLTask" and
// "tWaitForXMLTask" (one of each at a time).
int secUtilZvPasswordSet(const char *password, int argument);
// The PML step: 0, or the result of the one attempt made without a download.
int secUtilProcessZVPassword(const char *password, int argument);
// Asks the printer for its PML password (wait: until it answers, then sets the password);
// 0, 0x80000005 (not ready) or 0xa0000018 (errno 0x3270009).
int secUtilWaitForPMLSync(int wait, const char *password, int argument);
// Posts the change for "admin" with the old password given (null: the current one); 0 or -1.
int secUtilSetXmlPwd(const char *password, const char *old, int argument);
// Waits for the printer's web server (six failed checks at most, 5 s apart), then posts; 0.
int secUtilWaitForXMLSync(const char *password, const char *old, int argument);
// Manager 7's session event: a commit of a session that set the password pushes it.
int secUtilPasswordSessionEvent(void *session, unsigned event);
// Both ways on at the start; the backplane state's change decides them again.
void secUtilPasswordSyncStart(void);
void secUtilPasswordBackplane(uint32_t state);
}

#endif
