/* The job submission manager: one WS-Print job at a time as a job stream of kind 27 to the
 * printer, wrapped in PJL, its document written with flow control, its end followed on the
 * printer's reports; every step is told to one registered callback. Calls return 0 (writes:
 * the bytes written), or -1 with the task's errno: 19 no such job or wrong state, 11 the
 * printer is not ready. */
#ifndef JOB_SUB_H
#define JOB_SUB_H

#include <stdint.h>

#define JOBSUB_TEXT 256
#define JOBSUB_URL 129
#define JOBSUB_REASON 64
#define JOBSUB_EOJ_RECORDS 4
#define JOBSUB_ERR_STATE 19
#define JOBSUB_ERR_NOT_READY 11

#ifdef __cplusplus
extern "C" {
#endif

/* The job ticket of CreatePrintJob; every text is NUL-terminated. */
typedef struct JobSubTicket {
    char jobName[JOBSUB_TEXT];
    char userName[JOBSUB_TEXT];
    int32_t copies; /* -1 when not given */
    char mediaSizeName[JOBSUB_TEXT];
    char mediaType[JOBSUB_TEXT];
    int32_t resolutionWidth; /* -1 when not given */
    int32_t resolutionHeight;
    char printQuality[JOBSUB_TEXT];
    char sides[JOBSUB_TEXT];
} JobSubTicket;

enum JobSubUpdateCode {
    JOBSUB_UPDATE_CREATED = 1,
    JOBSUB_UPDATE_PROCESSING = 3,
    JOBSUB_UPDATE_ABORTED = 4,
    JOBSUB_UPDATE_ENDED = 5,
};

/* One step of a job, handed to the callback by address. */
typedef struct JobSubJobUpdate {
    uint32_t code;
    int32_t jobId;
    char jobName[JOBSUB_TEXT]; /* only with JOBSUB_UPDATE_CREATED */
    char userName[JOBSUB_TEXT];
    char reason[68]; /* only with JOBSUB_UPDATE_ABORTED */
    uint32_t pagesPrinted;
    uint32_t bytesWritten;
    uint32_t documentsStarted;
} JobSubJobUpdate;

typedef void (*JobSubCallback)(const JobSubJobUpdate *update);

enum JobSubState {
    JOBSUB_STATE_INIT = 0,
    JOBSUB_STATE_DOWN = 1,
    JOBSUB_STATE_WAITING_FOR_JOB = 2,
    JOBSUB_STATE_PROCESSING_JOB = 3,
};

enum JobSubJobState {
    JOBSUB_JOBSTATE_IDLE = 16,
    JOBSUB_JOBSTATE_WAITING_FOR_ASSOC_URL = 17,
    JOBSUB_JOBSTATE_WAITING_FOR_START_DOC = 18,
    JOBSUB_JOBSTATE_PROCESSING_DOC = 19,
    JOBSUB_JOBSTATE_WAITING_FOR_JOBCLOSE = 20,
    JOBSUB_JOBSTATE_WAITING_FOR_EOJ = 21,
};

/* A null ticket names the job "WS-Print" and its user "None". */
int jobSubCreateJob(const JobSubTicket *ticket, int32_t *jobId);
int jobSubAssociateURL(int32_t jobId, const char *url);
int jobSubDocumentStart(const char *url, const char *format, int *streamHandle);
/* Writes all length bytes, waiting while the printer's channel is busy. */
int jobSubDocumentWrite(int streamHandle, const void *bytes, int length);
int jobSubDocumentFinish(int streamHandle);
int jobSubFinishJob(int32_t jobId);
/* Cancel and abort act on the current job only: cancel fails with 19 for another id, abort
 * ignores it (0). */
int jobSubCancelJob(int32_t jobId);
int jobSubAbortJob(int32_t jobId, const char *reason);
int jobSubRegisterForEvents(JobSubCallback callback);
int jobSubUnregisterForEvents(void);
int jobSubArchPJLSupported(void);

/* The manager's state (JobSubState). */
int jobSubState(void);

int jobSubInit(void);
int jobSubActv(void);
void jobSubDeactivate(void);
void jobSubDestroy(void);
int vantorJobSubDeactivate(void);
int vantorJobSubDestroy(void);

#ifdef __cplusplus
}
#endif
#endif
