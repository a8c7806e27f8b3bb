/* JSON builder and reader. Every text and value it produces lives in the object's tracked
 * allocator and is released with it. */
#ifndef JSON_H
#define JSON_H

#include <stdint.h>

#include "CAllocMgr.h"
#include "jsmn.h"

// Builds JSON text piece by piece and reads parsed text back by token number. Builder calls pass a
// growing text along as accumulated, while reader calls take indexes into the tokens of the last
// parse. Both halves draw on one CAllocMgr, which locks nothing, so an object must not be used by
// two tasks at once.
extern AllocMgrMemStats jsonAllocMgrMemStats;

class Json {
public:
    enum Result {
        kOk = 0,
        kTooManyTokens = 1,
        kInvalid = 2,
        kIncomplete = 3,
        kNotFound = 4,
        kArrayMismatch = 5,
        kEmptyArray = 7,
        kNoMemory = 8,
        kBadArgument = 9,
        kWrongForm = 10,
    };

    Json();
    explicit Json(CAllocMgr *allocator);
    ~Json();
    // A member-by-member copy would leave two objects holding the same alloc_ and tokens_
    // pointers, so copying is barred.
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;

    void init();
    // Calling freeAllMem on this allocator ends the life of the texts and values the object has
    // handed out.
    CAllocMgr *allocator() const { return alloc_; }

    // Values in tracked memory.
    double *initDouble(double value);
    int *initInt(int value);
    bool *initBool(bool value);
    char *initString(const char *text);
    int getStructStorage(uint32_t size, void **out);

    // Builder: each returns a new tracked text, or null.
    char *genJsonPrimitiveBool(const bool *value);
    char *genJsonPrimitiveInt(const int *value);
    char *genJsonPrimitiveDouble(const double *value);
    char *genJsonPrimitiveString(const char *text);
    char *genJsonComma(const char *text);
    char *genJsonAccumulateValues(char *accumulated, const char *value);
    // Since the result is a new text, a chain of pairs passes the pointer returned last as
    // accumulated to the next call.
    char *genJsonNameValuePair(const char *name, const char *value, char *accumulated);
    char *genJsonNameValuePairBool(const char *name, const bool *value, char *accumulated);
    char *genJsonNameValuePairInt(const char *name, const int *value, char *accumulated);
    char *genJsonNameValuePairDouble(const char *name, const double *value, char *accumulated);
    char *genJsonNameValuePairString(const char *name, const char *text, char *accumulated);
    char *genJsonPrimitiveArrayBool(const char *name, const bool *values, int count, char *accumulated);
    char *genJsonPrimitiveArrayInt(const char *name, const int *values, int count, char *accumulated);
    char *genJsonPrimitiveArrayDouble(const char *name, const double *values, int count, char *accumulated);
    char *genJsonPrimitiveArrayString(const char *name, const char *const *values, int count, char *accumulated);
    char *genJsonArray(char *text);
    char *genJsonObjectValue(char *text);
    char *genJsonObject(const char *name, char *value);
    char *genJsonObjectString(const char *name, const char *text);
    char *genJsonObjectBool(const char *name, const bool *value);
    char *genJsonObjectInt(const char *name, const int *value);
    char *genJsonObjectDouble(const char *name, const double *value);
    char *extractLastComma(char *text);
    char *genJsonDemoteObject(char *text);
    char *getNameWithoutWhitespace(const char *text);
    char *freeIfDiff(char *kept, char *other);

    // Reader.
    int parse(const char *text);
    // The cast picks the const overload; without it this function would call itself without end.
    int parse(char *text) { return parse((const char *)text); }
    int find(const char *name, int object);
    int extractPrimitivePtrString(int token, char **out);
    int extractPrimitiveBool(int token, bool *out);
    int extractPrimitiveInt(int token, int *out);
    int extractPrimitiveDouble(int token, double *out);
    // The Ptr forms hand back a pointer to a value in tracked memory, valid only as long as the
    // allocator keeps it; the forms above fill the caller's own variable.
    int extractPrimitivePtrBool(int token, bool **out);
    int extractPrimitivePtrInt(int token, int **out);
    int extractPrimitivePtrDouble(int token, double **out);
    int getArrayStorage(int array, uint32_t elementSize, int *count, int **indexes, void **storage);
    int extractPrimitiveArrayBool(int array, bool **out, int *count);
    int extractPrimitiveArrayInt(int array, int **out, int *count);
    int extractPrimitiveArrayDouble(int array, double **out, int *count);
    int extractPrimitiveArrayString(int array, char ***out, int *count);

    int mapIndexToError(int result);

    // Inspection of the last parse.
    int tokenCount() const { return tokenCount_; }
    const jsmntok_t *tokens() const { return tokens_; }

private:
    bool validToken(int token) const;
    char *quoted(const char *text);
    char *wrap(char open, const char *text, char close);
    // One routine serves four element types: element is a member function that renders item k, and
    // values is untyped. The compiler cannot check that the two belong together, so intElement,
    // for example, must be passed with an int array.
    char *primitiveArray(const char *name, int count, char *accumulated, char *(Json::*element)(int, const void *),
                         const void *values);
    char *boolElement(int k, const void *values);
    char *intElement(int k, const void *values);
    char *doubleElement(int k, const void *values);
    char *stringElement(int k, const void *values);
    int rawEquals(int token, const char *word) const;
    void report(const char *file, uint32_t location);

    // A jsmn token holds offsets into the text and not the characters, so tokens_ means nothing
    // without the text it was parsed from.
    const char *text_;
    // Carries the read position of jsmn, which jsmn_init has to reset before a text is parsed from
    // its start.
    jsmn_parser parser_;
    int firstPassCount_;
    jsmntok_t *tokens_;
    int tokenCount_;
    CAllocMgr *alloc_;
    uint8_t ownsAllocator_;
};

#endif
