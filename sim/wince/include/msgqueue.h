// Point-to-point message queues, as the engine-driver harnesses and the layer's drivers use them.
// A queue lives while a handle or a driver holds it. A read handle is signalled (for the waits of
// windows.h) while a message is queued; ReadMsgQueue takes the oldest one: ERROR_TIMEOUT when
// none came within the time-out (platform milliseconds, INFINITE, 0 for a look),
// ERROR_INSUFFICIENT_BUFFER (the message stays) when it is larger than the buffer.
// WriteMsgQueue refuses a message above cbMaxMessage (ERROR_INSUFFICIENT_BUFFER) and, with a
// full queue of dwMaxMessages (0: no limit), waits up to its time-out (ERROR_TIMEOUT).
// Names are accepted and not shared between processes. CloseMsgQueue closes the handle.
#pragma once

#include "windows.h"

#define MSGQUEUE_NOPRECOMMIT 0x00000001
#define MSGQUEUE_ALLOW_BROKEN 0x00000002
#define MSGQUEUE_MSGALERT 0x00000001

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MSGQUEUEOPTIONS_OS {
    DWORD dwSize; // sizeof(MSGQUEUEOPTIONS), 20
    DWORD dwFlags;
    DWORD dwMaxMessages;
    DWORD cbMaxMessage;
    BOOL bReadAccess;
} MSGQUEUEOPTIONS, *LPMSGQUEUEOPTIONS;

HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, LPDWORD read, DWORD timeout, DWORD *flags);
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout, DWORD flags);
BOOL CloseMsgQueue(HANDLE queue);

#ifdef __cplusplus
}
#endif
