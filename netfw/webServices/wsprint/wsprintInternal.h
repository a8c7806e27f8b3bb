// What the WS-Print service's files share beside its public interface.
#ifndef WSPRINT_INTERNAL_H
#define WSPRINT_INTERNAL_H

#include <string>
#include <vector>

#include "soapH.h"
#include "wsprint.h"

// The WS-Print namespace and the reply actions built on it.
extern const char kWprtNamespace[];
// namespace + suffix into the context's memory; null when it cannot be had.
const char *wsprintAction(struct soap *context, const char *suffix);

// The status service's answers to the four queries: 0, or -1 with the task's errno.
int wsprintStatGetPrinterElements(struct soap *, struct _wprt__GetPrinterElementsRequest *,
                                  struct _wprt__GetPrinterElementsResponse *);
int wsprintStatGetJobElements(struct soap *, struct _wprt__GetJobElementsRequest *,
                              struct _wprt__GetJobElementsResponse *);
int wsprintStatGetActiveJobs(struct soap *, struct _wprt__GetActiveJobsRequest *,
                             struct _wprt__GetActiveJobsResponse *);
int wsprintStatGetJobHistory(struct soap *, struct _wprt__GetJobHistoryRequest *,
                             struct _wprt__GetJobHistoryResponse *);

// SendDocument, served in the service task.
int wsprintSendDocument(struct soap *, struct _wprt__SendDocumentRequest *, struct _wprt__SendDocumentResponse *);

// Creates the keys of the service: 0, or -1.
int wsprintArch_createDataObjects(void);

// ---- the status generator ("tPrntStat") and what the answers share with it

// The printer-description texts the generator keeps from the data manager.
struct WsprintStatDescription {
    char deviceId[1024];
    char printerName[256];
    char printerInfo[256];
    char printerLocation[256];
};
// A consistent copy of what the answers read of the generator.
struct WsprintStatStatus {
    char state[20]; // the current status-summary slot
    char reason[64];
    uint32_t eventRate;
    uint32_t colourSupported;
    WsprintStatDescription description;
};
WsprintStatStatus wsprintStatStatus();

// Hands an event to the subscribers: namespace + suffix as its action; nothing unless the
// service is ready.
int wsprintStatSendNotifyEvent(const char *actionSuffix, const char *body);

// The tables (slots out of range are ignored).
void wsprintStatSetStatusSummaryEvent(int slot, const char *state, const char *reason);
void wsprintStatClearStatusSummaryEvent(int slot);
void wsprintStatSetCondEvent(int slot, int name, const char *text, int group, int severity);
void wsprintStatClearCondEvent(int slot);
void wsprintStatProcessEvent();
int wsprintStatMain();
int wsprintStatRegisterNotification();
void wsprintStatUnregisterNotification();
void wsprintStatCloseResources();

// The job slots' side: a job's status changed (sent at the next beat), the two job events,
// the number of slots in use.
void wsprintStatMarkJobStatusChanged();
void wsprintStatSendJobStatusEvent();
void wsprintStatSendJobEndStateEvent();
int wsprintStatJobsInUse();

// The printer elements' side: the capabilities fetched once since start (the first request or
// the first rise of the capabilities key), the colour probe, the speed.
void wsprintStatFetchCapabilitiesOnce();
uint32_t wsprintStatGetColorInfo();
uint32_t wsprintStatPagesPerMinute();
// True when a PML string read of the object succeeds.
bool wsprintStatgetOidStatus(const uint32_t *oid, int count);
// The three fetches into the answer tables (one request to the printer's service each).
void getPrinterConfiguration();
void getPrinterCapabilities();
void getPrinterStatus();
// The printer's texts to the WS-Print numbers (unknown texts: 18, 0, 0, 0).
int getDeviceConditionNameID(const char *name);
int getDeviceConditionSeverity(const char *name);
int getDeviceConditionComponentGroup(const char *name);
int getDeviceFeedDirection(const char *name);
// The enumeration's texts ("Unknown" for a name outside it, "PrintService" for another group).
const char *wsprintStatConditionNameText(int name);
const char *wsprintStatComponentGroupText(int group);

// The answers' shared pieces: the request's requested names (false when a literal element is
// not well-formed), an element entry (no content: not valid), the literal answer.
bool wsprintStatRequestedNames(int size, _XML *any, std::vector<std::string> *names);
std::string wsprintStatElementData(const char *name, const std::string &content);
int wsprintStatAnswerWith(struct soap *soap, int *size, _XML **any, const std::string &xml);

#endif
