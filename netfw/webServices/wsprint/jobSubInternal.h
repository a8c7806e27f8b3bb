// What the job submission manager offers its own tests beside the public interface.
#ifndef JOB_SUB_INTERNAL_H
#define JOB_SUB_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "jobSub.h"

// One job: the one in progress, or one the card has closed whose end the printer has not
// yet reported.
struct JobSubJobRecord {
    uint32_t inUse;
    uint32_t jobState;
    int32_t jobId;
    int32_t stream;
    uint32_t age;
    char jobName[JOBSUB_TEXT];
    char userName[JOBSUB_TEXT];
    int32_t copies;
    char mediaSizeName[JOBSUB_TEXT];
    char mediaType[JOBSUB_TEXT];
    int32_t resolutionWidth;
    int32_t resolutionHeight;
    char printQuality[JOBSUB_TEXT];
    char sides[JOBSUB_TEXT];
    char url[JOBSUB_URL];
    char format[JOBSUB_URL];
    char reason[JOBSUB_REASON];
    uint32_t documents;
    uint32_t pages;
    uint32_t bytes;
    uint32_t writeWanted;
};

// The PJL header and trailer of a job: the bytes built, or -1 when they do not fit.
int jobSubBuildPjlHeader(const JobSubJobRecord *record, char *buffer, size_t size);
int jobSubBuildPjlTrailer(const JobSubJobRecord *record, char *buffer, size_t size);
// A ticket text as PJL takes it: control characters and quotes left out; the length.
size_t jobSubPjlText(char *out, size_t size, const char *text);
// One job-end step (the task runs it every 5 s).
void jobSubProcessJobEndTimer(void);

#endif
