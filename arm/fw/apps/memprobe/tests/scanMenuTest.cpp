// The scanner operations menu in process, over the scanner double: the menu tables (modes,
// sources, sizes, initialisation, failure exits and the disabled entries), the history, the
// event line and the monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "armDevice.h"
#include "memprobe.h"
#include "scanMenu.h"
#include "scannerDouble.h"

namespace {

using scandevsim::Settings;

std::string console;
// The keyboard's text and the next position in it. startDialogue sets both, and the keyboard
// callback reads them until the text is used up.
std::string keys;
size_t keyPos;

void startDialogue(const std::string& keyboard) {
  console.clear();
  keys = keyboard;
  keyPos = 0;
  DialogueSettings s;
  s.consoleWrite = [](const char* t, size_t n) { console.append(t, n); };
  // The cast keeps bytes above 0x7F positive, so that none of them can be taken for the -1 that
  // ends the keyboard.
  s.keyboardRead = [] { return keyPos < keys.size() ? static_cast<unsigned char>(keys[keyPos++]) : -1; };
  s.exitProgram = [](int) {};
  dialogue_start(s);
}

// memprobe with this run string (and keyboard) over a scanner with these settings.
std::string run(const Settings& settings, const std::string& runstr, const std::string& keyboard = "") {
  // The double is reset before memprobe starts, so the requests, calls and history read after a
  // run belong to that run alone. A test that wants to keep records it has posted must not come
  // through here.
  scandevsim::reset(settings);
  startDialogue(keyboard);
  // The argument vector needs writable strings, so both are held in local std::string objects that
  // live until memprobe_run returns.
  std::string prog = "memprobe", arg = "-i" + runstr;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  EXPECT_EQ(memprobe_run(2, argv), 1);
  EXPECT_EQ(scandevsim::openFiles(), 0) << "the scanner descriptor stays open";
  return console;
}

// Counts occurrences, overlapping ones included, since each search resumes one character after the
// last match.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// The fragments appear in this order.
void expectInOrder(const std::string& s, const std::vector<std::string>& parts) {
  // Each search begins where the last fragment ended, so a fragment listed twice must really occur
  // twice. The ASSERT leaves only this helper; the calling test goes on.
  size_t at = 0;
  for (const std::string& p : parts) {
    size_t found = s.find(p, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << p << "\nin:\n"
                                        << s;
    at = found + p.size();
  }
}

// The prompt followed directly by the menu's heading: the answer before it led back to the menu
// with no message in between.
const std::string kMenuBack = "\nEnter choice -> \n\nScanner Operations Menu:";
const std::string kVersion = "Initializing scanner...done\nScanner version: SCB-SIM 600 2.7\n";
const std::string kNotice = "Scanner not initialized.  Auto-initializing\n";

// Turns a request into plain words so that a test can compare all of it, the fields it has no name
// for included. The request must fit into 30 words; words past its end stay 0.
std::vector<int32_t> requestWords(const scan_req_t& r) {
  std::vector<int32_t> w(30);
  memcpy(w.data(), &r, sizeof r);
  return w;
}

// Builds the expected request: source, side and mode come first, word 3 is 1, and the window's
// start and end corners are words 7 to 10. All other words must be 0, so a stray value in an
// unrelated field makes the comparison fail.
std::vector<int32_t> request(int32_t source, int32_t side, int32_t mode, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::vector<int32_t> w(30, 0);
  w[0] = source;
  w[1] = side;
  w[2] = mode;
  w[3] = 1;
  w[7] = x0;
  w[8] = y0;
  w[9] = x1;
  w[10] = y1;
  return w;
}

// One row of the table. `settings` changes the double's defaults before the run, `inOrder` must
// appear in the given order, and `absent` must not appear anywhere in the console text. `requests`
// is the complete list of scan requests, so an empty one means that no scan may be asked for.
struct MenuCase {
  const char* name;
  std::function<void(Settings&)> settings;
  const char* runstr;
  std::vector<std::string> inOrder;
  std::vector<std::string> absent;
  std::vector<std::vector<int32_t>> requests;
  int initialize;  // INITIALIZE calls
  bool disabled;   // the scanner entries end disabled
};

void none(Settings&) {}

// The run strings start in the main menu. In `2$3$0$1$1$99$99`, 2 opens the scanner menu, 3 starts
// a scan, then come mode 0, source 1 (flatbed) and size 1 (portrait), and the two 99s leave both
// menus. After a failure the scanner menu ends by itself, so those rows need one 99 less.
TEST(ScanMenu, Table) {
  const std::string menuDisabled = " 2 - Scanner operations -  disabled!\n";
  const std::string chooserDisabled = "4 - Indirect memory ops using scandev  - disabled\n";
  // The rows fix when the scanner is initialised: only after the last question of a scan has been
  // answered, and once per visit. Choosing initialisation twice gives one INITIALIZE call, while a
  // second visit gives a second call. Re-initialising counts as initialised too, so the scan after
  // it makes no INITIALIZE call at all. The refusal rows show that a failed call returns to the
  // main menu, where both scanner entries are then marked disabled.
  const MenuCase cases[] = {
      {"empty mode list", [](Settings& s) { s.modes.clear(); }, "2$3$0$3$99$99$99", {"3 - Start scan job", "\nEnter choice -> \n99 - Return\n Enter request -> " + kMenuBack, "99 - Return\n Enter request -> " + kMenuBack}, {" IPM ", "Flatbed scan"}, {}, 0, false},
      {"the modes listed", none, "2$3$99$99$99", {"Enter choice -> \n0 - 20 IPM 600 X 600 dpi, color ASIC input\n1 - 40 IPM 300 X 300 dpi, mono ASIC input\n"
                                                  "2 - 30 IPM 300 X 300 dpi, color ASIC input\n3 - 25 IPM 600 X 600 dpi, mono ASIC input\n99 - Return\n Enter request -> " +
                                                  kMenuBack},
       {"Flatbed scan"},
       {},
       0,
       false},
      {"mode index n, then -1", none, "2$3$4$3$-1$99$99", {" Enter request -> " + kMenuBack, " Enter request -> " + kMenuBack}, {"Flatbed scan"}, {}, 0, false},
      {"duplex on a flatbed-only mode", none, "2$3$0$3$99$99", {"3 - ADF duplex scan\n\nEnter choice -> \nMode not valid for ADF!\n\nScanner Operations Menu:"}, {"Scan size", "flatbed!"}, {}, 0, false},
      {"feeder on a flatbed-only mode", none, "2$3$0$2$99$99", {"Mode not valid for ADF!\n"}, {"Scan size"}, {}, 0, false},
      {"flatbed on a feeder-only mode", none, "2$3$1$1$99$99", {"Mode not valid for flatbed!\n"}, {"Scan size"}, {}, 0, false},
      {"source answer 4", none, "2$3$0$4$99$99", {"3 - ADF duplex scan\n" + kMenuBack}, {"Scan size", "Mode not valid"}, {}, 0, false},
      {"size refused: nothing initialised", none, "2$3$0$1$4$99$99", {"3 - custom/other\n" + kMenuBack}, {kNotice}, {}, 0, false},
      {"portrait flatbed", none, "2$3$0$1$1$99$99", {"3 - custom/other\n\nEnter choice -> \n" + kNotice + kVersion + "\nScanner Operations Menu:"}, {}, {request(0, 0, 0, 100, 100, 6400, 5024)}, 1, false},
      {"landscape feeder", none, "2$3$1$2$2$99$99", {kNotice}, {}, {request(1, 0, 1, 100, 100, 5024, 6400)}, 1, false},
      {"custom window sent as typed, notice after the last question", none, "2$3$2$3$3$-5$7$1$-9$99$99", {"Starting X co-ordinate -> \nStarting Y co-ordinate -> \nEnding X co-ordinate -> \nEnding Y co-ordinate -> \n" + kNotice + kVersion}, {}, {request(1, 2, 2, -5, 7, 1, -9)}, 1, false},
      {"full initialisation once per visit", none, "2$1$1$1$1$3$0$1$1$99$99", {"Enter choice -> \n" + kVersion + "\nScanner Operations Menu:"}, {kNotice}, {request(0, 0, 0, 100, 100, 6400, 5024)}, 1, false},
      {"re-initialisation sets the flag, no version line", none, "2$1$2$3$0$1$1$99$99", {"Enter choice -> \n\nScanner Operations Menu:"}, {"Scanner version", kNotice}, {request(0, 0, 0, 100, 100, 6400, 5024)}, 0, false},
      {"initialise answer 99 does nothing", none, "2$1$99$1$3$99$99", {"Enter request -> " + kMenuBack, "Enter request -> " + kMenuBack}, {"Initializing"}, {}, 0, false},
      {"a new visit initialises again", none, "2$1$1$99$2$3$0$1$1$99$99", {kVersion, kNotice + kVersion}, {}, {request(0, 0, 0, 100, 100, 6400, 5024)}, 2, false},
      {"INITIALIZE refused", [](Settings& s) { s.fail[SCNRIOCTL_INITIALIZE] = EINVAL; }, "2$1$1$2$1$4$99", {"Enter choice -> \nError:  INITIALIZE failed!\n\nInteractive Menu:", menuDisabled, "\nEnter choice -> \n\nInteractive Menu:", chooserDisabled}, {"Scanner version"}, {}, 1, true},
      {"REINITIALIZE refused", [](Settings& s) { s.fail[SCNRIOCTL_REINITIALIZE] = EIO; }, "2$1$2$2$99", {"Error:  REINIT failed!\n\nInteractive Menu:", menuDisabled}, {}, {}, 0, true},
      {"auto-initialisation refused at the monitor", [](Settings& s) { s.fail[SCNRIOCTL_INITIALIZE] = EINVAL; }, "2$4$99", {kNotice + "Error:  INITIALIZE failed!\n\nInteractive Menu:", menuDisabled}, {"Hit a key"}, {}, 1, true},
      {"auto-initialisation refused at a scan", [](Settings& s) { s.fail[SCNRIOCTL_INITIALIZE] = EINVAL; }, "2$3$0$1$1$99", {kNotice + "Error:  INITIALIZE failed!\n\nInteractive Menu:"}, {}, {}, 1, true},
      {"scan request refused", [](Settings& s) { s.fail[SCNRIOCTL_STARTSCAN] = EINVAL; }, "2$3$0$1$1$99", {kVersion + "Error: scan request failed!\n\nInteractive Menu:", menuDisabled}, {}, {}, 1, true},
      {"open refused", [](Settings& s) { s.failOpen = ENODEV; }, "2$2$1$4$99", {"Enter choice -> \nCouldnt open/dev/scanner!\n\nInteractive Menu:", menuDisabled, chooserDisabled}, {"Acquiring"}, {}, 0, true},
      {"attributes refused: no modes", [](Settings& s) { s.fail[SCNRIOCTL_GETATTRIBUTES] = EINVAL; }, "2$3$0$99$99", {"Acquiring scanner attributes...done\n", "\nEnter choice -> \n99 - Return\n Enter request -> "}, {" IPM "}, {}, 0, false},
      {"debug levels", none, "2$2$1$2$3$4$99$99", {"Enter general debug level -> \nEnter ISR debug level -> \nEnter entry/exit debug level -> \nEnter queue debug level -> \n\nScanner Operations Menu:"}, {}, {}, 0, false},
      {"not a choice", none, "2$10$-1$99$99", {"Enter choice -> \ninvalid value\n", "Enter choice -> \ninvalid value\n"}, {}, {}, 0, false},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh defaults for each row, so a failure set by one row does not carry over to the next.
    Settings s = scandevsim::defaultSettings();
    c.settings(s);
    std::string out = run(s, c.runstr);
    expectInOrder(out, c.inOrder);
    for (const std::string& a : c.absent) EXPECT_EQ(out.find(a), std::string::npos) << a;
    std::vector<std::vector<int32_t>> got;
    for (const scan_req_t& r : scandevsim::requests()) got.push_back(requestWords(r));
    EXPECT_EQ(got, c.requests);
    EXPECT_EQ(scandevsim::calls(SCNRIOCTL_INITIALIZE), c.initialize);
    // Checked in both directions: a row that is not meant to disable the scanner fails if the
    // entry is shown as disabled.
    EXPECT_EQ(out.find(menuDisabled) != std::string::npos, c.disabled);
    if (c.disabled) {
      // Searches from the first disabled main menu onwards, so that visits before the failure do
      // not count.
      EXPECT_EQ(out.find("Scanner Operations Menu", out.find(menuDisabled)), std::string::npos) << "entered again";
    }
    EXPECT_EQ(count(out, "Bad input"), 0u);
  }
}

// The four levels are asked for one by one but go to the driver in a single call.
TEST(ScanMenu, DebugLevelsSent) {
  run(scandevsim::defaultSettings(), "2$2$1$2$3$4$99$99");
  EXPECT_EQ(scandevsim::calls(SCNRIOCTL_SETDEBUGLEVELS), 1);
}

// Power save and pacing reach the driver with their words; the cancel window offset typed in
// microseconds goes as the millisecond at or below it.
TEST(ScanMenu, ServiceWordsSent) {
  run(scandevsim::defaultSettings(), "2$5$1$5$2$5$3$7$4$7$5$3$0$7$6$-1500$7$6$-1$7$6$999$7$6$1000$7$2$99$99");
  // The offsets are rounded down, not towards zero: -1500 gives -2 and -1 gives -1, where plain
  // integer division would give -1 and 0. On the positive side 999 gives 0 and 1000 gives 1.
  expectInOrder(scandevsim::historyText(), {"Control 0x11DD: 0\n", "Control 0x11DD: 1\n", "Control 0x11DE\n", "Pace mode 1\n",
                                            "Pace mode 2\n", "Control 0x11EB: -2\n", "Control 0x11EB: -1\n",
                                            "Control 0x11EB: 0\n", "Control 0x11EB: 1\n", "Control 0x11EA\n"});
}

// A version request that fails shows a cleared record, not the one of an earlier request.
TEST(ScanMenu, VersionLineAfterAFailedRequest) {
  Settings s = scandevsim::defaultSettings();
  scandevsim::reset(s);
  ScanMenuState st;
  memset(&st, 0, sizeof st);
  st.fd = open("/dev/scanner", O_RDWR);
  ASSERT_GE(st.fd, 0);
  startDialogue("");
  ASSERT_EQ(scanner_initialize(&st), 1);
  // The first initialisation has filled the version record. Now only the version request fails,
  // and the descriptor opened earlier stays in use across the reset.
  s.fail[SCNRIOCTL_GETVERSIONS] = EINVAL;
  scandevsim::reset(s);
  // Still 1: initialisation counts as successful even if the version cannot be read.
  ASSERT_EQ(scanner_initialize(&st), 1);
  // The cleared record has an empty name and zero numbers, which leaves two spaces before 0.0.
  EXPECT_EQ(console, kVersion + "Initializing scanner...done\nScanner version:  0.0\n");
  // The failure exit closes the descriptor and marks it with -1, so that it is not closed a second
  // time, and returns 0.
  EXPECT_EQ(scan_failure_exit(&st), 0);
  EXPECT_EQ(st.fd, -1);
  EXPECT_EQ(scandevsim::openFiles(), 0);
}

TEST(ScanMenu, AttributesReadOncePerVisit) {
  // The first visit lists the modes twice and the second leaves at once. Two reads in total mean
  // that the attributes are fetched on entering the menu and not each time the modes are listed.
  run(scandevsim::defaultSettings(), "2$3$99$3$99$99$2$99$99");
  EXPECT_EQ(scandevsim::calls(SCNRIOCTL_GETATTRIBUTES), 2);
  EXPECT_EQ(count(console, "Acquiring scanner attributes...done\n"), 2u);
}

TEST(ScanMenu, BadFirstKeyboardEntryPrintsTheHistory) {
  // The run string only opens the scanner menu, so x is the first thing typed there. It is
  // reported as bad input and then acts like choice 0, the history. The two 99s that follow leave
  // both menus.
  std::string out = run(scandevsim::defaultSettings(), "2", "x\n99\n99\n");
  expectInOrder(out, {"Enter choice -> Bad input -- ignoring\n\nScanner double history\n", "End of history\n\nScanner Operations Menu:"});
  EXPECT_EQ(count(out, "Scanner double history"), 1u);
}

TEST(ScanMenu, LongHistoryInPiecesThenFromTheStart) {
  Settings s = scandevsim::defaultSettings();
  scandevsim::reset(s);
  for (uint32_t i = 0; i < 60; i++) {
    scnr_status_t r = {};
    r.word[0] = i % 8;
    r.word[1] = i;
    scandevsim::post(r);
  }
  std::string whole = scandevsim::historyText();
  // Guards the test itself: a short history could be shown whole by a single read and would prove
  // nothing about the pieces.
  ASSERT_GT(whole.size(), 2 * 1023u);
  // Reset would clear the history: drive the menu without it.
  startDialogue("");
  std::string prog = "memprobe", arg = "-i2$0$0$99$99";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  memprobe_run(2, argv);
  // Choice 0 is given twice, and both times the complete text must appear between prompt and menu.
  // A second printing that went on from where the first had stopped would leave the count at 1.
  EXPECT_EQ(count(console, "\nEnter choice -> \n" + whole + "\nScanner Operations Menu:"), 2u);
}

// The monitor with standard input on a pipe that holds a line.
struct Monitor : testing::Test {
  int savedStdin = -1, pipeFd[2] = {-1, -1};
  ScanMenuState st;
  // The monitor waits on descriptor 0 for a key, so a pipe takes its place and the original is
  // kept for TearDown. `initialised` is set so that the monitor does not initialise the scanner
  // first and add those lines to the console.
  void SetUp() override {
    savedStdin = dup(0);
    ASSERT_EQ(pipe(pipeFd), 0);
    ASSERT_EQ(dup2(pipeFd[0], 0), 0);
    memset(&st, 0, sizeof st);
    st.initialised = 1;
    // After the memset the field would be 0, which is standard input; -1 keeps TearDown from
    // closing it.
    st.fd = -1;
  }
  // Standard input is put back before the pipe is closed, so that the tests that follow find the
  // original descriptor.
  void TearDown() override {
    dup2(savedStdin, 0);
    close(savedStdin);
    close(pipeFd[0]);
    close(pipeFd[1]);
    if (st.fd >= 0) close(st.fd);
  }
  void openScanner(const Settings& s = scandevsim::defaultSettings()) {
    scandevsim::reset(s);
    st.fd = open("/dev/scanner", O_RDWR);
    ASSERT_GE(st.fd, 0);
  }
  void key() { ASSERT_EQ(write(pipeFd[1], "\n", 1), 1); }
};

// Words that are not given stay 0. The list must not be longer than the record's word array, as
// the loop does not check this.
scnr_status_t record(std::vector<uint32_t> w) {
  scnr_status_t r = {};
  for (size_t i = 0; i < w.size(); i++) r.word[i] = w[i];
  return r;
}

TEST_F(Monitor, EventLineTable) {
  // Word 0 selects the line. Page sizes are printed as signed numbers, so 0xFFFFFFFB shows as -5,
  // and any side other than 0 is the back. For an error, each set bit of word 1 adds its name from
  // the lowest up: 257 is 0x101, bits 0 and 8, giving jam and scnrQV. A word 2 other than 0 adds
  // fatal. Kind 8 prints nothing, and kinds above it print a question mark.
  struct {
    std::vector<uint32_t> words;
    const char* line;
  } cases[] = {
      {{0, 1, 1, 0, 1, 0}, "epageinserted: eadf Orig:off L1:on L2:off W:on\n"},
      {{0, 0, 0, 1, 0, 1}, "epageinserted: eflatbed Orig:on L1:off L2:on W:off\n"},
      {{1, 1}, "epageremoved: eadf\n"},
      {{2, 0, 100, 0xFFFFFFFB}, "epagecomplete: side:efrontside l:100 w:-5\n"},
      {{2, 3, 7, 8}, "epagecomplete: side:ebackside l:7 w:8\n"},
      {{3, 0}, "ecoveropen: eflatbed\n"},
      {{4, 1}, "ecoverclosed: eadf\n"},
      {{5, 7, 0, 0, 0, 1}, "esizeadjustment: eflatbed Orig:on L1:off L2:off W:off\n"},
      {{6}, "escancomplete: "},
      {{7, 257, 1}, "eerrorupdate: 0x101 jam scnrQV fatal \n"},
      {{7, 0, 1}, "eerrorupdate: 0x0 fatal \n"},
      {{7, 0, 0}, "eerrorupdate: 0x0 \n"},
      {{7, 0xFFFFFFFF, 0},
       "eerrorupdate: 0xFFFFFFFF jam pick param inexec scnrfan comm scnrQV pickQV adffan skew adfasic scnrasic eeprom init "
       "adfwidth homepos asic lamp adfoutfull dcfifo ssififo corruptscan swath \n"},
      {{7, 0xF0E000C0, 0}, "eerrorupdate: 0xF0E000C0 \n"},  // bits without a name
      {{8, 1, 2, 3}, ""},
      {{9, 1}, "?: "},
      {{0xFFFFFFFF, 1}, "?: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    openScanner();
    scandevsim::post(record(c.words));
    key();  // the event and the key are ready together: the event comes first
    startDialogue("");
    EXPECT_EQ(scanop_monitor(&st), 1);
    EXPECT_EQ(console, std::string("Hit a key to return to menu\n") + c.line);
    char drain[8];
    // The monitor leaves the key unread, so exactly one byte is still in the pipe. It is taken out
    // here, or the next row would start with two.
    ASSERT_EQ(read(0, drain, sizeof drain), 1);
    close(st.fd);
    // Marks the descriptor as closed, since TearDown would otherwise close the same number again
    // after the last row.
    st.fd = -1;
  }
}

TEST_F(Monitor, OneEventPerPassAndTheRestStayQueued) {
  openScanner();
  // The key is already waiting, so the monitor ends after its first pass: one of the three records
  // is shown and two stay queued.
  for (uint32_t kind : {3u, 4u, 6u}) scandevsim::post(record({kind, 1}));
  key();
  startDialogue("");
  EXPECT_EQ(scanop_monitor(&st), 1);
  EXPECT_EQ(console, "Hit a key to return to menu\necoveropen: eadf\n");
  EXPECT_EQ(scandevsim::queued(), 2u);
}

TEST_F(Monitor, SelectFailureReturnsToTheMenu) {
  // Opening and closing a file yields a descriptor number that is in select's range but no longer
  // open.
  int gone = open("/dev/null", O_RDONLY);
  ASSERT_GE(gone, 0);
  close(gone);
  st.fd = gone;  // a descriptor that is no longer open: select fails with EBADF
  startDialogue("");
  EXPECT_EQ(scanop_monitor(&st), 1);
  EXPECT_EQ(console, "Hit a key to return to menu\nSelect failed!\n");
  // TearDown must not close this number, which may belong to another file by then.
  st.fd = -1;
}

// The choices' wait for an event, on the time-out scale.
class EventWait : public ::testing::Test {
 protected:
  ScanMenuState st;
  void SetUp() override {
    memset(&st, 0, sizeof st);
    st.fd = -1;
    armdev::setTimeoutScale(0.0005);  // the minute's silence: 30 ms
  }
  // The scale holds for the whole process, so it is set back to 1 for the tests that follow.
  void TearDown() override {
    armdev::setTimeoutScale(1);
    if (st.fd >= 0) close(st.fd);
  }
};

TEST_F(EventWait, TakesEventsUntilTheAwaitedKind) {
  scandevsim::reset(scandevsim::defaultSettings());
  st.fd = open("/dev/scanner", O_RDWR);
  ASSERT_GE(st.fd, 0);
  // The third record is the awaited kind and the fourth comes after it, which shows that the wait
  // stops exactly there.
  for (auto w : std::vector<std::vector<uint32_t>>{{0, 1, 1, 0, 1, 0}, {2, 0, 100, 200}, {6}, {1, 1}})
    scandevsim::post(record(w));
  std::vector<uint32_t> seen;
  startDialogue("");
  // The callback gets every record taken, the awaited one included.
  EXPECT_TRUE(scan_await_event(&st, SCNR_STAT_SCAN_COMPLETE, true, [&](const scnr_status_t& ev) { seen.push_back(ev.word[0]); }));
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2, 6}));
  EXPECT_EQ(console, "epageinserted: eadf Orig:off L1:on L2:off W:on\nepagecomplete: side:efrontside l:100 w:200\nescancomplete: ");
  EXPECT_EQ(scandevsim::queued(), 1u);  // the page removed after it waits
  // Silent: nothing printed, nothing seen, and the wait ends.
  startDialogue("");
  // The page-removed record still queued ends this wait at once. The next wait finds an empty
  // queue and returns false once the scaled minute is over.
  EXPECT_TRUE(scan_await_event(&st, SCNR_STAT_PAGE_REMOVED, false));
  EXPECT_FALSE(scan_await_event(&st, SCNR_STAT_SCAN_COMPLETE, false));
  EXPECT_EQ(console, "");
}

TEST_F(EventWait, FailingSelectPausesAndCountsTowardsTheMinute) {
  int gone = open("/dev/null", O_RDONLY);
  ASSERT_GE(gone, 0);
  close(gone);
  st.fd = gone;  // select fails with EBADF, every time
  startDialogue("");
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(scan_await_event(&st, SCNR_STAT_SCAN_COMPLETE, false));
  auto spent = std::chrono::steady_clock::now() - begin;
  // One select a tenth of a second: 600 in the minute, each said; not a spin of them.
  EXPECT_EQ(count(console, "Select failed!\n"), 600u);
  EXPECT_EQ(console.size(), 600 * strlen("Select failed!\n"));
  EXPECT_GE(spent, std::chrono::microseconds(600 * 50));
  st.fd = -1;
}

// The life test's series follows the feeder: paper put into it during a flatbed job makes
// the next jobs feeder jobs, until the feeder reports it removed. Only the feeder's own
// page inserted and removed count.
TEST_F(EventWait, LifeTestFollowsTheFeeder) {
  armdev::setTimeoutScale(0.05);  // the 100 ms polls: 5 ms
  Settings settings = scandevsim::defaultSettings();
  settings.modes[0].adf = 1;                                                                                // the series asks for mode 0 from either source
  // The script ends without a page-removed record, so as far as the menu can tell the paper stays
  // in the feeder until the test posts its removal.
  settings.feeder = {{10, record({SCNR_STAT_PAGE_COMPLETE, 0})}, {10, record({SCNR_STAT_SCAN_COMPLETE})}};  // paper stays
  scandevsim::reset(settings);
  startDialogue("");
  // The life test does not return while its series runs, so memprobe has a thread of its own and
  // this one plays the scanner's user: it waits for a request, posts records and moves the
  // double's time on.
  std::thread probe([] {
    std::string prog = "memprobe", arg = "-i2$9$2$99";
    char* argv[] = {prog.data(), arg.data(), nullptr};
    memprobe_run(2, argv);
  });
  struct Pass {
    std::vector<std::vector<uint32_t>> during;  // records of the job before its own
    int32_t source;                             // of the job
  } passes[] = {
      {{{0, 1, 1, 1, 1, 1}, {1, 0}}, 0},  // the feeder's paper in; the flatbed's page removed does not count
      {{}, 1},
      {{{1, 1}, {7, 1, 0}, {0, 0, 1, 1, 1, 1}}, 1},  // the feeder's paper out; a flatbed page does not count
      {{}, 0},
  };
  for (size_t i = 0; i < std::size(passes); i++) {
    SCOPED_TRACE(i);
    // Records may only be posted once the job has been requested, otherwise they would not fall
    // within it.
    if (!scandevsim::awaitRequests(i + 1, 10000)) {
      ADD_FAILURE() << "no request " << i + 1 << "\n"
                    << console;
      break;
    }
    EXPECT_EQ(scandevsim::requests()[i].source, passes[i].source);
    // Posted before time moves on, so the menu sees them ahead of the job's own records, the last
    // of which ends the job.
    for (auto& w : passes[i].during) scandevsim::post(record(w));
    // The last job is left unfinished here: the refusal below has to be in place before it ends,
    // or a fifth request would be accepted.
    if (i + 1 < std::size(passes)) scandevsim::advance(100);
  }
  scandevsim::setFailure(SCNRIOCTL_STARTSCAN, EIO);
  scandevsim::advance(100);
  // Joined on the failure path as well, since destroying a thread that is still joinable would end
  // the whole test program.
  probe.join();  // the refused request ends the series
  auto reqs = scandevsim::requests();
  ASSERT_EQ(reqs.size(), std::size(passes));
  // The sources were checked in the loop, so each request's own source is put in here and the
  // comparison covers the rest: side 0, mode 0 and the same window every time.
  for (auto& r : reqs) EXPECT_EQ(requestWords(r), request(r.source, 0, 0, 22, 22, 5056, 6588));
  expectInOrder(console, {kVersion, "Error: scan request failed!\n", "\nInteractive Menu:"});
  EXPECT_EQ(count(console, "Error: no scan complete"), 0u);
}

}  // namespace
