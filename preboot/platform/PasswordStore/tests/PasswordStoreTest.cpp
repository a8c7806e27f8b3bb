// PasswordStore on the board with the variable store and both hash services: digests under the
// password's name and each service's suffix, the service order, deletion, refused names, a store
// without a service for the selector, and digests kept from the OS.
#include <gtest/gtest.h>

#include "PbBoard.h"
#include "PrebootVars.h"
#include "Protocol/HashService.h"
#include "Protocol/PasswordStore.h"
#include "Sha1.h"

using namespace pbtest;

namespace {

// The vendor under which the store keeps its digests, used to look at the variables directly.
const EFI_GUID kPlatform = PV_PLATFORM_VENDOR_GUID;
EFI_GUID kStoreGuid = PASSWORD_STORE_PROTOCOL_GUID;

// A password as the menus hand it over: wide digits and their terminator.
std::vector<UINT8> wide(const std::string &digits)
{
    std::vector<UINT8> b;
    // Each digit becomes a 16-bit character, low byte first: "1234" gives 4 x 2 + 2 = 10 bytes.
    // The terminator is hashed too, so it has to be there for digests to agree.
    for (char c : digits) {
        b.push_back((UINT8)c);
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Boots the variable store, the chosen hash services and the password store, and wraps the calls
// so that tests can write passwords as plain digits.
class Passwords : public ::testing::Test {
protected:
    void boot(const std::vector<std::string> &hashes = {SHA1_MODULE, SHA256_MODULE})
    {
        // The hash services load between the other two. The default list has SHA-1 before SHA-256,
        // and the tests below count on SHA-1 being listed first.
        std::vector<std::string> modules = {VARSTORE_MODULE};
        modules.insert(modules.end(), hashes.begin(), hashes.end());
        modules.push_back(PASSWORDSTORE_MODULE);
        board.boot(modules);
        // A second boot in the same test must not go on with the protocol pointer of the first.
        ps = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kStoreGuid, nullptr, (VOID **)&ps));
    }
    EFI_STATUS set(const char16_t *name, UINT32 selector, const std::string &digits)
    {
        std::vector<UINT8> w = wide(digits);
        // An empty string has to become a null pointer with length 0 to mean deletion: wide("")
        // still holds the two terminator bytes and would be stored as a password.
        return ps->PasswordSet((const CHAR16 *)name, selector, digits.empty() ? nullptr : w.data(),
                               digits.empty() ? 0 : w.size());
    }
    EFI_STATUS verify(const char16_t *name, const std::string &digits)
    {
        std::vector<UINT8> w = wide(digits);
        return ps->PasswordVerify((const CHAR16 *)name, w.data(), w.size());
    }
    bool has(const std::string &name, UINT32 *attributes = nullptr)
    {
        std::vector<UINT8> d;
        return getVar(name, kPlatform, &d, attributes) == EFI_SUCCESS;
    }
    BoardBoot board;
    PASSWORD_STORE_PROTOCOL *ps = nullptr;
};

TEST_F(Passwords, SetVerifyAndTheServiceOrder)
{
    boot();
    // With hash services present and nothing stored, the answer is a definite "not set".
    ASSERT_EQ(EFI_NOT_FOUND, ps->PasswordIsSet((const CHAR16 *)u"ServicePwd"));
    // the factory form: the SHA-1 digest under the bare name
    ASSERT_EQ(EFI_SUCCESS, set(u"ServicePwd", HASH_SELECTOR_SHA1, "12345678"));
    std::vector<UINT8> d;
    ASSERT_EQ(EFI_SUCCESS, getVar("ServicePwd", kPlatform, &d));
    UINT8 want[20];
    std::vector<UINT8> w = wide("12345678");
    // The expected digest is worked out apart from the store, over 8 x 2 + 2 = 18 bytes.
    Sha1Digest(w.data(), w.size(), want);
    EXPECT_EQ(std::vector<UINT8>(want, want + 20), d) << "the digest, never the password";
    EXPECT_EQ(EFI_SUCCESS, ps->PasswordIsSet((const CHAR16 *)u"ServicePwd"));
    EXPECT_EQ(EFI_SUCCESS, verify(u"ServicePwd", "12345678"));
    EXPECT_EQ(EFI_ACCESS_DENIED, verify(u"ServicePwd", "12345679"));
    // A password cut short by one digit must fail as well as one with a wrong digit.
    EXPECT_EQ(EFI_ACCESS_DENIED, verify(u"ServicePwd", "1234567"));
    // SetOnly with SHA-256 keeps the SHA-1 digest; verify takes the service listed first
    std::vector<UINT8> w2 = wide("87654321");
    ASSERT_EQ(EFI_SUCCESS,
              ps->PasswordSetOnly((const CHAR16 *)u"ServicePwd", HASH_SELECTOR_SHA256, w2.data(), w2.size()));
    EXPECT_TRUE(has("ServicePwd"));
    EXPECT_TRUE(has("ServicePwd_256"));
    EXPECT_EQ(EFI_SUCCESS, verify(u"ServicePwd", "12345678")) << "SHA-1 is listed first";
    // The SHA-256 digest is stored but not consulted while one exists for SHA-1.
    EXPECT_EQ(EFI_ACCESS_DENIED, verify(u"ServicePwd", "87654321"));
    // Set with SHA-256 writes "_256" and deletes the SHA-1 digest
    ASSERT_EQ(EFI_SUCCESS, set(u"ServicePwd", HASH_SELECTOR_SHA256, "11112222"));
    // Without this deletion the old SHA-1 digest would still decide, and the check that follows
    // would fail.
    EXPECT_FALSE(has("ServicePwd"));
    EXPECT_EQ(EFI_SUCCESS, verify(u"ServicePwd", "11112222"));
    // length 0 deletes
    ASSERT_EQ(EFI_SUCCESS, set(u"ServicePwd", HASH_SELECTOR_SHA256, ""));
    EXPECT_FALSE(has("ServicePwd_256"));
    EXPECT_EQ(EFI_NOT_FOUND, ps->PasswordIsSet((const CHAR16 *)u"ServicePwd"));
    EXPECT_EQ(EFI_ACCESS_DENIED, verify(u"ServicePwd", "11112222")) << "nothing stored";
}

TEST_F(Passwords, NamesAndSelectorsRefused)
{
    boot();
    // One character past the longest accepted name, and exactly that length.
    std::u16string longName(65, u'A'), longest(64, u'A');
    std::vector<UINT8> w = wide("1234");
    // All four calls check the name's length; selector 1 is one that a service takes, as the
    // accepted 64-character name shows, so the refusal is due to the name.
    EXPECT_EQ(EFI_INVALID_PARAMETER, ps->PasswordSet((const CHAR16 *)longName.c_str(), 1, w.data(), w.size()));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ps->PasswordVerify((const CHAR16 *)longName.c_str(), w.data(), w.size()));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ps->PasswordIsSet((const CHAR16 *)longName.c_str()));
    EXPECT_EQ(EFI_INVALID_PARAMETER, ps->PasswordSetOnly((const CHAR16 *)longName.c_str(), 1, w.data(), w.size()));
    EXPECT_EQ(EFI_SUCCESS, ps->PasswordSet((const CHAR16 *)longest.c_str(), 1, w.data(), w.size()));
    EXPECT_EQ(EFI_UNSUPPORTED, set(u"AdminPwd", 7, "1234")) << "no service takes selector 7: nothing stored";
    EXPECT_EQ(EFI_NOT_FOUND, ps->PasswordIsSet((const CHAR16 *)u"AdminPwd"));
}

TEST_F(Passwords, WithoutHashServicesNothingOpens)
{
    boot({});
    // Any error but EFI_NOT_FOUND will do: a caller must be able to tell "no password" from
    // "cannot tell".
    EXPECT_NE(EFI_NOT_FOUND, ps->PasswordIsSet((const CHAR16 *)u"AdminPwd")) << "a store that cannot tell";
    EXPECT_NE(EFI_SUCCESS, ps->PasswordIsSet((const CHAR16 *)u"AdminPwd"));
    EXPECT_EQ(EFI_ACCESS_DENIED, verify(u"AdminPwd", "1234"));
}

TEST_F(Passwords, DigestsAreNotReadableOnceTheOsRuns)
{
    boot();
    ASSERT_EQ(EFI_SUCCESS, set(u"AdminPwd", HASH_SELECTOR_SHA256, "4321"));
    ASSERT_EQ(EFI_SUCCESS, set(u"ServicePwd", HASH_SELECTOR_SHA1, "12345678"));
    UINT32 attributes = 0;
    ASSERT_TRUE(has("AdminPwd_256", &attributes));
    // No runtime access bit, which is what hides the digest later in this test.
    EXPECT_EQ(PV_ATTR_NV | PV_ATTR_BS, attributes);
    board.stop();
    EFI_RUNTIME_SERVICES *rt = nullptr;
    // Starts the variable store alone as the OS would see it, on the same directory and so on the
    // same stored variables.
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(board.dir(), {VARSTORE_MODULE}, &rt));
    for (const char16_t *name : {u"AdminPwd_256", u"ServicePwd"}) {
        // Large enough for either digest, 20 or 32 bytes, so a readable variable would give
        // success and not a size error.
        UINT8 d[32];
        UINTN size = sizeof d;
        EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable((CHAR16 *)name, (EFI_GUID *)&kPlatform, nullptr, &size, d));
    }
    UefiSimRuntimeStop();
    // and the next boot still checks them
    boot();
    // The variables were hidden from the OS, not deleted: both passwords still match after a new
    // boot.
    EXPECT_EQ(EFI_SUCCESS, verify(u"AdminPwd", "4321"));
    EXPECT_EQ(EFI_SUCCESS, verify(u"ServicePwd", "12345678"));
}

} // namespace
