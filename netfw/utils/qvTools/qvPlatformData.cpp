// Data-manager values by key for the utility library's users.
#include "qvPlatformData.h"
#include "qvApi.h"
#include "tmLib.h"
#include "vslMemLib.h"

#include <string.h>

namespace qvTools {

namespace {
const uint32_t kUnsigned = 0, kText = 1, kAddress = 2;

const uint32_t kStruct = 2;

int sessionCall(bool set, void *session, uint32_t key, uint32_t type, void *value, uint32_t length,
                bool element = false, uint32_t index = 0)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.type = type;
    o.value = value;
    o.length = length;
    o.multiBit = element ? 1 : 0;
    o.index = index;
    return set ? tmSet(session, &o) : tmGet(session, &o);
}

int setText(const char *text, size_t n, void *session, uint32_t key)
{
    char *copy = (char *)VANTOR_malloc((uint32_t)n + 1);
    if (copy == nullptr)
        return -1;
    memcpy(copy, text, n);
    copy[n] = '\0';
    int rc = sessionCall(true, session, key, kText, copy, (uint32_t)n + 1);
    VANTOR_free(copy);
    return rc;
}
} // namespace

int platformDataSet(uint32_t value, void *session, uint32_t key)
{
    return sessionCall(true, session, key, kUnsigned, &value, 4);
}

int platformDataSet(qvInaddr address, void *session, uint32_t key)
{
    return sessionCall(true, session, key, kAddress, &address, 4);
}

int platformDataSet(const string &text, void *session, uint32_t key)
{
    return setText(text.c_str(), (size_t)text.length(), session, key);
}

int platformDataSet(const char *text, void *session, uint32_t key)
{
    if (text == nullptr)
        text = "";
    return setText(text, strlen(text), session, key);
}

int platformDataElementSet(const void *value, uint32_t length, void *session, uint32_t key, uint32_t index)
{
    return sessionCall(true, session, key, kStruct, const_cast<void *>(value), length, true, index);
}

int platformDataElementGet(void *out, uint32_t length, void *session, uint32_t key, uint32_t index)
{
    return sessionCall(false, session, key, kStruct, out, length, true, index);
}

int platformDataGet(uint32_t &out, void *session, uint32_t key)
{
    return sessionCall(false, session, key, kUnsigned, &out, 4);
}

int platformDataGet(uint32_t &out, void *session, uint32_t key, uint32_t fallback)
{
    int rc = sessionCall(false, session, key, kUnsigned, &out, 4);
    if (rc < 0)
        out = fallback;
    return rc;
}

int platformDataGet(qvInaddr &out, void *session, uint32_t key)
{
    return sessionCall(false, session, key, kAddress, &out, 4);
}

int platformDataGet(string &out, int maximum, void *session, uint32_t key)
{
    if (maximum < 0) {
        out.clear();
        return -1;
    }
    char *buffer = (char *)VANTOR_malloc((uint32_t)maximum + 1);
    if (buffer == nullptr) {
        out.clear();
        return -1;
    }
    memset(buffer, 0, (size_t)maximum + 1);
    int rc = sessionCall(false, session, key, kText, buffer, (uint32_t)maximum + 1);
    buffer[maximum] = '\0';
    if (rc >= 0)
        out = buffer;
    else
        out.clear();
    VANTOR_free(buffer);
    return rc;
}

int platformDataGet(char *out, int maximum, void *session, uint32_t key)
{
    string text;
    int rc = platformDataGet(text, maximum, session, key);
    if (out != nullptr && maximum >= 0)
        memcpy(out, text.c_str(), (size_t)text.length() + 1);
    return rc;
}

int platformDataSet(uint32_t value, uint32_t key) { return qvDataSet(key, (int)kUnsigned, &value, 4); }

int platformDataSet(const char *text, uint32_t key)
{
    if (text == nullptr)
        text = "";
    return qvDataSet(key, (int)kText, text, (int)strlen(text) + 1);
}

int platformDataSet(const string &text, uint32_t key)
{
    return qvDataSet(key, (int)kText, text.c_str(), text.length() + 1);
}

int platformDataGet(uint32_t &out, uint32_t key) { return qvDataGet(key, (int)kUnsigned, &out, 4); }

int platformDataGet(uint32_t &out, uint32_t key, uint32_t fallback)
{
    int rc = qvDataGet(key, (int)kUnsigned, &out, 4);
    if (rc < 0)
        out = fallback;
    return rc;
}

int platformDataGet(char *out, uint32_t key, int maximum)
{
    if (out == nullptr || maximum < 0)
        return -1;
    int rc = qvDataGet(key, (int)kText, out, maximum + 1);
    out[maximum] = '\0';
    return rc;
}

int platformDataGet(string &out, uint32_t key, int maximum)
{
    if (maximum < 0) {
        out.clear();
        return -1;
    }
    char *buffer = (char *)VANTOR_malloc((uint32_t)maximum + 1);
    if (buffer == nullptr) {
        out.clear();
        return -1;
    }
    memset(buffer, 0, (size_t)maximum + 1);
    int rc = qvDataGet(key, (int)kText, buffer, maximum);
    buffer[maximum] = '\0';
    out = buffer;
    VANTOR_free(buffer);
    return rc;
}

} // namespace qvTools
