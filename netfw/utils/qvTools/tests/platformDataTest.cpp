// Platform data: what the session and the direct forms pass on and how they use the results.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qvPlatformData.h"
#include "qvApi.h"
#include "tmLib.h"

namespace {

struct Call {
    std::string fn;
    uint32_t key, type, length;
    std::string value; // what the caller passed (set) or the buffer size check
    void *session;
} g_last;
int g_result;
std::string g_stored;

void record(const char *fn, uint32_t key, uint32_t type, const void *value, uint32_t length, void *session)
{
    g_last = {fn, key, type, length, "", session};
    // Type 1 is text, taken with its full length, so a terminator counted by the caller shows up
    // in the recorded value. Types 0 and 2 are read as one 32-bit number. The getters pass null,
    // as their buffer holds nothing yet.
    if (value != nullptr && type == 1 && strcmp(fn, "tmSet") == 0)
        g_last.value = std::string((const char *)value, length);
    else if (value != nullptr && (type == 0 || type == 2) && strstr(fn, "Set") != nullptr)
        g_last.value = std::to_string(*(const uint32_t *)value);
    else if (value != nullptr && type == 1 && strcmp(fn, "qvDataSet") == 0)
        g_last.value = std::string((const char *)value, length);
}

void fill(void *buffer, uint32_t type, uint32_t length)
{
    // snprintf cuts to the length it is given, terminator included, so the resulting text shows
    // which size the tested form passed.
    if (type == 1)
        snprintf((char *)buffer, length, "%s", g_stored.c_str());
    else
        *(uint32_t *)buffer = 77;
}

} // namespace

// C linkage under this name lets calls made by the tested forms resolve to this function.
extern "C" int tmSet(void *session, tmSessionObject_t *o)
{
    EXPECT_EQ(o->multiBit, 0u);
    EXPECT_EQ(o->index, 0u);
    record("tmSet", o->key, o->type, o->value, o->length, session);
    return g_result;
}

extern "C" int tmGet(void *session, tmSessionObject_t *o)
{
    record("tmGet", o->key, o->type, nullptr, o->length, session);
    // After a negative result the buffer stays untouched, so a default value seen later must come
    // from the tested form.
    if (g_result >= 0)
        fill(o->value, o->type, o->length);
    return g_result;
}

extern "C" int qvDataSet(uint32_t key, int type, const void *value, int length)
{
    record("qvDataSet", key, (uint32_t)type, value, (uint32_t)length, nullptr);
    return g_result;
}

extern "C" int qvDataGet(uint32_t key, int type, void *buffer, int length)
{
    record("qvDataGet", key, (uint32_t)type, nullptr, (uint32_t)length, nullptr);
    if (g_result >= 0)
        fill(buffer, (uint32_t)type, (uint32_t)length);
    return g_result;
}

namespace {

void *const kSession = (void *)0x1234;

TEST(PlatformData, SessionForms)
{
    g_result = 0;
    EXPECT_EQ(qvTools::platformDataSet(9u, kSession, 0x100u), 0);
    EXPECT_EQ(g_last.fn, "tmSet");
    EXPECT_EQ(g_last.type, 0u);
    EXPECT_EQ(g_last.length, 4u);
    EXPECT_EQ(g_last.value, "9");
    EXPECT_EQ(g_last.session, kSession);
    qvInaddr a = {0x0100007Fu};
    qvTools::platformDataSet(a, kSession, 0x101u);
    EXPECT_EQ(g_last.type, 2u);
    EXPECT_EQ(g_last.value, std::to_string(0x0100007Fu));
    qvTools::platformDataSet(qvTools::string("abc"), kSession, 0x102u);
    EXPECT_EQ(g_last.type, 1u);
    EXPECT_EQ(g_last.length, 4u);
    // The four bytes include the terminator, which shows that the string form sends length() + 1.
    EXPECT_EQ(g_last.value, std::string("abc", 4));
    qvTools::platformDataSet("de", kSession, 0x103u);
    EXPECT_EQ(g_last.value, std::string("de", 3));

    g_stored = "stored text";
    qvTools::string s("old");
    // A maximum of 6 is passed on as 7 to leave room for the terminator, so "stored text" comes
    // back as "stored".
    EXPECT_EQ(qvTools::platformDataGet(s, 6, kSession, 0x104u), 0);
    EXPECT_EQ(g_last.length, 7u);
    EXPECT_STREQ(s.c_str(), "stored");
    char buf[8];
    qvTools::platformDataGet(buf, 6, kSession, 0x104u);
    EXPECT_STREQ(buf, "stored");
    uint32_t v = 0;
    qvTools::platformDataGet(v, kSession, 0x105u);
    EXPECT_EQ(v, 77u);

    // From here the getters fail, and v starts at 1 so that the default 42 is seen to be written.
    g_result = -5;
    v = 1;
    EXPECT_EQ(qvTools::platformDataGet(v, kSession, 0x105u, 42u), -5);
    EXPECT_EQ(v, 42u) << "the default after a negative result";
    EXPECT_EQ(qvTools::platformDataGet(s, 6, kSession, 0x104u), -5);
    EXPECT_EQ(s.length(), 0) << "a failed read clears the string";
}

TEST(PlatformData, DirectForms)
{
    // A positive result counts as success too; the getters fill the buffer for any value from 0
    // up.
    g_result = 4;
    qvTools::platformDataSet(3u, 0x200u);
    EXPECT_EQ(g_last.fn, "qvDataSet");
    EXPECT_EQ(g_last.type, 0u);
    EXPECT_EQ(g_last.length, 4u);
    qvTools::platformDataSet("xy", 0x201u);
    EXPECT_EQ(g_last.type, 1u);
    EXPECT_EQ(g_last.length, 3u);
    qvTools::platformDataSet(qvTools::string("xyz"), 0x202u);
    EXPECT_EQ(g_last.length, 4u);
    g_stored = "abcdefgh";
    char buf[8];
    // The char buffer form adds one for the terminator: 4 becomes 5 and four characters arrive.
    qvTools::platformDataGet(buf, 0x203u, 4);
    EXPECT_EQ(g_last.length, 5u);
    EXPECT_STREQ(buf, "abcd");
    qvTools::string s;
    // The string form without a session passes 4 unchanged, so the terminator takes one place and
    // three characters arrive.
    qvTools::platformDataGet(s, 0x203u, 4);
    EXPECT_EQ(g_last.length, 4u);
    EXPECT_STREQ(s.c_str(), "abc");
    uint32_t v = 0;
    g_result = -1;
    EXPECT_EQ(qvTools::platformDataGet(v, 0x204u, 8u), -1);
    EXPECT_EQ(v, 8u);
}

} // namespace
