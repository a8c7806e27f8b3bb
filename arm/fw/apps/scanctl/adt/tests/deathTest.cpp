#include "testOutput.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const bool threadsafe = useThreadsafeDeathTests();

void toStderr(const char* text) { fprintf(stderr, "callback<%s>\n", text); }

TEST(Death, CertificateBeforeAnyDeath) {
  EXPECT_EQ(clinicallyDead(), 0);
  EXPECT_EQ(deathCertificateLine(), 0);
  EXPECT_EQ(deathCertificateNumber(), 0x6E75);
}

TEST(Death, ReportsThroughCallbackThenEndsWithStatus) {
  EXPECT_DIES(
      {
        deathRegister(toStderr);
        die("jobControl.c", 321);
      },
      "^In jobControl.c at line 321 thread [0-9a-f]+ encountered an assertion failure.\n"
      "callback<In jobControl.c at line 321 thread [0-9a-f]+ encountered an assertion failure.>\n$");
}

// A thread dies; the process lives on while the others read the certificate, and ends once
// the death is reported.
void dieOnAThreadAndReport(const char* file, int line) {
  fflush(stdout);
  dup2(2, 1);
  deathSetExitDelay(600000);
  std::thread([=] { die(file, line); }).detach();
  while (!clinicallyDead()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fprintf(stderr, "certificate line=%d number=0x%04x\n", deathCertificateLine(),
          static_cast<unsigned>(static_cast<uint16_t>(deathCertificateNumber())));
  deathReported();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(Death, OtherThreadsReadTheCertificate) {
  struct Case {
    const char* file;
    const char* number;
  } cases[] = {
      {"scanControl.c", "0x6c73"},  // 'l' before the dot, 's' first
      {".d.x", "0x642e"},           // begins with a full stop, 'd' before the last one
      {"scanctl", "0x6c73"},        // no dot: the last character
      {"pipelineConfig", "0x6770"},
      {"a.b.c", "0x6261"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EXIT(dieOnAThreadAndReport(c.file, 77), testing::ExitedWithCode(kDeathExitStatus),
                std::string("certificate line=77 number=") + c.number);
  }
}

TEST(Death, EndsAfterTheDelayWithoutReport) {
  EXPECT_EXIT(
      {
        fflush(stdout);
        dup2(2, 1);
        deathSetExitDelay(50);
        std::thread([] { die("x.c", 5); }).detach();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      testing::ExitedWithCode(kDeathExitStatus), "In x.c at line 5 ");
}

TEST(Death, LongFileNameIsCut) {
  std::string longName(600, 'f');
  longName += ".c";
  EXPECT_EXIT(dieOnAThreadAndReport(longName.c_str(), 9), testing::ExitedWithCode(kDeathExitStatus),
              "certificate line=9 number=0x6666");
}

}  // namespace
