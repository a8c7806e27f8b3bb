// The debugger without a target: the bounded print, the log file, the line split and the
// command table, the script queue, the answers of commands that need no process, and the
// native listing ending at a repeated frame.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Debugger.h"
#include "ceTestKit.h"
#include "consoleCapture.h"

namespace {

using cetest::w;

std::string ceFile(const std::string &cePath)
{
    DWORD e = 0;
    std::u16string p = w(cePath);
    return cetest::readFile(CeSimHostPath(p.c_str(), &e));
}

// Runs lines through ProcessCommands; the console's text.
std::string run(Debugger &d, const std::vector<std::string> &lines, bool *exitSeen = nullptr)
{
    Console c;
    for (const std::string &l : lines)
        d.QueueCommand(l);
    bool e = d.ProcessCommands();
    if (exitSeen)
        *exitSeen = e;
    return c.text();
}

TEST(FaultsiftDebuggerOutput, LongMessageIsCutAndTerminated)
{
    Console c;
    Debugger d(false);
    std::string big(5000, 'x');
    d.DebugPrint("%s", big.c_str());
    d.DebugPrint("|after");
    EXPECT_EQ(c.text(), std::string(kDebugPrintBytes - 1, 'x') + "|after");
}

TEST(FaultsiftDebuggerOutput, TwoLogsAndCloseWithout)
{
    CreateDirectoryW(u"\\MachineData", nullptr);
    CreateDirectoryW(u"\\MachineData\\Log", nullptr);
    Debugger d(false);
    std::string out = run(d, {".logopen \\MachineData\\Log\\one.log", "state", ".logopen \\MachineData\\Log\\two.log",
                              "state", ".logclose", ".logclose", "state"});
    EXPECT_EQ(ceFile("\\MachineData\\Log\\one.log"),
              "Opened log '\\MachineData\\Log\\one.log'\r\n>state\r\nState: unknown...\r\n"
              ">.logopen \\MachineData\\Log\\two.log\r\n");
    EXPECT_EQ(ceFile("\\MachineData\\Log\\two.log"),
              "Opened log '\\MachineData\\Log\\two.log'\r\n>state\r\nState: unknown...\r\n>.logclose\r\n");
    // Everything still reaches the console, also after the log was closed.
    EXPECT_EQ(out,
              ">.logopen \\MachineData\\Log\\one.log\r\nOpened log '\\MachineData\\Log\\one.log'\r\n"
              ">state\r\nState: unknown...\r\n>.logopen \\MachineData\\Log\\two.log\r\n"
              "Opened log '\\MachineData\\Log\\two.log'\r\n>state\r\nState: unknown...\r\n>.logclose\r\n"
              ">.logclose\r\n>state\r\nState: unknown...\r\n");
    // A log that cannot be made: nothing said, the console goes on.
    EXPECT_EQ(run(d, {".logopen \\NoSuchFolder\\x.log", "state"}),
              ">.logopen \\NoSuchFolder\\x.log\r\n>state\r\nState: unknown...\r\n");
}

struct SplitCase {
    std::string line, word, arguments;
    const char *command; // registered command found, or null
    const char *builtin; // the table entry the line runs, or null
};

const SplitCase kSplitCases[] = {
    {"", "", "", nullptr, nullptr},
    {"g", "g", "", nullptr, "g"},
    {"g ", "g", "", nullptr, nullptr},
    {"break 5000", "break", "5000", nullptr, "break"},
    {"break", "break", "", nullptr, "break"},
    {"dd /c 2 1000", "dd", "/c 2 1000", "dd", nullptr},
    {"ddx", "ddx", "", nullptr, nullptr},
    {"lm -v", "lm", "-v", "lm", nullptr},
    {"~ 19c4000a", "~", "19c4000a", nullptr, "~"},
    {"~ 0x19c4000a", "~", "0x19c4000a", nullptr, nullptr},
    {"~", "~", "", nullptr, "~"},
    {"~*", "~*", "", nullptr, "~*"},
    {"~* kb", "~*", "kb", nullptr, "~* kb"},
    {"~*e!dumpstack", "~*e!dumpstack", "", nullptr, "~*e!dumpstack"},
    {"!dump now", "!dump", "now", nullptr, "!dump"},
    {"Exit", "Exit", "", nullptr, nullptr},
    {"exit", "exit", "", nullptr, "exit"},
    {"de e", "de", "e", nullptr, "de e"},
    {"setdebug  on", "setdebug", " on", nullptr, "setdebug"},
    {".logopen a b", ".logopen", "a b", nullptr, ".logopen"},
};

TEST(FaultsiftDebuggerCommands, SplitAndLookup)
{
    Debugger d(false);
    d.RegisterCommands();
    for (const SplitCase &c : kSplitCases) {
        CommandLineSplit s = d.SplitCommandLine(c.line);
        EXPECT_EQ(s.word, c.word) << c.line;
        EXPECT_EQ(s.arguments, c.arguments) << c.line;
        EXPECT_STREQ(s.command ? s.command->CommandName() : nullptr, c.command) << c.line;
        int b = FindBuiltinCommand(c.line, s);
        EXPECT_STREQ(BuiltinCommandText(b), c.builtin) << c.line;
    }
}

TEST(FaultsiftDebuggerCommands, ScriptQueue)
{
    Console c;
    Debugger d(false);
    d.QueueScript(u"g;;break;");
    EXPECT_EQ(c.text(), "Command line script input:\r\n 0) g\r\n 1) break\r\n");
    EXPECT_EQ(d.commandQueue, (std::deque<std::string>{"g", "break"}));
    Debugger e(false);
    e.QueueScript(u";;;");
    e.QueueScript(u"");
    EXPECT_TRUE(e.commandQueue.empty());
}

TEST(FaultsiftDebuggerCommands, AnswersWithoutTarget)
{
    Debugger d(false);
    d.RegisterCommands();
    bool exitSeen = false;
    EXPECT_EQ(run(d, {"Exit", "!clrstack", "dd 1000", "setdebug maybe", "!DumpRingBuffers", "~ 0x1a"}, &exitSeen),
              ">Exit\r\nSorry, didn't understand this command: Exit\r\n"
              ">!clrstack\r\nCannot execute '!clrstack' unless you are in the break state; type break and "
              "re-execute command.\r\n"
              ">dd 1000\r\nCannot execute command, debugger is not in the correct state.\r\n"
              ">setdebug maybe\r\nExpect setdebug to take 'on' or 'off'.  ex: setdebug on\r\n"
              ">!DumpRingBuffers\r\nNo arguments specified, please provide a full path for the ring buffer dump file"
              ">~ 0x1a\r\nSorry, didn't understand this command: ~ 0x1a\r\n");
    EXPECT_FALSE(exitSeen);
    // Lines after "exit" still run before the answer.
    EXPECT_EQ(run(d, {"exit", "state"}, &exitSeen), ">exit\r\n>state\r\nState: running (attached)...\r\n");
    EXPECT_TRUE(exitSeen);
    EXPECT_EQ(run(d, {"setdebug on", "g"}), ">setdebug on\r\n>g\r\nThreads resumed...\r\n");
    // Break state without threads: "dd" without an address, then "/c 0" keeping four columns.
    d.runState = 1;
    EXPECT_EQ(run(d, {"dd", "dd /c 0"}),
              ">dd\r\nDidn't understand memory range 0!\r\n>dd /c 0\r\n"
              "Didn't understand memory range 0!\r\n");
    EXPECT_EQ(static_cast<MemoryDumpCommand *>(d.commands["dd"].get())->columns, 4u);
    std::string help = run(d, {"help"});
    EXPECT_NE(help.find("break [timeout] -> Breaks the process"), std::string::npos);
    EXPECT_NE(help.find("dd [/c] range     ->  Lists memory\r\nlm     ->  Lists base address and module\r\n"),
              std::string::npos);
    EXPECT_NE(help.find("\r\nBreak state, type 'g' at the prompt to continue the process\r\n"), std::string::npos);
}

TEST(FaultsiftDebuggerCommands, ConsoleLines)
{
    Debugger d(false);
    std::string input = "state\n" + std::string(1500, 'a') + "\nExit\nexit\nnever\n";
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    Console c;
    std::thread feeder([&] { d.ConsoleInput(in); });
    // Each line waits until the queue is empty again: take them as the debugger would.
    std::vector<std::string> seen;
    while (seen.empty() || seen.back() != "exit") {
        std::lock_guard<std::recursive_mutex> l(d.queueLock);
        while (!d.commandQueue.empty()) {
            seen.push_back(d.commandQueue.front());
            d.commandQueue.pop_front();
        }
        std::this_thread::yield();
    }
    feeder.join();
    fclose(in);
    EXPECT_EQ(seen, (std::vector<std::string>{"state", "Exit", "exit"}));
    EXPECT_NE(c.text().find("A command line holds at most 1023 characters; not run.\r\n"), std::string::npos);
}

// Lists the calling thread's native stack from inside a frame whose saved frame pointer is
// its own (a loop in the chain), restored before returning; the looped frame's address.
__attribute__((noinline)) uintptr_t listInLoopedFrame(Debugger &d, std::string *text)
{
    uint32_t *frame = static_cast<uint32_t *>(__builtin_frame_address(0));
    volatile uint32_t saved = frame[0];
    frame[0] = uint32_t(uintptr_t(frame));
    {
        Console c;
        d.WriteNativeCallStack(nullptr, d.sink.get());
        *text = c.text();
    }
    frame[0] = saved;
    return uintptr_t(frame);
}

TEST(FaultsiftDebuggerStacks, NativeListingEndsAtARepeatedFrame)
{
    Debugger d(false);
    std::string text;
    const uintptr_t looped = listInLoopedFrame(d, &text);
    ASSERT_EQ(text.rfind("END NATIVE CALLSTACK\r\n"), text.size() - strlen("END NATIVE CALLSTACK\r\n")) << text;
    std::vector<unsigned> pointers;
    for (size_t at = text.find("Arg4\r\n");
         at != std::string::npos && (at = text.find("\n0x", at)) != std::string::npos; ++at)
        pointers.push_back(unsigned(strtoul(text.c_str() + at + 1, nullptr, 16)));
    ASSERT_GE(pointers.size(), 2u) << text;
    EXPECT_LE(pointers.size(), 4u) << "the walk ends at the repetition, not after 200 frames: " << text;
    EXPECT_EQ(pointers.back(), unsigned(looped)) << text;
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), unsigned(looped)), 1) << text;
}

} // namespace
