/* The sessions of the card's SOAP management services (device management and certificate
 * management): two session slots, one per registered service task, 300 s each from their
 * start; the credential check against the administrator's password and the printer's security
 * service; the identifiers; the faults both services answer. Every table operation runs under
 * the layer's lock, so the two service tasks may call it side by side. */
#ifndef BSI_LIB_H
#define BSI_LIB_H

#include <stddef.h>
#include <stdint.h>

#include "tmLib.h"

struct soap;

constexpr int kBsiSlots = 2;
constexpr int kBsiIdLength = 36;
constexpr uint32_t kBsiSessionSeconds = 300;
constexpr size_t kBsiFaultText = 1024;

// Result codes.
constexpr int kBsiOk = 0;
constexpr int kBsiFailure = -1;
constexpr int kBsiNoSession = -2;
constexpr int kBsiNoMemory = -3;
constexpr int kBsiRefused = -4;
constexpr int kBsiBusy = -5;
constexpr int kBsiNoRandom = -6;
constexpr int kBsiBadBuffer = -7;

struct BsiFaultDetails {
    char prefix[50];
    char name[50];
    char reason[50];
    char severity[50];
    char sequence[50];
    char cleared[50];
};
static_assert(sizeof(BsiFaultDetails) == 300, "six fields of 50 bytes");

// What a credential check found.
struct BsiLogin {
    char user[385]; // the name checked (up to its first "<")
    bool administrator; // the administrator's own credentials
};

extern const char *const userRole[6];

void bsiLibInit(void);
// Takes the first free registered-task entry for the service; both taken: nothing.
void bsiRegisterService(const char *serviceId, int taskId);

// The session of the request's bsi:SessionID header: 0, or -2. Expired sessions go first; a
// session opened through another service's task is not valid here.
int bsiLibIsValidSession(struct soap *soap);
int bsiLibIsValidSessionFor(const char *sessionId, int taskId);
// The role of the request's session (Default when none).
eUserRole bsiLibGetRole(struct soap *soap);
eUserRole bsiLibGetRoleOf(const char *sessionId);

// Session table operations; the ...For forms name the service task.
int bsiLibStartSession(char *id, size_t size);
int bsiLibStartSessionFor(int taskId, char *id, size_t size);
int bsiLibCreateSession(int slot, char *id, size_t size);
int bsiLibEndSession(const char *id);
int bsiLibDeleteSession(int slot);
void bsiLibDeleteSessionsExpired(void);
void bsiLibSetTimeout(int slot);
// The role granted to an open session.
void bsiLibSetRole(const char *id, eUserRole role);

// 0 accepted, -4 refused; login (may be null) gets the checked name and whether they are the
// administrator's.
int bsiLibCheckCredentials(const char *user, const char *password, BsiLogin *login);
// The role of a role name (exact and case-sensitive), Default for any other text.
eUserRole bsiLibMapRole(const char *text);
// The role a login gets for the one it asks: Admin and ServiceAdmin for the administrator
// only, anyone else at most Guest.
eUserRole bsiLibGrantRole(eUserRole requested, bool administrator);

int bsiLibGetSessionID(char *buffer, size_t size);
int data_getRandNumber(char *buffer, int n);
int data_getMacAddr(char *buffer, int size);

void bsiLibInitFaultDetails(BsiFaultDetails *details);
int bsiLibCreateFaultString(const BsiFaultDetails *details, char *out, size_t size);
// Answers a receiver fault with the description as its fault string and the detail text of
// prefix, name and reason (null: empty): the fault status.
int bsiLibSendFault(struct soap *soap, const char *description, const char *prefix, const char *name,
                    const char *reason);
// Answers the sessions' fault of the code: the fault status.
int bsiLibFaultHandle(struct soap *soap, int code);

// The operations over a parsed body (bsiBody.h); the reply is sent, or the fault status.
struct SoapBody;
int bsi__StartSession(struct soap *soap, const SoapBody &body, int taskId);
int bsi__EndSession(struct soap *soap);

// The bsi namespace URI (the vendor namespace base and the schema path).
const char *bsiNamespace(void);

#endif
