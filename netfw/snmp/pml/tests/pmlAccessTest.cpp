// The PML access calls over the whole backplane: the card's request channel, the IIO manager
// and the formatter. The printer's side answers from a script of reply bytes written here by
// hand, and keeps every request datagram, so what the card sends is checked byte for byte.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <thread>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "cardFixture.h"
#include "eventually.h"
#include "pmlAccess.h"

namespace {

using namespace card;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPmlChannel = 128;
constexpr uint32_t kTimeout = 3000000; // microseconds

// What the printer answers: one entry per request; an empty entry keeps the request unanswered.
std::mutex lock;
std::deque<Bytes> script;
std::vector<Bytes> requests;
std::vector<Received> held;

void printer()
{
    peer->onDatagram = [](Formatter &f, const Received &r) {
        if (r.header.channel() != kPmlChannel || r.header.type() != 5)
            return;
        Bytes answer;
        {
            std::lock_guard<std::mutex> g(lock);
            requests.push_back(r.data);
            if (script.empty() || script.front().empty()) {
                if (!script.empty())
                    script.pop_front();
                held.push_back(r);
                return;
            }
            answer = script.front();
            script.pop_front();
        }
        f.replyDatagram(r, answer.data(), (uint32_t)answer.size());
    };
}

std::vector<Bytes> sent()
{
    std::lock_guard<std::mutex> g(lock);
    return requests;
}

// The lowest descriptor free now: the same after the calls when none was left open.
int lowestFreeDescriptor()
{
    int fd = openChannel("pmlRequest.0");
    if (fd >= 0)
        zvk_close(fd);
    return fd;
}

class PmlAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(bringUp(Formatter::Options())); }
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            script.clear();
            requests.clear();
            held.clear();
        }
        printer();
        descriptor = lowestFreeDescriptor();
        ASSERT_GE(descriptor, 0);
    }
    void TearDown() override
    {
        // a request left unanswered is answered now, so the channel may send again
        std::vector<Received> late;
        {
            std::lock_guard<std::mutex> g(lock);
            late.swap(held);
        }
        for (const Received &r : late)
            peer->replyDatagram(r, "\x80\x83", 2);
        peer->onDatagram = nullptr;
        Holdings h;
        EXPECT_TRUE(quiet(&h)) << h.text();
        EXPECT_EQ(lowestFreeDescriptor(), descriptor) << "a descriptor was left open";
    }
    void answer(std::initializer_list<Bytes> replies)
    {
        std::lock_guard<std::mutex> g(lock);
        script.assign(replies.begin(), replies.end());
    }
    int descriptor = -1;
};

const uint32_t kObject[] = {1, 2, 3};
const Bytes kGetObject = {0x00, 0x00, 0x03, 0x01, 0x02, 0x03};

TEST_F(PmlAccess, GetsAsTheyAreAnswered)
{
    struct Case {
        const char *name;
        Bytes reply;
        int size;
        int rc;
        int error; // errno when rc is -1
        Bytes value; // the buffer after the call
    };
    const Bytes untouched(8, 0xEE);
    auto withTail = [](Bytes value) {
        value.resize(8, 0xEE);
        return value;
    };
    uint32_t minusTwo = 0xFFFFFFFEu;
    Bytes minusTwoBytes(8, 0xEE);
    memcpy(minusTwoBytes.data(), &minusTwo, 4);
    const std::vector<Case> cases = {
        {"signed integer", {0x80, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x08, 0x01, 0xFE}, 8, 4, 0, minusTwoBytes},
        {"string with its prefix",
         {0x80, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x04, 0x00, 0x6A, 'o', 'k'},
         8,
         4,
         0,
         withTail({0x00, 0x6A, 'o', 'k'})},
        {"last object is a success",
         {0x80, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x14, 0x01, 0x07},
         8,
         1,
         0,
         withTail({0x07})},
        {"string beyond the buffer",
         {0x80, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x04, 0x00, 0x6A, 'o', 'k'},
         3,
         -2,
         0,
         untouched},
        {"unknown object", {0x80, 0x83}, 8, -1, -3, untouched},
        {"refused action", {0x80, 0x84, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00}, 8, -1, -1, untouched},
        {"not served now", {0x80, 0x87, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00}, 8, -1, -1, untouched},
        {"undecodable", {0x80, 0x00, 0x00, 0x09, 0x01}, 8, -1, -1, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answer({c.reply});
        Bytes buffer(8, 0xEE);
        errnoSet(0);
        int rc = pmlAccessGet(kObject, 3, PML_TYPE_INTEGER, buffer.data(), c.size, kTimeout, 0);
        EXPECT_EQ(rc, c.rc);
        if (rc == -1) {
            EXPECT_EQ(errnoGet(), c.error);
        }
        EXPECT_EQ(buffer, c.value);
    }
    std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), cases.size());
    for (const Bytes &b : s)
        EXPECT_EQ(b, kGetObject);
}

TEST_F(PmlAccess, ObjectIdValueOfFiveComponents)
{
    answer({{0x80, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x06, 0x01, 0x03, 0x06, 0x81, 0x80, 0x09}});
    uint32_t value[8] = {};
    EXPECT_EQ(pmlAccessGet(kObject, 3, PML_TYPE_OBJECT_ID, value, sizeof value, kTimeout, 0), 20);
    EXPECT_EQ(std::vector<uint32_t>(value, value + 5), (std::vector<uint32_t>{1, 3, 6, 128, 9}));
}

TEST_F(PmlAccess, SetsSendTheirValueAndJudgeTheOutcome)
{
    struct Case {
        const char *name;
        int type;
        Bytes value;
        Bytes request; // empty: nothing sent
        Bytes reply;
        int rc;
        int error;
    };
    uint32_t minusOne = 0xFFFFFFFFu;
    Bytes minusOneBytes(4);
    memcpy(minusOneBytes.data(), &minusOne, 4);
    const Bytes ok = {0x84, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00};
    const std::vector<Case> cases = {
        {"signed -1",
         PML_SIGNED_INTEGER,
         minusOneBytes,
         {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFF},
         ok,
         0,
         0},
        {"string",
         PML_STRING,
         {0x00, 0x6A, 'p', 'w'},
         {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x04, 0x00, 0x6A, 'p', 'w'},
         ok,
         0,
         0},
        {"null", PML_NULL_VALUE, {}, {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00}, ok, 0, 0},
        {"answered as the last object",
         PML_STRING,
         {0x00, 0x6A},
         {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x02, 0x00, 0x6A},
         {0x84, 0x01, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00},
         -1,
         -1},
        {"value refused",
         PML_STRING,
         {0x00, 0x6A},
         {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x02, 0x00, 0x6A},
         {0x84, 0x85, 0x00, 0x03, 0x01, 0x02, 0x03, 0x1C, 0x00},
         -1,
         -1},
        {"unknown object",
         PML_STRING,
         {0x00, 0x6A},
         {0x04, 0x00, 0x03, 0x01, 0x02, 0x03, 0x10, 0x02, 0x00, 0x6A},
         {0x84, 0x83},
         -1,
         -3},
        {"a type the encoder does not know", 0x24, {1}, {}, {}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> g(lock);
            requests.clear();
        }
        answer({c.reply});
        errnoSet(0);
        EXPECT_EQ(pmlAccessSet(kObject, 3, c.type, c.value.empty() ? nullptr : c.value.data(), (int)c.value.size(),
                               kTimeout, 0),
                  c.rc);
        if (c.rc == -1) {
            EXPECT_EQ(errnoGet(), c.error);
        }
        std::vector<Bytes> s = sent();
        if (c.request.empty()) {
            EXPECT_TRUE(s.empty());
        } else {
            ASSERT_EQ(s.size(), 1u);
            EXPECT_EQ(s[0], c.request);
        }
    }
}

TEST_F(PmlAccess, NextAsksOnceMoreWhenNotServedNow)
{
    answer({{0x81, 0x87, 0x00, 0x03, 0x01, 0x02, 0x04, 0x1C, 0x00},
            {0x81, 0x00, 0x00, 0x03, 0x01, 0x02, 0x05, 0x04, 0x01, 0x09}});
    uint32_t oid[PML_MAX_ARCS] = {1, 2, 3};
    int count = 3, type = -1;
    uint32_t value = 0;
    EXPECT_EQ(pmlAccessNext(oid, &count, &type, &value, sizeof value, kTimeout, 0), 4);
    EXPECT_EQ(std::vector<uint32_t>(oid, oid + count), (std::vector<uint32_t>{1, 2, 5}));
    EXPECT_EQ(type, PML_ENUMERATION);
    EXPECT_EQ(value, 9u);
    std::vector<Bytes> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], (Bytes{0x01, 0x00, 0x03, 0x01, 0x02, 0x03}));
    EXPECT_EQ(s[1], (Bytes{0x01, 0x00, 0x03, 0x01, 0x02, 0x04})) << "asked again from the reply's object";
}

TEST_F(PmlAccess, NextAtTheEndAndBeyondTheBuffer)
{
    // the end of the objects is a failure (-1, errno -1)
    answer({{0x81, 0x86, 0x00, 0x01, 0x02, 0x1C, 0x00}});
    uint32_t oid[PML_MAX_ARCS] = {2};
    int count = 1, type = -1;
    char value[4];
    errnoSet(0);
    EXPECT_EQ(pmlAccessNext(oid, &count, &type, value, sizeof value, kTimeout, 0), -1);
    EXPECT_EQ(errnoGet(), -1);
    EXPECT_EQ(count, 1);
    // a value beyond the buffer: -2, the id and type already replaced
    answer({{0x81, 0x00, 0x00, 0x02, 0x02, 0x07, 0x10, 0x06, 0x00, 0x6A, 'l', 'o', 'n', 'g'}});
    EXPECT_EQ(pmlAccessNext(oid, &count, &type, value, sizeof value, kTimeout, 0), -2);
    EXPECT_EQ(std::vector<uint32_t>(oid, oid + count), (std::vector<uint32_t>{2, 7}));
    EXPECT_EQ(type, PML_STRING);
}

TEST_F(PmlAccess, BackplaneDownSendsNothing)
{
    ASSERT_EQ(dmSetUint32(cKeyBpState, 3, 0), 0);
    uint32_t value;
    errnoSet(0);
    int rc = pmlAccessGet(kObject, 3, PML_TYPE_INTEGER, &value, sizeof value, kTimeout, 0);
    int error = errnoGet();
    errnoSet(0);
    int set = pmlAccessSet(kObject, 3, PML_SIGNED_INTEGER, &value, 4, kTimeout, 0);
    int setError = errnoGet();
    ASSERT_EQ(dmSetUint32(cKeyBpState, 4, 0), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error, -2);
    EXPECT_EQ(set, -1);
    EXPECT_EQ(setError, -2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(PmlAccess, SilentPrinterTimesOut)
{
    answer({{}});
    uint32_t value;
    errnoSet(0);
    EXPECT_EQ(pmlAccessGet(kObject, 3, PML_TYPE_INTEGER, &value, sizeof value, 200000, 0), -1);
    EXPECT_EQ(errnoGet(), -2);
    EXPECT_EQ(sent().size(), 1u);
}

// One exchange at a time: a caller behind a silent printer's long exchange gives up within its
// own time-out, as for a printer that does not answer, and sends nothing.
TEST_F(PmlAccess, AnotherCallersExchangeCountsInTheTimeOut)
{
    answer({{}});
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        uint32_t value;
        pmlAccessGet(kObject, 3, PML_TYPE_INTEGER, &value, sizeof value, 2000000, 0);
        firstDone = true;
    });
    ASSERT_TRUE(eventually([] { return sent().size() == 1; }));
    uint32_t value;
    errnoSet(0);
    EXPECT_EQ(pmlAccessGet(kObject, 3, PML_TYPE_INTEGER, &value, sizeof value, 200000, 0), -1);
    EXPECT_EQ(errnoGet(), -2);
    EXPECT_FALSE(firstDone.load()) << "the second call waited for the first exchange to end";
    EXPECT_EQ(sent().size(), 1u);
    first.join();
}

TEST_F(PmlAccess, RefusedBeforeSending)
{
    uint32_t oid[65] = {};
    uint32_t value;
    errnoSet(0);
    EXPECT_EQ(pmlAccessGet(oid, 65, PML_TYPE_INTEGER, &value, sizeof value, kTimeout, 0), -1);
    EXPECT_EQ(errnoGet(), -1);
    EXPECT_TRUE(sent().empty());
}

} // namespace
