// The formatter's spool buffers, with the test as the card on the register block: every buffer
// the card hands back is printed once, under the loan it was lent with; a buffer handed back
// twice, or a stale header of an earlier loan, prints nothing.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formatter.h"
#include "runFolder.h"

namespace {

using formatter::Formatter;
using formatter::Header;

constexpr uint16_t kChannel = 3;

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

template <class F> bool waitFor(F done, int milliseconds = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The card's side of the two queues.
class Card {
public:
    explicit Card(Formatter &f) : f_(f), r_(f.region()) {}
    // The next buffer the printer lent (waits for it).
    bool lent(Header *out)
    {
        volatile uint32_t *crb = r_->crb;
        if (!waitFor([&] { return crb[kCrbCardConsumerIndex] != crb[kCrbPeripheralProducerIndex]; }))
            return false;
        uint32_t i = crb[kCrbCardConsumerIndex];
        memcpy(out->bytes, f_.bytes(f_.p2cBase() + 32 * i, 32), 32);
        crb[kCrbCardConsumerIndex] = (i + 1) % f_.options().positions;
        return true;
    }
    // Fills a lent buffer.
    void fill(Header *h, const std::string &data) const
    {
        memcpy(f_.bytes(h->address(), (uint32_t)data.size()), data.data(), data.size());
        h->setWord(12, (uint32_t)data.size());
    }
    // Hands a header back to the printer.
    void giveBack(const Header &h)
    {
        volatile uint32_t *crb = r_->crb;
        uint32_t i = crb[kCrbCardProducerIndex];
        memcpy(f_.bytes(f_.c2pBase() + 32 * i, 32), h.bytes, 32);
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        crb[kCrbCardProducerIndex] = (i + 1) % f_.options().positions;
        sem_post(&r_->toPeripheral);
    }
    bool taken()
    {
        return waitFor([&] { return r_->crb[kCrbPeripheralConsumerIndex] == r_->crb[kCrbCardProducerIndex]; });
    }

private:
    Formatter &f_;
    ZvkbpRegion *r_;
};

// A register block of the test's own, its semaphores set up.
ZvkbpRegion *freshRegion()
{
    ZvkbpRegion *r = (ZvkbpRegion *)calloc(1, sizeof(ZvkbpRegion));
    if (r != nullptr) {
        sem_init(&r->toCard, 0, 0);
        sem_init(&r->toPeripheral, 0, 0);
    }
    return r;
}

class SpoolLoans : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ready());
        region_ = freshRegion();
        ASSERT_NE(region_, nullptr);
        Formatter::Options options;
        options.answerIdentification = false;
        options.spoolDir = dir_ / "spool";
        options.spoolBuffers = 2;
        options.spoolCapacity = 64;
        f_ = new Formatter(region_, options);
        f_->start();
        f_->lendSpoolBuffers({kChannel});
    }
    void TearDown() override
    {
        delete f_;
        free(region_);
    }
    RunFolder dir_{"spoolloans"};
    ZvkbpRegion *region_ = nullptr;
    Formatter *f_ = nullptr;
};

TEST_F(SpoolLoans, EachBufferPrintsOnceUnderItsLoan)
{
    // Steps of the card: 'a'..'z' fill the next lent buffer with that letter and give it back,
    // 'E' the same as the job's end, 'D' gives back the last header once more, 'S' the header
    // before it (a stale header: its buffer is on loan again meanwhile).
    struct Case {
        const char *name;
        const char *steps;
        const char *printed; // one letter per buffer printed
        size_t strays;
    } cases[] = {
        {"each buffer once", "abcE", "abcE", 0},
        {"a buffer given back twice", "abDcE", "abcE", 1},
        {"a stale header of an earlier loan", "abcSE", "abcE", 1},
    };
    Card card(*f_);
    std::vector<Header> lent(2);
    for (Header &h : lent)
        ASSERT_TRUE(card.lent(&h));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t strays = f_->strayBuffers();
        size_t jobs = f_->spooled().size();
        std::vector<Header> back; // headers given back, in order
        for (const char *s = c.steps; *s != 0; s++) {
            if (*s == 'D' || *s == 'S') {
                Header again = *s == 'D' ? back.back() : back[back.size() - 2];
                card.giveBack(again);
                ASSERT_TRUE(card.taken());
                continue;
            }
            Header h = lent.front();
            lent.erase(lent.begin());
            card.fill(&h, std::string(8, *s));
            if (*s == 'E')
                h.bytes[25] = 2;
            card.giveBack(h);
            back.push_back(h);
            Header again;
            ASSERT_TRUE(card.lent(&again)) << "the buffer was not lent again";
            EXPECT_EQ(again.address(), h.address());
            lent.push_back(again);
        }
        ASSERT_TRUE(waitFor([&] { return f_->spooled().size() == jobs + 1; }));
        std::string want;
        for (const char *p = c.printed; *p != 0; p++)
            want += std::string(8, *p);
        EXPECT_EQ(readFile(f_->spooled().back().path), want);
        EXPECT_EQ(f_->strayBuffers() - strays, c.strays);
    }
}

// Peripheral memory on loan to the card stays out of the ring: a print buffer the card has not
// filled yet keeps its bytes while write packets wrap the ring many times over; write packets
// the card holds take at most half the ring, and one handed back makes room again.
TEST_F(SpoolLoans, RoomsOnLoanStayOutOfTheRing)
{
    constexpr uint16_t kStream = 0x34;
    Card card(*f_);
    Header spool;
    for (int k = 0; k < 2; k++)
        ASSERT_TRUE(card.lent(&spool));
    uint32_t buffer = f_->lendPrintBuffer(kStream, 32768);
    ASSERT_NE(buffer, 0u);
    Header lent;
    ASSERT_TRUE(card.lent(&lent));
    ASSERT_EQ(lent.address(), buffer);
    memset(f_->bytes(buffer, 32768), 'L', 32768); // the card's data, not handed back yet
    std::string piece(32000, 'w');
    for (int k = 0; k < 300; k++) { // about 9 MB through a ring of 4
        ASSERT_NE(f_->sendBackChannel(kStream, piece.data(), (uint32_t)piece.size()), 0u) << k;
        Header h;
        ASSERT_TRUE(card.lent(&h));
        EXPECT_EQ(memcmp(f_->bytes(h.address(), 32000), piece.data(), 32000), 0) << k;
        card.giveBack(h); // read to its end
        ASSERT_TRUE(card.taken());
    }
    EXPECT_EQ(std::string((const char *)f_->bytes(buffer, 32768), 32768), std::string(32768, 'L'))
        << "a write packet took the room of a buffer on loan";

    std::vector<Header> held;
    for (;;) {
        if (f_->sendBackChannel(kStream, piece.data(), (uint32_t)piece.size()) == 0)
            break;
        Header h;
        ASSERT_TRUE(card.lent(&h));
        held.push_back(h);
        ASSERT_LT(held.size(), 200u) << "write packets without end";
    }
    EXPECT_GE(held.size(), 20u);
    EXPECT_LE(held.size() * 32000, (size_t)ZVKBP_PERIPH_SIZE / 2);
    card.giveBack(held.front());
    ASSERT_TRUE(card.taken());
    EXPECT_NE(f_->sendBackChannel(kStream, piece.data(), (uint32_t)piece.size()), 0u) << "room again";
}

// A printer not started yet on a register block of its own, with the test as the card.
class PrintBufferLoans : public ::testing::Test {
protected:
    static constexpr uint16_t kStream = 0x34;
    static constexpr uint32_t kCapacity = 65536;
    void SetUp() override
    {
        region_ = freshRegion();
        ASSERT_NE(region_, nullptr);
        Formatter::Options options;
        options.answerIdentification = false;
        f_ = std::make_unique<Formatter>(region_, options);
    }
    void TearDown() override
    {
        if (f_)
            f_->stop();
        f_.reset();
        free(region_);
    }
    ZvkbpRegion *region_ = nullptr;
    std::unique_ptr<Formatter> f_;
};

// A print buffer that comes back has left its room before the hooks see it: a hook that lends
// it again finds room when every other room of the ring is on loan.
TEST_F(PrintBufferLoans, TheRoomOfABufferBackIsFreeForTheHooks)
{
    Formatter &f = *f_;
    std::atomic<int> relent{-1};
    f.onReceive = [&](Formatter &f, const formatter::Received &r) {
        if (r.header.type() == 0 && r.header.channel() == kStream)
            relent = f.lendPrintBuffer(kStream, r.header.word(16)) != 0;
    };
    f.start();
    Card card(f);
    std::vector<Header> lent;
    while (f.lendPrintBuffer(kStream, kCapacity) != 0) {
        Header h;
        ASSERT_TRUE(card.lent(&h));
        lent.push_back(h);
        ASSERT_LT(lent.size(), 100u) << "loans without end";
    }
    ASSERT_GE(lent.size(), 32u) << "the queue, not the ring, refused the loan";
    card.fill(&lent.front(), "data");
    card.giveBack(lent.front());
    ASSERT_TRUE(card.taken());
    ASSERT_TRUE(waitFor([&] { return relent.load() != -1; }));
    EXPECT_EQ(relent.load(), 1) << "the buffer's room was still on loan in the hook";
}

// Requests and datagrams take rooms that are no buffer's on loan, also when the loans hold
// every room of the ring.
TEST_F(PrintBufferLoans, OtherRoomsNeverTakeOneOnLoan)
{
    Formatter &f = *f_;
    f.start();
    Card card(f);
    std::vector<Header> lent;
    for (uint32_t capacity : {kCapacity, 4096u, 16u}) // every room on loan, down to the smallest
        while (f.lendPrintBuffer(kStream, capacity) != 0) {
            Header h;
            ASSERT_TRUE(card.lent(&h));
            memset(f.bytes(h.address(), h.word(16)), 'L', h.word(16)); // the card's data
            lent.push_back(h);
            ASSERT_LT(lent.size(), 1000u) << "loans without end";
        }
    for (int k = 0; k < 100; k++) {
        uint32_t room = f.allocate(4096);
        ASSERT_NE(f.bytes(room, 4096), nullptr);
        memset(f.bytes(room, 4096), 'X', 4096);
    }
    for (const Header &h : lent)
        ASSERT_EQ(std::string((const char *)f.bytes(h.address(), h.word(16)), h.word(16)), std::string(h.word(16), 'L'))
            << "the room of the buffer at 0x" << std::hex << h.address() << " was taken";
}

// The card hands buffers back without looking for room in its queue: every buffer a busy
// printer has out, handed back at once before the printer reads any, arrives whole.
TEST_F(PrintBufferLoans, EveryBufferOutHandedBackAtOnceArrives)
{
    Formatter &f = *f_;
    Card card(f);
    const int kOut = 100; // more than a printer with every channel busy has out
    std::vector<Header> lent;
    for (int k = 0; k < kOut; k++) {
        ASSERT_NE(f.lendPrintBuffer(kStream, 1024), 0u) << k;
        Header h;
        ASSERT_TRUE(card.lent(&h));
        lent.push_back(h);
    }
    for (int k = 0; k < kOut; k++) {
        card.fill(&lent[k], std::string(8, (char)('0' + k % 64)));
        card.giveBack(lent[k]);
    }
    f.start();
    ASSERT_TRUE(card.taken());
    std::vector<formatter::Received> back = f.printBuffers(kStream);
    ASSERT_EQ(back.size(), (size_t)kOut);
    for (int k = 0; k < kOut; k++)
        EXPECT_EQ(std::string(back[k].data.begin(), back[k].data.end()), std::string(8, (char)('0' + k % 64))) << k;
}

} // namespace
