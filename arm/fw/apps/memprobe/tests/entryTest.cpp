// Program entry and the main menu, in process: the option table, the menus called with their
// arguments, the disabled entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memprobe.h"
#include "testMenus.h"

namespace {

std::string console;
std::string keys;
size_t keyPos;
std::vector<int> exits;

void startDialogue(const std::string& keyboard = "") {
  console.clear();
  keys = keyboard;
  keyPos = 0;
  exits.clear();
  DialogueSettings s = arm_dialogue_settings();  // the log as a stream, as in the program
  s.consoleWrite = [](const char* t, size_t n) { console.append(t, n); };
  s.keyboardRead = [] { return keyPos < keys.size() ? static_cast<unsigned char>(keys[keyPos++]) : -1; };
  s.exitProgram = [](int status) { exits.push_back(status); };
  dialogue_start(s);
  menuCalls.clear();
  menuResults.clear();
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/memprobe-entry-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// Arguments with LOG, LOG1 and LOG2 replaced by files of the temporary folder.
struct Args {
  std::vector<std::string> text;
  std::vector<char*> argv;
  Args(std::vector<std::string> a, const std::string& dir) : text(std::move(a)) {
    text.insert(text.begin(), "memprobe");
    for (std::string& s : text) {
      for (const char* name : {"LOG2", "LOG1", "LOG"}) {
        size_t at = s.find(name);
        if (at != std::string::npos) {
          s.replace(at, strlen(name), dir + "/" + name);
          break;
        }
      }
    }
    for (std::string& s : text) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
};

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  int result;
  int channel;
  const char* basename;
  int memsize;
  int quietlog;
  const char* console;  // what the checks printed
  const char* log;      // the log's content; null: no log file was made
};

TEST(MemprobeOptions, Table) {
  const OptionCase cases[] = {
      {"defaults", {}, OPTS_OK, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"/C12", {"/C12"}, OPTS_OK, 12, "/dev/shmio", 128, 0, "", nullptr},
      {"-c alone keeps 9", {"-c"}, OPTS_OK, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"-c blank then a number", {"-c 7x"}, OPTS_OK, 7, "/dev/shmio", 128, 0, "", nullptr},
      {"negative channel", {"-c-3"}, OPTS_OK, -3, "/dev/shmio", 128, 0, "", nullptr},
      {"-b -e", {"-b", "-e"}, OPTS_OK, 9, "/dev/shmioc", 128, 0, "", nullptr},
      {"-e -b", {"-e", "-b"}, OPTS_OK, 9, "/dev/shmiob", 128, 0, "", nullptr},
      {"-m in MB", {"/M64"}, OPTS_OK, 9, "/dev/shmio", 64, 0, "", nullptr},
      {"-m2047 is the largest", {"-m2047"}, OPTS_OK, 9, "/dev/shmio", 2047, 0, "", nullptr},
      {"-m0", {"-m0"}, OPTS_OK, 9, "/dev/shmio", 0, 0, "", nullptr},
      {"-m alone", {"-m"}, OPTS_OK, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"-q without -l", {"-q"}, OPTS_OK, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"-q with -l", {"-q", "-lLOG"}, OPTS_OK, 9, "/dev/shmio", 128, 1, "", ""},
      {"-q with a log that cannot open", {"-l/nonexistent/dir/log", "-Q"}, OPTS_OK, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"-z", {"-z"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"a prefix alone", {"-"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "", nullptr},
      {"x", {"x"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Invalid argument\n", nullptr},
      {"-cX", {"-cX"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio channel\n", nullptr},
      {"-c blanks only", {"-c  "}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio channel\n", nullptr},
      {"-m2048", {"-m2048"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio size\n", nullptr},
      {"-m negative", {"-m-1"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio size\n", nullptr},
      {"-mX", {"-mX"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio size\n", nullptr},
      {"message logged after an earlier -l", {"-lLOG", "-cX"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio channel\n", "Error parsing shmio channel\n"},
      {"message before -l not logged", {"-cX", "-lLOG"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio channel\n", nullptr},
      {"invalid argument logged", {"/LLOG", "x"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Invalid argument\n", "Invalid argument\n"},
      {"the last -l decides", {"-lLOG1", "-lLOG", "-m4096"}, OPTS_USAGE, 9, "/dev/shmio", 128, 0, "Error parsing shmio size\n", "Error parsing shmio size\n"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    startDialogue();
    Args args(c.args, dir.path);
    MemprobeOptions o;
    EXPECT_EQ(parse_options(args.argc(), args.argv.data(), &o), c.result);
    EXPECT_EQ(o.channel, c.channel);
    EXPECT_STREQ(o.basename, c.basename);
    EXPECT_EQ(o.memsize, c.memsize);
    if (c.result == OPTS_OK) {
      EXPECT_EQ(quietlog, c.quietlog);
    }
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(logfd != nullptr, c.log != nullptr);
    if (logfd != nullptr) fclose(logfd);
    logfd = nullptr;
    if (c.log != nullptr) {
      EXPECT_EQ(slurp(dir.path + "/LOG"), c.log);
    } else {
      EXPECT_NE(access((dir.path + "/LOG").c_str(), F_OK), 0);
    }
    if (std::string(c.name) == "the last -l decides") {
      EXPECT_EQ(slurp(dir.path + "/LOG1"), "");
    }
    EXPECT_TRUE(exits.empty());
  }
}

TEST(MemprobeOptions, RunStringIsTheArgumentItself) {
  startDialogue();
  char prog[] = "memprobe", run[] = "-i7$1$x";
  char* argv[] = {prog, run, nullptr};
  MemprobeOptions o;
  ASSERT_EQ(parse_options(2, argv, &o), OPTS_OK);
  EXPECT_EQ(runstrptr, run + 2);
  EXPECT_EQ(runstrlen, 5);

  startDialogue();
  char empty[] = "-I";
  char* argv2[] = {prog, empty, nullptr};
  ASSERT_EQ(parse_options(2, argv2, &o), OPTS_OK);
  EXPECT_EQ(runstrptr, nullptr);
}

// memprobe_run with a run string (and keyboard) over the test menus.
struct Session {
  std::vector<std::string> args;
  std::string keys;
};

int run(const Session& r) {
  startDialogue(r.keys);
  TempDir dir;
  Args args(r.args, dir.path);
  return memprobe_run(args.argc(), args.argv.data());
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

TEST(MemprobeMainMenu, EntriesCallTheirMenus) {
  EXPECT_EQ(run({{"-c3", "-b", "-m4", "-i1$1$1$6$1$7$2$3$6$7$8$9$10$4$5$11$99"}, ""}), 1);
  const std::vector<std::string> want = {"memrwmenu", "hostmemrwmenu(/dev/shmiob,3)", "devmemrwmenu", "scanopmenu", "shmiomenu(3,/dev/shmiob,4194304)", "cpbsysmenu", "miscmenu", "netmenu", "threadmenu", "i2cmenu"};
  EXPECT_EQ(menuCalls, want);
  EXPECT_EQ(count(console, "invalid value\n"), 1u);  // 11; 4 and 5 print nothing
  EXPECT_EQ(console.rfind("memprobe v2011.0203\n", 0), 0u);
  EXPECT_TRUE(exits.empty());
}

TEST(MemprobeMainMenu, ChooserEntries) {
  struct {
    const char* name;
    Session session;
    std::vector<std::string> calls;
  } cases[] = {
      {"8 returns silently", {{"-i1$8$99"}, ""}, {}},
      {"2 and 3 do nothing", {{"-i1$2$1$3$99"}, ""}, {}},
      {"99 at the chooser ends the run", {{"-i1$99$7"}, ""}, {}},
      {"a bad keyboard entry keeps 1", {{}, "1\nabc\n99\n"}, {"memrwmenu"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.session), 1);
    EXPECT_EQ(menuCalls, c.calls);
    EXPECT_EQ(count(console, "invalid value"), 0u);
    EXPECT_TRUE(exits.empty());
  }
  // After 8 the main menu follows the chooser's prompt at once.
  run({{"-i1$8$99"}, ""});
  EXPECT_NE(console.find("/dev/mem \n\nEnter choice -> \n\nInteractive Menu:\n"), std::string::npos);
}

const std::string kOn = "-  disabled!";
const std::string kOff = " - disabled";

// The main menu's and the chooser's marker lines, as shown last.
std::string lastLine(const std::string& s, const std::string& start) {
  size_t at = s.rfind(start);
  if (at == std::string::npos) return "";
  return s.substr(at, s.find('\n', at) - at);
}

TEST(MemprobeMainMenu, FailedMenusDisableTheirEntries) {
  struct {
    const char* name;
    const char* failing;
    const char* runstr;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> lines;  // line start, whole line
  } cases[] = {
      {"scanner menu fails",
       "scanopmenu",
       "-i2$2$1$4$99",
       {"scanopmenu"},
       {{" 2 - Scanner", " 2 - Scanner operations " + kOn}, {"4 - Indirect", "4 - Indirect memory ops using scandev " + kOff}, {" 6 - Cpbsys", " 6 - Cpbsys menu "}}},
      {"scanner memory menu fails",
       "scnrmemrwmenu",
       "-i1$4$1$4$2$99",
       {"scnrmemrwmenu"},
       {{" 2 - Scanner", " 2 - Scanner operations " + kOn}, {"4 - Indirect", "4 - Indirect memory ops using scandev " + kOff}}},
      {"channel menu fails", "shmiomenu", "-i3$3$99", {"shmiomenu(9,/dev/shmio,134217728)"}, {{" 3 - Shmio", " 3 - Shmio operations " + kOn}, {" 2 - Scanner", " 2 - Scanner operations "}}},
      {"board memory menu fails",
       "cpbsysmemrwmenu",
       "-i1$5$1$5$6$99",
       {"cpbsysmemrwmenu"},
       {{" 6 - Cpbsys", " 6 - Cpbsys menu " + kOn}, {"5 - Indirect", "5 - Indirect memory ops using cpbsys " + kOff}}},
      {"board menu's 0 changes nothing", "cpbsysmenu", "-i6$6$1$5$99", {"cpbsysmenu", "cpbsysmenu", "cpbsysmemrwmenu"}, {{" 6 - Cpbsys", " 6 - Cpbsys menu "}}},
      {"i2c menu's 0 changes nothing", "i2cmenu", "-i10$10$99", {"i2cmenu", "i2cmenu"}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    startDialogue();
    TempDir dir;
    Args args({c.runstr}, dir.path);
    menuResults[c.failing] = 0;
    EXPECT_EQ(memprobe_run(args.argc(), args.argv.data()), 1);
    EXPECT_EQ(menuCalls, c.calls);
    for (auto& [start, line] : c.lines) EXPECT_EQ(lastLine(console, start), line);
    // The entries that always show a marker.
    EXPECT_EQ(lastLine(console, " 4 - Brantif"), " 4 - Brantif operations " + kOn);
    EXPECT_EQ(lastLine(console, " 5 - Rariru"), " 5 - Rariru operations " + kOn);
    EXPECT_EQ(count(console, "invalid value"), 0u);
  }
}

TEST(MemprobeMainMenu, UsageEndsTheProgram) {
  EXPECT_EQ(run({{"-z"}, ""}), 1);
  EXPECT_EQ(console,
            "usage: memprobe [options]\n valid options\n -cchan    : Use shmio channel chan\n"
            " -b        : Use shmiob (formatter) instead of shmio\n -e        : Use shmioc (engine) insead of shmio\n"
            " -msize    : Use size MB of memory for shmio menu\n");
  EXPECT_EQ(exits, std::vector<int>{1});
  EXPECT_TRUE(menuCalls.empty());
}

}  // namespace
