// The console dialogue: the four reads from run string and keyboard, messages and their
// settings, the menu frame.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <sched.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memprobeDialogue.h"

namespace {

// One dialogue with its console, log and keyboard in memory.
struct Bench {
  // The first two collect what the dialogue writes to the console and to the log; keys is what the
  // keyboard will deliver, and keyPos counts the characters already read.
  std::string console, log, keys;
  size_t keyPos = 0;
  // Statuses handed to exitProgram. Recording them instead of ending the process lets a test go on
  // after an exit and see that it came once.
  std::vector<int> exits;
  // Serves as a handle only: logWrite checks that it gets this pointer and keeps the text in
  // memory, so nothing is written to the file itself.
  FILE* logFile = tmpfile();

  // The callbacks hold this object's address, so the bench must stay in place for as long as the
  // dialogue started with them is used.
  DialogueSettings settings() {
    DialogueSettings s;
    s.consoleWrite = [this](const char* t, size_t n) { console.append(t, n); };
    s.logWrite = [this](FILE* f, const char* t, size_t n) {
      EXPECT_EQ(f, logFile);
      log.append(t, n);
    };
    // The cast keeps a byte of 0x80 or more from turning negative, where 0xFF would look like -1,
    // the end of input.
    s.keyboardRead = [this] { return keyPos < keys.size() ? static_cast<unsigned char>(keys[keyPos++]) : -1; };
    s.exitProgram = [this](int status) { exits.push_back(status); };
    return s;
  }
  void start(DialogueSettings s) {
    dialogue_start(s);
    logfd = logFile;
  }
  // logfd is global, so it is cleared before the file closes and does not point to a closed file
  // between tests.
  ~Bench() {
    logfd = nullptr;
    fclose(logFile);
  }
};

// Settings of the formatter build.
DialogueSettings formatterBuild(DialogueSettings s) {
  // Differences the tests rely on: noprint no longer silences the console, a message stops after
  // 8191 characters, and a text read stops after 1023 whatever the buffer's size.
  s.honourNoprint = false;
  s.messageCut = 8191;
  s.textBound = 1023;
  return s;
}

struct Read {
  char kind;         // d decimal, x hexadecimal, c character, t text (16-byte buffer)
  std::string want;  // the value after the read, or "exit" when the read ends the program
};

// The reads of a case run in order on one dialogue, so what one read leaves behind in the run
// string or on the typed line is what the next one meets.
struct Case {
  const char* name;
  const char* run;   // run string (null: none)
  std::string keys;  // keyboard
  std::vector<Read> reads;
  const char* log;  // the whole log when given
};

// Makes one read and returns the value as text. The exit callback returns here, so an exit shows
// only as a longer exits list. Each variable starts with a value that a row can recognise when the
// read leaves it alone: -7 for decimal, 0xDEAD for hexadecimal.
std::string readOne(char kind, bool* exited, Bench& b) {
  size_t before = b.exits.size();
  std::string got;
  char buf[64];
  switch (kind) {
    case 'd': {
      int v = -7;
      prompt_dec("D> ", &v);
      snprintf(buf, sizeof buf, "%d", v);
      got = buf;
      break;
    }
    case 'x': {
      uint32_t v = 0xDEAD;
      prompt_hex("X> ", &v);
      snprintf(buf, sizeof buf, "0x%X", v);
      got = buf;
      break;
    }
    case 'c': {
      char v = '?';
      prompt_char("C> ", &v);
      got = std::string(1, v);
      break;
    }
    default: {
      char text[16];
      // Differs from an empty text, so the row that expects "" for the second entry of 1$$2$3
      // proves that the read stored an empty string.
      strcpy(text, "old");
      prompt_text("T> ", text, sizeof text);
      got = text;
      break;
    }
  }
  *exited = b.exits.size() != before;
  return got;
}

// Used both as junk at a decimal prompt and as an over-long text; in both rows the number on the
// following line must still be read correctly.
const std::string kLong(5000, 'z');

// The two sources treat bad input differently. A bad run string entry ends the program, while a
// bad typed entry is reported, dropped to its line end and leaves the variable as it was. After 12
// is read from 12abc, the run string skips to the next $, but the keyboard keeps abc for the next
// read. A leading blank is itself the character in a run string and is skipped when typed. In the
// rows here an exit is the last read.
const Case kCases[] = {
    // Run string.
    {"example run", "7$1$/tmp/a$99$99", "5\n", {{'d', "7"}, {'d', "1"}, {'t', "/tmp/a"}, {'d', "99"}, {'d', "99"}, {'d', "5"}}, nullptr},
    {"no trailing $: keyboard next", "3$4", "8\n", {{'d', "3"}, {'d', "4"}, {'d', "8"}}, nullptr},
    {"trailing $: keyboard next", "3$4$", "8\n", {{'d', "3"}, {'d', "4"}, {'d', "8"}}, nullptr},
    {"empty entry at a decimal prompt", "$5", "", {{'d', "exit"}}, "D> Bad input -- exiting\n"},
    {"empty entry at a text prompt is its own entry", "1$$2$3", "", {{'d', "1"}, {'t', ""}, {'d', "2"}, {'d', "3"}}, nullptr},
    {"blank before 0x in a run string", " 0x10", "", {{'x', "exit"}}, nullptr},
    {"hex from run string", "0x1F$0xffffffff$0x123456789", "", {{'x', "0x1F"}, {'x', "0xFFFFFFFF"}, {'x', "0xFFFFFFFF"}}, nullptr},
    {"hex needs lower-case 0x", "0X1F", "", {{'x', "exit"}}, nullptr},
    {"hex without prefix", "1F", "", {{'x', "exit"}}, nullptr},
    {"hex prefix alone", "0x$5", "", {{'x', "exit"}}, nullptr},
    {"12abc reads 12", "12abc$4", "", {{'d', "12"}, {'d', "4"}}, nullptr},
    {"decimal after blanks", " \t12$-5$+6", "", {{'d', "12"}, {'d', "-5"}, {'d', "6"}}, nullptr},
    {"sign alone", "-$1", "", {{'d', "exit"}}, nullptr},
    {"decimal saturates", "99999999999$-99999999999", "", {{'d', "2147483647"}, {'d', "-2147483648"}}, nullptr},
    {"characters", "q$ z", "", {{'c', "q"}, {'c', " "}}, nullptr},
    {"text cut at its buffer", "abcdefghijklmnopqrstuvwxyz$7", "", {{'t', "abcdefghijklmno"}, {'d', "7"}}, nullptr},
    {"text up to the end", "1$name", "", {{'d', "1"}, {'t', "name"}}, nullptr},
    {"values never logged", "5$0x10$q$text", "", {{'d', "5"}, {'x', "0x10"}, {'c', "q"}, {'t', "text"}}, "D> \nX> \nC> \nT> \n"},
    // Keyboard.
    {"typed blank and 0x10", nullptr, " 0x10\n", {{'x', "0x10"}}, nullptr},
    {"typed hex 1000 is bad, 0x1000 good", nullptr, "1000\n0x1000\n", {{'x', "0xDEAD"}, {'x', "0x1000"}}, "X> Bad input -- ignoring\n\nX> \n"},
    {"typed 0X10 is bad", nullptr, "0X10\n", {{'x', "0xDEAD"}}, nullptr},
    {"typed abc keeps the value", nullptr, "abc\n7\n", {{'d', "-7"}, {'d', "7"}}, "D> Bad input -- ignoring\n\nD> \n"},
    {"typed 12abc: 12, then bad", nullptr, "12abc\n3\n", {{'d', "12"}, {'d', "-7"}, {'d', "3"}}, nullptr},
    {"typed line ends skipped", nullptr, "\n\n  42\n", {{'d', "42"}}, nullptr},
    {"typed decimal saturates", nullptr, "-99999999999\n", {{'d', "-2147483648"}}, nullptr},
    {"typed character", nullptr, " \n  q\n", {{'c', "q"}}, nullptr},
    {"typed text", nullptr, "\n   a file name \n", {{'t', "a file name "}}, nullptr},
    {"long line at a decimal prompt dropped", nullptr, kLong + "\n5\n", {{'d', "-7"}, {'d', "5"}}, nullptr},
    {"over-long text dropped to the line end", nullptr, "  " + kLong + "\n9\n", {{'t', "zzzzzzzzzzzzzzz"}, {'d', "9"}}, nullptr},
    {"end of input at a decimal prompt", nullptr, "", {{'d', "exit"}}, "D> Bad input -- exiting\n"},
    {"end of input after blanks", nullptr, " \n \n", {{'x', "exit"}}, nullptr},
    {"end of input at a text prompt", nullptr, "\n", {{'t', "exit"}}, nullptr},
    {"end of input at a character prompt", nullptr, "", {{'c', "exit"}}, nullptr},
    {"bad entry, then end of input", nullptr, "abc", {{'d', "-7"}, {'d', "exit"}}, "D> Bad input -- ignoring\n\nD> Bad input -- exiting\n"},
    {"value at the end without a line end", nullptr, "12", {{'d', "12"}, {'d', "exit"}}, nullptr},
    {"run string used up, keyboard ended", "1", "", {{'d', "1"}, {'d', "exit"}}, nullptr},
};

TEST(Dialogue, ReadTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.keys = c.keys;
    b.start(b.settings());
    if (c.run != nullptr) dialogue_set_runstring(c.run);
    for (size_t i = 0; i < c.reads.size(); i++) {
      SCOPED_TRACE("read " + std::to_string(i));
      bool exited;
      std::string got = readOne(c.reads[i].kind, &exited, b);
      if (c.reads[i].want == "exit") {
        EXPECT_TRUE(exited);
        // Exactly one exit with status 1, counted over the whole row and not just for this read.
        EXPECT_EQ(b.exits, std::vector<int>{1});
        EXPECT_TRUE(dialogue_stopped());
      } else {
        EXPECT_FALSE(exited);
        EXPECT_EQ(got, c.reads[i].want);
      }
    }
    if (c.log != nullptr) {
      EXPECT_EQ(b.log, c.log);
    }
    // With noprint off, the console and the log must get the same text, which also checks the rows
    // that give no log of their own.
    EXPECT_EQ(b.console, b.log);
  }
}

TEST(Dialogue, RunStringPositionAfterUse) {
  Bench b;
  b.start(b.settings());
  const char* run = "7$1$/tmp/a$99$99";
  dialogue_set_runstring(run);
  int v = 0;
  char text[16];
  prompt_dec(nullptr, &v);
  prompt_dec(nullptr, &v);
  prompt_text(nullptr, text, sizeof text);
  prompt_dec(nullptr, &v);
  // 2 characters for 7$, 2 for 1$ and 7 for /tmp/a$ and 3 for 99$ make 14, leaving the last 99.
  // The pointer runs through the caller's own string, so that string must outlive the reads.
  EXPECT_EQ(runstrptr, run + 14);
  EXPECT_EQ(runstrlen, 2);
  prompt_dec(nullptr, &v);
  EXPECT_EQ(runstrptr, run + 16);
  EXPECT_EQ(*runstrptr, '\0');
  EXPECT_EQ(runstrlen, 0);

  // An empty run string gives a null pointer, unlike a used-up one, whose pointer stays on the
  // terminator.
  dialogue_set_runstring("");
  EXPECT_EQ(runstrptr, nullptr);
  EXPECT_EQ(runstrlen, 0);
}

TEST(Dialogue, StoppedDialogueReadsNothing) {
  Bench b;
  b.keys = "5\n";
  b.start(b.settings());
  dialogue_set_runstring("x");
  int v = 3;
  prompt_dec(nullptr, &v);
  ASSERT_TRUE(dialogue_stopped());
  // The x has already stopped the dialogue, so this read must leave v and the typed 5 untouched
  // and must not call the exit callback again.
  prompt_dec("D> ", &v);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(b.keyPos, 0u);
  EXPECT_EQ(b.exits, std::vector<int>{1});
}

TEST(Dialogue, KeyboardPending) {
  Bench b;
  b.keys = "12abc\n4\n";
  b.start(b.settings());
  int v = 0;
  prompt_dec(nullptr, &v);
  EXPECT_TRUE(keyboard_pending());  // 'a' waits
  prompt_dec(nullptr, &v);          // bad: the line is dropped, its end stays
  // False although a line end and the 4 are still unread: the end of a dropped line does not count
  // as waiting input.
  EXPECT_FALSE(keyboard_pending());
}

TEST(Dialogue, NoprintKeepsTheConsoleQuiet) {
  Bench b;
  b.start(b.settings());
  noprint = 1;
  out_printf("to the log %d\n", 1);
  noprint = 0;
  out_printf("both\n");
  EXPECT_EQ(b.console, "both\n");
  EXPECT_EQ(b.log, "to the log 1\nboth\n");
}

TEST(Dialogue, ConsoleOnlyMessages) {
  Bench b;
  b.start(b.settings());
  con_printf("console %s\n", "only");
  out_printf("both\n");
  EXPECT_EQ(b.console, "console only\nboth\n");
  EXPECT_EQ(b.log, "both\n");
}

TEST(Dialogue, WholeMessagesInThisBuild) {
  Bench b;
  b.start(b.settings());
  // With its line end the message is 9001 characters, beyond the 8191 at which the formatter build
  // cuts.
  std::string big(9000, 'm');
  out_printf("%s\n", big.c_str());
  EXPECT_EQ(b.console, big + "\n");
  EXPECT_EQ(b.log, big + "\n");
}

TEST(Dialogue, FormatterBuildSettings) {
  Bench b;
  b.start(formatterBuild(b.settings()));
  noprint = 1;
  out_printf("shown anyway\n");
  con_printf("not logged\n");
  std::string big(9000, 'm');
  out_printf("%s\n", big.c_str());
  // The cut counts from the start of the formatted message, so the line end, its last character,
  // is lost as well.
  EXPECT_EQ(b.console, "shown anyway\nnot logged\n" + big.substr(0, 8191));
  EXPECT_EQ(b.log, "shown anyway\n" + big.substr(0, 8191));

  // A text of 1023 characters at most, whatever the buffer.
  b.keys = std::string(1500, 'k') + "\n5\n";
  // Larger than the bound, so that 1023 and not the buffer decides where the text ends.
  std::vector<char> name(2000);
  prompt_text(nullptr, name.data(), name.size());
  EXPECT_EQ(std::string(name.data()), std::string(1023, 'k'));
  int v = 0;
  // The 477 characters beyond the bound must have been dropped with their line, or this read would
  // meet a k instead of the 5.
  prompt_dec(nullptr, &v);
  EXPECT_EQ(v, 5);
}

// A console that takes a message one character at a time: the messages of several threads
// still come out whole.
TEST(Dialogue, ThreadsKeepTheirLinesWhole) {
  Bench b;
  DialogueSettings s = b.settings();
  std::string slow;
  std::mutex charLock;
  s.consoleWrite = [&](const char* t, size_t n) {
    for (size_t i = 0; i < n; i++) {
      {
        // Guards the string for one character only and is released between characters. Keeping a
        // message whole is therefore left to the dialogue, which is what the test is after.
        std::lock_guard<std::mutex> g(charLock);
        slow.push_back(t[i]);
      }
      // Gives the other threads a chance to break in within a message.
      if (i % 7 == 0) sched_yield();
    }
  };
  b.start(s);
  logfd = nullptr;
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; i++) out_printf("thread %d line %d %s\n", t, i, "0123456789abcdef");
    });
  }
  for (auto& th : threads) th.join();
  size_t lines = 0, pos = 0;
  while (pos < slow.size()) {
    size_t end = slow.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = slow.substr(pos, end - pos);
    int t, i;
    char tail[32];
    ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d %31s", &t, &i, tail), 3) << line;
    // The scan alone would accept extra text after the third field, so the whole line is rebuilt
    // and compared.
    ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " 0123456789abcdef");
    lines++;
    pos = end + 1;
  }
  // 4 threads with 200 lines each make 800, so no message was lost; their order is left open.
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

// The menu frame.
struct MenuRun {
  std::vector<int> acted;
  int result;
};

// choice is shared by the loop and the action through its address, as a submenu would share it.
// Each choice is recorded before the action runs, so acted shows what the loop passed on, even
// when the action then changes it.
MenuRun runMenu(Bench& b, const char* run, const std::string& keys, int (*act)(int, int*)) {
  b.keys = keys;
  b.start(b.settings());
  dialogue_set_runstring(run);
  MenuRun r;
  int choice = 0;
  r.result = menu_loop(
      &choice, [] { out_printf("M\n"); }, [&](int c) {
    r.acted.push_back(c);
    return act(c, &choice); });
  return r;
}

// Covers the ways an action can answer: carry on, end the loop with 0, change the shared choice,
// or reject the entry, after which the loop prints "invalid value" and shows the menu again.
int menuAct(int c, int* choice) {
  switch (c) {
    case 1: return MENU_NEXT;
    case 2: return 0;  // a failure exit
    case 3:
      *choice = 99;  // a submenu that read 99 into the shared choice
      return MENU_NEXT;
    default: return MENU_INVALID;
  }
}

// 99 ends the loop with 1 and does not reach the action, whether typed, taken from the run string
// or stored by the action itself; in that last case no second menu appears. A bad typed entry
// leaves choice alone, so after 1 the entry abc runs 1 again, and as a first entry it passes on
// the initial 0. End of input also gives 1, without another action.
TEST(MenuFrame, Table) {
  struct {
    const char* name;
    const char* run;
    std::string keys;
    std::vector<int> acted;
    int result;
    const char* console;
  } cases[] = {
      {"99 leaves", "99", "", {}, 1, "M\n\nEnter choice -> \n"},
      {"not an entry", "5$99", "", {5}, 1, "M\n\nEnter choice -> \ninvalid value\nM\n\nEnter choice -> \n"},
      {"failure exit returns 0", "1$2", "", {1, 2}, 0, nullptr},
      {"a choice set to 99 by the action", "3", "", {3}, 1, "M\n\nEnter choice -> \n"},
      {"bad first entry: choice 0", nullptr, "x\n99\n", {0}, 1, "M\n\nEnter choice -> Bad input -- ignoring\n\ninvalid value\nM\n\nEnter choice -> \n"},
      {"bad entry repeats the last choice", "1", "abc\n99\n", {1, 1}, 1, nullptr},
      {"end of input ends the loop", nullptr, "1\n", {1}, 1, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    MenuRun r = runMenu(b, c.run, c.keys, menuAct);
    EXPECT_EQ(r.acted, c.acted);
    EXPECT_EQ(r.result, c.result);
    if (c.console != nullptr) {
      EXPECT_EQ(b.console, c.console);
    }
  }
}

}  // namespace
