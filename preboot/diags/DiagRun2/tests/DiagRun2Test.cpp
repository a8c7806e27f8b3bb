// The dispatcher loaded as a driver, with test modules of the test's own: the two-call list,
// runs by name with their option texts, progress through the callback, and the event-log
// entries each item leaves.
#include <gtest/gtest.h>

#include <string.h>

#include "PbBoard.h"
#include "PvAccess.h"
#include "Protocol/Udm.h"
#include "UefiAtaPassThru.h"

using namespace pbtest;

namespace {

struct Fake {
    std::u16string name;
    UINT32 results[3];
    UINT32 errors[3];
    std::u16string lastOptions;
    UINT32 lastType = 99;
    int runs = 0;
    bool reportProgress = false;
    UINT32 actionSeen = 0;
};
Fake g_fakes[3];
UDM_TEST_MODULE_PROTOCOL g_protos[3];
UDM_MANAGER_PROTOCOL *g_manager;

template <int I> EFI_STATUS EFIAPI fakeName(CHAR16 *Buffer, UINTN Size)
{
    const std::u16string &n = g_fakes[I].name;
    UINTN chars = Size / 2 - 1 < n.size() ? Size / 2 - 1 : n.size();
    memcpy(Buffer, n.data(), chars * 2);
    Buffer[chars] = 0;
    return EFI_SUCCESS;
}
template <int I> EFI_STATUS EFIAPI fakeExecute(UINT32 Parm, CHAR16 *Options, UINT32 *Result, UINT32 *Error)
{
    Fake &f = g_fakes[I];
    ++f.runs;
    f.lastType = Parm;
    f.lastOptions = Options ? std::u16string(Options) : u"(null)";
    if (f.reportProgress) {
        UINT32 action = 0;
        g_manager->ReportProgress(50, 3, &action);
        f.actionSeen = action;
    }
    UINT32 items = f.name == u"Interconnect" ? 3 : 1;
    for (UINT32 i = 0; i < items; ++i) {
        Result[i] = f.results[i];
        Error[i] = f.errors[i];
    }
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI noRunTime(UINT32, CHAR16 *, UINT32 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI noVersion(UINT32 *, UINT32 *, CHAR16 **) { return EFI_UNSUPPORTED; }

UINT32 g_cbPercent, g_cbAction = 0;
void EFIAPI callback(UINT32 Percent, UINT32, UINT32 *Action)
{
    g_cbPercent = Percent;
    *Action = g_cbAction;
}

class DiagRun2 : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(DIAGRUN2_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        EFI_GUID d = UDM_DISPATCHER_PROTOCOL_GUID, m = UDM_MANAGER_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&d, nullptr, (VOID **)&disp));
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&m, nullptr, (VOID **)&g_manager));
        EXPECT_EQ(nullptr, disp->Reserved);
        for (auto &f : g_fakes)
            f = Fake();
    }
    template <int I> void addModule(const std::u16string &name, UINT32 result = 1, UINT32 error = 0)
    {
        g_fakes[I].name = name;
        for (int k = 0; k < 3; ++k) {
            g_fakes[I].results[k] = result;
            g_fakes[I].errors[k] = error;
        }
        g_protos[I] = {noRunTime, fakeName<I>, noVersion, fakeExecute<I>};
        EFI_HANDLE h = nullptr;
        EFI_GUID g = UDM_TEST_MODULE_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &g, &g_protos[I], nullptr));
    }
    // The event words logged so far, in order.
    std::vector<UINT32> events()
    {
        std::vector<UINT32> out;
        EFI_GUID g;
        PvVendorGuid(PvLogRotationVendor, &g);
        for (UINT32 slot = 0; slot < 32; ++slot) {
            PV_CHAR16 n[6];
            PvLogName(slot, n);
            std::string name;
            for (int i = 0; n[i]; ++i)
                name += (char)n[i];
            std::vector<UINT8> data;
            if (getVar(name, g, &data) != EFI_SUCCESS)
                break;
            EXPECT_EQ(sizeof(PV_EVENT_RECORD), data.size()) << "time and event word, no text";
            PV_EVENT_RECORD r;
            memcpy(&r, data.data(), sizeof r);
            UINT16 textLength = r.TextLength; // the record is packed
            UINT32 event = r.Event;
            EXPECT_EQ(0, textLength);
            out.push_back(event);
        }
        return out;
    }
    UDM_DISPATCHER_PROTOCOL *disp = nullptr;
};

TEST_F(DiagRun2, TestListInTwoCalls)
{
    UINTN size = 0, count = 0;
    EXPECT_EQ(EFI_NOT_FOUND, disp->GetTestList(disp, &size, &count, nullptr)) << "no modules loaded";
    addModule<0>(u"Memory");
    addModule<1>(u"A name longer than the forty characters a list entry holds");
    size = count = 0;
    ASSERT_EQ(EFI_BUFFER_TOO_SMALL, disp->GetTestList(disp, &size, &count, nullptr));
    EXPECT_EQ(80u, size);
    EXPECT_EQ(2u, count);
    EXPECT_EQ(EFI_INVALID_PARAMETER, disp->GetTestList(disp, &size, &count, nullptr));
    std::vector<std::vector<CHAR16>> bufs(count, std::vector<CHAR16>(size / 2, 0xAAAA));
    std::vector<CHAR16 *> names;
    for (auto &b : bufs)
        names.push_back(b.data());
    ASSERT_EQ(EFI_SUCCESS, disp->GetTestList(disp, &size, &count, names.data()));
    EXPECT_EQ(u"Memory", std::u16string(names[0]));
    EXPECT_EQ(39u, std::u16string(names[1]).size());
    EXPECT_EQ(EFI_INVALID_PARAMETER, disp->GetTestList(disp, nullptr, &count, names.data()));
}

TEST_F(DiagRun2, OptionTextsByNameAndType)
{
    addModule<0>(u"Memory");
    addModule<1>(u"Disk");
    addModule<2>(u"ICB");
    struct Case {
        const char16_t *name;
        UINT32 type;
        int fake;
        const char16_t *options;
    } cases[] = {
        {u"Memory", 0, 0, u"-test=short"},
        {u"Memory", 1, 0, u"-test=long"},
        {u"Memory", 7, 0, u"-test=short"},
        {u"Disk", 0, 1, u"-test=short -drives=0"},
        {u"Disk", 2, 1, u"-test=optimized -drives=0"},
        {u"Disk", 9, 1, u"-test=short -drives=0"},
        {u"ICB", 1, 2, u"(null)"},
    };
    for (const Case &c : cases) {
        UINT32 result = 0, error = 7;
        ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, (const CHAR16 *)c.name, c.type, &result, &error));
        EXPECT_EQ(c.options, g_fakes[c.fake].lastOptions);
        EXPECT_EQ(c.type, g_fakes[c.fake].lastType);
        EXPECT_EQ(1u, result);
    }
    // three pass-through controllers: a long disk run passes -drives=3
    EFI_GUID ata = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
    static int marker[3];
    for (int &m : marker) {
        EFI_HANDLE h = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->InstallMultipleProtocolInterfaces(&h, &ata, &m, nullptr));
    }
    UINT32 result = 0, error = 0;
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Disk", 1, &result, &error));
    EXPECT_EQ(u"-test=long -drives=3", g_fakes[1].lastOptions);
}

TEST_F(DiagRun2, EventLogEntriesPerItem)
{
    addModule<0>(u"Memory", 1, 0);
    addModule<1>(u"Interconnect");
    g_fakes[1].results[1] = 3;
    g_fakes[1].errors[0] = 0x80000001;
    g_fakes[1].errors[1] = 0x80000003;
    g_fakes[1].errors[2] = 0x80000005;
    UINT32 result = 0, error = 0;
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Memory", 0, &result, &error));
    EXPECT_EQ(1u, result);
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Interconnect", 0, &result, &error));
    EXPECT_EQ(3u, result);
    EXPECT_EQ(2u, error) << "bit 1: the second item failed";
    std::vector<UINT32> want = {0x02900800u, 0x02901101u, 0x00901103u, 0x02901105u};
    EXPECT_EQ(want, events());
}

TEST_F(DiagRun2, CancelLogsNothingAndProgressReachesTheCallback)
{
    addModule<0>(u"Memory", 2, 0);
    g_fakes[0].reportProgress = true;
    g_cbAction = 2;
    UINT32 result = 0, error = 0;
    // without a callback the action is left alone
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Memory", 1, &result, &error));
    EXPECT_EQ(0u, g_fakes[0].actionSeen);
    ASSERT_EQ(EFI_SUCCESS, disp->RegisterProgressCallback(disp, callback));
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"Memory", 1, &result, &error));
    EXPECT_EQ(2u, g_fakes[0].actionSeen);
    EXPECT_EQ(50u, g_cbPercent);
    EXPECT_EQ(2u, result);
    EXPECT_TRUE(events().empty());
}

TEST_F(DiagRun2, TwoModulesOfOneNameBothRun)
{
    addModule<0>(u"CPB", 1, 0);
    addModule<1>(u"CPB", 3, 0x80000003);
    UINT32 result = 0, error = 0;
    ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"CPB", 0, &result, &error));
    EXPECT_EQ(1, g_fakes[0].runs);
    EXPECT_EQ(1, g_fakes[1].runs);
    EXPECT_EQ(3u, result) << "the last one's verdict stands";
    EXPECT_EQ(0x80000003u, error);
    EXPECT_EQ((std::vector<UINT32>{0x02901000u, 0x00901003u}), events());
}

TEST_F(DiagRun2, UnknownNameIsNotAPass)
{
    addModule<0>(u"Memory");
    UINT32 result = 0, error = 9;
    EXPECT_EQ(EFI_NOT_FOUND, disp->RunTest(disp, u"memory", 0, &result, &error)) << "names compare exactly";
    EXPECT_EQ(5u, result);
    EXPECT_EQ(0u, error);
    EXPECT_EQ(0, g_fakes[0].runs);
    EXPECT_TRUE(events().empty());
}

TEST_F(DiagRun2, LogStopsAfterItsSlots)
{
    addModule<0>(u"ICB", 1, 0);
    UINT32 result = 0, error = 0;
    for (int i = 0; i < 34; ++i)
        ASSERT_EQ(EFI_SUCCESS, disp->RunTest(disp, u"ICB", 0, &result, &error));
    EXPECT_EQ(32u, events().size());
}

} // namespace
