// What the security configuration manager's session events hand to the security reset: a
// reset recorded in a caller's session posts its audit when that session commits.
#ifndef SEC_UTILS_RESET_H
#define SEC_UTILS_RESET_H

extern "C" {
// The 802.1X and control-panel resets within a caller's session (null: their own).
int secUtils_securityResetControlPanelIn(void *session);
int secUtils_resetDot1xIn(void *session);
// A session event of manager 7 (open, commit or saved).
void secUtilsResetSessionEvent(void *session, unsigned event);
}

#endif
