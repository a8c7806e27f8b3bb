// The two ends of a channel in two processes on one run folder: the far end is shmiopeer.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shmioTestKit.h"

extern char** environ;

using namespace shmiotest;

namespace {

// shmiopeer in a process of its own: its standard input and output are pipes.
struct Peer {
  pid_t pid = -1;
  int in = -1, out = -1;

  bool start(std::vector<std::string> args) {
    args.insert(args.begin(), SHMIOPEER_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
    posix_spawn_file_actions_addclose(&fa, toPeer[1]);
    posix_spawn_file_actions_addclose(&fa, fromPeer[0]);
    int rc = posix_spawn(&pid, SHMIOPEER_PATH, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    in = toPeer[1];
    out = fromPeer[0];
    return rc == 0;
  }
  // The next line the peer prints ("" at its end).
  std::string line() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Ends its input and waits for it: its exit status.
  int finish() {
    if (in >= 0) ::close(in);
    in = -1;
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  ~Peer() {
    if (pid > 0) kill(pid, SIGKILL);
    finish();
    if (out >= 0) ::close(out);
  }
};

TEST_F(ChannelTest, SendToASinkInAnotherProcess) {
  Peer peer;
  ASSERT_TRUE(peer.start({"shmiob", "1", "sink", "65536", "8"}));
  ASSERT_EQ(peer.line(), "open");
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob1", 1 << 20));
  p.make(16, 65536);
  for (shmiobuf& d : p.descs) {
    d.len = 65536;
    shmiosim::layPattern(d.buf, 65536);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, p.all()), 0);
  int sent = 0, queued = 16;
  while (sent < 200 && waitFor(p.fd, kWrite)) {
    std::vector<shmiobuf*> again;
    for (shmiobuf* d : p.take(SHMIOIOCTL_WR_EMPTY)) {
      sent++;
      if (queued < 200) {
        again.push_back(d);
        queued++;
      }
    }
    if (!again.empty()) {
      ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, again), 0);
    }
  }
  ASSERT_EQ(sent, 200);
  EXPECT_TRUE(p.take(SHMIOIOCTL_WR_RECLAIM).empty());
  ::close(peer.in);
  peer.in = -1;
  EXPECT_EQ(peer.line(), "received 200 bytes 13107200 bad 0");
  EXPECT_EQ(peer.finish(), 0);
  ASSERT_TRUE(waitFor(p.fd, kExcept)) << "the far end closed";
}

TEST_F(ChannelTest, ReceiveFromASourceInAnotherProcess) {
  Program p;
  ASSERT_TRUE(p.open("/dev/shmioc2", 1 << 20));
  p.make(4, 8192);
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, p.all()), 0);
  Peer peer;
  ASSERT_TRUE(peer.start({"shmioc", "2", "source", "8192", "3", "50"}));
  ASSERT_EQ(peer.line(), "open");
  int got = 0;
  while (got < 50 && waitFor(p.fd, kRead)) {
    auto filled = p.take(SHMIOIOCTL_RD_FULL);
    for (shmiobuf* d : filled) {
      EXPECT_EQ(d->len, 8192u);
      EXPECT_TRUE(shmiosim::checkPattern(d->buf, d->len));
      memset(d->buf, 0, 8192);
      d->len = 0;
    }
    got += int(filled.size());
    if (!filled.empty()) {
      ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, filled), 0);
    }
  }
  EXPECT_EQ(got, 50);
  EXPECT_EQ(peer.line(), "sent 50");
  EXPECT_EQ(peer.finish(), 0);
}

// A mirror in another process sends back what it got, in order, with its in-band words.
TEST_F(ChannelTest, MirrorInAnotherProcess) {
  Peer peer;
  ASSERT_TRUE(peer.start({"shmio", "3", "mirror", "1024", "4"}));
  ASSERT_EQ(peer.line(), "open");
  Program p;
  ASSERT_TRUE(p.open("/dev/shmio3", 1 << 16));
  p.make(20, 1024);
  auto all = p.all();
  std::vector<shmiobuf*> wr(all.begin(), all.begin() + 10), rd(all.begin() + 10, all.end());
  ASSERT_EQ(p.hand(SHMIOIOCTL_RD_EMPTY, rd), 0);
  for (int i = 0; i < 10; i++) {
    wr[size_t(i)]->len = uint32_t(100 + i);
    wr[size_t(i)]->inband[5] = uint32_t(i);
    memset(wr[size_t(i)]->buf, 'a' + i, 1024);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, wr), 0);
  std::vector<shmiobuf*> back;
  while (back.size() < 10 && waitFor(p.fd, kRead)) {
    for (shmiobuf* d : p.take(SHMIOIOCTL_RD_FULL)) back.push_back(d);
  }
  ASSERT_EQ(back.size(), 10u);
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[size_t(i)], rd[size_t(i)]);
    EXPECT_EQ(back[size_t(i)]->len, uint32_t(100 + i));
    EXPECT_EQ(back[size_t(i)]->inband[5], uint32_t(i));
    EXPECT_EQ(back[size_t(i)]->buf[99 + i], 'a' + i);
  }
  EXPECT_EQ(peer.finish(), 0);
}

// Slots are shared by the processes of a run folder; a far end that dies gives its up and
// raises the flag of the end that stays.
TEST_F(ChannelTest, ProcessesShareTheSlotsAndADeadPeerRaisesTheFlag) {
  Peer one, two, three;
  ASSERT_TRUE(one.start({"shmiob", "9", "sink"}));
  ASSERT_EQ(one.line(), "open");
  ASSERT_TRUE(two.start({"shmiob", "9", "sink"}));
  ASSERT_EQ(two.line(), "open");
  errno = 0;
  EXPECT_EQ(open("/dev/shmiob9", O_RDWR), -1);
  EXPECT_EQ(errno, EBUSY);
  ASSERT_TRUE(three.start({"shmiob", "9", "sink"}));
  EXPECT_EQ(three.line(), "");
  EXPECT_NE(three.finish(), 0);
  kill(one.pid, SIGKILL);
  one.finish();
  int fd = -1;
  for (int i = 0; i < 200 && fd < 0; i++) {
    fd = open("/dev/shmiob9", O_RDWR);
    if (fd < 0) usleep(10000);
  }
  ASSERT_GE(fd, 0) << "the dead process's slot is free";
  ASSERT_TRUE(waitFor(fd, kWrite | kRead, 100) == false);
  kill(two.pid, SIGKILL);
  two.finish();
  EXPECT_TRUE(waitFor(fd, kExcept));
  close(fd);
}

}  // namespace

// A far end with a memory image: its bytes at 0x10000000 are the file's, read by a copy from
// the far memory into the heap; a copy past its memory is refused.
TEST_F(ChannelTest, AFarEndsMemoryImageIsReadByACopy) {
  const std::string image = RunFolder::dir() + "/image.bin";
  std::string bytes;
  for (int i = 0; i < 3000; i++) bytes += static_cast<char>((i * 13 + 5) & 0xFF);
  FILE* f = fopen(image.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  Peer peer;
  ASSERT_TRUE(peer.start({"--image", image, "shmiob", "6", "sink"}));
  ASSERT_EQ(peer.line(), "image 0x10000000 3000 bytes");
  ASSERT_EQ(peer.line(), "open");
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob6", 1 << 16));
  std::vector<char> heap(3000, 0);
  shmiocopyreq req{0x10000000, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 1, 0, 3000};
  ASSERT_EQ(ioctl(p.fd, SHMIOIOCTL_COPY, &req), 0);
  EXPECT_EQ(std::string(heap.data(), heap.size()), bytes);
  shmiocopyreq past{0x1FFFFFF0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 1, 0, 32};
  EXPECT_EQ(ioctl(p.fd, SHMIOIOCTL_COPY, &past), -1);
  EXPECT_EQ(errno, EINVAL);
  p.close();
  EXPECT_EQ(peer.finish(), 0);
}

namespace {

// The formatter's end of image strips: each image whole as a PNM file, strips out of order or
// of the wrong size refused, and "sync" answered once all is written.
TEST_F(ChannelTest, SaveWritesWholeImagesAndRefusesBadStrips) {
  char dir[] = "/tmp/shmiopeer-save-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  Peer peer;
  ASSERT_TRUE(peer.start({"shmiob", "4", "save", dir, "4096", "8"}));
  ASSERT_EQ(peer.line(), "open");
  Program p;
  ASSERT_TRUE(p.open("/dev/shmiob4", 1 << 20));
  p.make(5, 4096);
  // In-band words: job, image, side, strip, lines, bytes a line, samples a pixel, last.
  struct Strip {
    uint32_t inband[8];
    uint32_t len;
  } strips[] = {
      {{1, 0, 0, 0, 2, 6, 3, 0}, 12},  // a colour image of 2 x 4 in two strips
      {{1, 0, 0, 1, 2, 6, 3, 1}, 12},
      {{1, 1, 1, 1, 2, 4, 1, 1}, 8},  // its first strip never came
      {{1, 2, 0, 0, 2, 4, 1, 1}, 7},  // a strip shorter than its lines
      {{1, 3, 1, 0, 1, 5, 3, 1}, 5},  // line bytes not whole pixels
  };
  std::vector<shmiobuf*> all = p.all();
  for (size_t i = 0; i < all.size(); i++) {
    memcpy(all[i]->inband, strips[i].inband, sizeof strips[i].inband);
    all[i]->len = strips[i].len;
    for (uint32_t b = 0; b < strips[i].len; b++) all[i]->buf[b] = uint8_t(i * 16 + b);
  }
  ASSERT_EQ(p.hand(SHMIOIOCTL_WR_FULL, all), 0);
  size_t sent = 0;
  while (sent < all.size() && waitFor(p.fd, kWrite)) sent += p.take(SHMIOIOCTL_WR_EMPTY).size();
  ASSERT_EQ(sent, all.size());
  ASSERT_EQ(write(peer.in, "sync\n", 5), 5);
  const std::string path = std::string(dir) + "/image-1-0.pnm";
  EXPECT_EQ(peer.line(), "image 1 0 0 2 4 " + path);
  EXPECT_EQ(peer.line(), "image 1 1 bad: strip 1 where 0 was due");
  EXPECT_EQ(peer.line(), "image 1 2 bad: strip 0 of 7 bytes");
  EXPECT_EQ(peer.line(), "image 1 3 bad: line bytes");
  EXPECT_EQ(peer.line(), "synced");
  std::ifstream f(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string want = "P6\n2 4\n255\n";
  for (int s = 0; s < 2; s++)
    for (int b = 0; b < 12; b++) want += char(s * 16 + b);
  EXPECT_EQ(data, want);
  EXPECT_EQ(peer.finish(), 0);
  std::error_code ec;
  EXPECT_EQ(std::filesystem::remove_all(dir, ec), 2u) << "the one image, nothing else";
}

}  // namespace
