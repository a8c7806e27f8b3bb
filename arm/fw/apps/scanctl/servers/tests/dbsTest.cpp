// The debug server's connection logic over a socket pair. Pipeline control is played by the
// test: it forwards what DBS sends it back to DBS's queue and keeps the types it saw.
#include "serversFixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <vector>

namespace {

using namespace servers_test;

// Drives the connection logic without debugThread: the test calls the request and queue functions
// itself and holds the client's end of a socket pair. Messages DBS sends to pipeline control land
// in the plc queue, from where the test records their types and returns them. During a close a
// helper thread must do this, because dbsCloseConnection blocks until its detach comes back. The
// cases of a test share one fixture, so each has to leave the connection closed or in a known
// state.
testing::Environment* const framework = testing::AddGlobalTestEnvironment(new Framework);

struct Dbs : testing::Test {
  DbsServer s{};
  std::atomic<uint32_t> flags{0};
  int plc = -1, dbsQ = -1, peer = -1;
  std::vector<uint32_t> plcSaw;
  void SetUp() override {
    // A reply written after the peer has closed then fails with an error and does not end the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    plc = thdMqCreate();
    dbsQ = thdMqCreate();
    dbsInit(&s, dbsQ, plc, &flags);
    connectClient();
  }
  void TearDown() override {
    close(peer);
    thdMqDestroy(plc);
    thdMqDestroy(dbsQ);
  }
  void connectClient() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    s.clientSocket = sv[0];
    peer = sv[1];
    // Lets run() read replies until none is left; a blocking read would hang after the last one.
    fcntl(peer, F_SETFL, O_NONBLOCK);
  }
  // Pipeline control: every message DBS sent goes back to it.
  void forward() {
    while (ThreadMessage* m = thdMqTryReceive(plc)) {
      plcSaw.push_back(m->type);
      thdMqSend(dbsQ, m);
    }
  }
  // Runs the requests as DBS's loop would; the replies read back, then "closed" if it closed.
  std::string run(std::vector<DebugRequest> requests) {
    std::string out;
    for (DebugRequest r : requests) {
      int keep = dbsClientRequest(&s, r);
      // Returning the attach before the queue is read lets its answer be handled in the same
      // round, so the next request already finds the step open.
      forward();
      if (keep) keep = dbsQueueMessages(&s);
      DebugRequest back;
      // Replies are read in whole 8-byte records; an empty socket or a closed one ends the loop.
      while (read(peer, &back, sizeof back) == sizeof back) {
        char t[40];
        snprintf(t, sizeof t, "%x:%x ", back.id, back.value);
        out += t;
      }
      if (!keep) {
        // The close waits for its detach to come back from pipeline control.
        std::thread plcThread([this] {
          ThreadMessage* m = receive(plc);
          if (m) {
            plcSaw.push_back(m->type);
            thdMqSend(dbsQ, m);
          }
        });
        dbsCloseConnection(&s);
        // The helper writes to plcSaw, so it must have finished before the test looks at the
        // vector.
        plcThread.join();
        out += "closed";
        break;
      }
    }
    return out;
  }
};

// In the first case the attach is answered at once, the step gets no reply, or-ing 0x20 into 0
// returns 20, xor-ing it again returns 0, and the detach closes without a reply. The failing cases
// show that one wrong request ends the connection and resets the state to detached.
TEST_F(Dbs, RequestSequences) {
  struct Case {
    const char* name;
    uint32_t flagsBefore;
    std::vector<DebugRequest> requests;
    std::string replies;
    uint32_t flagsAfter;
    const char* line;  // printed when the server closed on its own
  } cases[] = {
      {"attach, or, xor, detach", 0, {{0, 0}, {1, 0}, {2, 0x20}, {3, 0x20}, {4, 0}}, "80000000:0 80000002:20 80000003:0 closed", 0, ""},
      {"flags keep other bits", 0x100, {{0, 0}, {1, 0}, {2, 0x21}, {3, 0x101}}, "80000000:0 80000002:121 80000003:20 ", 0x20, ""},
      {"or before attaching", 0, {{2, 0x20}}, "closed", 0, "DBS:   invalid client request id = 2 in state = 0\n"},
      {"step before the attach", 0, {{1, 0}}, "closed", 0, "DBS:   invalid client request id = 1 in state = 0\n"},
      {"detach before attaching", 0, {{4, 0}}, "closed", 0, "DBS:   invalid client request id = 4 in state = 0\n"},
      {"a second attach", 0, {{0, 0}, {0, 0}}, "80000000:0 closed", 0, "DBS:   invalid client request id = 0 in state = 0\n"},
      {"attach once attached", 0, {{0, 0}, {1, 0}, {0, 0}}, "80000000:0 closed", 0, "DBS:   invalid client request id = 0 in state = 1\n"},
      {"step once attached", 0, {{0, 0}, {1, 0}, {1, 0}}, "80000000:0 closed", 0, "DBS:   invalid client request id = 1 in state = 1\n"},
      {"id 7 counts as unrecognized", 0, {{7, 5}}, "closed", 0, "DBS:   unrecognized client request: (0x00000007, 0x00000005) = (id, value)\n"},
      {"id 5 once attached", 0, {{0, 0}, {1, 0}, {5, 1}}, "80000000:0 closed", 0, "DBS:   unrecognized client request: (0x00000005, 0x00000001) = (id, value)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flags = c.flagsBefore;
    plcSaw.clear();
    // A case that closed the connection left -1 here; the next one needs a new socket pair.
    if (s.clientSocket < 0) connectClient();
    startCapture();
    EXPECT_EQ(run(c.requests), c.replies);
    std::string out = endCapture();
    EXPECT_EQ(flags.load(), c.flagsAfter);
    // An empty line means that no message is expected, and the output is not checked.
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    if (c.replies.find("closed") != std::string::npos) {
      EXPECT_EQ(s.clientSocket, -1);
      EXPECT_EQ(s.state, 0);
      // Pipeline control saw the attach (when one was asked) before the detach.
      ASSERT_FALSE(plcSaw.empty());
      EXPECT_EQ(plcSaw.back(), DBS_DETACH);
      // The detach is sent at each close, but an attach is seen only when the case began by asking
      // for one.
      if (c.requests[0].id == 0) {
        EXPECT_EQ(plcSaw.front(), DBS_ATTACH);
      }
      char b;
      // 0 is end of file. If the server's end were still open, the non-blocking read would give
      // -1.
      EXPECT_EQ(read(peer, &b, 1), 0) << "the client's connection is closed";
      close(peer);
    } else {
      EXPECT_EQ(s.state, 1);
      EXPECT_EQ(plcSaw, std::vector<uint32_t>{DBS_ATTACH});
      startCapture();
      // Detaches so that the next case starts from a closed connection and the starting handlers.
      run({{4, 0}});
      endCapture();
      close(peer);
    }
  }
}

// No attach was requested, so even DBS_ATTACH is unexpected here. The low half of the type decides
// which line is printed: 0x12340000 has a zero low half and is reported like DBS_ATTACH, while
// DBS_DETACH ends in 1 and counts as unrecognized.
TEST_F(Dbs, StrayQueueMessagesCloseTheConnection) {
  struct Case {
    uint32_t type;
    const char* line;
  } cases[] = {
      {DBS_ATTACH, "DBS:   invalid target message type in state = 0, pMsg = "},
      {DBS_DETACH, "DBS:   Unrecognized target message type:  pMsg = "},
      {0x12340000, "DBS:   invalid target message type in state = 0, pMsg = "},
  };
  for (const Case& c : cases) {
    if (s.clientSocket < 0) connectClient();
    uint32_t freeBefore;
    // Counted before the stray message is allocated, so an equal count afterwards shows that it
    // went back to the pool.
    messageStatus(&freeBefore, nullptr);
    thdMqSend(dbsQ, message(c.type));
    startCapture();
    EXPECT_EQ(dbsQueueMessages(&s), 0);
    std::string out = endCapture();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    uint32_t freeAfter;
    messageStatus(&freeAfter, nullptr);
    EXPECT_EQ(freeAfter, freeBefore) << "the message was given back";
    // Plays pipeline control for the one detach that the close sends.
    std::thread plcThread([this] { thdMqSend(dbsQ, receive(plc)); });
    dbsCloseConnection(&s);
    plcThread.join();
    close(peer);
  }
}

TEST_F(Dbs, ClosingWithoutAClientOnlyResets) {
  close(s.clientSocket);
  s.clientSocket = -1;
  // Forced to attached by hand, so that the check for 0 below proves the reset happens without a
  // client as well.
  s.state = 1;
  dbsCloseConnection(&s);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(receive(plc, 0), nullptr) << "no detach without a client";
}

}  // namespace
