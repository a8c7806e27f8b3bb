// Process entries, their handles and the reading of a list from the registry.
#include <string>

#include "ShellSettings.h"
#include "shellRig.h"

namespace {

class Lists : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        rig::resetShell();
        ShellSettings::Refresh(); // groups 3 to 7
    }
    void TearDown() override
    {
        rig::resetShell();
        Fixture::TearDown();
    }
    static std::string programs(const ProcessList &l)
    {
        std::string s;
        for (auto &e : l.Table())
            s += std::to_string(e.first) + "=" + CeSimUtf8(e.second->GetProgram()) + ";";
        return s;
    }
    static std::u16string listKey(const char16_t *list, const char16_t *entry)
    {
        return std::u16string(rig::kShellSettingsKey) + u"\\" + list + u"\\" + entry;
    }
};

TEST_F(Lists, EntriesRunInSignedPriorityOrder)
{
    rig::addEntry(u"Boot", u"c", {5u, u"\\c.exe"});
    rig::addEntry(u"Boot", u"a", {0u, u"\\a.exe", u"-x"});
    rig::addEntry(u"Boot", u"b", {0xFFFFFFFFu, u"\\b.exe"});
    ProcessList l(u"Boot");
    EXPECT_TRUE(l.Read());
    EXPECT_EQ(programs(l), "-1=\\b.exe;0=\\a.exe;5=\\c.exe;");
    EXPECT_EQ(CeSimUtf8(l.Table().at(0)->GetArguments()), "-x");
    EXPECT_EQ(CeSimUtf8(l.Table().at(5)->GetArguments()), "");
}

TEST_F(Lists, TheLaterEntryOfOnePriorityReplacesTheEarlier)
{
    rig::addEntry(u"Boot", u"first", {10u, u"\\first.exe"});
    rig::addEntry(u"Boot", u"second", {10u, u"\\second.exe"});
    ProcessList l(u"Boot");
    EXPECT_TRUE(l.Read());
    EXPECT_EQ(programs(l), "10=\\second.exe;");
    // Reading again replaces the entry by a new one.
    LONG id = l.Table().at(10)->GetInternalId();
    EXPECT_TRUE(l.Read());
    EXPECT_NE(l.Table().at(10)->GetInternalId(), id);
}

TEST_F(Lists, AnEntryWithoutValidPriorityOrProgramStopsTheRead)
{
    struct Case {
        const char *what;
        std::function<void()> breakIt; // spoils entry "b"
    } cases[] = {
        {"no Program", [] { rig::addEntry(u"Boot", u"b", {1u}); }},
        {"no Priority",
         [] {
             rig::addEntry(u"Boot", u"b", {{}, u"\\b.exe"});
         }},
        {"Priority as a string",
         [] {
             rig::addEntry(u"Boot", u"b", {{}, u"\\b.exe"});
             rig::setString(listKey(u"Boot", u"b"), u"Priority", u"1");
         }},
        {"Program as REG_MULTI_SZ",
         [] {
             rig::addEntry(u"Boot", u"b", {1u});
             const char16_t multi[] = u"\\b.exe\0\0";
             rig::setRaw(listKey(u"Boot", u"b"), u"Program", REG_MULTI_SZ, multi, sizeof multi);
         }},
        {"Program as REG_DWORD",
         [] {
             rig::addEntry(u"Boot", u"b", {1u});
             rig::setDword(listKey(u"Boot", u"b"), u"Program", 7);
         }},
        {"Program without its terminator",
         [] {
             rig::addEntry(u"Boot", u"b", {1u});
             rig::setRaw(listKey(u"Boot", u"b"), u"Program", REG_SZ, u"\\b.exe", 12);
         }},
        {"Program of 1024 characters",
         [] {
             rig::addEntry(u"Boot", u"b", {1u, std::u16string(1024, u'p')});
         }},
        {"Program of an odd byte count",
         [] {
             rig::addEntry(u"Boot", u"b", {1u});
             rig::setRaw(listKey(u"Boot", u"b"), u"Program", REG_SZ, "\\\0\0", 3);
         }},
    };
    for (auto &c : cases) {
        rig::resetShell();
        rig::addEntry(u"Boot", u"a", {0u, u"\\a.exe"});
        c.breakIt();
        rig::addEntry(u"Boot", u"c", {2u, u"\\c.exe"});
        ProcessList l(u"Boot");
        EXPECT_FALSE(l.Read()) << c.what;
        EXPECT_EQ(programs(l), "0=\\a.exe;") << c.what << ": the entries before stay, the later are not read";
    }
    rig::resetShell();
    rig::addEntry(u"Boot", u"a", {0u, std::u16string(1023, u'p')});
    rig::setString(listKey(u"Boot", u"a"), u"Arguments", u"x", REG_EXPAND_SZ);
    ProcessList l(u"Boot");
    EXPECT_TRUE(l.Read()) << "1023 characters and REG_EXPAND_SZ are taken";
    EXPECT_EQ(CeSimUtf8(l.Table().at(0)->GetArguments()), "x");
}

TEST_F(Lists, OptionalValuesOfTheWrongTypeCountAsAbsent)
{
    rig::addEntry(u"Boot", u"a", {1u, u"\\a.exe"});
    auto key = listKey(u"Boot", u"a");
    rig::setDword(key, u"Arguments", 5);
    rig::setString(key, u"Group", u"6");
    rig::setString(key, u"CrashCode", u"9");
    rig::setString(key, u"IgnoreExit", u"1");
    ProcessList l(u"Boot");
    ASSERT_TRUE(l.Read());
    auto &e = l.Table().at(1);
    EXPECT_EQ(CeSimUtf8(e->GetArguments()), "");
    EXPECT_EQ(e->GetGroup(), 3u) << "group 0, clamped to FirstGroup";
    EXPECT_EQ(e->GetCrashCode(), 3u) << "the clamped group";
    EXPECT_EQ(e->GetIgnoreExit(), 0u);
}

TEST_F(Lists, GroupsAreClampedAndGiveTheCrashCode)
{
    struct Case {
        std::optional<DWORD> group, crash;
        DWORD wantGroup, wantCrash;
    } cases[] = {
        {{}, {}, 3, 3}, {0u, {}, 3, 3}, {12u, {}, 7, 7}, {5u, {}, 5, 5}, {5u, 0x330303u, 5, 0x330303}, {4u, 0u, 4, 0},
    };
    DWORD n = 0;
    for (auto &c : cases) {
        rig::Entry e{n, u"\\x.exe"};
        e.group = c.group;
        e.crashCode = c.crash;
        rig::addEntry(u"Boot", u"e" + CeSimUtf16(std::to_string(n)), e);
        ++n;
    }
    ProcessList l(u"Boot");
    ASSERT_TRUE(l.Read());
    for (DWORD i = 0; i < n; ++i) {
        EXPECT_EQ(l.Table().at(LONG(i))->GetGroup(), cases[i].wantGroup) << i;
        EXPECT_EQ(l.Table().at(LONG(i))->GetCrashCode(), cases[i].wantCrash) << i;
    }
}

TEST_F(Lists, AMissingListKeyIsMadeAndReadsEmpty)
{
    ProcessList l(u"PreBoot");
    EXPECT_TRUE(l.Read());
    EXPECT_TRUE(l.Empty());
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(rig::kShellSettingsKey) + u"\\PreBoot").c_str(), 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

struct Watched : ShellProcess {
    explicit Watched(bool *gone) : gone_(gone) {}
    ~Watched() override { *gone_ = true; }
    bool *gone_;
};

TEST_F(Lists, EntriesAndTheirHandles)
{
    ShellProcess a, b;
    EXPECT_EQ(b.GetInternalId(), a.GetInternalId() + 1);
    EXPECT_EQ(ShellProcess::GetNextId(), b.GetInternalId() + 1) << "a shared counter";
    EXPECT_EQ(CeSimUtf8(a.GetProgram()), "");
    a.SetProgram(u"\\p.exe");
    EXPECT_EQ(CeSimUtf8(a.GetProgram()), "\\p.exe");
    a.SetProgram(nullptr);
    ASSERT_NE(a.GetProgram(), nullptr);
    EXPECT_EQ(CeSimUtf8(a.GetProgram()), "");
    WCHAR *field = nullptr;
    ShellProcess::CopyString(u"text", &field);
    EXPECT_EQ(CeSimUtf8(field), "text");
    ShellProcess::FreeAndResetString(&field);
    EXPECT_EQ(field, nullptr);

    bool gone = false;
    {
        QVSmartPtr<ShellProcess> one(new Watched(&gone));
        QVSmartPtr<ShellProcess> two = one;
        QVSmartPtr<ShellProcess> three;
        three = two;
        one = QVSmartPtr<ShellProcess>();
        two = three;
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone) << "the last handle deletes the entry";

    ProcessInformation pi;
    PROCESS_INFORMATION *raw = pi;
    EXPECT_EQ(raw->hProcess, nullptr);
    EXPECT_EQ(raw->dwProcessId, 0u);
}

} // namespace
