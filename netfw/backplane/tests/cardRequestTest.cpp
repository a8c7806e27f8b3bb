// The card's requests in the packets the printer lends (card events, notifications) and the
// mapped channels over the whole host path against the formatter: "event", "notification.0",
// "menu" and "config" (also as job streams of kinds 25 and 26), "lookupByName",
// "lookupById", "generic" and "scan", and the printer's requests that go with them (peripheral
// event, job information, menu and configuration-page data). Every test leaves the card
// quiet: packets, Irps and events back.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpLib.h"
#include "cardFixture.h"
#include "jobStream.h"

namespace {

using namespace card;

enum : uint16_t { kTcpip = 3 };

std::string eventText(const Received &r) { return bytes(r); }

// The card's requests of a code that reached the printer since the start of the test.
std::vector<Received> requestsOf(uint8_t code)
{
    std::vector<Received> out;
    for (const Received &r : peer->cardRequests())
        if (r.header.bytes[7] == code)
            out.push_back(r);
    return out;
}

bool waitRequests(uint8_t code, size_t count)
{
    return waitFor([&] { return requestsOf(code).size() >= count; });
}

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0) << std::hex << key;
    return v;
}

std::vector<uint32_t> listedEvents()
{
    std::vector<uint32_t> ids;
    CardEventList &l = IioMgrPtr->cardEvents();
    for (sListEntry *e = l.base_getFirst(); e != nullptr; e = l.base_getNext())
        ids.push_back(static_cast<CardEvent *>(e)->eventId);
    return ids;
}

int ioctlEvent(const char *channel, int code, void *record)
{
    int fd = openJob(channel);
    int rc = zvk_ioctl(fd, code, record);
    EXPECT_EQ(zvk_close(fd), 0);
    return rc;
}

class CardRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Formatter::Options options;
        options.ackEndOfJob = true;
        ASSERT_TRUE(bringUp(options));
        // Two named streams the scan and lookup channels find (slots 81 and 82).
        std::string named = std::string("\0\0\0\0\x07\0\0\0\0\0\0\0", 12) + std::string("SCAN\0", 5);
        for (int k = 0; k < 2; k++) {
            Received r = peer->request(4, 0, named.data(), (uint32_t)named.size());
            ASSERT_EQ(r.header.length(), 28u);
        }
        std::string other = std::string("\0\0\0\0\x08\0\0\0\0\0\0\0", 12) + std::string("FAX\0SEND\0", 9);
        ASSERT_EQ(peer->request(4, 0, other.data(), (uint32_t)other.size()).header.length(), 28u);
    }
    void SetUp() override
    {
        peer->options().answerCardEvents = true;
        peer->clearReceived();
    }
    void TearDown() override
    {
        peer->options().answerCardEvents = true;
        peer->releaseCardAnswers();
        // Events of kinds 0 to 2 wait for the printer's answer: the printer gives it.
        for (uint32_t id : listedEvents())
            peer->peripheralEvent(0, id);
        EXPECT_TRUE(waitFor([] { return IioMgrPtr->cardEvents().count() == 0; }));
        EXPECT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 4; })) << "every lent packet back";
        Holdings h;
        EXPECT_TRUE(quiet(&h)) << h.text();
    }
};

// ---------------------------------------------------------------- card events

TEST_F(CardRequests, CardEventsByteForByte)
{
    struct Case {
        int kind;
        std::string text;
        uint32_t length;
    } cases[] = {{0, "toner low", 10}, {1, "", 0}, {2, std::string(300, 'x'), 256}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        size_t before = requestsOf(6).size();
        uint32_t id = 0;
        ASSERT_EQ(iioCardEvent(c.kind, c.text.empty() ? nullptr : c.text.c_str(), &id), 0);
        EXPECT_NE(id, 0u) << "a new event gets its id";
        ASSERT_TRUE(waitRequests(6, before + 1));
        Received r = requestsOf(6).back();
        EXPECT_EQ(r.header.type(), 3);
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(r.header.bytes[6], c.kind);
        EXPECT_EQ(r.header.word(24), id);
        EXPECT_EQ(r.header.word(28), 0u);
        EXPECT_EQ(r.header.length(), c.length);
        if (c.length > 0) {
            EXPECT_EQ(eventText(r), c.text.substr(0, c.length - 1) + std::string(1, '\0'));
        }
        EXPECT_EQ(listedEvents().back(), id) << "it waits for the printer's answer";
    }
    EXPECT_EQ(listedEvents().size(), 3u);
}

// The printer's answers: the peripheral event request for kinds 0 to 2, the CGP answer for
// updates (kinds 3 to 5); each answered event leaves the list.
TEST_F(CardRequests, AnswersOfThePrinter)
{
    struct Answer {
        uint8_t answer;
        uint32_t key, value;
        uint8_t status;
    } answers[] = {{0, cKeyBpCardEventAnswer1, 1, 0},
                   {1, cKeyBpCardEventAnswer1, 2, 0},
                   {3, cKeyBpCardEventAnswer2, 1, 0},
                   {4, cKeyBpCardEventAnswer2, 2, 0},
                   {5, cKeyBpCardEventAnswer1, 3, 0},
                   {6, cKeyBpCardEventAnswer2, 3, 0},
                   {2, 0, 0, 1},
                   {9, 0, 0, 1}};
    for (const Answer &a : answers) {
        SCOPED_TRACE((int)a.answer);
        uint32_t id = 0;
        ASSERT_EQ(iioCardEvent(0, "paper", &id), 0);
        ASSERT_TRUE(waitFor([&] { return listedEvents() == std::vector<uint32_t>{id}; }));
        Received r = peer->peripheralEvent(a.answer, id);
        EXPECT_EQ(r.header.bytes[5], a.status);
        EXPECT_EQ(r.header.length(), 0u);
        if (a.key != 0) {
            EXPECT_EQ(u32(a.key), a.value);
        }
        EXPECT_TRUE(listedEvents().empty());
    }
    struct Update {
        int kind;
        uint32_t key;
    } updates[] = {{3, cKeyBpCardEventAnswer1}, {4, cKeyBpCardEventAnswer1}, {5, cKeyBpCardEventAnswer2}};
    for (const Update &u : updates) {
        SCOPED_TRACE(u.kind);
        uint32_t id = 0;
        size_t before = requestsOf(6).size();
        ASSERT_EQ(iioCardEvent(1, "jam", &id), 0);
        ASSERT_TRUE(waitFor([&] { return listedEvents() == std::vector<uint32_t>{id}; }));
        ASSERT_TRUE(waitRequests(6, before + 1));
        dmSetUint32(u.key, 0, 0);
        uint32_t same = id;
        ASSERT_EQ(iioCardEvent(u.kind, "jam cleared", &same), 0);
        EXPECT_EQ(same, id) << "an update keeps the id";
        ASSERT_TRUE(waitRequests(6, before + 2));
        Received r = requestsOf(6).back();
        EXPECT_EQ(r.header.bytes[6], u.kind);
        EXPECT_EQ(r.header.word(24), id);
        EXPECT_EQ(eventText(r), std::string("jam cleared", 12));
        ASSERT_TRUE(waitFor([&] { return u32(u.key) == 4; })) << "the printer's answer acknowledges the update";
        EXPECT_TRUE(listedEvents().empty());
    }
}

TEST_F(CardRequests, EventRequestsRefusedAtOnce)
{
    uint32_t id = 7777;
    EXPECT_EQ(iioCardEvent(7, "x", &id), (int)kIioStatusUnsupported);
    EXPECT_EQ(iioCardEvent(3, "x", &id), (int)kIioStatusNoEvent) << "no event 7777 was sent";
    EXPECT_EQ(iioCardEvent(0, "x", nullptr), -1);
    EXPECT_EQ(ioctlEvent("event", 531, nullptr), (int)kIioStatusNoEvent);
    VudeCardEventRecord record = {};
    EXPECT_EQ(ioctlEvent("event", 533, &record), (int)kIioStatusUnsupported);
    VudeCardNotificationRecord n = {3, 0, nullptr};
    EXPECT_EQ(ioctlEvent("notification.0", 532, &n), (int)kIioStatusUnsupported);
    EXPECT_EQ(ioctlEvent("notification.0", 532, nullptr), (int)kIioStatusNoEvent);
    EXPECT_EQ(ioctlEvent("notification.0", 531, &n), (int)kIioStatusUnsupported);
    EXPECT_TRUE(requestsOf(6).empty());
    EXPECT_TRUE(requestsOf(7).empty());
}

// An update goes to the end of the list, once, and is found by its id when it is sent.
TEST_F(CardRequests, UpdateMovesTheEventToTheEnd)
{
    peer->options().answerCardEvents = false;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(iioCardEvent(0, "a", &a), 0);
    ASSERT_EQ(iioCardEvent(0, "b", &b), 0);
    ASSERT_TRUE(waitFor([&] { return listedEvents() == std::vector<uint32_t>{a, b}; }));
    uint32_t again = a;
    ASSERT_EQ(iioCardEvent(3, "a again", &again), 0);
    ASSERT_TRUE(waitRequests(6, 3));
    EXPECT_EQ(listedEvents(), (std::vector<uint32_t>{b, a}));
    ASSERT_EQ(iioCardEvent(4, "a once more", &again), 0);
    ASSERT_TRUE(waitRequests(6, 4));
    EXPECT_EQ(listedEvents(), (std::vector<uint32_t>{b, a}));
    // The printer holds its answer to a request once it has taken the request's data too.
    EXPECT_TRUE(waitFor([] { return peer->heldCardAnswers() == 4; }));
    EXPECT_EQ(peer->releaseCardAnswers(), 4u);
    ASSERT_TRUE(waitFor([&] { return listedEvents() == std::vector<uint32_t>{b}; }));
}

// With no lent packet free, an event waits (its descriptor is closed meanwhile) and goes as
// soon as a packet comes back: an answer, or a packet the printer lends.
TEST_F(CardRequests, EventWaitingForAPacketGoesWhenOneReturns)
{
    for (int lend : {0, 1}) {
        SCOPED_TRACE(lend);
        peer->clearReceived();
        peer->options().answerCardEvents = false;
        std::vector<uint32_t> ids(5);
        for (int k = 0; k < 4; k++)
            ASSERT_EQ(iioCardEvent(0, "holds a packet", &ids[k]), 0);
        ASSERT_TRUE(waitRequests(6, 4));
        EXPECT_EQ(IioMgrPtr->cgpCount(), 0);
        ASSERT_EQ(iioCardEvent(2, "waits", &ids[4]), 0);
        EXPECT_FALSE(waitFor([] { return requestsOf(6).size() > 4; }, 0.05));
        if (lend) {
            ASSERT_TRUE(peer->lendCgpPacket());
        } else {
            EXPECT_EQ(peer->releaseCardAnswers(1), 1u);
        }
        ASSERT_TRUE(waitRequests(6, 5));
        EXPECT_EQ(requestsOf(6)[4].header.word(24), ids[4]);
        EXPECT_EQ(eventText(requestsOf(6)[4]), std::string("waits", 6));
        peer->options().answerCardEvents = true;
        peer->releaseCardAnswers();
        if (lend) {
            // The printer takes its extra packet back.
            ASSERT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 5; }));
            peer->request(8, 3, nullptr, 0);
            for (int k = 0; k < 4; k++)
                peer->lendCgpPacket();
        }
        for (uint32_t id : ids)
            peer->peripheralEvent(0, id);
        ASSERT_TRUE(waitFor([] { return IioMgrPtr->cardEvents().count() == 0; }));
    }
}

// An update whose event the printer answered meanwhile is not sent.
TEST_F(CardRequests, UpdateOfAnEventAnsweredMeanwhile)
{
    peer->options().answerCardEvents = false;
    std::vector<uint32_t> ids(4);
    for (uint32_t &id : ids)
        ASSERT_EQ(iioCardEvent(0, "e", &id), 0);
    ASSERT_TRUE(waitRequests(6, 4));
    uint32_t first = ids[0];
    ASSERT_EQ(iioCardEvent(5, "update", &first), 0) << "listed when asked for";
    ASSERT_EQ(peer->peripheralEvent(1, ids[0]).header.bytes[5], 0);
    EXPECT_EQ(peer->releaseCardAnswers(1), 1u);
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 1; })) << "the packet back, not used for the update";
    EXPECT_EQ(requestsOf(6).size(), 4u);
}

// ---------------------------------------------------------------- notifications

TEST_F(CardRequests, NotificationsByteForByte)
{
    std::string data300(300, 'd');
    struct Case {
        uint32_t kind;
        std::string data;
        uint32_t length, flag;
    } cases[] = {{1, "ip changed", 10, 1}, {2, std::string(256, 'z'), 256, 0}, {2, data300, 0, 0}, {1, "", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind * 1000 + c.data.size());
        size_t before = requestsOf(7).size();
        VudeCardNotificationRecord n = {c.kind, (uint32_t)c.data.size(),
                                        c.data.empty() ? nullptr : (const uint8_t *)c.data.data()};
        EXPECT_EQ(ioctlEvent("notification.0", 532, &n), 0);
        ASSERT_TRUE(waitRequests(7, before + 1));
        Received r = requestsOf(7).back();
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(r.header.bytes[6], 0);
        EXPECT_EQ(r.header.word(24), c.kind);
        EXPECT_EQ(r.header.word(28), c.flag);
        EXPECT_EQ(r.header.length(), c.length);
        EXPECT_EQ(bytes(r), c.data.substr(0, c.length));
    }
    // Waiting for a packet as card events do. The last answer above is given by the printer's
    // thread after the request is seen: once every packet is back, none of them is held.
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 4; }));
    peer->options().answerCardEvents = false;
    size_t sent = requestsOf(7).size();
    for (int k = 0; k < 4; k++) {
        VudeCardNotificationRecord n = {1, 1, (const uint8_t *)"n"};
        EXPECT_EQ(ioctlEvent("notification.0", 532, &n), 0);
    }
    ASSERT_TRUE(waitFor([&] {
        return IioMgrPtr->cgpCount() == 0 && peer->heldCardAnswers() == 4 && requestsOf(7).size() == sent + 4;
    }));
    VudeCardNotificationRecord last = {2, 4, (const uint8_t *)"last"};
    EXPECT_EQ(ioctlEvent("notification.0", 532, &last), 0);
    size_t before = requestsOf(7).size();
    EXPECT_EQ(peer->releaseCardAnswers(1), 1u);
    ASSERT_TRUE(waitRequests(7, before + 1));
    EXPECT_EQ(bytes(requestsOf(7).back()), "last");
}

// ---------------------------------------------------------------- menu and configuration pages

// A request of the printer read on a job stream of kind 25 (26), its answer back at the
// printer: the header and payload the application wrote, with the request's tag, type and
// address.
TEST_F(CardRequests, MenuAndConfigRequestsOnJobStreams)
{
    struct Case {
        uint32_t kind;
        uint8_t code;
    } cases[] = {{QV_JOBSTREAM_KIND_MENU, 7}, {QV_JOBSTREAM_KIND_CONFIG, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        vantor_resource_t *h = nullptr;
        ASSERT_EQ(qvJobStreamOpen(&h, c.kind), 0u);
        int fd = qvJobStreamDescriptor(h);
        ASSERT_TRUE(ready(fd, true));
        uint32_t tag = peer->postRequest(c.code, 8, "select", 6, 0x0302, 0x1234, 0, 0x40, 0x50);
        ASSERT_NE(tag, 0u);
        ASSERT_TRUE(ready(fd, false));
        uint8_t block[300];
        int n = qvJobStreamRead(h, block, sizeof block);
        ASSERT_EQ(n, 38);
        formatter::Header got;
        memcpy(got.bytes, block, 32);
        EXPECT_EQ(got.word(0), tag);
        EXPECT_EQ(got.type(), 2);
        EXPECT_EQ(got.bytes[6], 8);
        EXPECT_EQ(got.bytes[7], c.code);
        EXPECT_EQ(got.length(), 6u);
        EXPECT_EQ(got.bytes[24], 0x40) << "not a standard menu level: the printer's bytes";
        EXPECT_EQ(got.bytes[25], 0x50);
        EXPECT_EQ(got.word(28), 0x1234u);
        EXPECT_EQ(std::string((char *)block + 32, 6), "select");

        formatter::Header answer = got;
        answer.setWord(0, 0xBAD0BAD0); // not the application's to change
        answer.setWord(8, 0x1);
        answer.bytes[5] = 0;
        answer.bytes[7] = c.code;
        answer.setWord(12, 9);
        std::string reply(reinterpret_cast<char *>(answer.bytes), 32);
        reply += std::string("\4\0\0\0line\0", 9);
        ASSERT_EQ(qvJobStreamWrite(h, reply.data(), (int)reply.size()), (int)reply.size());
        Received r;
        ASSERT_TRUE(peer->waitAnswer(tag, &r, 3000));
        EXPECT_EQ(r.header.word(0), tag);
        EXPECT_EQ(r.header.address(), got.address());
        EXPECT_EQ(r.header.bytes[5], 0);
        EXPECT_EQ(r.header.length(), 9u);
        EXPECT_EQ(bytes(r), std::string("\4\0\0\0line\0", 9));
        EXPECT_EQ(qvJobStreamClose(&h), 0u);
    }
}

// A request whose payload does not fit the 256 bytes after the header (257, the most its GP
// data holds) is refused at once (status 1); one of 256 bytes reaches the reader whole.
TEST_F(CardRequests, MenuRequestsAboveTheReadBufferAreRefused)
{
    struct Case {
        const char *channel;
        uint8_t code;
        uint32_t length;
        bool refused;
    } cases[] = {
        {"menu.0", 7, 257, true}, {"menu.0", 7, 256, false}, {"config.0", 5, 257, true}, {"config.0", 5, 256, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + std::to_string(c.length));
        int fd = openJob(c.channel);
        std::string payload = pattern(c.length, c.length);
        uint32_t tag = peer->postRequest(c.code, 0, payload.data(), c.length);
        ASSERT_NE(tag, 0u);
        Received r;
        if (c.refused) {
            ASSERT_TRUE(peer->waitAnswer(tag, &r, 3000));
            EXPECT_EQ(r.header.bytes[5], 1);
            EXPECT_EQ(r.header.length(), 0u);
            EXPECT_EQ(r.header.bytes[7], c.code);
        } else {
            ASSERT_TRUE(ready(fd, false));
            uint8_t block[400];
            ASSERT_EQ(zvk_read(fd, block, sizeof block), (ssize_t)(32 + c.length));
            EXPECT_EQ(std::string((char *)block + 32, c.length), payload);
            uint8_t answer[32];
            memcpy(answer, block, 32);
            memset(answer + 12, 0, 4);
            ASSERT_EQ(zvk_write(fd, answer, 32), 32);
            ASSERT_TRUE(peer->waitAnswer(tag, &r, 3000));
            EXPECT_EQ(r.header.bytes[5], 0);
        }
        EXPECT_EQ(zvk_close(fd), 0);
    }
}

TEST_F(CardRequests, MenuAnswersThatDoNotFitFailTheWrite)
{
    int fd = openJob("menu.0");
    // A write with no request handed out is answered and sends nothing.
    std::string early(32, '\0');
    ASSERT_EQ(zvk_write(fd, early.data(), early.size()), 32);
    uint32_t tag = peer->postRequest(7, 1, "x", 1);
    ASSERT_TRUE(ready(fd, false));
    uint8_t block[300];
    ASSERT_EQ(zvk_read(fd, block, sizeof block), 33);
    struct Bad {
        uint32_t length, announced;
    } bad[] = {{20, 0}, {36, 5}, {32 + 258, 258}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.length);
        std::vector<uint8_t> answer(b.length, 0);
        memcpy(answer.data(), block, b.length < 32 ? b.length : 32);
        if (b.length >= 32)
            memcpy(answer.data() + 12, &b.announced, 4);
        errnoSet(0);
        EXPECT_EQ(zvk_write(fd, answer.data(), answer.size()), -1);
        EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)kIioStatusBadAnswer);
    }
    Received r;
    EXPECT_FALSE(peer->waitAnswer(tag, &r, 50)) << "the request stays open";
    uint8_t good[34];
    memcpy(good, block, 32);
    uint32_t two = 2;
    memcpy(good + 12, &two, 4);
    good[5] = 0;
    good[32] = 'o', good[33] = 'k';
    ASSERT_EQ(zvk_write(fd, good, sizeof good), (ssize_t)sizeof good);
    ASSERT_TRUE(peer->waitAnswer(tag, &r, 3000));
    EXPECT_EQ(bytes(r), "ok");
    EXPECT_EQ(zvk_close(fd), 0);
    // Requests wait for a reader; the printer takes them back unanswered with its reclaim.
    uint32_t waiting = peer->postRequest(5, 0, "page", 4);
    EXPECT_FALSE(peer->waitAnswer(waiting, &r, 50));
    peer->request(8, 2, nullptr, 0);
    ASSERT_TRUE(peer->waitAnswer(waiting, &r, 3000));
    EXPECT_EQ(r.header.bytes[5], 3);
    EXPECT_EQ(r.header.length(), 0u);
}

// ---------------------------------------------------------------- lookups

TEST_F(CardRequests, LookupByName)
{
    int fd = openJob("lookupByName");
    struct Case {
        std::string name;
        std::string read; // "": the read fails
        uint32_t error;
    } cases[] = {
        {"SCAN", "82", 0}, // the last channel described so wins
        {"FAX", "83", 0},
        {"SEND", "83", 0},
        {"NOPE", "", kIioStatusNoName},
        {std::string(38, 'S'), "", kIioStatusNoName},
        {"SC", "", kIioStatusNoName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zvk_write(fd, c.name.data(), c.name.size()), (ssize_t)c.name.size());
        ASSERT_TRUE(ready(fd, false));
        char b[300];
        errnoSet(0);
        ssize_t n = zvk_read(fd, b, sizeof b);
        if (c.error != 0) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ((uint32_t)errnoGet(), c.error);
        } else {
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(b, (size_t)n), c.read);
        }
    }
    // Two answered reads left unread: the third write finds no read and answers nobody.
    ASSERT_EQ(zvk_write(fd, "SCAN", 4), 4);
    ASSERT_EQ(zvk_write(fd, "FAX", 3), 3);
    ASSERT_EQ(zvk_write(fd, "SCAN", 4), 4);
    char b[16];
    ASSERT_TRUE(ready(fd, false));
    EXPECT_EQ(zvk_read(fd, b, sizeof b), 2);
    EXPECT_EQ(std::string(b, 2), "82");
    EXPECT_EQ(zvk_read(fd, b, sizeof b), 2);
    EXPECT_EQ(std::string(b, 2), "83");
    EXPECT_FALSE(ready(fd, false, 50));
    EXPECT_EQ(zvk_close(fd), 0);
}

TEST_F(CardRequests, LookupById)
{
    int fd = openJob("lookupById");
    struct Case {
        std::string number;
        std::string read;
        uint32_t error;
    } cases[] = {
        {"81", ";SCAN;", 0},
        {"0x52", ";SCAN;", 0},
        {"0123", ";FAX;SEND;", 0},
        {"97", "", kIioStatusNoNumber},
        {"0", "", kIioStatusNoNumber},
        {"abc", "", kIioStatusNoNumber},
        {std::string(40, '8'), "", kIioStatusNoNumber},
        {"50", "", kIioStatusNoNumber}, // no stream channel there
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        ASSERT_EQ(zvk_write(fd, c.number.data(), c.number.size()), (ssize_t)c.number.size());
        ASSERT_TRUE(ready(fd, false));
        char b[300];
        errnoSet(0);
        ssize_t n = zvk_read(fd, b, sizeof b);
        if (c.error != 0) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ((uint32_t)errnoGet(), c.error);
        } else {
            ASSERT_GT(n, 0);
            EXPECT_EQ(std::string(b, (size_t)n), c.read);
        }
    }
    EXPECT_EQ(zvk_close(fd), 0);
}

// ---------------------------------------------------------------- generic and scan

TEST_F(CardRequests, GenericBindings)
{
    // The binding is asked for before the job opens (the control code waits for the
    // activation), so the open goes to the stream channel.
    int a = openChannel("generic");
    ASSERT_GE(a, 0);
    ASSERT_EQ(zvk_ioctl(a, 4614, kTcpip), 0);
    ASSERT_TRUE(ready(a, true));
    EXPECT_EQ(IioMgrPtr->binding(1), (uint32_t)kTcpip);
    int b = openChannel("generic");
    ASSERT_GE(b, 0);
    ASSERT_EQ(zvk_ioctl(b, 4614, 6), 0);
    ASSERT_TRUE(ready(b, true));
    EXPECT_EQ(IioMgrPtr->binding(2), 6u);
    struct Case {
        uint32_t channel;
        uint32_t bound;
    } cases[] = {{kTcpip, 0}, {97, 0}, {0, 0}, {6, 6}, {6, 0}, {5, 5}, {6, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        ASSERT_EQ(zvk_ioctl(b, 4614, c.channel), 0);
        EXPECT_EQ(IioMgrPtr->binding(2), c.bound) << "bound at once, under the task lock";
    }
    EXPECT_EQ(IioMgrPtr->binding(1), (uint32_t)kTcpip) << "the other binding stays";
    peer->lendPrintBuffer(6, 4096);
    EXPECT_EQ(zvk_close(b), 0);
    // Bound, the generic channel carries a job of the stream channel.
    peer->lendPrintBuffer(kTcpip, 4096);
    ASSERT_EQ(zvk_write(a, "through generic", 15), 15);
    ASSERT_TRUE(peer->waitPrinted(kTcpip, 15, 3000)) << "an uneven piece goes at once";
    peer->lendPrintBuffer(kTcpip, 4096); // for the end of job
    ASSERT_EQ(zvk_ioctl(a, 163, 0), 0);
    EXPECT_TRUE(peer->waitPrinted(kTcpip, 15, 3000));
    EXPECT_EQ(peer->printed(kTcpip), "through generic");
    EXPECT_EQ(zvk_close(a), 0);
    EXPECT_EQ(IioMgrPtr->binding(1), 0u) << "a close ends the binding";
    // Unbound, a generic channel's job fails to open.
    int c = openChannel("generic");
    EXPECT_TRUE(ready(c, true));
    errnoSet(0);
    EXPECT_EQ(zvk_write(c, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)kIioStatusUnbound);
    EXPECT_EQ(zvk_close(c), 0);
}

TEST_F(CardRequests, ScanBindsToTheLastChannelDescribedScan)
{
    peer->lendPrintBuffer(82, 4096);
    int fd = openJob("scan");
    EXPECT_EQ(IioMgrPtr->binding(0), 82u);
    ASSERT_EQ(zvk_write(fd, "scan job", 8), 8);
    ASSERT_EQ(zvk_ioctl(fd, 163, 0), 0);
    EXPECT_TRUE(peer->waitPrinted(82, 8, 3000));
    EXPECT_EQ(zvk_close(fd), 0);
    EXPECT_EQ(IioMgrPtr->binding(0), 0u);
    // A channel that a generic channel holds already is not bound again.
    int g = openChannel("generic");
    ASSERT_EQ(zvk_ioctl(g, 4614, 82), 0);
    ASSERT_TRUE(ready(g, true));
    int s = openChannel("scan");
    EXPECT_TRUE(ready(s, true));
    EXPECT_EQ(IioMgrPtr->binding(0), 0u);
    errnoSet(0);
    EXPECT_EQ(zvk_write(s, "x", 1), -1);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)kIioStatusUnbound);
    EXPECT_EQ(zvk_close(s), 0);
    peer->lendPrintBuffer(82, 4096);
    EXPECT_EQ(zvk_close(g), 0);
}

// ---------------------------------------------------------------- job information

TEST_F(CardRequests, JobInformationOfALiveJob)
{
    int fd = openJob("tcpip.0");
    uint32_t job = (uint32_t)zvk_ioctl(fd, 4358, 0);
    uint8_t record[32];
    for (int k = 0; k < 32; k++)
        record[k] = (uint8_t)(0xA0 + k);
    ASSERT_EQ(zvk_ioctl(fd, 3602, record), 0);
    bool ok = false;
    Received r = peer->jobInformation(job, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.header.bytes[5], 0);
    ASSERT_EQ(r.header.length(), 32u);
    std::vector<uint8_t> want(record, record + 32);
    want[4] = want[5] = 0;
    EXPECT_EQ(r.data, want);
    EXPECT_EQ(peer->jobInformation(job + 1000).header.bytes[5], 2) << "a job no channel knows";
    EXPECT_EQ(peer->jobInformation(0).header.bytes[5], 1);
    peer->lendPrintBuffer(kTcpip, 4096);
    EXPECT_EQ(zvk_close(fd), 0);
}

// ---------------------------------------------------------------- random packets

// Random and damaged packets of the card's requests (any code, status, ids, lengths, addresses
// inside and outside the printer's memory) leave the card serving: once the printer has taken
// its packets back and lent new ones, card events and notifications go out and are answered.
TEST_F(CardRequests, RandomCardRequestPacketsLeaveTheCardServing)
{
    uint32_t x = 777;
    auto next = [&] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    uint32_t id = 0;
    ASSERT_EQ(iioCardEvent(0, "before", &id), 0);
    for (int k = 0; k < 400; k++) {
        formatter::Header h;
        h.bytes[4] = 3;
        h.bytes[5] = (uint8_t)(next() % 4);
        h.bytes[6] = (uint8_t)next();
        h.bytes[7] = (uint8_t)(next() % 10);
        uint32_t length = next() % 4 == 0 ? next() % 400 : 0;
        h.setWord(8, next() % 6 == 0 ? next() : peer->allocate(length + 16));
        h.setWord(12, length);
        h.setHalf(22, (uint16_t)(next() % 3));
        h.setWord(24, next() % 3 == 0 ? id : next());
        h.setWord(28, next());
        while (!peer->postHeader(h))
            usleep(1000);
    }
    EXPECT_EQ(IioMgrPtr->registrationState(), 3u);
    // The card has dealt with every packet (those with data take a second transfer).
    ASSERT_TRUE(waitFor([] { return peer->headersTaken() && holdings().dmaBusy == 0; }));
    // The printer takes every lent packet back and lends four again. A packet the card was still
    // using when asked comes back to it afterwards, so the printer asks until the card holds none.
    ASSERT_TRUE(waitFor([] {
        peer->request(8, 3, nullptr, 0);
        return waitFor([] { return IioMgrPtr->cgpCount() == 0; }, 0.2);
    }));
    for (int k = 0; k < 4; k++)
        ASSERT_TRUE(peer->lendCgpPacket());
    ASSERT_TRUE(waitFor([] { return IioMgrPtr->cgpCount() == 4; }));
    for (uint32_t listed : listedEvents())
        peer->peripheralEvent(0, listed);
    peer->clearReceived();
    ASSERT_EQ(iioCardEvent(1, "after", &id), 0);
    ASSERT_TRUE(waitRequests(6, 1));
    EXPECT_EQ(eventText(requestsOf(6)[0]), std::string("after", 6));
    VudeCardNotificationRecord n = {1, 2, (const uint8_t *)"ok"};
    EXPECT_EQ(ioctlEvent("notification.0", 532, &n), 0);
    ASSERT_TRUE(waitRequests(7, 1));
}

} // namespace
