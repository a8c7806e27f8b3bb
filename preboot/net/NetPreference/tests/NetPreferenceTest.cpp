// PREFERRED_NET_PROTOCOL over fake interfaces: the stored choice, the built-in paths in order,
// the first interface, and what SetPreferred stores.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "NetPreference.h"
#include "PbTestEnv.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiSnp.h"

namespace {

typedef std::vector<UINT8> Bytes;

const Bytes kAcpi = {2, 1, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
Bytes pci(UINT8 dev) { return {1, 1, 6, 0, 0, dev}; }
const Bytes kEnd = {0x7F, 0xFF, 4, 0};
const Bytes kIpv4 = {3, 12, 8, 0, 10, 0, 0, 1};
const Bytes kMac = {3, 11, 8, 0, 2, 0, 0, 0};

Bytes path(std::initializer_list<Bytes> nodes)
{
    Bytes p;
    for (const Bytes &n : nodes)
        p.insert(p.end(), n.begin(), n.end());
    p.insert(p.end(), kEnd.begin(), kEnd.end());
    return p;
}

class NetPreference : public pbtest::UefiTest {
protected:
    EFI_HANDLE nic(const Bytes &p)
    {
        paths.push_back(new Bytes(p));
        EFI_HANDLE h = nullptr;
        EFI_GUID snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID, dp = EFI_DEVICE_PATH_PROTOCOL_GUID;
        EXPECT_EQ(EFI_SUCCESS,
                  gBS->InstallMultipleProtocolInterfaces(&h, &snpGuid, &snp, &dp, paths.back()->data(), nullptr));
        return h;
    }
    void TearDown() override
    {
        pbtest::UefiTest::TearDown();
        for (Bytes *b : paths)
            delete b;
    }
    EFI_HANDLE get(EFI_STATUS want = EFI_SUCCESS)
    {
        EFI_HANDLE h = (EFI_HANDLE)1;
        EXPECT_EQ(want, gNetPreference.GetPreferred(&gNetPreference, &h));
        return h;
    }
    Bytes stored()
    {
        EFI_GUID g;
        PvVendorGuid(PvDriveLockVendor, &g);
        UINT8 buf[256];
        UINTN size = sizeof buf;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"PrefNet", &g, nullptr, &size, buf)))
            return {};
        return Bytes(buf, buf + size);
    }
    EFI_SIMPLE_NETWORK_PROTOCOL snp = {};
    std::vector<Bytes *> paths;
};

TEST_F(NetPreference, NoInterface)
{
    EXPECT_EQ(nullptr, get(EFI_NOT_FOUND));
    EXPECT_EQ(EFI_INVALID_PARAMETER, gNetPreference.GetPreferred(&gNetPreference, nullptr));
}

TEST_F(NetPreference, BuiltInPathsThenTheFirst)
{
    EFI_HANDLE other = nic(path({kAcpi, pci(0x1C), kMac}));
    EXPECT_EQ(other, get()) << "only one: the first";
    EFI_HANDLE second = nic(path({kAcpi, pci(0x1E), pci(0x08), kMac}));
    EXPECT_EQ(second, get());
    EFI_HANDLE first = nic(path({kAcpi, pci(0x19), kMac}));
    EXPECT_EQ(first, get());
    // a stored choice that matches none falls back to the built-in paths
    EFI_GUID g;
    PvVendorGuid(PvDriveLockVendor, &g);
    Bytes gone = path({kAcpi, pci(0x03)});
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"PrefNet", &g, 7, gone.size(), gone.data()));
    EXPECT_EQ(first, get());
    // a damaged one too
    Bytes bad = {1, 1, 200, 0, 0, 0};
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"PrefNet", &g, 7, bad.size(), bad.data()));
    EXPECT_EQ(first, get());
}

TEST_F(NetPreference, SetStoresThePathWithoutItsProtocolNode)
{
    nic(path({kAcpi, pci(0x19), kMac}));
    EFI_HANDLE ip = nic(path({kAcpi, pci(0x1C), kIpv4}));
    EFI_HANDLE mac = nic(path({kAcpi, pci(0x1D), kMac}));
    ASSERT_EQ(EFI_SUCCESS, gNetPreference.SetPreferred(&gNetPreference, ip));
    EXPECT_EQ(path({kAcpi, pci(0x1C)}), stored());
    EXPECT_EQ(ip, get());
    ASSERT_EQ(EFI_SUCCESS, gNetPreference.SetPreferred(&gNetPreference, mac));
    EXPECT_EQ(path({kAcpi, pci(0x1D), kMac}), stored()) << "a MAC node is kept";
    EXPECT_EQ(mac, get());
    EXPECT_EQ(EFI_SUCCESS, gNetPreference.SetPreferred(&gNetPreference, nullptr));
    EXPECT_EQ(Bytes(), stored());
    EXPECT_EQ(EFI_SUCCESS, gNetPreference.SetPreferred(&gNetPreference, nullptr)) << "deleting twice";
    EFI_HANDLE bare = nullptr;
    EFI_GUID snpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&bare, &snpGuid, EFI_NATIVE_INTERFACE, &snp));
    EXPECT_TRUE(EFI_ERROR(gNetPreference.SetPreferred(&gNetPreference, bare))) << "no device path";
}

} // namespace
