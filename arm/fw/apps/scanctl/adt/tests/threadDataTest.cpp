#include "diagReports.h"
#include "testOutput.h"

#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

TEST(ThreadData, EachThreadGetsItsOwnRecord) {
  static MessageCounters table[kMessageCounterRecords];
  memset(table, 0, sizeof table);
  EXPECT_EQ(tsdInitialize(table, sizeof(MessageCounters), sizeof table), 0);
  std::vector<std::thread> threads;
  std::vector<void*> records(8);
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] {
      void* r = tsdAllocate();
      EXPECT_EQ(tsdRetrieve(), r);
      EXPECT_EQ(static_cast<MessageCounters*>(r)->thdId, static_cast<uint32_t>(pthread_self()));
      static_cast<MessageCounters*>(tsdRetrieve())->sends++;
      records[i] = r;
    });
  }
  for (auto& t : threads) t.join();
  std::sort(records.begin(), records.end());
  for (int i = 0; i < 8; i++) EXPECT_EQ(records[i], &table[i]);  // handed out in order, none twice
  for (int i = 0; i < 8; i++) EXPECT_EQ(table[i].sends, 1u);
  EXPECT_EQ(table[8].thdId, 0u);
}

TEST(ThreadData, NoRecordStops) {
  static MessageCounters table[2];
  tsdInitialize(table, sizeof(MessageCounters), sizeof table);
  EXPECT_DIES(tsdRetrieve(), "^In threadData.cpp at line [0-9]+ thread");
}

TEST(ThreadData, AFullAreaStopsInsteadOfOverrunning) {
  static MessageCounters table[kMessageCounterRecords + 1];
  memset(table, 0, sizeof table);
  tsdInitialize(table, sizeof(MessageCounters), kMessageCounterRecords * sizeof(MessageCounters));
  EXPECT_DIES(
      {
        for (int i = 0; i < kMessageCounterRecords; i++) std::thread([] { tsdAllocate(); }).join();
        if (table[kMessageCounterRecords - 1].thdId != 0) std::thread([] { tsdAllocate(); }).join();
      },
      "TSD:  \\(24, 28\\) = \\(records, recordBytes\\) all thread records are taken\nIn threadData.cpp");
  EXPECT_EQ(table[kMessageCounterRecords].thdId, 0u);
}

}  // namespace
