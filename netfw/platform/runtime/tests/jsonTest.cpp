// JSON builder and reader.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Json.h"
#include "lmcRecorder.h"

namespace {

// One expected token. Offsets count bytes and end is exclusive; parent is an index into the same
// token array, or -1 at the top.
struct Tok {
    int type, start, end, size, kind, parent;
};

TEST(JsonReader, PairTokens)
{
    Json j;
    ASSERT_EQ(j.parse("{\"a\":12}"), 0);
    ASSERT_EQ(j.tokenCount(), 3);
    // In {"a":12} the object covers bytes 0 to 8, the name only the a at 2 without its quotes, and
    // the number bytes 5 and 6. The object's size is 2 because its name and its value both count.
    const Tok want[] = {{JSMN_OBJECT, 0, 8, 2, JSMN_VALUE, -1},
                        {JSMN_STRING, 2, 3, 0, JSMN_NAME, 0},
                        {JSMN_PRIMITIVE, 5, 7, 0, JSMN_VALUE, 0}};
    for (int k = 0; k < 3; k++) {
        const jsmntok_t &t = j.tokens()[k];
        EXPECT_EQ((int)t.type, want[k].type) << k;
        EXPECT_EQ(t.start, want[k].start) << k;
        EXPECT_EQ(t.end, want[k].end) << k;
        EXPECT_EQ(t.size, want[k].size) << k;
        EXPECT_EQ(t.kind, want[k].kind) << k;
        EXPECT_EQ(t.parent, want[k].parent) << k;
    }
    // find returns the index of the value, not of the name. A name that is absent and a start
    // token past the end both give -4.
    EXPECT_EQ(j.find("a", 0), 2);
    EXPECT_EQ(j.find("b", 0), -4);
    EXPECT_EQ(j.find("a", 3), -4);
    int v = 0;
    EXPECT_EQ(j.extractPrimitiveInt(2, &v), 0);
    EXPECT_EQ(v, 12);
}

// After a failed parse the token count is the negated code, 2 giving -2 and 3 giving -3, so a
// count below 1 covers both failures and texts without tokens.
TEST(JsonReader, ResultCodes)
{
    struct {
        const char *text;
        int code;
        int tokens;
    } cases[] = {
        {"{\"a\":1 :2}", 2, -2}, // a colon after a number
        {"{\"a\":\"bc", 3, -3}, // ends inside a string
        {"[1]]", 0, 2}, // closes nothing after a complete token: ignored
        {"}[1]", 2, -2}, // closes nothing before any token
        {"]]}", 0, 0}, // only closing brackets: no tokens
        {"", 0, 0},
        {"  \r\n\t", 0, 0},
        {"12", 3, -3}, // a primitive needs a separator after it
        {"[1,2", 3, -3}, // an array left open
        {"{\"a\":[1}", 2, -2}, // wrong bracket
        {"[\"\\x\"]", 2, -2}, // bad escape
        {"[\"\\u12G4\"]", 2, -2}, // bad hexadecimal digit
        {"[\"\\u00e9\\n\"]", 0, 2},
        {"[a]", 2, -2}, // a word that starts no token
        {"[1,\x01]", 2, -2}, // control character outside a string
        {"[t\x7f]", 2, -2}, // non-printing byte inside a primitive
        {"[\"\xc3\xa9\"]", 0, 2}, // any byte inside a string
        {"[\x80]", 2, -2},
        {"[~]", 2, -2}, // outside 9 to 125
        {"[nothing, fals, -x]", 0, 4}, // primitives are not looked into
    };
    // A new reader for each text keeps tokens of one case out of the next.
    for (auto &c : cases) {
        Json j;
        EXPECT_EQ(j.parse(c.text), c.code) << c.text;
        EXPECT_EQ(j.tokenCount(), c.tokens) << c.text;
    }
    Json j;
    // The cast gives the null a character pointer type for the call. A null text gets the same
    // code as one that ends too early.
    EXPECT_EQ(j.parse((const char *)nullptr), 3);
}

TEST(JsonReader, Extraction)
{
    Json j;
    // The values i and w are malformed on purpose: the tokenizer accepts them, and only the
    // extraction decides what they are worth.
    const char *doc =
        "{\"i\":12abc,\"t\":true,\"f\":false,\"d\":-2.5e1,\"s\":\"q\\\"x\",\"e\":\"\",\"o\":{\"k\":[1]},"
        "\"w\":tru}";
    ASSERT_EQ(j.parse(doc), 0);
    int i = -1;
    // Reading an integer stops at the first character that is not a digit, so 12abc gives 12.
    EXPECT_EQ(j.extractPrimitiveInt(j.find("i", 0), &i), 0);
    EXPECT_EQ(i, 12);
    // Starting from -1 makes the clearing visible: the call fails with 10 and still leaves 0.
    i = -1;
    EXPECT_EQ(j.extractPrimitiveInt(j.find("t", 0), &i), 10);
    EXPECT_EQ(i, 0) << "the out value is cleared first";
    bool b = false;
    EXPECT_EQ(j.extractPrimitiveBool(j.find("t", 0), &b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(j.extractPrimitiveBool(j.find("f", 0), &b), 0);
    EXPECT_FALSE(b);
    // A boolean must match the whole word, so tru is refused although the tokenizer took it.
    EXPECT_EQ(j.extractPrimitiveBool(j.find("w", 0), &b), 10);
    double d = 0;
    EXPECT_EQ(j.extractPrimitiveDouble(j.find("d", 0), &d), 0);
    EXPECT_EQ(d, -25.0);
    char *s = nullptr;
    EXPECT_EQ(j.extractPrimitivePtrString(j.find("s", 0), &s), 0);
    EXPECT_STREQ(s, "q\\\"x") << "escapes stay as they stand";
    // A pointer that is not null beforehand proves that an empty string writes null, with code 0.
    s = (char *)"x";
    EXPECT_EQ(j.extractPrimitivePtrString(j.find("e", 0), &s), 0);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(j.extractPrimitiveInt(j.find("e", 0), &i), 10);
    // Asked for as a string, an object gives its source text, brackets included.
    EXPECT_EQ(j.extractPrimitivePtrString(j.find("o", 0), &s), 0);
    EXPECT_STREQ(s, "{\"k\":[1]}");
    // This variant hands out a pointer to a new integer. The block comes from the reader's own
    // allocator, so the caller must not free it.
    int *pi = nullptr;
    EXPECT_EQ(j.extractPrimitivePtrInt(j.find("i", 0), &pi), 0);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(*pi, 12);
    EXPECT_TRUE(j.allocator()->allocatedByThis(pi));
    // The three indexes are one before the first token, the first past the end and one far beyond;
    // valid ones run from 0 to tokenCount() - 1.
    for (int bad : {-1, j.tokenCount(), 1000}) {
        EXPECT_EQ(j.extractPrimitivePtrString(bad, &s), 9) << bad;
        EXPECT_EQ(j.extractPrimitiveInt(bad, &i), 9) << bad;
    }
    // Token 0 exists, so the 9 here comes from the null out pointer.
    EXPECT_EQ(j.extractPrimitiveInt(0, nullptr), 9);
}

TEST(JsonReader, Arrays)
{
    Json j;
    ASSERT_EQ(j.parse("{\"n\":[1,2,-3],\"b\":[true,false],\"d\":[0.5],\"s\":[\"a\",\"bc\"],\"e\":[],\"m\":[1,\"x\"]}"),
              0);
    int *ints = nullptr;
    int count = -1;
    EXPECT_EQ(j.extractPrimitiveArrayInt(j.find("n", 0), &ints, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[2], -3);
    bool *bools = nullptr;
    EXPECT_EQ(j.extractPrimitiveArrayBool(j.find("b", 0), &bools, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_TRUE(bools[0]);
    EXPECT_FALSE(bools[1]);
    double *doubles = nullptr;
    EXPECT_EQ(j.extractPrimitiveArrayDouble(j.find("d", 0), &doubles, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(doubles[0], 0.5);
    char **texts = nullptr;
    EXPECT_EQ(j.extractPrimitiveArrayString(j.find("s", 0), &texts, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(texts[1], "bc");
    // The junk pointer is never followed; it shows that an empty array overwrites it with null and
    // succeeds with a count of 0.
    ints = (int *)1;
    EXPECT_EQ(j.extractPrimitiveArrayInt(j.find("e", 0), &ints, &count), 0);
    EXPECT_EQ(ints, nullptr);
    EXPECT_EQ(count, 0);
    // A single element of the wrong type fails the whole array: 1 is an integer but "x" is not.
    EXPECT_EQ(j.extractPrimitiveArrayInt(j.find("m", 0), &ints, &count), 10) << "a failing element";
    EXPECT_EQ(j.extractPrimitiveArrayInt(99, &ints, &count), 9);
    EXPECT_EQ(j.extractPrimitiveArrayInt(0, nullptr, &count), 9);
}

// An object is not an array, yet the call returns 0 and counts 2, the name and the value. The
// report is the only sign of the mismatch.
TEST(JsonReader, ArrayStorageOfAnObjectIsReported)
{
    // Reports are kept outside the test, so earlier ones must go before the exact comparison
    // below.
    lmcReports().clear();
    Json j;
    ASSERT_EQ(j.parse("{\"a\":1}"), 0);
    int count = 0, *indexes = nullptr;
    void *storage = nullptr;
    EXPECT_EQ(j.getArrayStorage(0, 4, &count, &indexes, &storage), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(lmcLocations(), std::vector<uint32_t>{0x8450019cu});
    EXPECT_EQ(lmcReports()[0].text, "[jsmn:412] : Fatal Error Encountered");
}

TEST(JsonBuilder, Primitives)
{
    Json j;
    // The upper limit of 1e12 is itself refused. neg is under that limit but needs a sign, 71
    // digits, a point and six decimals, 79 characters in all.
    double d = 2.5, big = 1e12, below = 999999999999.0, nan = __builtin_nan(""), neg = -1e70;
    EXPECT_STREQ(j.genJsonPrimitiveDouble(&d), "2.500000");
    EXPECT_EQ(j.genJsonPrimitiveDouble(&big), nullptr);
    EXPECT_STREQ(j.genJsonPrimitiveDouble(&below), "999999999999.000000");
    EXPECT_EQ(j.genJsonPrimitiveDouble(&nan), nullptr);
    EXPECT_EQ(j.genJsonPrimitiveDouble(&neg), nullptr) << "longer than 64 characters";
    int i = -7;
    bool t = true;
    EXPECT_STREQ(j.genJsonPrimitiveInt(&i), "-7");
    EXPECT_STREQ(j.genJsonPrimitiveBool(&t), "true");
    // A null value pointer gives a null result, not the text null.
    EXPECT_EQ(j.genJsonPrimitiveInt(nullptr), nullptr);
    EXPECT_STREQ(j.genJsonPrimitiveString("plain"), "\"plain\"");
    EXPECT_STREQ(j.genJsonPrimitiveString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
    EXPECT_STREQ(j.genJsonComma("x"), "x,");
}

TEST(JsonBuilder, Composition)
{
    Json j;
    // The temporary vector lives only until the end of this statement, so the builder must turn
    // the value into text during the call.
    char *acc = j.genJsonNameValuePairInt("n", std::vector<int>{5}.data(), nullptr);
    acc = j.genJsonComma(acc);
    bool f = false;
    acc = j.genJsonNameValuePairBool("f", &f, acc);
    EXPECT_STREQ(acc, "\"n\":5,\"f\":false");
    int none[1] = {0};
    EXPECT_STREQ(j.genJsonPrimitiveArrayInt("e", none, 0, nullptr), "\"e\":[]");
    const char *texts[] = {"a", "b\"c"};
    EXPECT_STREQ(j.genJsonPrimitiveArrayString("s", texts, 2, nullptr), "\"s\":[\"a\",\"b\\\"c\"]");
    // All trailing commas are dropped, not just one. If nothing is left, as with the three commas
    // below, the result is null.
    char commas[] = "\"a\":1,,";
    EXPECT_STREQ(j.genJsonObjectValue(commas), "{\"a\":1}");
    char only[] = ",,,";
    EXPECT_EQ(j.genJsonObjectValue(only), nullptr);
    char list[] = "1,2,";
    EXPECT_STREQ(j.genJsonArray(list), "[1,2]");
    char *acc2 = j.genJsonAccumulateValues(nullptr, "1");
    acc2 = j.genJsonAccumulateValues(acc2, "2");
    EXPECT_STREQ(acc2, "1,2,");
    // The closing brace is cut off in the caller's own buffer, so obj is no longer a whole object
    // after the call.
    char obj[] = "{\"a\":1}";
    EXPECT_STREQ(j.genJsonDemoteObject(obj), "\"a\":1");
    EXPECT_STREQ(obj, "{\"a\":1");
    // Whitespace goes from the middle as well as from the ends; an empty name gives null.
    EXPECT_STREQ(j.getNameWithoutWhitespace(" a b\tc\n"), "abc");
    EXPECT_EQ(j.getNameWithoutWhitespace(""), nullptr);
    char value[] = "3,";
    EXPECT_STREQ(j.genJsonObject("k", value), "{\"k\":3}");
    EXPECT_STREQ(j.genJsonObjectString("k", "v"), "{\"k\":\"v\"}");
}

TEST(JsonBuilder, DestructionReleasesEverything)
{
    uint32_t before = jsonAllocMgrMemStats.blocksInUse;
    (void)before;
    // The inner block ends the Json before the allocator it was given, which must outlive it.
    CAllocMgr shared("caller", nullptr, 0, mallocWrapper, freeWrapper, reallocWrapper);
    {
        Json j(&shared);
        int v = 1;
        j.genJsonNameValuePairInt("a", &v, nullptr);
        ASSERT_EQ(j.parse("{\"a\":1}"), 0);
    }
    EXPECT_GT(shared.blocksInUse(), 0u) << "a caller's allocator keeps its blocks";
    {
        Json j;
        int v = 1;
        // Each call leaves at least one block behind: results are held until the Json goes, not
        // released by the next call.
        for (int k = 0; k < 50; k++)
            j.genJsonNameValuePairInt("a", &v, nullptr);
        EXPECT_GT(j.allocator()->blocksInUse(), 49u);
    }
    // shared still holds blocks at this point, so the zero also shows that a caller's allocator is
    // not counted in these figures.
    EXPECT_EQ(jsonAllocMgrMemStats.blocksInUse, 0u) << "the own allocator freed all";
}

} // namespace
