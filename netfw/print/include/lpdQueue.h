/* The LPD queues kept in the data manager: the queue records, the user strings and the
 * default queue, their validation when a configurator changes them, and the look-ups the LPD
 * server and the configurators make. */
#ifndef LPD_QUEUE_H
#define LPD_QUEUE_H

#include <stdint.h>

#include "lpdCtl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LPD_QUEUE_ROWS 10
#define LPD_STRING_ROWS 8
#define LPD_QUEUE_RECORD 104
#define LPD_STRING_RECORD 114
#define LPD_STRING_EXPANDED 274
#define LPD_DEFAULT_QUEUE_SIZE 33

/* One queue row as stored. */
typedef struct lpdQueueRecord_t {
    char name[33];
    char prepend[33];
    char append[33];
    uint8_t reserved;
    uint32_t processing;
} lpdQueueRecord_t;

/* Results of the look-ups and of the validation. */
#define LPD_E_EMPTY_NAME (-100)
#define LPD_E_NOT_FOUND (-101)
#define LPD_E_DUPLICATE (-102)
#define LPD_E_UNKNOWN_NAME (-103)
#define LPD_E_MISSING (-104)
#define LPD_E_ROW (-105)
#define LPD_E_LENGTH (-106)
#define LPD_E_DEFAULT_QUEUE (-107)
#define LPD_E_NO_DEFAULT (-108)
#define LPD_E_BUILT_IN (-109)
#define LPD_E_QUEUE_NAME (-110)
#define LPD_E_STRING_NAME (-111)

/* Creates the three keys (built-in rows RAW, TEXT, AUTO, BINPS on a fresh store, default
 * queue "AUTO"); 0, or the data manager's failure. */
int lpdCreateQueues(void);
/* Registers lpdProcessQueues with the transaction manager for the three keys; 0 or -1. */
int lpdRegisterQueues(void);
int lpdGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int lpdSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
/* The transaction manager's set handler of the three keys: may change the value, its length
 * and the row; a negative result refuses the change. */
struct tmSessionObject_t;
int lpdProcessQueues(void *session, struct tmSessionObject_t *object);

int lpd_printFindQueue(const char *name, void *record, int *port);
int lpd_printFindQString(const char *name, void *expanded);
int mirl_printFindQueue(void *session, const char *name, void *record, int *port);
int mirl_printFindQString(void *session, const char *name, void *expanded);
int lpdQgetValue(uint32_t key, void *buffer, int length, int row);
int mirl_isPrintCapableAtPort(void);

/* A command line's queue (the line with its command byte): the processing type, the queue's
 * name (33 bytes) and the printer port; unknown names give the default queue, then AUTO. */
int lpdTaskDeterminQInfo(const char *line, int length, int *type, char *queueName, int *port);
/* The bytes of the queue's prepend (append 0) or append (append 1) strings, in list order,
 * for the queue found by the first characters of its name; at most size - 1 bytes (the
 * append list also within LPD_APPEND_MAX). Returns the length; missing strings are skipped. */
int lpdQueueStringBytes(const char *queueName, int append, char *out, int size);

#ifdef __cplusplus
}
#endif
#endif
