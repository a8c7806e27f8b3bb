/* Data-manager values by key, through a configuration session or directly. Results are
 * those of the session (tmSet, tmGet) or of the data access (qvDataSet, qvDataGet). */
#ifndef QV_PLATFORM_DATA_H
#define QV_PLATFORM_DATA_H

#include <stdint.h>

#include "qvString.h"
#include "qvApi.h"

namespace qvTools {

int platformDataSet(uint32_t value, void *session, uint32_t key);
int platformDataSet(qvInaddr address, void *session, uint32_t key);
int platformDataSet(const string &text, void *session, uint32_t key);
int platformDataSet(const char *text, void *session, uint32_t key);
/* One element (by index) of a list key, length bytes, through the session. */
int platformDataElementSet(const void *value, uint32_t length, void *session, uint32_t key, uint32_t index);
int platformDataElementGet(void *out, uint32_t length, void *session, uint32_t key, uint32_t index);
int platformDataGet(uint32_t &out, void *session, uint32_t key);
int platformDataGet(uint32_t &out, void *session, uint32_t key, uint32_t fallback);
int platformDataGet(qvInaddr &out, void *session, uint32_t key);
int platformDataGet(string &out, int maximum, void *session, uint32_t key);
int platformDataGet(char *out, int maximum, void *session, uint32_t key);

int platformDataSet(uint32_t value, uint32_t key);
int platformDataSet(const char *text, uint32_t key);
int platformDataSet(const string &text, uint32_t key);
int platformDataGet(uint32_t &out, uint32_t key);
int platformDataGet(uint32_t &out, uint32_t key, uint32_t fallback);
int platformDataGet(char *out, uint32_t key, int maximum);
int platformDataGet(string &out, uint32_t key, int maximum);

} // namespace qvTools

#endif
