// Processes: 32-bit exit codes from CE children, dash scripts and signals; codes that cannot be
// read; the command line; the program search and its failures.
#include <string>
#include <vector>

#include "ceTestKit.h"
#include "windows.h"

namespace {

using cetest::w;

// Tests go through run, which starts a program, waits for its end and reads its code. The child
// and the tool are put in place for each test, and tests add scripts of their own.
class CeProcess : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        cetest::placeProgram("\\bin\\child.exe", CE_CHILD);
        cetest::placeProgram("\\Windows\\cetool.exe", CETOOL);
    }
    // Runs a program to its end; the result of GetExitCodeProcess and the code.
    static BOOL run(const std::u16string &image, const std::u16string &args, DWORD *code, DWORD *error = nullptr)
    {
        // CreateProcessW wants a writable, terminated buffer; with empty arguments this is a
        // single 0.
        std::vector<WCHAR> c(args.begin(), args.end());
        c.push_back(0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(image.c_str(), c.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si,
                            &pi)) {
            // The error is read before any other call can change it, here and after
            // GetExitCodeProcess, where the handles are closed only later. It means something only
            // when run returns FALSE.
            if (error)
                *error = GetLastError();
            *code = 0xC0DE;
            return FALSE;
        }
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0) << "the thread handle ends with it";
        *code = 0xC0DE;
        // The code was set to 0xC0DE just before, so a call that writes nothing is told apart from
        // one that gives a real code.
        BOOL ok = GetExitCodeProcess(pi.hProcess, code);
        if (error)
            *error = GetLastError();
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return ok;
    }
};

// A host exit status holds 8 bits, so 256 would come back as 0; a CE child must still deliver all
// 32. A script has only the 8 bits: 254 and 255 are read as -2 and -1, while 3 stays 3. A death by
// signal gives 0x80000000 plus its number, 9 for a kill and 6 for an abort.
TEST_F(CeProcess, ExitCodesKeepAll32Bits)
{
    cetest::placeScript("\\bin\\exit.sh", "exit \"$1\"\n");
    cetest::placeScript("\\bin\\killed.sh", "kill -9 $$\n");
    // The script runs a CE program of its own, the copy placed beside it as grandchild.sh.tool.
    // Exit code 9 would show that the tool failed; 5 shows that the script's own code was read and
    // not the tool's 0.
    cetest::placeScript("\\bin\\grandchild.sh",
                        "\"$0\".tool reg set 'Test\\Exit' V dword 3 || exit 9\n"
                        "exit 5\n");
    cetest::placeProgram("\\bin\\grandchild.sh.tool", CETOOL);
    struct Case {
        const char *what;
        std::u16string image, args;
        DWORD code;
    } cases[] = {
        {"CE child returns 0", u"\\bin\\child.exe", u"exit 0", 0},
        {"CE child returns -2", u"\\bin\\child.exe", u"exit -2", 0xFFFFFFFE},
        {"CE child returns -1", u"\\bin\\child.exe", u"exit -1", 0xFFFFFFFF},
        {"CE child returns 0x00330303", u"\\bin\\child.exe", u"exit 0x00330303", 0x00330303},
        {"CE child calls ExitProcess", u"\\bin\\child.exe", u"exitprocess 0x00330303", 0x00330303},
        {"CE child with 256", u"\\bin\\child.exe", u"exit 256", 256},
        {"CE child killed", u"\\bin\\child.exe", u"kill", 0x80000009},
        {"CE child aborts", u"\\bin\\child.exe", u"abort", 0x80000006},
        {"script exits 0", u"\\bin\\exit.sh", u"0", 0},
        {"script exits 254", u"\\bin\\exit.sh", u"254", 0xFFFFFFFE},
        {"script exits 255", u"\\bin\\exit.sh", u"255", 0xFFFFFFFF},
        {"script exits 3", u"\\bin\\exit.sh", u"3", 3},
        {"script killed", u"\\bin\\killed.sh", u"", 0x80000009},
        {"a CE grandchild does not answer for its script", u"\\bin\\grandchild.sh", u"", 5},
    };
    for (auto &c : cases) {
        DWORD code = 0;
        // run returns TRUE for killed programs and non-zero codes as well, since its result only
        // says whether the code could be read.
        EXPECT_TRUE(run(c.image, c.args, &code)) << c.what;
        EXPECT_EQ(code, c.code) << c.what << std::hex << " got 0x" << code;
    }
}

TEST_F(CeProcess, ACodeThatCannotBeReadIsNeverSuccess)
{
    // The scripts write on the side channel a CE child would use: four bytes that disagree with
    // the status, and a short write.
    cetest::placeScript("\\bin\\liar.sh", "fd=${WINCE_SPAWN#*:}\neval \"printf 'abcd' >&$fd\"\nexit 0\n");
    // Everything up to the first colon of WINCE_SPAWN is cut off, which leaves the descriptor
    // number. Status 254 would read as -2 for a script that wrote nothing; two bytes of a code
    // must not fall back to that reading.
    cetest::placeScript("\\bin\\short.sh", "fd=${WINCE_SPAWN#*:}\neval \"printf 'ab' >&$fd\"\nexit 254\n");
    for (auto image : {u"\\bin\\liar.sh", u"\\bin\\short.sh"}) {
        DWORD code = 0, error = 0;
        EXPECT_FALSE(run(image, u"", &code, &error)) << CeSimUtf8(image);
        EXPECT_EQ(error, DWORD(ERROR_INVALID_DATA));
        // run presets 0xC0DE, so this value comes from the failing GetExitCodeProcess itself. A
        // caller that ignores the FALSE still does not see 0.
        EXPECT_EQ(code, 0x8000FFFFu);
    }
}

TEST_F(CeProcess, TheCommandLineArrivesAsThePlatformGivesIt)
{
    // The child writes the raw line, then its program name, then one argument per line. The
    // program name is not part of the command line passed in. A backslash before a quote makes the
    // quote literal, so "q\"x" arrives as q"x, while other backslashes stay, even the last one in
    // c:\dir\.
    const std::u16string line = u"args \\out.txt \"two words\" a\\b \"q\\\"x\" c:\\dir\\";
    DWORD code = 1;
    ASSERT_TRUE(run(u"\\bin\\child.exe", line, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(cetest::readFile(CeSimRootFolder() + "/out.txt"),
              CeSimUtf8(line) + "\n\\bin\\child.exe\nargs\n\\out.txt\ntwo words\na\\b\nq\"x\nc:\\dir\\\n");
    cetest::placeScript("\\bin\\argv.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.out\"\n");
    // Spaces outside quotes only separate, and "" is an argument of its own, which the brackets
    // make visible. In 4\\"5" the two backslashes before the quote become one and the quote still
    // opens, giving 4\5.
    ASSERT_TRUE(run(u"\\bin\\argv.sh", u" one  \"two  three\" \"\" 4\\\\\"5\"", &code));
    EXPECT_EQ(cetest::readFile(CeSimRootFolder() + "/bin/argv.sh.out"), "[one]\n[two  three]\n[]\n[4\\5]\n");
}

TEST_F(CeProcess, TheProgramSearchAndItsFailures)
{
    DWORD code = 0, error = 0;
    EXPECT_TRUE(run(u"\\BIN\\CHILD", u"exit 4", &code)) << ".exe is added";
    EXPECT_EQ(code, 4u);
    // Only the start and the end are checked here; the tool's exit code is not looked at.
    EXPECT_TRUE(run(u"cetool.exe", u"reg list Test", &code)) << "a bare name is found in \\Windows";
    EXPECT_FALSE(run(u"\\bin\\missing.exe", u"", &code, &error));
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(run(u"\\nowhere\\missing.exe", u"", &code, &error));
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
    // The folder \bin exists, so the search finds it but cannot run it.
    EXPECT_FALSE(run(u"\\bin", u"", &code, &error));
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    cetest::writeFile(CeSimRootFolder() + "/bin/plain.txt", "not a program");
    // With the execute bit set, the failure must come from the content of the file and not from
    // its permissions.
    cetest::shell("chmod +x '" + CeSimRootFolder() + "/bin/plain.txt'");
    EXPECT_FALSE(run(u"\\bin\\plain.txt", u"", &code, &error));
    EXPECT_EQ(error, DWORD(ERROR_BAD_EXE_FORMAT));
    PROCESS_INFORMATION pi{};
    WCHAR args[] = u"exit 0";
    // Suspended starts are refused outright. The same args buffer then serves the last call, which
    // passes no record and so gets no handles to wait on or close.
    EXPECT_FALSE(CreateProcessW(u"\\bin\\child.exe", args, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                nullptr, &pi));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // Without a record the child still runs and is reaped.
    EXPECT_TRUE(
        CreateProcessW(u"\\bin\\child.exe", args, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
}

} // namespace
