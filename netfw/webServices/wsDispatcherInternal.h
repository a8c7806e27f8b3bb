// What the dispatcher offers its own tests and fuzz target beside the public interface.
#ifndef WS_DISPATCHER_INTERNAL_H
#define WS_DISPATCHER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Creates the pool as the dispatcher's task does at its start: 0, or -1.
int wsDispatchPoolInit(void);
// Serves one request read from bytes in place of a connection from host (dotted text), as
// the dispatcher serves an accepted one: head and header, dispatch, the handler or the
// fault; what the card answers is dropped. 0 when a context was free, -1 otherwise.
int wsDispatchServeBytes(const uint8_t *data, size_t size, const char *host);
// Where the answers of requests served from bytes go (null: dropped); called in the task that
// answers.
void wsDispatchAnswerSink(void (*sink)(const char *bytes, size_t length));

#ifdef __cplusplus
}
#endif
#endif
