// Drives the JSON builder and tokenizer for the checks against Python's json module.
//   jsonProbe build          documents made by the builder, one a line
//   jsonProbe tokens FILE..  per file one line: the token tree, or {"error":code}
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "Json.h"
#include "ezvHost.h"
#include "runFolder.h"
#include "zvkhost.h"

namespace {

// A builder call can return null, and passing null to %s is undefined, so it is printed as (null)
// to keep one line per document.
void emit(const char *doc) { printf("%s\n", doc != nullptr ? doc : "(null)"); }

// Each document grows as text: a call takes the text so far and returns the longer one, so the
// result must replace the old pointer. Null starts a new text.
void build()
{
    Json j;
    int i = INT_MIN, z = 0, big = INT_MAX;
    bool t = true, f = false;
    // near lies just under 1e12, the value at which the double builder returns null. small is too
    // small to show in six decimals.
    double d = -12.125, small = 1e-7, near = 999999999999.5;

    char *acc = j.genJsonNameValuePairInt("min", &i, nullptr);
    acc = j.genJsonComma(acc);
    acc = j.genJsonNameValuePairInt("max", &big, acc);
    acc = j.genJsonComma(acc);
    acc = j.genJsonNameValuePairDouble("d", &d, acc);
    acc = j.genJsonComma(acc);
    acc = j.genJsonNameValuePairDouble("small", &small, acc);
    acc = j.genJsonComma(acc);
    acc = j.genJsonNameValuePairDouble("near", &near, acc);
    acc = j.genJsonComma(acc);
    acc = j.genJsonNameValuePairBool("t", &t, acc);
    acc = j.genJsonComma(acc);
    // The space after \x1f ends that escape; without it the letters of "caf" would be read as more
    // hexadecimal digits. The later bytes are the UTF-8 forms of an accented e and the euro sign.
    acc = j.genJsonNameValuePairString("quote \" name", "a\"b\\c/d\n\r\t\b\f\x01\x1f caf\xc3\xa9 \xe2\x82\xac", acc);
    acc = j.genJsonComma(acc);
    // The text still ends in a comma here; genJsonObjectValue drops trailing commas before it
    // closes the object.
    emit(j.genJsonObjectValue(acc));

    int ints[] = {1, -2, 0};
    bool bools[] = {true, false};
    double doubles[] = {0.5, -0.25};
    const char *texts[] = {"", "x", "\"", "\\"};
    char *arrays = j.genJsonPrimitiveArrayInt("ints", ints, 3, nullptr);
    arrays = j.genJsonComma(arrays);
    arrays = j.genJsonPrimitiveArrayBool("bools", bools, 2, arrays);
    arrays = j.genJsonComma(arrays);
    arrays = j.genJsonPrimitiveArrayDouble("doubles", doubles, 2, arrays);
    arrays = j.genJsonComma(arrays);
    arrays = j.genJsonPrimitiveArrayString("texts", texts, 4, arrays);
    arrays = j.genJsonComma(arrays);
    arrays = j.genJsonPrimitiveArrayInt("none", ints, 0, arrays);
    emit(j.genJsonObjectValue(arrays));

    // Nested: an object inside an object inside an array.
    char *inner = j.genJsonObjectInt("zero", &z);
    char *outer = j.genJsonObject("inner", inner);
    // Accumulating puts a comma after each value, and genJsonArray drops the last one:
    // [{"inner":{"zero":0}},"tail"].
    char *list = j.genJsonAccumulateValues(nullptr, outer);
    list = j.genJsonAccumulateValues(list, j.genJsonPrimitiveString("tail"));
    emit(j.genJsonArray(list));

    emit(j.genJsonObjectString("s", "<&>"));
    emit(j.genJsonObjectBool("b", &f));
    emit(j.genJsonObjectDouble("d", &d));
    // This must be a writable array, because genJsonDemoteObject cuts the closing brace off in its
    // argument.
    char demote[] = "{\"k\":1}";
    char *members = j.genJsonDemoteObject(demote);
    emit(j.genJsonObjectValue(members));
}

// The subtree of token k in canonical form.
int tree(Json &j, const char *text, int k, std::string &out)
{
    const jsmntok_t *t = j.tokens();
    int n = j.tokenCount();
    // String offsets leave the quotes out and escapes are not decoded, so raw can be put between
    // new quotes and is still valid JSON.
    std::string raw(text + t[k].start, text + t[k].end);
    switch (t[k].type) {
    case JSMN_STRING: out += "{\"s\":\"" + raw + "\"}"; return k + 1;
    case JSMN_PRIMITIVE: out += "{\"p\":\"" + raw + "\"}"; return k + 1;
    default: break;
    }
    bool object = t[k].type == JSMN_OBJECT;
    out += object ? "{\"o\":[" : "{\"a\":[";
    int next = k + 1;
    bool first = true;
    // A container comes before its children, and tree returns the index after a whole subtree, so
    // next moves from child to child until a token has another parent. {"a":12} gives
    // {"o":[["a",{"p":"12"}]]}.
    while (next < n && t[next].parent == k) {
        if (!first)
            out += ",";
        first = false;
        if (object) {
            out += "[\"" + std::string(text + t[next].start, text + t[next].end) + "\",";
            out += t[next].kind == JSMN_NAME ? "" : "\"(not a name)\",";
            next++;
            // A name may be the object's last token. The pair is then closed with null, and the
            // break still reaches the closing brackets below.
            if (next >= n || t[next].parent != k) {
                out += "null]";
                break;
            }
            next = tree(j, text, next, out);
            out += "]";
        } else {
            next = tree(j, text, next, out);
        }
    }
    out += "]}";
    return next;
}

// A file that can't be opened ends the run with 2, while a parse failure only prints its code and
// goes on to the next file.
int tokens(int argc, char **argv)
{
    for (int a = 2; a < argc; a++) {
        FILE *fp = fopen(argv[a], "rb");
        if (fp == nullptr)
            return 2;
        std::string text;
        char buf[4096];
        size_t r;
        while ((r = fread(buf, 1, sizeof buf, fp)) > 0)
            text.append(buf, r);
        fclose(fp);
        Json j;
        int code = j.parse(text.c_str());
        // A text without tokens parses with code 0, so an empty file prints {"error":0}.
        if (code != 0 || j.tokenCount() < 1) {
            printf("{\"error\":%d}\n", code);
            continue;
        }
        std::string out;
        int next = 0;
        out += "[";
        // The top level may hold more than one token tree, so an outer array wraps them.
        while (next < j.tokenCount()) {
            if (next > 0)
                out += ",";
            next = tree(j, text.c_str(), next, out);
        }
        out += "]";
        printf("%s\n", out.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    RunFolder root("jsonProbe", zvkhostInit);
    if (!root.ready())
        return 1;
    // A missing or unknown command leaves this 2 in place and counts as a failure.
    int rc = 2;
    if (argc >= 2 && strcmp(argv[1], "build") == 0) {
        build();
        rc = 0;
    } else if (argc >= 2 && strcmp(argv[1], "tokens") == 0) {
        rc = tokens(argc, argv);
    }
    if (rc != 0)
        root.failed();
    return rc;
}
