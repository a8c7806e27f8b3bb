// A program's end of a channel against a far end in the same process: who may open, what
// arrives in which order, cut sends, a closing far end, and descriptors coming back once.
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>

#include "shmioTestKit.h"

using namespace shmiotest;
using shmiosim::Behaviour;
using shmiosim::FarEnd;
using shmiosim::FarEndSettings;

namespace {

std::unique_ptr<FarEnd> farEnd(const char* link, int channel, Behaviour b, uint32_t bufsize = 4096, int nbufs = 8,
                               uint64_t count = 0, bool paused = false) {
  FarEndSettings s;
  s.paused = paused;
  s.behaviour = b;
  s.bufsize = bufsize;
  s.nbufs = nbufs;
  s.count = count;
  std::unique_ptr<FarEnd> f;
  EXPECT_EQ(FarEnd::open(link, channel, s, &f), 0);
  return f;
}

TEST_F(ChannelTest, TwoEndsOpenAThirdIsRefused) {
  struct Case {
    const char* path;
    int err;  // 0: opens
  } cases[] = {
      {"/dev/shmiob7", 0},
      {"/dev/shmiob7", 0},
      {"/dev/shmiob7", EBUSY},
      {"/dev/shmioc7", 0},  // another link, another channel
      {"/dev/shmio31", 0},
      {"/dev/shmio32", ENOENT},
      {"/dev/shmio07", ENOENT},
      {"/dev/shmio", ENOENT},
  };
  std::vector<int> open;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int fd = ::open(c.path, O_RDWR);
    if (c.err == 0) {
      EXPECT_GE(fd, 0);
      if (fd >= 0) open.push_back(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.err);
    }
  }
  EXPECT_NE(shmiosim::kernelLog().find("SHMIO: Error.  Channel 7 already opened\n"), std::string::npos);
  // A far end in process counts as an end too; once one end closes, it may take its place.
  FarEndSettings s;
  std::unique_ptr<FarEnd> f;
  EXPECT_EQ(FarEnd::open("shmiob", 7, s, &f), -EBUSY);
  ::close(open[1]);
  EXPECT_EQ(FarEnd::open("shmiob", 7, s, &f), 0);
  f.reset();
  for (size_t i = 0; i < open.size(); i++) {
    if (i != 1) ::close(open[i]);
  }
}

// Order, length and in-band words arrive as sent; write buffers come back in order.
TEST_F(ChannelTest, BuffersArriveInOrderWithTheirLengthsAndInbandWords) {
  auto sink = farEnd("shmio", 1, Behaviour::kSink, 1024, 4);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio1", 1 << 20));
  const uint32_t lens[] = {1024, 0, 1, 17, 1000, 1024, 512, 3, 1024, 64};
  const int n = sizeof lens / sizeof lens[0];
  p.make(n, 1024);
  for (int i = 0; i < n; i++) {
    shmiobuf& d = p.descs[size_t(i)];
    d.len = lens[i];
    for (int w = 0; w < 8; w++) d.inband[w] = uint32_t(i * 100 + w);
    memset(d.buf, i + 1, 1024);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, p.all()), 0);
  ASSERT_TRUE(sink->waitReceived(n, 5000));
  auto got = sink->arrivals();
  ASSERT_EQ(got.size(), size_t(n));
  for (int i = 0; i < n; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[size_t(i)].len, lens[i]);
    EXPECT_EQ(got[size_t(i)].inband[0], uint32_t(i * 100));
    EXPECT_EQ(got[size_t(i)].inband[7], uint32_t(i * 100 + 7));
    if (lens[i] > 0) {
      EXPECT_EQ(got[size_t(i)].first, uint8_t(i + 1));
    }
  }
  std::vector<shmiobuf*> back;
  while (back.size() < size_t(n) && waitFor(p.fd, kWrite)) {
    for (shmiobuf* d : p.take(SHMIOIOCTL_WR_EMPTY)) back.push_back(d);
  }
  ASSERT_EQ(back.size(), size_t(n));
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(back[size_t(i)], &p.descs[size_t(i)]);
    EXPECT_EQ(back[size_t(i)]->len, lens[i]) << "len comes back as handed over";
    EXPECT_EQ(back[size_t(i)]->buf, p.base + uint32_t(i) * 1024);
  }
  bool r, w, e;
  EXPECT_FALSE(ready(p.fd, &r, &w, &e, 0));
}

// What a mirror sends back fills the program's read buffers in order, with len and in-band
// words of the sender; a read buffer's bytes beyond len stay as they were.
TEST_F(ChannelTest, ReadBuffersFillInOrder) {
  auto mirror = farEnd("shmiob", 2, Behaviour::kMirror, 256, 16);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob2", 1 << 16));
  p.make(12, 256);
  const std::vector<shmiobuf*> all = p.all();
  std::vector<shmiobuf*> rd(all.begin() + 6, all.end());
  std::vector<shmiobuf*> wr(all.begin(), all.begin() + 6);
  for (shmiobuf* d : rd) memset(d->buf, 0xEE, 256);
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, rd), 0);
  for (int i = 0; i < 6; i++) {
    wr[size_t(i)]->len = uint32_t(40 * (i + 1));
    wr[size_t(i)]->inband[3] = 0xA0 + uint32_t(i);
    memset(wr[size_t(i)]->buf, 0x10 + i, 256);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, wr), 0);
  std::vector<shmiobuf*> filled;
  while (filled.size() < 6 && waitFor(p.fd, kRead)) {
    for (shmiobuf* d : p.take(SHMIOIOCTL_RD_FULL)) filled.push_back(d);
  }
  ASSERT_EQ(filled.size(), 6u);
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(filled[size_t(i)], rd[size_t(i)]);
    EXPECT_EQ(filled[size_t(i)]->len, uint32_t(40 * (i + 1)));
    EXPECT_EQ(filled[size_t(i)]->maxlen, 256u);
    EXPECT_EQ(filled[size_t(i)]->inband[3], 0xA0 + uint32_t(i));
    EXPECT_EQ(filled[size_t(i)]->buf[0], 0x10 + i);
    EXPECT_EQ(filled[size_t(i)]->buf[40 * (i + 1) - 1], 0x10 + i);
    EXPECT_EQ(filled[size_t(i)]->buf[40 * (i + 1)], 0xEE);
  }
}

// A send above the receiving maxlen is cut to it, with both error flags and a log line.
TEST_F(ChannelTest, ASendAboveTheReceivingMaxlenIsCut) {
  auto sink = farEnd("shmioc", 3, Behaviour::kSink, 1024, 4);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmioc3", 1 << 16));
  p.make(2, 4096);
  p.descs[0].len = 2300;
  p.descs[1].len = 1024;
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, p.all()), 0);
  ASSERT_TRUE(sink->waitReceived(2, 5000));
  auto got = sink->arrivals();
  EXPECT_EQ(got[0].len, 1024u);
  EXPECT_EQ(got[1].len, 1024u);
  EXPECT_NE(shmiosim::kernelLog().find("SHMIO: Channel 3: 2300-byte send cut to a 1024-byte receive buffer\n"), std::string::npos);
  ASSERT_TRUE(waitFor(p.fd, kExcept));
  shmioerrors errs{};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_GET_ERRORS, &errs), 0);
  EXPECT_EQ(errs.word[0], SHMIO_ERR_CUT);
  EXPECT_EQ(errs.word[1], 2u) << "each end records it";
  shmioerrors again{};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_GET_ERRORS, &again), 0);
  EXPECT_EQ(again.word[0], 0u);
  bool r, w, e;
  ready(p.fd, &r, &w, &e, 0);
  EXPECT_FALSE(e) << "GET_ERRORS clears the flag";
  EXPECT_TRUE(w);
}

// A far end that closes raises the program's error flag; what was not delivered stays and
// goes to the next far end, and nothing comes back twice.
TEST_F(ChannelTest, AClosedFarEndRaisesTheFlagAndTheNextOneGetsTheRest) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob4", 1 << 16));
  p.make(6, 512);
  for (int i = 0; i < 6; i++) {
    p.descs[size_t(i)].len = 512;
    p.descs[size_t(i)].inband[0] = uint32_t(i);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, p.all()), 0);  // before any far end is open
  // The sink holds two buffers filled and takes no more while paused.
  auto sink = farEnd("shmiob", 4, Behaviour::kSink, 512, 2, 0, true);
  std::vector<shmiobuf*> back;
  while (back.size() < 2 && waitFor(p.fd, kWrite)) {
    for (shmiobuf* d : p.take(SHMIOIOCTL_WR_EMPTY)) back.push_back(d);
  }
  ASSERT_EQ(back.size(), 2u);
  sink.reset();
  ASSERT_TRUE(waitFor(p.fd, kExcept));
  shmioerrors errs{};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_GET_ERRORS, &errs), 0);
  EXPECT_EQ(errs.word[0] & SHMIO_ERR_PEER_CLOSED, SHMIO_ERR_PEER_CLOSED);
  auto next = farEnd("shmiob", 4, Behaviour::kSink, 512, 8);
  ASSERT_TRUE(next->waitReceived(4, 5000));
  auto got = next->arrivals();
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(got[size_t(i)].inband[0], uint32_t(i + 2));
  while (back.size() < 6 && waitFor(p.fd, kWrite)) {
    for (shmiobuf* d : p.take(SHMIOIOCTL_WR_EMPTY)) back.push_back(d);
  }
  ASSERT_EQ(back.size(), 6u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(back[size_t(i)], &p.descs[size_t(i)]);
  EXPECT_TRUE(p.take(SHMIOIOCTL_WR_RECLAIM).empty());
}

// Reclaims give back first what waits to be taken, then what the channel still works on.
TEST_F(ChannelTest, ReclaimOrder) {
  // The sink takes three and, paused, never gives them back: the rest waits.
  auto sink = farEnd("shmio", 5, Behaviour::kSink, 256, 3, 0, true);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio5", 1 << 16));
  p.make(8, 256);
  auto all = p.all();
  for (shmiobuf* d : all) d->len = 256;
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, all), 0);
  for (int i = 0; i < 500 && sink->counts().rdFilled < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sink->counts().rdFilled, 3u);
  shmiosim::EndCounts mine{};
  for (int i = 0; i < 500 && mine.wrSent < 3; i++) {
    ASSERT_EQ(shmiosim::endCounts("shmio", 5, 1, &mine), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(mine.wrSent, 3u);
  ASSERT_EQ(mine.wrPending, 5u);
  auto back = p.take(SHMIOIOCTL_WR_RECLAIM);
  ASSERT_EQ(back, all) << "the three sent first, then the five not sent, in order";
  EXPECT_TRUE(p.take(SHMIOIOCTL_WR_EMPTY).empty());
  // Read side: two filled (a source sends two), then the others not filled.
  sink.reset();
  auto source = farEnd("shmio", 5, Behaviour::kSource, 256, 2, 2);
  for (shmiobuf* d : all) d->len = 0;
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, all), 0);
  ASSERT_TRUE(source->waitSent(2, 5000));
  auto rd = p.take(SHMIOIOCTL_RD_RECLAIM);
  ASSERT_EQ(rd, all);
  EXPECT_EQ(rd[0]->len, 256u);
  EXPECT_EQ(rd[1]->len, 256u);
  EXPECT_EQ(rd[2]->len, 0u);
}

// Lists are taken whole or not at all.
TEST_F(ChannelTest, RefusedListsTakeNothing) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio6", 8 * SHMIO_PAGE));
  const uint32_t size = 8 * SHMIO_PAGE;
  std::vector<shmiobuf> ds(SHMIO_MAX_CHAIN + 1);
  for (shmiobuf& d : ds) {
    d.buf = p.base;
    d.maxlen = 16;
  }
  auto list = [&](size_t n) {
    std::vector<shmiobuf*> v;
    for (size_t i = 0; i < n; i++) v.push_back(&ds[i]);
    return v;
  };
  uint8_t outside[64];
  struct Case {
    const char* what;
    unsigned long code;
    std::function<std::vector<shmiobuf*>()> make;
    int rc;
  } cases[] = {
      {"4096 long", SHMIOIOCTL_RD_EMPTY, [&] { return list(SHMIO_MAX_CHAIN); }, 0},
      {"4097 long", SHMIOIOCTL_RD_EMPTY, [&] { return list(SHMIO_MAX_CHAIN + 1); }, -1},
      {"buffer outside", SHMIOIOCTL_WR_FULL, [&] { ds[1].buf = outside; return list(3); }, -1},
      {"past the end (read)", SHMIOIOCTL_RD_EMPTY, [&] { ds[1].buf = p.base + size - 16; ds[1].maxlen = 17; return list(3); }, -1},
      {"to the end (read)", SHMIOIOCTL_RD_EMPTY, [&] { ds[1].buf = p.base + size - 16; ds[1].maxlen = 16; return list(3); }, 0},
      {"len past the end (write)", SHMIOIOCTL_WR_FULL, [&] { ds[1].buf = p.base + size - 16; ds[1].maxlen = 16; ds[1].len = 17; return list(3); }, -1},
      {"len within (write)", SHMIOIOCTL_WR_FULL, [&] { ds[1].buf = p.base; ds[1].maxlen = 16; ds[1].len = 2300; return list(3); }, 0},
      {"null buffer", SHMIOIOCTL_RD_EMPTY, [&] { ds[1].buf = nullptr; return list(3); }, -1},
      {"twice in one list", SHMIOIOCTL_RD_EMPTY, [&] { auto v = list(3); v.push_back(&ds[1]); return v; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (shmiobuf& d : ds) {
      d.buf = p.base;
      d.maxlen = 16;
      d.len = 0;
    }
    auto v = c.make();
    shmiobuf* head = linkList(v);
    if (std::string(c.what) == "twice in one list") ds[0].next = &ds[1], ds[1].next = &ds[2], ds[2].next = &ds[1];
    shmiobuf before = *head;
    errno = 0;
    EXPECT_EQ(ioctl(p.fd, c.code, &head), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(errno, EINVAL);
      EXPECT_EQ(shmiosim::heldDescriptors(), 0u) << "nothing taken";
      EXPECT_EQ(memcmp(&before, head, sizeof before), 0) << "nothing written";
    } else {
      EXPECT_EQ(shmiosim::heldDescriptors(), v.size());
      // Handing one of them over again is refused, on any channel.
      shmiobuf* again = &ds[0];
      ds[0].next = nullptr;
      EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_RD_EMPTY, &again), -1);
      EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_WR_FULL, &again), -1);
      EXPECT_EQ(shmiosim::heldDescriptors(), v.size());
      p.take(SHMIOIOCTL_RD_RECLAIM);
      p.take(SHMIOIOCTL_WR_RECLAIM);
      EXPECT_EQ(shmiosim::heldDescriptors(), 0u);
    }
  }
  // An empty list is accepted; null arguments and unknown codes are refused.
  shmiobuf* none = nullptr;
  EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_WR_FULL, &none), 0);
  // A copy from far memory with no far end met, and one outside this board's memory.
  shmiocopyreq farCopy{0x10000000, 0x10000000, 1, 0, 16};
  shmiocopyreq outsideCopy{0, 0x10000000, 0, 0, 16};
  struct Code {
    unsigned long code;
    void* arg;
    int err;
  } codes[] = {
      {SHMIOIOCTL_WR_FULL, nullptr, EFAULT},
      {SHMIOIOCTL_RD_FULL, nullptr, EFAULT},
      {SHMIOIOCTL_GETDEBUG, nullptr, EFAULT},
      {SHMIOIOCTL_ALLOC_CONTIG, nullptr, EFAULT},
      {SHMIOIOCTL_COPY, nullptr, EFAULT},
      {SHMIOIOCTL_COPY, &farCopy, ENOTCONN},
      {SHMIOIOCTL_COPY, &outsideCopy, EINVAL},
      {SHMIOIOCTL_DEBUG_CTRL, nullptr, EFAULT},
      {SHMIOIOCTL_BYTE_SWAP, nullptr, EFAULT},
      {0xD8B, &none, EINVAL},
      {0xD92, &none, EINVAL},
  };
  for (const Code& c : codes) {
    SCOPED_TRACE(c.code);
    errno = 0;
    EXPECT_EQ(ioctl(p.fd, c.code, c.arg), -1);
    EXPECT_EQ(errno, c.err);
  }
  shmiodebuglevels levels{5, 5, 5, 5};
  EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_DEBUG_LEVELS, &levels), 0);
}

// Random interleavings of hand-overs, takes and reclaims on both directions against a
// mirror that pauses now and then: every descriptor comes back exactly once per hand-over.
TEST_F(ChannelTest, EveryDescriptorComesBackOnce) {
  const unsigned seeds[] = {1, 2, 3, 42, 4711};
  for (unsigned seed : seeds) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto mirror = farEnd("shmioc", 9, Behaviour::kMirror, 128, 5);
    Program p;
    ASSERT_TRUE(p.open("/dev/shmioc9", 1 << 16));
    p.make(64, 128);
    std::vector<int> out(64, 0);  // 0: ours, 1: handed as write, 2: handed as read
    std::map<shmiobuf*, int> index;
    for (int i = 0; i < 64; i++) index[&p.descs[size_t(i)]] = i;
    int returned = 0, handed = 0;
    auto takeBack = [&](unsigned long code, int dir) {
      for (shmiobuf* d : p.take(code)) {
        ASSERT_TRUE(index.count(d));
        int i = index[d];
        ASSERT_EQ(out[size_t(i)], dir) << "came back twice, or from the wrong side";
        out[size_t(i)] = 0;
        returned++;
      }
    };
    for (int step = 0; step < 400; step++) {
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2: {  // hand some over
          std::vector<shmiobuf*> v;
          const bool write = rng() % 2;
          for (int i = 0; i < 64; i++) {
            if (out[size_t(i)] == 0 && rng() % 3 == 0) {
              p.descs[size_t(i)].len = write ? rng() % 129 : 0;
              p.descs[size_t(i)].inband[0] = uint32_t(step);
              v.push_back(&p.descs[size_t(i)]);
              out[size_t(i)] = write ? 1 : 2;
            }
          }
          ASSERT_EQ(p.hand(write ? SHMIOIOCTL_WR_FULL : SHMIOIOCTL_RD_EMPTY, v), 0);
          handed += int(v.size());
          break;
        }
        case 3: takeBack(SHMIOIOCTL_WR_EMPTY, 1); break;
        case 4: takeBack(SHMIOIOCTL_RD_FULL, 2); break;
        case 5: takeBack(SHMIOIOCTL_WR_RECLAIM, 1); break;
        case 6: takeBack(SHMIOIOCTL_RD_RECLAIM, 2); break;
        case 7: rng() % 2 ? mirror->pause() : mirror->resume(); break;
        case 8: std::this_thread::sleep_for(std::chrono::microseconds(rng() % 500)); break;
      }
    }
    takeBack(SHMIOIOCTL_WR_RECLAIM, 1);
    takeBack(SHMIOIOCTL_RD_RECLAIM, 2);
    EXPECT_EQ(returned, handed);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 64);
    mirror.reset();
    EXPECT_EQ(shmiosim::heldDescriptors(), 0u);
  }
}

// The channel waits in one select with a socket.
TEST_F(ChannelTest, ReadinessBesideASocket) {
  auto source = farEnd("shmio", 10, Behaviour::kSource, 64, 1, 1);
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio10", 1 << 16));
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  auto wait = [&](bool* chan, bool* sock) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(p.fd, &r);
    FD_SET(sv[0], &r);
    timeval tv{5, 0};
    int n = select(std::max(p.fd, sv[0]) + 1, &r, nullptr, nullptr, &tv);
    *chan = FD_ISSET(p.fd, &r);
    *sock = FD_ISSET(sv[0], &r);
    return n;
  };
  bool chan, sock;
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(wait(&chan, &sock), 1);
  EXPECT_FALSE(chan);
  EXPECT_TRUE(sock);
  char c;
  ASSERT_EQ(read(sv[0], &c, 1), 1);
  p.make(1, 64);
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, p.all()), 0);
  EXPECT_EQ(wait(&chan, &sock), 1);  // the select sleeps until the channel's buffer fills
  EXPECT_TRUE(chan);
  EXPECT_FALSE(sock);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  EXPECT_EQ(wait(&chan, &sock), 2);
  EXPECT_TRUE(chan && sock);
  EXPECT_EQ(p.take(SHMIOIOCTL_RD_FULL).size(), 1u);
  ::close(sv[0]);
  ::close(sv[1]);
}

// An error flag raised by a test shows as an exception until GET_ERRORS.
TEST_F(ChannelTest, InjectedErrorFlag) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob11", SHMIO_PAGE));
  shmioerrors before{};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_GET_ERRORS, &before), 0);  // what earlier tests left
  EXPECT_EQ(shmiosim::raiseErrorFlag("shmiob", 12), -ENOENT);
  ASSERT_EQ(shmiosim::raiseErrorFlag("shmiob", 11), 0);
  bool r, w, e;
  ASSERT_TRUE(ready(p.fd, &r, &w, &e, 0));
  EXPECT_TRUE(e);
  EXPECT_FALSE(r || w);
  shmioerrors errs{};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_GET_ERRORS, &errs), 0);
  EXPECT_EQ(errs.word[0], SHMIO_ERR_RAISED);
  EXPECT_EQ(errs.word[3], 1u);
  EXPECT_FALSE(ready(p.fd, &r, &w, &e, 0));
}

}  // namespace
