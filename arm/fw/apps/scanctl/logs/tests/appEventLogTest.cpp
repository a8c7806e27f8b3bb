// The application event ring, its lines and the dump of the ring, the job and the pipe tags.
#include "appEventLog.h"
#include "imgpipe.h"
#include "pipelineJobState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What dumpCpbAppEvents writes, read from the far end of a socket pair.
struct Dump {
  int result = -1;
  std::string text;
};
// Runs the dump into one end of a socket pair while a thread collects the other end, then returns
// the dump's result together with its text.
Dump dump() {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Dump d;
  // The reader must run during the dump: a dump larger than the socket's buffer would otherwise
  // block in its write with nobody to empty it.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) d.text.append(buf, size_t(n));
  });
  d.result = dumpCpbAppEvents(sv[0]);
  // Closing the writing end is what gives the reader its end of file, so it has to come before the
  // join.
  close(sv[0]);
  reader.join();
  close(sv[1]);
  return d;
}
// The event lines of a dump: those before the scan attributes.
std::vector<std::string> eventLines(const std::string& text) {
  std::vector<std::string> out;
  // The newline in front of the marker is part of the search, so a dump that starts with the
  // marker gives end 0 and an empty list. The lines are returned without their newlines.
  const size_t end = text.find("\nPLC:  scan attributes:\n");
  EXPECT_NE(end, std::string::npos) << text;
  for (size_t at = 0; at < end;) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}
std::string line(uint32_t seconds, uint32_t us, uint32_t module, uint32_t event, const char* text = "") {
  CpbAppEvent e{};
  e.seconds = seconds;
  e.microseconds = us;
  e.module = module;
  e.event = event;
  strncpy(e.text, text, sizeof e.text - 1);
  char out[kAppEventLineBytes];
  formatCpbAppEvent(e, out, sizeof out);
  return out;
}

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // as in the daemon, where no thread takes it
    // The ring and plcJob outlive a test, so both are reset here; the counts and positions checked
    // below rely on an empty start.
    appEventsForget();
    plcJob = PlcJob{};
  }
};

// The expected times follow from division: 90061 s is 25 h (90000 s) plus 61 s, thus 25:01:01, and
// 5000 us is .005. Microseconds are cut, not rounded, so 999999 gives .999.
TEST_F(EventLog, Lines) {
  struct Case {
    uint32_t seconds, us, module, event;
    const char* text;
    const char* line;
  } cases[] = {
      {90061, 5000, kAppModuleJC, kEv_JCQ_JOB_TAG, "", "LOGS: 25:01:01.005 JC JCQ_JOB_TAG\n"},
      {0, 999999, kAppModuleSC, kEv_CP_FIRST_STRIP_OF_SCAN, "", "LOGS: 00:00:00.999 SC CP_FIRST_STRIP_OF_SCAN\n"},
      {3599, 0, kAppModuleICLIP, kEv_JOB_REJECTED_TO_SD, "", "LOGS: 00:59:59.000 ICLIP JOB REJECTED -> SD\n"},
      // Hours are not reduced to a day.
      {360000, 0, kAppModuleSYS, kEv_SYSTEM_ASSERT, "", "LOGS: 100:00:00.000 SYS SYSTEM ASSERT\n"},
      {61, 1000, kAppModulePLC, kEv_Last_Event, "CP_AOIT_RESULT 2", "LOGS: 00:01:01.001 PLC CP_AOIT_RESULT 2\n"},
      // Numbers outside the tables are shown, not looked up.
      {1, 0, 6, kAppEvents, "", "LOGS: 00:00:01.000 6 105\n"},
  };
  // Only the kEv_Last_Event row shows its own text; the other rows show the name of the event, or
  // its bare number when it lies outside the table.
  for (const Case& c : cases) EXPECT_EQ(line(c.seconds, c.us, c.module, c.event, c.text), c.line);
  // A buffer too short for the line still ends it.
  CpbAppEvent e{};
  e.event = kEv_JOB_TAG_END_IMAGE_to_ICLIP_INVALID;
  // 24 bytes hold "LOGS: ", the 12 characters of the time, " SC ", the newline and the closing
  // zero (6 + 12 + 4 + 1 + 1), so nothing of the event name fits while the newline is kept.
  char shortLine[24];
  formatCpbAppEvent(e, shortLine, sizeof shortLine);
  EXPECT_STREQ(shortLine, "LOGS: 00:00:00.000 SC \n");
  EXPECT_STREQ(cpbAppEventNames[kEv_Last_Event], "Last Event");
  EXPECT_STREQ(cpbAppEventNames[kEv_JOB_TAG_END_IMAGE_to_ICLIP_INVALID], "JOB_TAG(END_IMAGE) to ICLIP - INVALID");
  EXPECT_STREQ(cpbAppModuleNames[kAppModuleICLIP], "ICLIP");
}

TEST_F(EventLog, LongTextKeptAs127Characters) {
  const std::string text(200, 'x');
  // The newline is character 201 of this text and is lost in the cut to 127, so the dumped line
  // must get its newline from the formatting.
  addCpbAppEvent(kAppModuleSYS, kEv_Last_Event, (text + "\n").c_str());
  addCpbAppEvent(kAppModuleSC, kEv_SC_COVER_OPEN, "a text with an event of its own name");
  addCpbAppEvent(kAppModuleSYS, kEv_SYSTEM_ASSERT, nullptr);
  auto kept = appEventsKept();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(std::string(kept[0].text), text.substr(0, 127));
  EXPECT_EQ(kept[0].module, uint32_t(kAppModuleSYS));
  EXPECT_EQ(kept[2].text[0], 0);
  auto lines = eventLines(dump().text);
  ASSERT_EQ(lines.size(), 3u);
  // 131 characters are "SYS " (4) and the 127 that were kept.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 131), "SYS " + text.substr(0, 127)) << lines[0];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 17), " SC SC_COVER_OPEN") << "the name, not the text";
}

TEST_F(EventLog, TheRingKeepsTheLast150) {
  EXPECT_TRUE(eventLines(dump().text).empty()) << "an empty ring writes no event lines";
  // kEv_Last_Event would print the record's text instead of a name, so that number is replaced by
  // 0. The 151 events are one more than the ring holds, which pushes out just event 0.
  for (uint32_t i = 0; i < 151; i++) addCpbAppEvent(kAppModuleJC, i % kAppEvents == kEv_Last_Event ? 0 : i % kAppEvents, nullptr);
  auto kept = appEventsKept();
  ASSERT_EQ(kept.size(), 150u);
  EXPECT_EQ(kept.front().event, 1u) << "the first event was overwritten";
  Dump d = dump();
  EXPECT_EQ(d.result, 1);
  auto lines = eventLines(d.text);
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_NE(lines.front().find(" JC CP_FRONT_IMAGE_COMPLETE"), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find(" JC JCQ_STATUS_TAG"), std::string::npos) << "event 150 % 105: " << lines.back();
  // The ring goes on turning: 300 more still keep 150, oldest first.
  for (uint32_t i = 0; i < 300; i++) addCpbAppEvent(kAppModuleSC, kEv_Last_Event, std::to_string(i).c_str());
  kept = appEventsKept();
  ASSERT_EQ(kept.size(), 150u);
  // Of the texts "0" to "299" the last 150 remain, which are "150" to "299".
  EXPECT_STREQ(kept.front().text, "150");
  EXPECT_STREQ(kept.back().text, "299");
}

TEST_F(EventLog, ManyThreadsAddAtOnce) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; i++) {
        // The thread number goes into both the text and the module, so a record mixed from two
        // threads would show as a prefix that differs from its module.
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        addCpbAppEvent(uint32_t(t), kEv_Last_Event, text.c_str());
      }
    });
  // A reader dumps while they add: each snapshot is whole.
  for (int i = 0; i < 20; i++) {
    auto kept = appEventsKept();
    EXPECT_LE(kept.size(), 150u);
    // Checked while the writers are still running: the part of the text before the colon must
    // match the module of the same record.
    for (const CpbAppEvent& e : kept) EXPECT_EQ(std::string(e.text).substr(0, std::string(e.text).find(':')), std::to_string(e.module));
  }
  for (auto& t : threads) t.join();
  auto kept = appEventsKept();
  ASSERT_EQ(kept.size(), 150u);
  std::map<uint32_t, int> last;
  for (const CpbAppEvent& e : kept) {
    const std::string text(e.text);
    const size_t colon = text.find(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, colon), std::to_string(e.module)) << "a record of one event, whole";
    const int seq = std::stoi(text.substr(colon + 1));
    // The kept events are walked oldest first, so the numbers of one thread must rise strictly; a
    // repeated record would fail too. Gaps between threads don't matter.
    if (last.count(e.module)) {
      EXPECT_GT(seq, last[e.module]) << "each thread's events in its order";
    }
    last[e.module] = seq;
  }
  // Every thread's last event is among the kept ones unless 150 later ones pushed it out.
  int lastSeen = 0;
  // Counts the threads whose newest kept event is their final one, number 1999. The last event
  // added by anyone is the final one of its thread and nothing can push it out, so at least one is
  // found whatever the scheduling.
  for (const auto& [module, seq] : last) lastSeen += seq == kEach - 1;
  EXPECT_GE(lastSeen, 1);
}

TEST_F(EventLog, DumpOfTheJob) {
  // Several fields share one word here, so the dump has to shift and mask them apart: the job type
  // sits above the duplex mode and the single-bit flags.
  plcJob.attr.flags = uint16_t((CP_DIGITAL_SEND << kAttrJobTypeShift) | CP_SEQUENTIAL_DUPLEX | kAttrColor | kAttrBufferDataT1);
  // The height is stored from bit 1 upwards, so the stored 128 must be dumped as 64.
  plcJob.attr.stripHeight = 64 << 1;
  plcJob.attr.inputWidth = 5100;
  plcJob.attr.align = uint16_t((3 << kAlignValueShift) | kAlignOrderEbgr);
  plcJob.attr.vscaleFactor = 1;
  // A value outside the known algorithms, which must be dumped as "undefined".
  plcJob.attr.vscaleAlg = 9;
  plcJob.attr.captureLowRes = 2;
  std::string text = dump().text;
  for (const char* want : {"PLC:    inplex       = CP_SEQUENTIAL_DUPLEX (2)\n", "PLC:    stripHeight  = 64\n",
                           "PLC:    inputWidth   = 5100\n", "PLC:    scanColor    = CP_MONOCHROME (0)\n",
                           "PLC:    color        = CP_COLOR (1)\n", "PLC:    bufferDataT1 = 1\n",
                           "PLC:      alignValue = 3\n", "PLC:      alignOrder = BGR\n",
                           "PLC:      vscaleFactor   = e2to1\n", "PLC:      vscaleAlg      = undefined\n",
                           "PLC:      captureLowRes  = elhctee\n", "\nCurrent Page Ticket is NULL!!\n",
                           "\nCurrent PipeTag Info\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want << text;
  EXPECT_NE(text.find("PLC:    jobType      = "), std::string::npos);

  // A ticket of two attributes; a third whose length runs past the ticket is not walked.
  uint8_t ticket[4 + 8 + 12 + 8] = {1, 0, 4 + 8 + 12 + 8, 0};
  // Each attribute is a 16-bit id and a 16-bit length, low byte first, then the value padded to a
  // multiple of 4. The bytes 0xD4, 0x13 read as 0x13D4, which is 5076. The third starts at offset
  // 24 and claims 40 bytes, so it would end at 68 in a ticket of 32.
  const uint8_t attrs[] = {2, 0, 4, 0, 7, 0, 0, 0,                    // eScanSource = 7
                           8, 0, 6, 0, 0xD4, 0x13, 0, 0, 0, 0, 0, 0,  // 6 bytes padded to 8
                           9, 0, 40, 0, 1, 0, 0, 0};
  memcpy(ticket + 4, attrs, sizeof attrs);
  plcJob.scanTicket = ticket;
  text = dump().text;
  // The pointer refers to a local array, so it is cleared before the ASSERT below can leave the
  // test early.
  plcJob.scanTicket = nullptr;
  const size_t at = text.find("\nCurrent Page Ticket  (0x0001, 32)\n");
  ASSERT_NE(at, std::string::npos) << text;
  // Cuts out the ticket section alone, so that the absence of attribute 9 is judged on the walk
  // and not on the rest of the dump.
  const size_t end = text.find("\nCurrent PipeTag Info");
  std::string walked = text.substr(at, end - at);
  EXPECT_NE(walked.find(",       2,   4,       7)\n"), std::string::npos) << walked;
  EXPECT_NE(walked.find(",       8,   6,    5076)\n"), std::string::npos) << walked;
  EXPECT_EQ(walked.find(",       9,"), std::string::npos) << "past the ticket's end: " << walked;
}

TEST_F(EventLog, DumpToAClosedClient) {
  addCpbAppEvent(kAppModuleSC, kEv_SC_COVER_OPEN, nullptr);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // With the far end gone, writes fail with EPIPE; SetUp ignores SIGPIPE, so the failure comes
  // back as a result and doesn't end the test process.
  close(sv[1]);
  EXPECT_EQ(dumpCpbAppEvents(sv[0]), 0) << "a failed write is reported, the dump runs to its end";
  close(sv[0]);
}

}  // namespace
