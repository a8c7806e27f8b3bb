// The history log in pieces, the error words and the empty debug-level command.
#include "shmioTestKit.h"

using namespace shmiotest;

namespace {

// The pieces of one dump, as the callers loop: more set to 0 before each call.
std::vector<std::string> dump(int fd, int first, int last) {
  std::vector<std::string> pieces;
  shmiodebugreq req;
  // The 0x55 fill leaves text non-empty, so the check for '\0' at the end of the dump passes only
  // if the driver itself cleared the text, even when the very first call ends it.
  memset(&req, 0x55, sizeof req);
  req.firstchan = first;
  req.lastchan = last;
  // The guard ends the loop after 1000 calls if more never stays 0, so a faulty dump fails a check
  // instead of hanging.
  for (int guard = 0; guard < 1000; guard++) {
    req.more = 0;
    EXPECT_EQ(ioctl(fd, SHMIOIOCTL_GETDEBUG, &req), 0);
    EXPECT_EQ(req.firstchan, first);
    EXPECT_EQ(req.lastchan, last);
    if (req.more == 0) {
      EXPECT_EQ(req.text[0], '\0');
      break;
    }
    // strnlen returns the full array size when it finds no NUL, so a strictly smaller result
    // proves the terminator that the push_back below relies on.
    EXPECT_LT(strnlen(req.text, sizeof req.text), sizeof req.text) << "NUL-terminated within the text";
    pieces.push_back(req.text);
  }
  return pieces;
}

TEST_F(ChannelTest, HistoryComesInPiecesAndStartsAgain) {
  Program a, b, c;
  ASSERT_TRUE(a.open("/dev/shmiob3", 1 << 16));
  ASSERT_TRUE(b.open("/dev/shmiob20", 1 << 16));
  ASSERT_TRUE(c.open("/dev/shmio3", 1 << 16));  // another link
  // Enough history to need several pieces.
  a.make(1, 64);
  // Each round hands over one read buffer and takes it back unused, as no far end is open to fill
  // it; hence the "0 filled, 1 not filled" lines checked below.
  for (int i = 0; i < 200; i++) {
    ASSERT_EQ(a.hand(SHMIOIOCTL_RD_EMPTY, a.all()), 0);
    ASSERT_EQ(a.take(SHMIOIOCTL_RD_RECLAIM).size(), 1u);
  }
  auto pieces = dump(a.fd, 0, 15);
  ASSERT_GE(pieces.size(), 2u);
  std::string all;
  for (const std::string& p : pieces) {
    EXPECT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '\n') << "pieces end on whole lines";
    all += p;
  }
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(pieces[0].rfind("SHMIO driver history log\n", 0), 0u);
  EXPECT_NE(pieces[0].find("Driver version "), std::string::npos);
  EXPECT_NE(all.find("Link shmiob, channels 0 to 15\n"), std::string::npos);
  EXPECT_NE(all.find("Channel 3: end 0, far end not open"), std::string::npos);
  EXPECT_NE(all.find("RD_RECLAIM 0 filled, 1 not filled\n"), std::string::npos);
  EXPECT_EQ(all.find("Channel 20:"), std::string::npos) << "outside the range";
  // The next dump starts with the heading again; another range shows channel 20 only.
  auto again = dump(a.fd, 0, 15);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].rfind("SHMIO driver history log\n", 0), 0u);
  std::string upper;
  // The upper bound 99 lies beyond the channels in use, and dump() also checks that it comes back
  // as 99, not cut down.
  for (const std::string& p : dump(b.fd, 16, 99)) upper += p;
  EXPECT_NE(upper.find("Channel 20: end 0"), std::string::npos);
  EXPECT_EQ(upper.find("Channel 3:"), std::string::npos);
  std::string none;
  // A reversed range matches nothing, although channel 3 is open on this link; the calls still
  // succeed and the text says so.
  for (const std::string& p : dump(c.fd, 4, 2)) none += p;
  EXPECT_NE(none.find("No channel of that range is open\n"), std::string::npos);
}

TEST_F(ChannelTest, ErrorWordsAndDebugLevels) {
  Program a;
  ASSERT_TRUE(a.open("/dev/shmioc5", SHMIO_PAGE));
  shmioerrors errs;
  ASSERT_EQ(ioctl(a.fd, SHMIOIOCTL_GET_ERRORS, &errs), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(shmiosim::raiseErrorFlag("shmioc", 5), 0);
  // Filled with ones first, so the words expected to be 0 must have been written by the call. Word
  // 3 is expected to be 3, one for each raise above.
  memset(&errs, 0xFF, sizeof errs);
  ASSERT_EQ(ioctl(a.fd, SHMIOIOCTL_GET_ERRORS, &errs), 0);
  const uint32_t want[8] = {SHMIO_ERR_RAISED, 0, 0, 3, 0, 0, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(errs.word[i], want[i]) << i;
  shmiodebuglevels levels{1, 2, 3, 4};
  EXPECT_EQ(ioctl(a.fd, SHMIOIOCTL_DEBUG_LEVELS, &levels), 0);
  EXPECT_EQ(levels.main, 1);
  EXPECT_EQ(levels.queue, 4);
}

}  // namespace
