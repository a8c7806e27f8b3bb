/* The WS-Print service: print jobs from Web Services on Devices clients over the dispatcher
 * on port 3910, one job and one document at a time, handed to the job submission manager. */
#ifndef WSPRINT_H
#define WSPRINT_H

#include <stdint.h>

struct soap;

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of wsprintIntState. */
#define WSPRINT_JOB_CURRENT 0x10u
#define WSPRINT_LEAVE_LOOP 0x400u
#define WSPRINT_TIMER_RUNS 0x1000u
#define WSPRINT_TIMER_EXPIRED 0x2000u
#define WSPRINT_SEND_DOC_SECONDS 60

/* Job state change codes (key cKeyWsPrintJobState). */
enum WsprintJobStateChange {
    WSPRINT_DOC_STARTED = 1,
    WSPRINT_DOC_FINISHED = 2,
    WSPRINT_CANCEL_JOB = 4,
    WSPRINT_ABORT_JOB = 8,
};

/* The WS-Print faults (wsprintServerFaultHandle). */
enum WsprintFault {
    WSPRINT_FAULT_ACTION_NOT_SUPPORTED = 1,
    WSPRINT_FAULT_INVALID_ARGS = 2,
    WSPRINT_FAULT_OPERATION_FAILED = 3,
    WSPRINT_FAULT_TEMPORARY_ERROR = 4,
    WSPRINT_FAULT_INTERNAL_ERROR = 5,
    WSPRINT_FAULT_NOT_ACCEPTING_JOBS = 6,
    WSPRINT_FAULT_DOCUMENT_ACTIVE = 8,
    WSPRINT_FAULT_JOB_CANCELLED = 9,
    WSPRINT_FAULT_JOB_ID_NOT_FOUND = 10,
    WSPRINT_FAULT_MULTIPLE_DOCUMENTS = 11,
    WSPRINT_FAULT_LAST_DOCUMENT_SENT = 12,
    WSPRINT_FAULT_LAST_DOCUMENT_SENT_2 = 13,
    WSPRINT_FAULT_COMPRESSION = 14,
    WSPRINT_FAULT_ADD_DOCUMENT = 15,
};

/* The current job (0: none) and the flags, shared by the two tasks under wsprintLock. */
extern int32_t wsprintJobId;
extern uint32_t wsprintIntState;
void wsprintLock(void);
void wsprintUnlock(void);

/* The service's endpoint-reference identifier: 0, or -1 (size must exceed 36). */
int wsprintGetServiceId(char *buffer, int size);

/* Builds the fault of the code into the context: 12, or -1 when the reply header fails. */
int wsprintServerFaultHandle(struct soap *context, int code);
/* Acts on a job state change code: 0, or -1 when the job submission manager refuses. */
int wsprintServerJobStateChange(uint32_t code);
/* Stops the send-document timer: 0, or -1. */
int wsprintAppSendDocTimerCancel(void);

/* Dispatch callbacks: the context's address into the task's hand-over key. */
int wsprintServerDispatchNotification(struct soap *context);
int wsprintServiceDispatchNotification(struct soap *context);

/* The two tasks' serve steps: a handed-over request context served in the calling task (the
 * application's operations, and SendDocument with its attachments), given back on every path. */
void wsprintServerSoapServe(struct soap *context);
void wsprintServiceSoapServe(struct soap *context);

int wsprintInit(void);
int wsprintActv(void);
int wsprintServiceInit(void);
int wsprintServiceActv(void);

/* The status service's entries. */
int wsprintStatInit(void);
int wsprintStatActv(void);

#ifdef __cplusplus
}

struct JobSubJobUpdate;
/* The jobs the status service keeps, one slot each; a creation beyond them is ignored. */
#define WSPRINT_JOB_SLOTS 5
/* The job-update callback of the job submission manager: the slots, the last ended job and,
 * at each end, the end-of-job counter 0x48560400. */
void wsprintStatUpdateJobInfo(const struct JobSubJobUpdate *update);
/* Copies in to out keeping the bytes 33 to 127 and starting over after each colon ("
 * wprt:JobStatus" gives "JobStatus"); out is as large as in. */
void wsprintStatStripPrefix(char *out, const char *in);
/* The status task's service state: 0 init, 1 down, 2 ready (its event actions and the
 * job-update callback registered). */
uint32_t wsprintStatServiceState();
/* The status task's events go to wseventing_Notify unless a test names its own notifier
 * (null: back to it). */
typedef int (*WsprintStatNotifier)(const char *action, const char *body);
void wsprintStatSetNotifier(WsprintStatNotifier notifier);
#endif
#endif
