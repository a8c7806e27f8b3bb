// What the two halves of job control share (jobControl.cpp: the job state machine;
// scannerEvents.cpp: exceptions, notices, calibration, configuration requests, death).
#pragma once

#include "appEventLog.h"
#include "jobControl.h"
#include "threadMessage.h"

#include <cstdint>

// A change of jobState, with its log event.
void jcSetState(int state);
// An event of module JC by number, or event 104 carrying a text.
void jcEvent(uint32_t event);
void jcEventText(const char* text);
// A 12-byte status message (type, one attribute of the given length in a 32-bit slot) to the
// client as STATUS_TAG.
void jcStatus(uint8_t type, uint16_t id, uint16_t length, uint32_t value);
void jcFlushStatus();
// A new message without payload.
void jcSendPlc(uint32_t type);
void jcSendSc(uint32_t type);
// Gives a message and its payload back; a refusal stops in die.
void jcRelease(ThreadMessage* m);
// A copy of a wire message in a new buffer of its total length.
void* jcCopy(const void* wire);
// Wire-message helpers over a message whose buffer holds its total length.
uint8_t jcWireType(const ThreadMessage* m);
uint32_t jcWireTotal(const ThreadMessage* m);

// The scanner-facing half. Each returns true when it kept or passed on the message, false when
// the caller is to give it back.
bool jcStatusTag(ThreadMessage* m);
bool jcScannerNotice(ThreadMessage* m);
bool jcCalibrationRequest(ThreadMessage* m);
bool jcCalibrationReply(ThreadMessage* m);
bool jcConfigRequest(ThreadMessage* m);
void jcDeathNotice();
void jcErrorDeadline();
bool jcDeadlineTick(ThreadMessage* m);
bool jcIsScannerNotice(uint32_t type);
bool jcIsCalibrationReply(uint32_t type);
// The scanner ended its scan or could not start it; true when it was the scan of a job that a
// reconnection ended.
bool jcScanEnded();
