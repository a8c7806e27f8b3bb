// JSON builder and reader.
#include "Json.h"
#include "lmLib.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

AllocMgrMemStats jsonAllocMgrMemStats;

namespace {
const uint32_t kJsonFlags = 447;

// Bytes that a JSON string cannot hold as they stand.
size_t escapedLength(const char *text)
{
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p == '"' || *p == '\\' || *p == '\b' || *p == '\f' || *p == '\n' || *p == '\r' || *p == '\t')
            n += 2;
        else if (*p < 0x20)
            n += 6;
        else
            n += 1;
    }
    return n;
}

char *escapeInto(char *out, const char *text)
{
    static const char hex[] = "0123456789abcdef";
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        char e = 0;
        switch (*p) {
        case '"': e = '"'; break;
        case '\\': e = '\\'; break;
        case '\b': e = 'b'; break;
        case '\f': e = 'f'; break;
        case '\n': e = 'n'; break;
        case '\r': e = 'r'; break;
        case '\t': e = 't'; break;
        default: break;
        }
        if (e != 0) {
            *out++ = '\\';
            *out++ = e;
        } else if (*p < 0x20) {
            memcpy(out, "\\u00", 4);
            out[4] = hex[*p >> 4];
            out[5] = hex[*p & 15];
            out += 6;
        } else {
            *out++ = (char)*p;
        }
    }
    return out;
}
} // namespace

void Json::report(const char *file, uint32_t location)
{
    lmcLog(16, location, file, (int)(location & 0xFFFFu), LM_MODULE_ALLOC, 99, 10, "[%s:%d] : Fatal Error Encountered",
           file, (int)(location & 0xFFFFu));
}

Json::Json() : alloc_(nullptr), ownsAllocator_(0)
{
    init();
    alloc_ = new (std::nothrow)
        CAllocMgr("Json", &jsonAllocMgrMemStats, kJsonFlags, mallocWrapper, freeWrapper, reallocWrapper);
    if (alloc_ == nullptr)
        report("Json", 0x84500026u);
    else
        ownsAllocator_ = 1;
}

Json::Json(CAllocMgr *allocator) : alloc_(allocator), ownsAllocator_(0)
{
    init();
    if (allocator == nullptr)
        report("Json", 0x84500033u);
}

Json::~Json()
{
    if (ownsAllocator_ && alloc_ != nullptr)
        delete alloc_;
    alloc_ = nullptr;
    ownsAllocator_ = 0;
}

void Json::init()
{
    text_ = nullptr;
    jsmn_init(&parser_);
    firstPassCount_ = 0;
    tokens_ = nullptr;
    tokenCount_ = 0;
}

// ---------------------------------------------------------------- values

double *Json::initDouble(double value)
{
    double *p = alloc_ != nullptr ? (double *)alloc_->getMem(sizeof(double)) : nullptr;
    if (p != nullptr)
        *p = value;
    return p;
}

int *Json::initInt(int value)
{
    int *p = alloc_ != nullptr ? (int *)alloc_->getMem(sizeof(int)) : nullptr;
    if (p != nullptr)
        *p = value;
    return p;
}

bool *Json::initBool(bool value)
{
    bool *p = alloc_ != nullptr ? (bool *)alloc_->getMem(sizeof(bool)) : nullptr;
    if (p != nullptr)
        *p = value;
    return p;
}

char *Json::initString(const char *text) { return alloc_ != nullptr ? alloc_->strDup(text) : nullptr; }

int Json::getStructStorage(uint32_t size, void **out)
{
    if (out == nullptr)
        return kBadArgument;
    *out = alloc_ != nullptr ? alloc_->getZerodMem(size) : nullptr;
    return *out == nullptr ? kNoMemory : kOk;
}

// ---------------------------------------------------------------- builder

char *Json::quoted(const char *text)
{
    if (text == nullptr || alloc_ == nullptr)
        return nullptr;
    size_t n = escapedLength(text);
    char *out = (char *)alloc_->getMem((uint32_t)(n + 3));
    if (out == nullptr)
        return nullptr;
    out[0] = '"';
    char *end = escapeInto(out + 1, text);
    end[0] = '"';
    end[1] = '\0';
    return out;
}

char *Json::wrap(char open, const char *text, char close)
{
    if (text == nullptr || alloc_ == nullptr)
        return nullptr;
    size_t n = strlen(text);
    char *out = (char *)alloc_->getMem((uint32_t)(n + 3));
    if (out == nullptr)
        return nullptr;
    out[0] = open;
    memcpy(out + 1, text, n);
    out[n + 1] = close;
    out[n + 2] = '\0';
    return out;
}

char *Json::genJsonPrimitiveBool(const bool *value)
{
    if (value == nullptr || alloc_ == nullptr)
        return nullptr;
    return alloc_->strDup(*value ? "true" : "false");
}

char *Json::genJsonPrimitiveInt(const int *value)
{
    if (value == nullptr || alloc_ == nullptr)
        return nullptr;
    char text[16];
    snprintf(text, sizeof text, "%d", *value);
    return alloc_->strDup(text);
}

char *Json::genJsonPrimitiveDouble(const double *value)
{
    // A value that is not a number or not finite has no JSON form.
    if (value == nullptr || alloc_ == nullptr || !isfinite(*value) || *value >= 1000000000000.0)
        return nullptr;
    char *out = (char *)alloc_->getMem(65);
    if (out == nullptr)
        return nullptr;
    int n = snprintf(out, 65, "%f", *value);
    if (n < 0 || n > 64) {
        alloc_->freeMem(out);
        return nullptr;
    }
    return out;
}

char *Json::genJsonPrimitiveString(const char *text) { return quoted(text); }

char *Json::genJsonComma(const char *text)
{
    if (text == nullptr || alloc_ == nullptr)
        return nullptr;
    size_t n = strlen(text);
    char *out = (char *)alloc_->getMem((uint32_t)(n + 2));
    if (out == nullptr)
        return nullptr;
    memcpy(out, text, n);
    out[n] = ',';
    out[n + 1] = '\0';
    return out;
}

char *Json::genJsonAccumulateValues(char *accumulated, const char *value)
{
    if (alloc_ == nullptr)
        return nullptr;
    char *joined = alloc_->strCat(accumulated, value);
    if (joined == nullptr && value != nullptr && value[0] != '\0')
        return nullptr;
    char *out = alloc_->strCat(joined, ",");
    if (out == nullptr)
        return nullptr;
    alloc_->freeMemIfCan(joined);
    return out;
}

char *Json::genJsonNameValuePair(const char *name, const char *value, char *accumulated)
{
    if (name == nullptr || value == nullptr || alloc_ == nullptr)
        return nullptr;
    char *qname = quoted(name);
    if (qname == nullptr)
        return nullptr;
    size_t a = strlen(qname), b = strlen(value);
    char *pair = (char *)alloc_->getMem((uint32_t)(a + b + 2));
    if (pair == nullptr)
        return nullptr;
    memcpy(pair, qname, a);
    pair[a] = ':';
    memcpy(pair + a + 1, value, b + 1);
    alloc_->freeMem(qname);
    if (accumulated == nullptr)
        return pair;
    char *out = alloc_->strCat(accumulated, pair);
    if (out != nullptr && out != pair)
        alloc_->freeMem(pair);
    return out;
}

char *Json::genJsonNameValuePairBool(const char *name, const bool *value, char *accumulated)
{
    char *v = genJsonPrimitiveBool(value);
    char *out = genJsonNameValuePair(name, v, accumulated);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonNameValuePairInt(const char *name, const int *value, char *accumulated)
{
    char *v = genJsonPrimitiveInt(value);
    char *out = genJsonNameValuePair(name, v, accumulated);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonNameValuePairDouble(const char *name, const double *value, char *accumulated)
{
    char *v = genJsonPrimitiveDouble(value);
    char *out = genJsonNameValuePair(name, v, accumulated);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonNameValuePairString(const char *name, const char *text, char *accumulated)
{
    char *v = genJsonPrimitiveString(text);
    char *out = genJsonNameValuePair(name, v, accumulated);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::boolElement(int k, const void *values) { return genJsonPrimitiveBool((const bool *)values + k); }
char *Json::intElement(int k, const void *values) { return genJsonPrimitiveInt((const int *)values + k); }
char *Json::doubleElement(int k, const void *values) { return genJsonPrimitiveDouble((const double *)values + k); }
char *Json::stringElement(int k, const void *values) { return quoted(((const char *const *)values)[k]); }

char *Json::primitiveArray(const char *name, int count, char *accumulated, char *(Json::*element)(int, const void *),
                           const void *values)
{
    if (name == nullptr || alloc_ == nullptr || count < 0 || (count > 0 && values == nullptr))
        return nullptr;
    char *list = alloc_->strDup("[");
    for (int k = 0; k < count && list != nullptr; k++) {
        char *e = (this->*element)(k, values);
        if (e == nullptr)
            return nullptr;
        char *joined = alloc_->strCat(list, k > 0 ? "," : "");
        if (joined == nullptr)
            return nullptr;
        if (joined != list)
            alloc_->freeMem(list);
        list = alloc_->strCat(joined, e);
        if (list == nullptr)
            return nullptr;
        alloc_->freeMem(joined);
        alloc_->freeMem(e);
    }
    if (list == nullptr)
        return nullptr;
    char *closed = alloc_->strCat(list, "]");
    if (closed == nullptr)
        return nullptr;
    alloc_->freeMem(list);
    char *out = genJsonNameValuePair(name, closed, accumulated);
    if (out != nullptr)
        alloc_->freeMem(closed);
    return out;
}

char *Json::genJsonPrimitiveArrayBool(const char *name, const bool *values, int count, char *accumulated)
{
    return primitiveArray(name, count, accumulated, &Json::boolElement, values);
}

char *Json::genJsonPrimitiveArrayInt(const char *name, const int *values, int count, char *accumulated)
{
    return primitiveArray(name, count, accumulated, &Json::intElement, values);
}

char *Json::genJsonPrimitiveArrayDouble(const char *name, const double *values, int count, char *accumulated)
{
    return primitiveArray(name, count, accumulated, &Json::doubleElement, values);
}

char *Json::genJsonPrimitiveArrayString(const char *name, const char *const *values, int count, char *accumulated)
{
    return primitiveArray(name, count, accumulated, &Json::stringElement, values);
}

char *Json::extractLastComma(char *text)
{
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    size_t n = strlen(text);
    if (text[n - 1] != ',')
        return text;
    while (n > 0 && text[n - 1] == ',')
        text[--n] = '\0';
    return n == 0 ? nullptr : text;
}

char *Json::genJsonArray(char *text) { return wrap('[', extractLastComma(text), ']'); }

char *Json::genJsonObjectValue(char *text) { return wrap('{', extractLastComma(text), '}'); }

char *Json::genJsonObject(const char *name, char *value)
{
    char *pair = genJsonNameValuePair(name, extractLastComma(value), nullptr);
    char *out = wrap('{', pair, '}');
    if (out != nullptr)
        alloc_->freeMem(pair);
    return out;
}

char *Json::genJsonObjectString(const char *name, const char *text)
{
    char *v = genJsonPrimitiveString(text);
    char *out = genJsonObject(name, v);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonObjectBool(const char *name, const bool *value)
{
    char *v = genJsonPrimitiveBool(value);
    char *out = genJsonObject(name, v);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonObjectInt(const char *name, const int *value)
{
    char *v = genJsonPrimitiveInt(value);
    char *out = genJsonObject(name, v);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonObjectDouble(const char *name, const double *value)
{
    char *v = genJsonPrimitiveDouble(value);
    char *out = genJsonObject(name, v);
    if (out != nullptr)
        alloc_->freeMem(v);
    return out;
}

char *Json::genJsonDemoteObject(char *text)
{
    if (text == nullptr || text[0] == '\0' || alloc_ == nullptr)
        return nullptr;
    text[strlen(text) - 1] = '\0';
    return alloc_->strDup(text[0] != '\0' ? text + 1 : text);
}

char *Json::getNameWithoutWhitespace(const char *text)
{
    if (text == nullptr || text[0] == '\0' || alloc_ == nullptr)
        return nullptr;
    char *out = (char *)alloc_->getMem((uint32_t)(strlen(text) + 1));
    if (out == nullptr)
        return nullptr;
    char *w = out;
    for (const char *p = text; *p; p++)
        if (!isspace((unsigned char)*p))
            *w++ = *p;
    *w = '\0';
    return out;
}

char *Json::freeIfDiff(char *kept, char *other)
{
    if (kept != other && alloc_ != nullptr)
        alloc_->freeMemIfCan(other);
    return kept;
}

// ---------------------------------------------------------------- reader

int Json::mapIndexToError(int result)
{
    if (result >= 0)
        return kOk;
    if (result < -5) {
        report("Json", 0x84500420u);
        return kOk;
    }
    return -result;
}

int Json::parse(const char *text)
{
    if (text == nullptr)
        return kIncomplete;
    if (tokens_ != nullptr && alloc_ != nullptr)
        alloc_->freeMemIfCan(tokens_);
    tokens_ = nullptr;
    tokenCount_ = 0;
    text_ = text;
    jsmn_init(&parser_);
    size_t length = strlen(text);
    int r = jsmn_parse(&parser_, text, length, nullptr, 0);
    firstPassCount_ = r;
    if (r > 0) {
        jsmn_init(&parser_);
        tokens_ = alloc_ != nullptr ? (jsmntok_t *)alloc_->getZerodMem((uint32_t)r * sizeof(jsmntok_t)) : nullptr;
        if (tokens_ != nullptr)
            r = jsmn_parse(&parser_, text, length, tokens_, (unsigned)r);
    }
    tokenCount_ = tokens_ != nullptr ? r : (r < 0 ? r : 0);
    return mapIndexToError(r);
}

bool Json::validToken(int token) const { return tokens_ != nullptr && token >= 0 && token < tokenCount_; }

int Json::find(const char *name, int object) { return jsmn_getValueIndex(name, object, text_, tokens_, tokenCount_); }

int Json::extractPrimitivePtrString(int token, char **out)
{
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr || !validToken(token))
        return kBadArgument;
    const jsmntok_t &t = tokens_[token];
    int length = t.end - t.start;
    if (length <= 0)
        return kOk;
    *out = alloc_->strnDup(text_ + t.start, (uint32_t)length);
    return *out == nullptr ? kNoMemory : kOk;
}

int Json::rawEquals(int token, const char *word) const
{
    const jsmntok_t &t = tokens_[token];
    size_t n = strlen(word);
    return (size_t)(t.end - t.start) == n && memcmp(text_ + t.start, word, n) == 0;
}

int Json::extractPrimitiveBool(int token, bool *out)
{
    if (out != nullptr)
        *out = false;
    if (out == nullptr || !validToken(token))
        return kBadArgument;
    if (rawEquals(token, "true")) {
        *out = true;
        return kOk;
    }
    return rawEquals(token, "false") ? kOk : kWrongForm;
}

int Json::extractPrimitiveInt(int token, int *out)
{
    if (out != nullptr)
        *out = 0;
    if (out == nullptr || !validToken(token))
        return kBadArgument;
    char *raw = nullptr;
    int rc = extractPrimitivePtrString(token, &raw);
    if (rc != kOk)
        return rc;
    if (raw == nullptr)
        return kWrongForm;
    int value = 0;
    rc = sscanf(raw, "%d", &value) == 1 ? kOk : kWrongForm;
    alloc_->freeMem(raw);
    if (rc == kOk)
        *out = value;
    return rc;
}

int Json::extractPrimitiveDouble(int token, double *out)
{
    if (out != nullptr)
        *out = 0;
    if (out == nullptr || !validToken(token))
        return kBadArgument;
    char *raw = nullptr;
    int rc = extractPrimitivePtrString(token, &raw);
    if (rc != kOk)
        return rc;
    if (raw == nullptr)
        return kWrongForm;
    double value = 0;
    rc = sscanf(raw, "%lf", &value) == 1 ? kOk : kWrongForm;
    alloc_->freeMem(raw);
    if (rc == kOk)
        *out = value;
    return rc;
}

int Json::extractPrimitivePtrBool(int token, bool **out)
{
    if (out == nullptr)
        return kBadArgument;
    *out = nullptr;
    bool value;
    int rc = extractPrimitiveBool(token, &value);
    if (rc != kOk)
        return rc;
    *out = initBool(value);
    return *out == nullptr ? kNoMemory : kOk;
}

int Json::extractPrimitivePtrInt(int token, int **out)
{
    if (out == nullptr)
        return kBadArgument;
    *out = nullptr;
    int value;
    int rc = extractPrimitiveInt(token, &value);
    if (rc != kOk)
        return rc;
    *out = initInt(value);
    return *out == nullptr ? kNoMemory : kOk;
}

int Json::extractPrimitivePtrDouble(int token, double **out)
{
    if (out == nullptr)
        return kBadArgument;
    *out = nullptr;
    double value;
    int rc = extractPrimitiveDouble(token, &value);
    if (rc != kOk)
        return rc;
    *out = initDouble(value);
    return *out == nullptr ? kNoMemory : kOk;
}

int Json::getArrayStorage(int array, uint32_t elementSize, int *count, int **indexes, void **storage)
{
    if (!validToken(array) || count == nullptr || indexes == nullptr || storage == nullptr)
        return kBadArgument;
    *count = tokens_[array].size;
    if (*count < 1)
        return kEmptyArray;
    *indexes = (int *)alloc_->getMem((uint32_t)*count * sizeof(int));
    if (*indexes == nullptr)
        return kNoMemory;
    int found = jsmn_getArrayValueIndexes(array, tokens_, tokenCount_, *indexes);
    if (found != *count)
        return kArrayMismatch;
    *storage = alloc_->getZerodMem(elementSize * (uint32_t)*count);
    return *storage == nullptr ? kNoMemory : kOk;
}

namespace {
// Extracts each element of an array with the single-value reader.
template <typename T, typename Reader>
int extractArray(Json &json, int array, T **out, int *count, uint32_t elementSize, Reader read)
{
    if (out == nullptr || count == nullptr)
        return Json::kBadArgument;
    *out = nullptr;
    *count = 0;
    if (array < 0 || array >= json.tokenCount() || json.tokens() == nullptr)
        return Json::kBadArgument;
    int n = 0;
    int *indexes = nullptr;
    void *storage = nullptr;
    int rc = json.getArrayStorage(array, elementSize, &n, &indexes, &storage);
    if (rc == Json::kEmptyArray) {
        *count = 0;
        return Json::kOk;
    }
    if (rc != Json::kOk)
        return Json::kArrayMismatch;
    T *values = (T *)storage;
    for (int k = 0; k < n; k++) {
        rc = read(indexes[k], &values[k]);
        if (rc != Json::kOk)
            return rc;
    }
    json.allocator()->freeMem(indexes);
    *out = values;
    *count = n;
    return Json::kOk;
}
} // namespace

int Json::extractPrimitiveArrayBool(int array, bool **out, int *count)
{
    return extractArray<bool>(*this, array, out, count, 1,
                              [this](int t, bool *v) { return extractPrimitiveBool(t, v); });
}

int Json::extractPrimitiveArrayInt(int array, int **out, int *count)
{
    return extractArray<int>(*this, array, out, count, 4, [this](int t, int *v) { return extractPrimitiveInt(t, v); });
}

int Json::extractPrimitiveArrayDouble(int array, double **out, int *count)
{
    return extractArray<double>(*this, array, out, count, 8,
                                [this](int t, double *v) { return extractPrimitiveDouble(t, v); });
}

int Json::extractPrimitiveArrayString(int array, char ***out, int *count)
{
    return extractArray<char *>(*this, array, out, count, sizeof(char *),
                                [this](int t, char **v) { return extractPrimitivePtrString(t, v); });
}
