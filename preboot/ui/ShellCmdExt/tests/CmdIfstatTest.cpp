// ifstat in the stand-in's shell over two fake Simple Network interfaces: the filters each one
// supports, the media state, the counters it keeps, a failing counter read and the reset.
#include <gtest/gtest.h>

#include <cstring>

#include "ShellCmdFixture.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

struct FakeNic {
    EFI_SIMPLE_NETWORK_PROTOCOL Snp;
    EFI_SIMPLE_NETWORK_MODE Mode;
    EFI_NETWORK_STATISTICS Stats;
    bool Fails = false;
    int Resets = 0;
    UINT8 Path[41];
};

EFI_STATUS EFIAPI fakeStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                 EFI_NETWORK_STATISTICS *Table)
{
    auto *n = reinterpret_cast<FakeNic *>(This);
    if (n->Fails)
        return EFI_DEVICE_ERROR;
    if (Reset) {
        ++n->Resets;
        return EFI_SUCCESS;
    }
    if (!Size || *Size < sizeof n->Stats)
        return EFI_BUFFER_TOO_SMALL;
    memcpy(Table, &n->Stats, sizeof n->Stats);
    return EFI_SUCCESS;
}

class IfstatCmd : public ShellCmdFixture {
protected:
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        startShell();
    }
    FakeNic *nic(UINT32 filterMask, UINT32 filterSetting, BOOLEAN mediaSupported, BOOLEAN media)
    {
        auto *n = new FakeNic();
        nics_.push_back(n);
        n->Snp.Statistics = fakeStatistics;
        n->Snp.Mode = &n->Mode;
        n->Mode.ReceiveFilterMask = filterMask;
        n->Mode.ReceiveFilterSetting = filterSetting;
        n->Mode.MediaPresentSupported = mediaSupported;
        n->Mode.MediaPresent = media;
        memset(&n->Stats, 0xFF, sizeof n->Stats);
        // a MAC node of its own (the stand-in refuses a second handle with the same path), then the end
        static const UINT8 path[] = {3, 11, 37, 0, 2, 0, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,
                                     0, 0,  0,  0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF, 4, 0};
        static_assert(sizeof path == sizeof n->Path, "MAC node and end node");
        memcpy(n->Path, path, sizeof path);
        n->Path[9] = (UINT8)nics_.size();
        EFI_GUID snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID, dpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EFI_HANDLE h = nullptr;
        EXPECT_EQ(EFI_SUCCESS,
                  gBS->InstallMultipleProtocolInterfaces(&h, &snpGuid, &n->Snp, &dpGuid, n->Path, nullptr));
        return n;
    }
    void TearDown() override
    {
        ShellCmdFixture::TearDown();
        for (FakeNic *n : nics_)
            delete n;
    }
    std::vector<FakeNic *> nics_;
};

TEST_F(IfstatCmd, NoInterfaces)
{
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("ifstat", &out));
    EXPECT_EQ("No network handles found\n", out);
}

TEST_F(IfstatCmd, ListsSupportedFiltersAndKeptCounters)
{
    const UINT32 uni = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, bc = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
    FakeNic *a = nic(uni | bc, uni, TRUE, FALSE);
    a->Stats.RxTotalFrames = 0x100000007ull; // shown as its low 32 bits
    a->Stats.TxTotalBytes = 1500;
    a->Stats.UnsupportedProtocol = 0;
    FakeNic *b = nic(0x1F, 0x1F, FALSE, TRUE);
    b->Fails = true;

    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ifstat", &out));
    const std::string want =
        "eth0 03.0b\n"
        "Filters: Unicast Enabled  Bcast Disabled  MediaPresentSupported TRUE   "
        "MediaPresent FALSE  \n"
        "         RxTotalFrames          7\n"
        "          TxTotalBytes       1500\n"
        "   UnsupportedProtocol          0\n"
        "\n"
        "eth1 03.0b\n"
        "Filters: Unicast Enabled  Mcast Enabled  Bcast Enabled  Promisc Enabled  "
        "PromiscMcast Enabled  MediaPresentSupported FALSE   MediaPresent TRUE  \n"
        "  <error reading stats>\n"
        "\n";
    EXPECT_EQ(want, out);
}

TEST_F(IfstatCmd, ResetAndUsage)
{
    FakeNic *a = nic(1, 1, TRUE, TRUE);
    FakeNic *b = nic(1, 1, TRUE, TRUE);
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ifstat -r", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(1, a->Resets);
    EXPECT_EQ(1, b->Resets);

    for (const char *line : {"ifstat -x", "ifstat -r -r"}) {
        ASSERT_EQ(EFI_SUCCESS, sh(line, &out)) << line;
        EXPECT_EQ("ifstat [-r]\n  -r  - reset statistics for all interfaces\n", out) << line;
    }
    EXPECT_EQ(1, a->Resets);
}

} // namespace
