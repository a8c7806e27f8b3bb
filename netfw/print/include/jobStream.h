/*
 * Job streams: an open "/dev/vude" print channel wrapped for the print servers.
 *
 * By handle (qvJobStream...): the handle is a portability-API resource record of kind 2,
 * owned by the task that opened it. Calls return 0, a byte count, or a status below.
 * By descriptor (qvNgJobStream...): the channel descriptor is the handle; failures return
 * -1 with the calling task's errno.
 *
 * A print job: open (kind 0) -> optionally the write or read size and the job type ->
 * writes or zero-copy writes (each optionally followed by a flush), with reads of the
 * printer's back-channel data in between -> end of job (kind 2 at a normal end, kind 1 when
 * the connection was abandoned) -> reads until QV_JOBSTREAM_EOJ_ACK or
 * QV_JOBSTREAM_NOTHING_WAITING -> close. Channel descriptors do not block: select on the
 * descriptor (qvJobStreamDescriptor) before writing or reading.
 */
#ifndef JOB_STREAM_H
#define JOB_STREAM_H

#include <stdint.h>

#include "zbufLib.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vantor_resource_t;

/* Statuses of the handle flavour. */
#define QV_JOBSTREAM_NOTHING_WAITING 0x80000003u /* read: no back-channel data queued */
#define QV_JOBSTREAM_FAILED 0x80000004u
#define QV_JOBSTREAM_NOT_OPEN 0x80000006u /* write: the channel's job is not open */
#define QV_JOBSTREAM_EOJ_ACK 0x80000011u /* read: the printer acknowledged the end of job */
#define QV_JOBSTREAM_BAD_ARGUMENT 0x90030008u
#define QV_JOBSTREAM_INVALID_HANDLE 0x90110008u

/* Kinds: 0 print (raw, LPD, FTP), 25 menu, 26 configuration page, 27 web services,
 * 28 IPP, 29 priority. */
#define QV_JOBSTREAM_KIND_PRINT 0u
#define QV_JOBSTREAM_KIND_MENU 25u
#define QV_JOBSTREAM_KIND_CONFIG 26u
#define QV_JOBSTREAM_KIND_WEB_SERVICES 27u
#define QV_JOBSTREAM_KIND_IPP 28u
#define QV_JOBSTREAM_KIND_PRIORITY 29u

/* End kinds of qvJobStreamWriteEOJ. */
#define QV_JOBSTREAM_EOJ_ABANDONED 1u
#define QV_JOBSTREAM_EOJ_NORMAL 2u

/* Opens the stream's channel: 0 and *handle set; QV_JOBSTREAM_FAILED (nothing allocated). */
uint32_t qvJobStreamOpen(struct vantor_resource_t **handle, uint32_t kind);
/* Bytes written (the channel may take fewer than asked: write the rest in further calls);
 * QV_JOBSTREAM_NOT_OPEN or QV_JOBSTREAM_FAILED, as int. */
int qvJobStreamWrite(struct vantor_resource_t *handle, const void *data, int length);
/* Hands a zero-copy chain of length bytes to the channel, which owns it from then on: the
 * length taken; QV_JOBSTREAM_FAILED as int (the caller keeps the chain). */
int qvJobStreamWriteZbuf(void *handle, ZBUF_ID zbuf, int length);
/* Bytes read; QV_JOBSTREAM_NOTHING_WAITING, QV_JOBSTREAM_EOJ_ACK or QV_JOBSTREAM_FAILED as int. */
int qvJobStreamRead(struct vantor_resource_t *handle, void *buffer, int length);
uint32_t qvJobStreamWriteEOJ(struct vantor_resource_t *handle, uint32_t endKind);
uint32_t qvJobStreamWriteFlush(struct vantor_resource_t *handle);
/* Only job type 1 is accepted. */
uint32_t qvJobStreamSetJobType(struct vantor_resource_t *handle, uint32_t jobType);
uint32_t qvJobStreamSetWriteSize(struct vantor_resource_t *handle, uint32_t size);
uint32_t qvJobStreamSetReadSize(struct vantor_resource_t *handle, uint32_t size);
uint32_t qvJobStreamGetWriteSize(struct vantor_resource_t *handle, uint32_t *size);
/* *size on entry: 0 asks for the remembered read size, anything else for the channel's. */
uint32_t qvJobStreamGetReadSize(struct vantor_resource_t *handle, uint32_t *size);
/* Closes the channel, frees the record and sets *handle to null. */
uint32_t qvJobStreamClose(struct vantor_resource_t **handle);
/* The channel descriptor of a handle (for select); -1 for an invalid handle. */
int qvJobStreamDescriptor(struct vantor_resource_t *handle);

int qvNgJobStreamOpen(uint32_t kind);
int qvNgJobStreamWrite(int descriptor, const void *data, int length);
int qvNgJobStreamWriteZbuf(int descriptor, ZBUF_ID zbuf, int length);
int qvNgJobStreamRead(int descriptor, void *buffer, int length);
int qvNgJobStreamWriteEOJ(int descriptor, uint32_t endKind);
int qvNgJobStreamWriteFlush(int descriptor);
int qvNgJobStreamSetJobType(int descriptor, uint32_t jobType);
int qvNgJobStreamSetWriteSize(int descriptor, uint32_t size);
int qvNgJobStreamSetReadSize(int descriptor, uint32_t size);
int qvNgJobStreamGetWriteSize(int descriptor, uint32_t *size);
int qvNgJobStreamGetReadSize(int descriptor, uint32_t *size);
int qvNgJobStreamClose(int descriptor);

#ifdef __cplusplus
}
#endif
#endif
