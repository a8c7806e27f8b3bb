// The scan hardware in a program: the kernel clock runs in real time (never held in this
// process), and the board's answers come on its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "armKernel.h"
#include "scanHw.h"
#include "sviLink.h"

namespace {

int handled(int, void*, void*) { return IRQ_HANDLED; }

// SVI link: the frame, then the answer once it has come (at most 5 s).
std::vector<uint8_t> sviExchange(const std::vector<uint8_t>& frame) {
  sviSend(frame);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!sviAnswered() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return sviAnswer();
}

TEST(ScanHwProgram, AnswersComeOnTheBoardsClock) {
  ASSERT_FALSE(kclock_held());
  kreset();
  scanhw::Settings s;
  s.asic = 6, s.board = 12;
  scanhw::start(s);
  ASSERT_EQ(request_irq(scanhw::lines().svi, handled, SA_SHIRQ, "TEST", nullptr), 0);
  struct Case {
    std::vector<uint8_t> frame, answer;
  } cases[] = {
      {{0x85}, {0xC4}},
      {{0x5B, 0x01, 0x02, 0xFF ^ 0x01 ^ 0x02}, {0xDA}},
      {{0x5B, 0x01, 0x02, 0x00}, {0xFF}},
      {{0x91}, {0x51, 0x03, 0x00, 0x00, 0x00, 0xFC}},
  };
  for (auto& c : cases)
    EXPECT_EQ(sviExchange(c.frame), c.answer);
  EXPECT_EQ(scanhw::frames().size(), 4u);
  scanhw::stop();
  kreset();
}

}  // namespace
