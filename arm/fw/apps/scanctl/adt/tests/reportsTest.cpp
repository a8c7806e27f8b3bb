#include "diagReports.h"
#include "testOutput.h"
#include "threadMessage.h"

#include <cstring>
#include <string>

namespace {

void ensurePoolForReports() {
  uint32_t st[3] = {0, 0, 0};
  startCapture();
  bufStatus(st);
  std::string out = endCapture();
  if (out.find("Illegal") != std::string::npos) bufInit(0x3B2000);
}

TEST(Reports, MessageReport) {
  memset(messageCounters, 0, sizeof messageCounters);
  startCapture();
  EXPECT_EQ(messageReport(), 0);
  EXPECT_EQ(endCapture(), "");

  // Balanced threads print nothing either.
  messageCounters[0] = {101, 5, 3, 4, 6, 0, 0};
  messageCounters[1] = {102, 0, 0, 2, 1, 1, 2};
  startCapture();
  EXPECT_EQ(messageReport(), 0);
  EXPECT_EQ(endCapture(), "");

  struct Case {
    MessageCounters second;
    int result;
    const char* rows;
    const char* total;
  } cases[] = {
      {{102, 2, 0, 0, 0, 0, 0}, 1, "   102       2         0         0         0         0         0         2\n", "     2\n"},
      {{102, 1, 0, 0, 0, 0, 0}, 0, "   102       1         0         0         0         0         0         1\n", "     1\n"},
      {{102, 0, 0, 0, 1, 0, 0}, 0, "   102       0         0         0         1         0         0        -1\n", "    -1\n"},
      {{102, 0, 0, 3, 0, 1, 0}, 1, "   102       0         0         3         0         1         0         4\n", "     4\n"},
  };
  for (const Case& c : cases) {
    messageCounters[1] = c.second;
    startCapture();
    EXPECT_EQ(messageReport(), c.result);
    const std::string want = std::string("\nmessage allocation summary:\n") +
                             "                                                  implied   delayed       \n" +
                             " thdId   allocs   deallocs  receipts    sends     receipts   sends      net \n" + c.rows +
                             " total                                                              " + c.total;
    EXPECT_EQ(endCapture(), want);
  }
  // Records after the first free one are not looked at.
  messageCounters[1] = {0, 0, 0, 0, 0, 0, 0};
  messageCounters[2] = {103, 9, 0, 0, 0, 0, 0};
  startCapture();
  EXPECT_EQ(messageReport(), 0);
  EXPECT_EQ(endCapture(), "");
  memset(messageCounters, 0, sizeof messageCounters);
}

TEST(Reports, MallocReportComparesWithBaseline) {
  ensurePoolForReports();
  startCapture();
  mallocReport();  // take the present state as the baseline
  endCapture();
  startCapture();
  EXPECT_EQ(mallocReport(), 0);
  EXPECT_EQ(endCapture(), "");
  void* p = bufAlloc(100);
  startCapture();
  EXPECT_EQ(mallocReport(), 1);
  std::string out = endCapture();
  EXPECT_EQ(out.rfind("\nSCANCTL:  outstanding dynamic allocations:\n", 0), 0u) << out;
  EXPECT_NE(out.find(" ALLOCATED: ID = 0x7ebabe,     160 bytes, "), std::string::npos) << out;
  uint32_t st[3];
  bufStatus(st);
  char tail[100];
  snprintf(tail, sizeof tail, "\nSCANCTL:  (FBC, FBB, LFBB) = (%u, %u, %u)\n", st[0], st[1], st[2]);
  EXPECT_NE(out.find(tail), std::string::npos) << out;
  EXPECT_EQ(bufferBaseline.FBB, st[1]);
  startCapture();
  EXPECT_EQ(mallocReport(), 0);
  EXPECT_EQ(endCapture(), "");
  bufFree(p);
}

TEST(Reports, NoAttributeIsText) {
  EXPECT_EQ(isStringData(0, nullptr), 0);
  EXPECT_EQ(isStringData(1066, "text"), 0);
}

}  // namespace
