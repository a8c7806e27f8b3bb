// The framework in the test's process on the UEFI stand-in: validation, usage texts, the XML
// catalogue (checked by xmllint), message routing and the module's start-up.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>

#include "PbTestEnv.h"
#include "UdmFramework.h"

using namespace pbtest;

// (the stand-in's console capture drops the carriage returns)

namespace {

const CHAR8 *const kProcessors[] = {"", "1", "all", nullptr};
const UDM_ARGUMENT_DESCRIPTOR kArgs[] = {
    {"-p", "Processors to use.", UdmArgString, "all", nullptr, nullptr, kProcessors, FALSE},
    {"-start", "Start Address.", UdmArgInteger, "0", nullptr, nullptr, nullptr, FALSE},
    {"-count", "Passes & \"loops\".", UdmArgInteger, "2", "1", "10", nullptr, FALSE},
    {"-fast", "Skip the slow part.", UdmArgBoolean, "no", nullptr, nullptr, nullptr, FALSE},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, FALSE},
};
const UDM_ARGUMENT_DESCRIPTOR kNeeds[] = {
    {"-drive", "Drive.", UdmArgString, nullptr, nullptr, nullptr, nullptr, TRUE},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, FALSE},
};
const UDM_TEST_DESCRIPTOR kTests[] = {
    {"Short", "This test runs the short test.", kArgs},
    {"Needs", "A test with a mandatory argument.", kNeeds},
    {"Bare", "No arguments.", nullptr},
    {nullptr, nullptr, nullptr},
};
UDM_DIAGNOSTIC_DESCRIPTOR gDesc = {"Mem & \"Co\" <x>", "Odd.efi", {0}, kTests};

class Framework : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        memset(&gUdm, 0, sizeof gUdm);
        gUdm.Echo = TRUE;
        gUdm.Descriptor = &gDesc;
        UdmOptionReset();
        UdmBuildVersion(&gDesc, 1, 5);
        UefiSimTakeConsole();
    }
    EFI_FILE_PROTOCOL *volume()
    {
        std::string img = makeImage(tmp, "vol.img", 40ull << 20);
        int st = 0;
        std::string out = run("mkfs.fat -F 32 " + quote(img), &st);
        EXPECT_EQ(0, st) << out;
        attach(img);
        EXPECT_EQ(1u, volumes().size());
        EFI_GUID fs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
        EXPECT_EQ(EFI_SUCCESS, gBS->HandleProtocol(volumes()[0], &fs, (VOID **)&gUdm.FileSystem));
        imagePath = img;
        return openRoot(volumes()[0]);
    }
    std::string imagePath;
};

TEST_F(Framework, DefaultsAreRecordedAndValidated)
{
    EXPECT_TRUE(UdmValidateTestArguments(&gDesc, "short"));
    ASSERT_EQ(4u, UdmOptionCount());
    UDM_OPTION_VALUE *p = UdmOptionFind("-p", 0), *n = UdmOptionFind("-count", 0), *b = UdmOptionFind("-fast", 0);
    ASSERT_TRUE(p && n && b);
    EXPECT_EQ((UINT32)UdmArgString, p->TypeTag);
    EXPECT_STREQ("all", (const char *)p->Value);
    EXPECT_EQ((UINT32)UdmArgInteger, n->TypeTag);
    EXPECT_EQ(2u, n->Value);
    EXPECT_EQ((UINT32)UdmArgBoolean, b->TypeTag);
    EXPECT_EQ(0u, b->Value);
    EXPECT_EQ(0, p->Given);
    // a second validation finds the converted entries again and appends nothing
    EXPECT_TRUE(UdmValidateTestArguments(&gDesc, "SHORT"));
    EXPECT_EQ(4u, UdmOptionCount());
    EXPECT_TRUE(UdmValidateTestArguments(&gDesc, "Bare"));
}

TEST_F(Framework, RefusedArguments)
{
    EXPECT_FALSE(UdmValidateTestArguments(&gDesc, "nosuch"));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("unknown test nosuch"));
    EXPECT_FALSE(UdmValidateTestArguments(&gDesc, "Needs"));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("missing mandatory option -drive"));
}

TEST_F(Framework, RangeListAndBooleanChecks)
{
    // values as the validator would find them after a module recorded them
    struct Case {
        UINTN count;
        const char *p, *fast;
        bool ok;
        const char *message;
    } cases[] = {
        {5, "all", "yes", true, nullptr},
        {5, "", "no", true, nullptr}, // an empty first list text accepts an empty value
        {0, "all", "no", false, "should be above minimum value of 1"},
        {11, "all", "no", false, "should be below maximum value of 10"},
        {5, "two", "no", false, "is not within list of allowed values"},
        {5, "ALL", "perhaps", false, "boolean argument required for -fast option ('perhaps' was given)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.p);
        UdmOptionReset();
        ASSERT_TRUE(UdmValidateTestArguments(&gDesc, "Short"));
        UdmOptionFind("-count", 0)->Value = c.count;
        UDM_OPTION_VALUE *p = UdmOptionFind("-p", 0), *f = UdmOptionFind("-fast", 0);
        p->Value = (UINTN)c.p;
        f->TypeTag = UdmArgString;
        f->Value = (UINTN)c.fast;
        UefiSimTakeConsole();
        EXPECT_EQ(c.ok, (bool)UdmValidateTestArguments(&gDesc, "Short"));
        std::string out = UefiSimTakeConsole();
        if (c.message) {
            EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        }
    }
}

TEST_F(Framework, UsageTexts)
{
    UdmPrintUsage("short");
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos,
              out.find("Usage: Mem & \"Co\" <x> -test=Short [-p=STR] [-start=INT] [-count=INT] [-fast=BOOL]\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("  -p=STR: Processors to use. Possible values=|1|all. Default=\"all\".\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("  -count=INT: Passes & \"loops\". Value range=1..10. Default=2.\n"));
    EXPECT_NE(std::string::npos, out.find("  -fast=BOOL: Skip the slow part. Default=false.\n"));

    // the not-a-test message once for the selected name, then the general usage
    snprintf(gUdm.SelectedTest, sizeof gUdm.SelectedTest, "foo");
    UdmPrintUsage(nullptr);
    out = UefiSimTakeConsole();
    EXPECT_EQ(0u, out.find("'foo' is not a valid Mem & \"Co\" <x> test.\n")) << out;
    EXPECT_EQ(out.find("is not a valid"), out.rfind("is not a valid"));
    EXPECT_NE(std::string::npos, out.find("Usage: Mem & \"Co\" <x> <test> | -version | -catalog | -?\n"));
    EXPECT_NE(std::string::npos, out.find("  -version: Print diagnostic's version.\n"));
    EXPECT_NE(std::string::npos, out.find("  Available tests are:\n  -test=Short [-p=STR]"));
}

TEST_F(Framework, CatalogFileIsWellFormedUtf16AndRecreated)
{
    EFI_FILE_PROTOCOL *root = volume();
    snprintf(gUdm.ImageDir, sizeof gUdm.ImageDir, "\\diag\\");
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "diag/keep.txt", "x"));
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "cat.xml", std::string(5000, 'z')));
    UdmPrintCatalog("../sub/./../cat.xml");
    std::string data;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "cat.xml", &data));
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ("\xFF\xFE", data.substr(0, 2));
    EXPECT_EQ(0u, data.size() % 2);
    std::string narrow;
    for (size_t i = 2; i + 1 < data.size(); i += 2)
        narrow += data[i];
    EXPECT_EQ(std::string::npos, narrow.find('z')) << "recreated, not overwritten";
    EXPECT_NE(std::string::npos, narrow.find("<DIAGNOSTIC Name=\"Mem &amp; &quot;Co&quot; &lt;x&gt;\""));
    EXPECT_NE(std::string::npos,
              narrow.find("  <ARGUMENT Name=\"-p\" Value=\"all\" Type=\"string\" "
                          "Description=\"Processors to use.\" Required=\"false\" List=\",1,all\" />"));
    EXPECT_EQ(narrow.size() - 13, narrow.rfind("</DIAGNOSTIC>")) << "no line end in the file";
    EXPECT_TRUE(gUdm.Echo) << "a catalog file leaves the echo on";
    root->Close(root);

    std::string xml = tmp.file("cat.xml");
    std::ofstream(xml, std::ios::binary) << data;
    int st = 0;
    std::string out = run("xmllint --noout " + quote(xml), &st);
    EXPECT_EQ(0, st) << out;
}

TEST_F(Framework, CatalogOnTheConsoleTurnsTheEchoOff)
{
    UdmPrintCatalog(nullptr);
    std::string out = UefiSimTakeConsole();
    EXPECT_EQ(0u, out.find("<DIAGNOSTIC Name=")) << out;
    EXPECT_NE(std::string::npos, out.find("</DIAGNOSTIC>\n"));
    EXPECT_FALSE(gUdm.Echo);
    UdmPrintInfo("after\r\n");
    EXPECT_EQ("", UefiSimTakeConsole());
}

TEST_F(Framework, PathResolution)
{
    snprintf(gUdm.ImageDir, sizeof gUdm.ImageDir, "\\efi\\diags\\");
    struct Case {
        const char *name, *want;
    } cases[] = {{"cat.xml", "\\efi\\diags\\cat.xml"},
                 {"../x/./y.xml", "\\efi\\x\\y.xml"},
                 {"/abs/c.xml", "\\abs\\c.xml"},
                 {"..\\..\\..\\..\\up.xml", "\\up.xml"}};
    for (const Case &c : cases) {
        CHAR8 out[512];
        UdmResolvePath(c.name, out, sizeof out);
        EXPECT_STREQ(c.want, out) << c.name;
    }
}

TEST_F(Framework, MessagesByLevelAndDebugLog)
{
    EFI_FILE_PROTOCOL *root = volume();
    snprintf(gUdm.LogPath, sizeof gUdm.LogPath, "\\Debug.log");
    UdmPrintInfo("info line\n");
    UdmPrintDebug("dropped at level 0\r\n");
    UdmPrintLogOnly("only logged\r\n");
    gUdm.DebugLevel = 1;
    UdmPrintDebug("logged debug\r\n");
    gUdm.DebugLevel = 2;
    UdmPrintDebug("shown debug\r\n");
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("info line\n"));
    EXPECT_EQ(std::string::npos, out.find("only logged"));
    EXPECT_EQ(std::string::npos, out.find("logged debug"));
    EXPECT_NE(std::string::npos, out.find("shown debug"));
    std::string log;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "Debug.log", &log));
    EXPECT_NE(std::string::npos, log.find("  info line\n"));
    EXPECT_NE(std::string::npos, log.find("  only logged\r\n"));
    EXPECT_NE(std::string::npos, log.find("  logged debug\r\n"));
    EXPECT_EQ(std::string::npos, log.find("dropped"));
    root->Close(root);
}

UINT32 g_progressAction;
std::vector<std::u16string> g_logged;
EFI_STATUS EFIAPI mgrProgress(UINT32, UINT32, UINT32 *Action)
{
    *Action = g_progressAction;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrValue(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI mgrLog(const CHAR16 *Text)
{
    g_logged.push_back(Text);
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI mgrFormatted(const CHAR8 *, va_list) { return EFI_SUCCESS; }
UDM_MANAGER_PROTOCOL g_manager = {mgrProgress, mgrValue, mgrLog, mgrFormatted};

EFI_STATUS EFIAPI noRunTime(UINT32, CHAR16 *, UINT32 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI noExecute(UINT32, CHAR16 *, UINT32 *, UINT32 *) { return EFI_SUCCESS; }

TEST_F(Framework, StartUpNeedsTheManagerAndInstallsTheModule)
{
    UDM_MODULE module = {&gDesc, 1, 5, nullptr, noRunTime, noExecute};
    EFI_HANDLE image = UefiSimCoreImage();
    EXPECT_EQ(EFI_NOT_FOUND, UdmFrameworkEntry(image, gST, &module));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Failed Loading UDM Manager Protocol - Status 0x"));

    EFI_HANDLE h = nullptr;
    EFI_GUID mg = UDM_MANAGER_PROTOCOL_GUID, tg = UDM_TEST_MODULE_PROTOCOL_GUID;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &mg, &g_manager, nullptr));
    g_logged.clear();
    ASSERT_EQ(EFI_SUCCESS, UdmFrameworkEntry(image, gST, &module));
    EXPECT_EQ("", UefiSimTakeConsole()) << "under the manager nothing is printed";
    ASSERT_GE(g_logged.size(), 2u);
    EXPECT_EQ(u"Starting Mem & \"Co\" <x>.udm version 1.5. build 0000, ", g_logged[1].substr(0, 53));

    UDM_TEST_MODULE_PROTOCOL *t = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(image, &tg, (VOID **)&t));
    CHAR16 name[5];
    memset(name, 0xAA, sizeof name);
    ASSERT_EQ(EFI_SUCCESS, t->UdmGetTestName(name, 10));
    EXPECT_EQ(std::u16string(u"Mem "), std::u16string(name));
    UINT32 major = 0, minor = 0;
    CHAR16 *build = nullptr;
    ASSERT_EQ(EFI_SUCCESS, t->UdmGetTestVersion(&major, &minor, &build));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(5u, minor);
    ASSERT_TRUE(build);
    EXPECT_EQ(0, build[0]);
    gBS->FreePool(build);

    g_progressAction = UDM_ACTION_CANCEL;
    UINT32 action = 0;
    UdmReportProgress(50, 10, &action);
    EXPECT_EQ(UDM_ACTION_CANCEL, action);
    EXPECT_EQ(EFI_SUCCESS, UdmUnloadTestModule(image));
    EXPECT_NE(EFI_SUCCESS, gBS->HandleProtocol(image, &tg, (VOID **)&t));
}

TEST_F(Framework, ProgressWithoutManagerReadsTheKeys)
{
    struct Case {
        UINT16 scan;
        UINT32 action;
    } cases[] = {{0x12, UDM_ACTION_FAIL}, {0x17, UDM_ACTION_CANCEL}, {0x01, UDM_ACTION_CONTINUE}};
    for (const Case &c : cases) {
        UefiSimConsoleKey(c.scan, 0);
        UINT32 action = 99;
        UdmReportProgress(40, 7, &action);
        EXPECT_EQ(c.action, action);
        EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("progress 40%, time remaining 7s\n"));
    }
}

TEST_F(Framework, ElapsedSecondsBorrowAcrossAMonth)
{
    EFI_TIME a = {}, b = {};
    a.Year = b.Year = 2026;
    a.Month = 2;
    a.Day = 28;
    a.Hour = 23;
    a.Minute = 59;
    a.Second = 50;
    b.Month = 3;
    b.Day = 1;
    b.Hour = 0;
    b.Minute = 0;
    b.Second = 5;
    // February counts 29 days: 1 day 0:00:15 minus one day borrowed
    EXPECT_EQ(86400u + 15u, UdmElapsedSeconds(&a, &b));
    EXPECT_EQ(0u, UdmElapsedSeconds(&a, &a));
}

} // namespace
