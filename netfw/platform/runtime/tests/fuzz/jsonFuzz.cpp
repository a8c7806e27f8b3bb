// Fuzz target of the JSON reader: any text is tokenized without a fault, the tokens keep
// their invariants, every extraction stays inside the text, and any text quoted by the
// builder reads back as one string.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "Json.h"

// Puts each input through the JSON reader twice: as a document whose tokens and extractions are
// checked, then as plain text that the builder quotes and a second reader must parse. A condition
// that fails in CHECK traps, which the fuzzer records as a crash, and unlike assert it stays
// active under NDEBUG.
#define CHECK(c)              \
    do {                      \
        if (!(c))             \
            __builtin_trap(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    // The reader sees the text only up to its first NUL, so the token bounds are held against this
    // length and not size.
    size_t length = strlen(text.c_str());
    {
        Json j;
        int code = j.parse(text.c_str());
        CHECK(code >= 0 && code <= 5);
        const jsmntok_t *t = j.tokens();
        int n = j.tokenCount();
        if (code == 0 && t != nullptr) {
            for (int k = 0; k < n; k++) {
                CHECK(t[k].start >= 0 && t[k].end >= t[k].start && (size_t)t[k].end <= length);
                // A parent comes before its children, so a walk along the parent links ends at -1.
                CHECK(t[k].parent >= -1 && t[k].parent < k);
                char *s = nullptr;
                // A failed extraction must leave the pointer null, as it was set above.
                CHECK(j.extractPrimitivePtrString(k, &s) == 0 || s == nullptr);
                int i;
                double d;
                bool b;
                // The results are dropped, as these calls run only to show a memory fault. The
                // outputs may be unset and are not read.
                j.extractPrimitiveInt(k, &i);
                j.extractPrimitiveDouble(k, &d);
                j.extractPrimitiveBool(k, &b);
                if (t[k].type == JSMN_ARRAY) {
                    int count;
                    int *ints;
                    double *doubles;
                    bool *bools;
                    char **texts;
                    j.extractPrimitiveArrayInt(k, &ints, &count);
                    j.extractPrimitiveArrayDouble(k, &doubles, &count);
                    j.extractPrimitiveArrayBool(k, &bools, &count);
                    if (j.extractPrimitiveArrayString(k, &texts, &count) == 0)
                        for (int e = 0; e < count; e++)
                            CHECK(texts[e] == nullptr || strlen(texts[e]) <= length);
                }
                if (t[k].type == JSMN_STRING && t[k].kind == JSMN_NAME && t[k].parent >= 0) {
                    // The name is cut raw from the text, with its escapes as written. A miss (-4)
                    // is therefore accepted beside a position after the parent.
                    std::string name(text.c_str() + t[k].start, text.c_str() + t[k].end);
                    int v = j.find(name.c_str(), t[k].parent);
                    CHECK(v == -4 || (v > t[k].parent && v <= n));
                }
            }
        }
    }
    {
        Json j;
        char *q = j.genJsonPrimitiveString(text.c_str());
        CHECK(q != nullptr);
        // In brackets the quoted text must give exactly two tokens, the array and one string. A
        // quote left unescaped would end the string early and break the parse or the count.
        std::string doc = "[" + std::string(q) + "]";
        Json r;
        CHECK(r.parse(doc.c_str()) == 0);
        CHECK(r.tokenCount() == 2 && r.tokens()[1].type == JSMN_STRING);
    }
    return 0;
}
