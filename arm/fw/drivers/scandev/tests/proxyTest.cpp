// The proxy's records in process, without its thread: the status buffers, the VSYNC edges,
// the answers to the remote side's requests and their output pool, the attach's width, and
// the reply matching.
#include <gtest/gtest.h>
#include <string.h>

#include "scnr.h"
#include "shmio.h"

namespace {

size_t length(void* head) {
  size_t n = 0;
  for (void* p = head; p; p = *static_cast<void**>(p))
    n++;
  return n;
}

struct Proxy : testing::Test {
  scnr_t* s = nullptr;
  void SetUp() override {
    kreset();
    s = scnr_alloc();
    ASSERT_NE(s, nullptr);
    scnr_global = s;
    s->scnr_link = LINK_REMOTE;
    remote_vsync = 0;
    ASSERT_EQ(proxy_alloc(s), 1);
  }
  void TearDown() override {
    scnr_global = nullptr;
    scnr_free(s);
  }
  // A buffer the channel filled with a record of the remote side.
  shmiobuf* arrived(uint32_t code, uint32_t dir, uint32_t len, uint8_t fill) {
    auto* d = static_cast<shmiobuf*>(bufq_get(&s->proxy_rd_free));
    EXPECT_NE(d, nullptr);
    d->inband[0] = code, d->inband[1] = dir, d->len = len;
    for (uint32_t i = 0; i < PROXY_DATA_BYTES; i++)
      d->buf[i] = static_cast<uint8_t>(fill + i);
    return d;
  }
  uint32_t status_word(void* buf, int w) {
    uint32_t v;
    memcpy(&v, static_cast<uint8_t*>(buf) + 4 + 4 * w, 4);
    return v;
  }
};

TEST_F(Proxy, ElevenStatusRecordsKeepTheNewestTen) {
  uint32_t rec[39] = {};
  for (uint32_t i = 0; i < 11; i++) {
    rec[0] = i;
    EXPECT_EQ(scnrproxyif(4, rec), 1);
  }
  EXPECT_EQ(length(s->proxy_stat_q), 10u);
  EXPECT_EQ(length(s->proxy_stat_free), 0u);
  EXPECT_EQ(status_word(s->proxy_stat_q, 0), 1u);  // record 0 gave its buffer to record 10
  EXPECT_EQ(sem_count(&s->status_sem), 11);
  // With every buffer gone the record is dropped.
  void* all = s->proxy_stat_q;
  s->proxy_stat_q = nullptr;
  EXPECT_EQ(scnrproxyif(4, rec), 0);
  EXPECT_TRUE(printk_has("Error:  Lost all proxy stat bufs!"));
  s->proxy_stat_q = all;
}

TEST_F(Proxy, VsyncLevelChangesAreEdges) {
  uint32_t rec[39] = {};
  struct Step {
    uint32_t level;
    uint32_t page_at_ccd, vsync_a_end;
    int work_raises;
  } steps[] = {{0, 0, 0, 0}, {1, 1, 0, 1}, {1, 1, 0, 1}, {0, 1, 1, 2}};
  for (const Step& st : steps) {
    rec[9] = st.level;
    EXPECT_EQ(scnrproxyif(4, rec), 1);
    EXPECT_EQ(s->page_at_ccd, st.page_at_ccd);
    EXPECT_EQ(s->vsync_a_end, st.vsync_a_end);
    EXPECT_EQ(sem_count(&s->work_sem), st.work_raises);
  }
  EXPECT_EQ(remote_vsync, 0u);
}

TEST_F(Proxy, AStatusRequestIsAnsweredWithItsBytes) {
  shmiobuf* d = arrived(4, 0, 156, 7);
  uint8_t sent[PROXY_DATA_BYTES];
  memcpy(sent, d->buf, sizeof sent);
  ASSERT_TRUE(proxy_take(s, d));
  ASSERT_EQ(length(s->proxy_out), 1u);
  auto* r = static_cast<shmiobuf*>(s->proxy_out);
  EXPECT_EQ(r->inband[0], 4u);
  EXPECT_EQ(r->inband[1], 1u);
  EXPECT_EQ(r->inband[2], 1u);
  EXPECT_EQ(r->len, static_cast<uint32_t>(PROXY_DATA_BYTES));
  EXPECT_EQ(memcmp(r->buf, sent, 156), 0);
  for (int i = 156; i < PROXY_DATA_BYTES; i++)
    ASSERT_EQ(r->buf[i], 0) << i;           // past the record: nothing left from an earlier use
  EXPECT_EQ(length(s->proxy_rd_free), 3u);  // the request's buffer is back, its words cleared
  for (void* p = s->proxy_rd_free; p; p = *static_cast<void**>(p))
    for (uint32_t w : static_cast<shmiobuf*>(p)->inband)
      EXPECT_EQ(w, 0u);
}

TEST_F(Proxy, BadRequestsAreAnsweredWithFailure) {
  struct Case {
    const char* what;
    uint32_t code, dir, len;
  } cases[] = {
      {"attach too short", 0, 0, 547},
      {"status too short", 4, 0, 155},
      {"no such request", 9, 0, 576},
      {"a request of this side's codes", 6, 0, 576},
      {"no direction", 4, 2, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(proxy_take(s, arrived(c.code, c.dir, c.len, 1)));
    auto* r = static_cast<shmiobuf*>(bufq_get(&s->proxy_out));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->inband[0], c.code);
    EXPECT_EQ(r->inband[2], 0u);
    memset(r->inband, 0, sizeof r->inband);
    bufq_put(&s->proxy_wr_free, r);
  }
  EXPECT_EQ(s->attached, 0u);
  EXPECT_EQ(length(s->proxy_stat_q), 0u);
  EXPECT_TRUE(printk_has("SCNR: Error:  Bad proxy request (command=9, direction=0, 576 bytes): answered with failure"));
}

TEST_F(Proxy, AFourthReplyGrowsTheOutputPool) {
  ASSERT_EQ(length(s->proxy_wr_free), 3u);
  std::vector<shmiobuf*> in;
  for (int i = 0; i < 3; i++)
    in.push_back(arrived(4, 0, 156, uint8_t(i)));
  for (shmiobuf* d : in)
    ASSERT_TRUE(proxy_take(s, d));
  EXPECT_FALSE(printk_has("Out of proxy output buffers"));
  ASSERT_TRUE(proxy_take(s, arrived(4, 0, 156, 9)));
  EXPECT_TRUE(printk_has("SCNR: \nError:  Out of proxy output buffers!"));
  EXPECT_EQ(length(s->proxy_out), 4u);
  EXPECT_EQ(length(s->proxy_wr_free), 0u);
}

TEST_F(Proxy, AttachWithoutAResolutionHasNoWidthAndANullRecordIsRefused) {
  EXPECT_EQ(scnrproxyif(0, nullptr), 0);
  EXPECT_EQ(s->attached, 0u);
  uint32_t rec[PROXY_ATTACH_WORDS] = {};
  rec[1] = 5100;
  rec[57] = 1, rec[58] = 1;  // one flatbed mode
  EXPECT_EQ(scnrproxyif(0, rec), 1);
  EXPECT_EQ(s->kind_params[2], 0);
  EXPECT_EQ(s->kind_params[25], 1);
  EXPECT_EQ(scnrproxyif(0, rec), 0);
  EXPECT_EQ(scnrproxyif(5, rec), 0);
}

TEST_F(Proxy, RepliesMatchTheirRequestsOrAreDropped) {
  // A request of this side whose requester is gone: its reply wakes nobody.
  auto* req = static_cast<shmiobuf*>(bufq_get(&s->proxy_wr_free));
  req->inband[0] = 3, req->inband[6] = 77, req->inband[7] = 1;
  bufq_put(&s->proxy_pending, req);
  ASSERT_TRUE(proxy_take(s, arrived(3, 1, 576, 0)));
  // A reply of another code while a request is still with the channel waits a pass ...
  ASSERT_TRUE(proxy_take(s, arrived(11, 1, 576, 0)));
  s->proxy_in_flight = 1;
  proxy_settle(s);
  EXPECT_TRUE(printk_has("SCNR: No wake Q/sem for command=3"));
  EXPECT_EQ(length(s->proxy_pending), 0u);
  EXPECT_EQ(length(s->proxy_replies), 1u);
  // ... and is dropped once none is.
  s->proxy_in_flight = 0;
  proxy_settle(s);
  EXPECT_EQ(length(s->proxy_replies), 0u);
  EXPECT_TRUE(printk_has("SCNR: Error:  Proxy reply (command=11) for no request: dropped"));
  EXPECT_EQ(length(s->proxy_rd_free), 3u);
  EXPECT_EQ(length(s->proxy_wr_free), 3u);
}

}  // namespace
