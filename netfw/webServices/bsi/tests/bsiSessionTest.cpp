// The sessions of the management services over the data manager and the stepped clock: two
// slots, one per registered task, 300 s from the start whatever the use; the identifiers; the
// credential check against the administrator's password key and the printer's security
// service (sim/printerws on the test's own loopback); the role names and the role rule; the
// fault text.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "bsiLib.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "printerWebService.h"
#include "steppedClock.h"

namespace {

// Checks the session table, the roles and the credential check against a data manager brought up
// for the suite and a printer service run by the test. The suite setup creates the two keys the
// code reads, the MAC address and the administrator's password; the setup of each test then
// initialises the session layer and registers two of the three task numbers. Tests open sessions
// through start and move time with clockStep, so an expiry is reached without waiting. The
// password key is shared by the suite, so the credential test sets it before relying on it.
constexpr uint32_t kMacKey = 0x104B000E;
constexpr int kDm = 11, kCm = 12, kOther = 13;

class BsiSessions : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Guards against a second run in the same process, as when the tests are repeated, which
        // would create the keys again. It is set before the assertions, so a failed bring-up is
        // not tried twice.
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        // Static, so that the storage given with the key outlives this function.
        static uint8_t mac[12];
        // The bytes 0x00 to 0xAA in the middle are the address that the identifiers must end in,
        // 0011223344AA.
        uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
        ASSERT_EQ(dmCreateStruct(kMacKey, dmGetDefault, dmSetDefault, dmValDefault, def, 12, mac, 1), 0);
        static char admin[17];
        ASSERT_EQ(
            dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, "", 16, admin, 1), 0);
    }
    void SetUp() override
    {
        bsiLibInit();
        // Registered after the initialisation and before any session, since a session is opened
        // for a registered task.
        bsiRegisterService("DM-SERVICE", kDm);
        bsiRegisterService("CM-SERVICE", kCm);
    }
    std::string start(int task, int expect = kBsiOk)
    {
        char id[kBsiIdLength + 1] = "";
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(bsiLibStartSessionFor(task, id, sizeof id), expect) << "task " << task;
        return id;
    }
};

TEST_F(BsiSessions, TwoSlotsOnePerService)
{
    HeldClock clock;
    std::string dm = start(kDm);
    // 8, 4, 4, 4 and 12 digits with four dashes make the 36 characters of kBsiIdLength; the last
    // group is the MAC address.
    EXPECT_TRUE(std::regex_match(dm, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-0011223344AA"))) << dm;
    start(kDm, kBsiBusy); // the service has its session
    std::string cm = start(kCm);
    EXPECT_NE(dm, cm);
    start(kDm, kBsiBusy);
    start(kOther, kBsiBusy); // a third: no slot, and no entry either
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kDm), kBsiOk);
    EXPECT_EQ(bsiLibIsValidSessionFor(cm.c_str(), kCm), kBsiOk);
    // a session is valid for the service it was opened through only
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kCm), kBsiNoSession);
    EXPECT_EQ(bsiLibIsValidSessionFor(cm.c_str(), kDm), kBsiNoSession);
    EXPECT_EQ(bsiLibEndSession(dm.c_str()), kBsiOk);
    // The first end has freed the slot, so the same identifier is unknown the second time.
    EXPECT_EQ(bsiLibEndSession(dm.c_str()), kBsiNoSession);
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kDm), kBsiNoSession);
    std::string again = start(kDm);
    // The service gets a new identifier for its new session, so one kept from the ended session
    // does not fit it.
    EXPECT_NE(again, dm);
    // a service registering again keeps its entry; a third service gets none
    bsiRegisterService("DM-AGAIN", kDm);
    bsiRegisterService("THIRD", kOther);
    EXPECT_EQ(bsiLibIsValidSessionFor(again.c_str(), kDm), kBsiOk);
}

TEST_F(BsiSessions, EmptyAndUnknownIdentifiers)
{
    HeldClock clock;
    std::string dm = start(kDm);
    // One slot is still free here, and an empty or null identifier must not match it. The zero
    // identifier ends in the right MAC address, which alone is not enough.
    struct {
        const char *id;
    } cases[] = {{""}, {nullptr}, {"00000000-0000-0000-0000-0011223344AA"}, {"not an id"}};
    for (auto &c : cases)
        EXPECT_EQ(bsiLibIsValidSessionFor(c.id, kDm), kBsiNoSession) << (c.id ? c.id : "(none)");
    // One character more and one less than the real identifier: a comparison of the common part
    // alone would accept them.
    EXPECT_EQ(bsiLibIsValidSessionFor((dm + "X").c_str(), kDm), kBsiNoSession);
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.substr(0, 35).c_str(), kDm), kBsiNoSession);
    EXPECT_EQ(bsiLibEndSession(""), kBsiNoSession);
}

TEST_F(BsiSessions, ExpiryAtThreeHundredSecondsEvenWhenUsed)
{
    HeldClock clock;
    std::string dm = start(kDm);
    clockStep(150 * 1000);
    std::string cm = start(kCm);
    // Four steps of 37 s bring the clock from 150 to 298 s, so the two single seconds below land
    // on each side of the limit.
    for (int s = 150; s < 298; s += 37) { // used at 150, 187, 224 and 261 s
        EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kDm), kBsiOk) << s << " s";
        clockStep(37 * 1000);
    }
    clockStep(1000); // 299 s
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kDm), kBsiOk) << "299 s";
    clockStep(1000); // 300 s from its start; used a second ago
    EXPECT_EQ(bsiLibIsValidSessionFor(dm.c_str(), kDm), kBsiNoSession);
    EXPECT_EQ(bsiLibIsValidSessionFor(cm.c_str(), kCm), kBsiOk) << "the other one started later";
    std::string fresh = start(kDm); // the expired slot is free again
    EXPECT_EQ(bsiLibIsValidSessionFor(fresh.c_str(), kDm), kBsiOk);
    // Now 450 s: the second session, started at 150 s, is 300 s old and gone, while the fresh one
    // from 300 s is half way.
    clockStep(150 * 1000);
    EXPECT_EQ(bsiLibIsValidSessionFor(cm.c_str(), kCm), kBsiNoSession);
    EXPECT_EQ(bsiLibIsValidSessionFor(fresh.c_str(), kDm), kBsiOk);
}

TEST_F(BsiSessions, RoleNamesAndTheRoleRule)
{
    // The lower-case, upper-case and trailing-space forms show that nothing is folded or trimmed
    // before the comparison.
    struct {
        const char *text;
        eUserRole role;
    } names[] = {
        {"Default", eRoleDefault}, {"ServiceAdmin", eRoleServiceAdmin},
        {"Admin", eRoleAdmin},     {"Guest", eRoleGuest},
        {"Monitor", eRoleMonitor}, {"Other", eRoleOther},
        {"admin", eRoleDefault},   {"ADMIN", eRoleDefault},
        {"Admin ", eRoleDefault},  {"", eRoleDefault},
        {nullptr, eRoleDefault},
    };
    for (auto &c : names)
        EXPECT_EQ(bsiLibMapRole(c.text), c.role) << (c.text ? c.text : "(none)");
    // Another login asking for Admin drops to Guest, but Monitor and Default stay as asked and are
    // not raised to Guest.
    struct {
        eUserRole asked;
        bool administrator;
        eUserRole granted;
    } grants[] = {
        {eRoleAdmin, true, eRoleAdmin},      {eRoleServiceAdmin, true, eRoleServiceAdmin},
        {eRoleAdmin, false, eRoleGuest},     {eRoleServiceAdmin, false, eRoleGuest},
        {eRoleMonitor, false, eRoleMonitor}, {eRoleGuest, false, eRoleGuest},
        {eRoleDefault, false, eRoleDefault},
    };
    for (auto &c : grants)
        EXPECT_EQ(bsiLibGrantRole(c.asked, c.administrator), c.granted)
            << userRole[(int)c.asked] << (c.administrator ? " by the administrator" : " by another login");
    HeldClock clock;
    std::string dm = start(kDm);
    // A new session holds Default until a role is set, which the start operation does as a
    // separate step.
    EXPECT_EQ(bsiLibGetRoleOf(dm.c_str()), eRoleDefault);
    bsiLibSetRole(dm.c_str(), eRoleAdmin);
    EXPECT_EQ(bsiLibGetRoleOf(dm.c_str()), eRoleAdmin);
    EXPECT_EQ(bsiLibGetRoleOf("no such session"), eRoleDefault);
}

TEST_F(BsiSessions, CredentialsCardPasswordAndPrinterService)
{
    PrinterWebService service;
    ASSERT_TRUE(service.start());
    service.setAdminPassword("Printer-Pw");
    service.setFixture("security-SecureFeatures", "<ok/>");
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "Card-Pw", 0), 0);
    // The card's password is tried first, and the printer is asked when it does not match.
    // "admin<junk>" is cut to "admin" and can pass either way; "<admin" is cut to an empty name,
    // which is refused without a request.
    struct {
        const char *user, *password;
        int result;
        bool administrator;
        const char *checked;
        bool asksPrinter;
    } cases[] = {
        {"admin", "Card-Pw", kBsiOk, true, "admin", false},
        {"admin", "Card-P", kBsiRefused, false, "admin", true},
        {"admin", "Printer-Pw", kBsiOk, true, "admin", true},
        {"admin<junk>", "Printer-Pw", kBsiOk, true, "admin", true},
        {"admin<junk>", "Card-Pw", kBsiOk, true, "admin", false},
        {"<admin", "Printer-Pw", kBsiRefused, false, "", false},
        {"guest", "Printer-Pw", kBsiRefused, false, "guest", true},
        {"", "Printer-Pw", kBsiRefused, false, "", false},
        {nullptr, "Printer-Pw", kBsiRefused, false, "", false},
    };
    for (auto &c : cases) {
        // The growth of the request list tells whether this case reached the printer.
        size_t before = service.requests().size();
        BsiLogin login;
        EXPECT_EQ(bsiLibCheckCredentials(c.user, c.password, &login), c.result) << (c.user ? c.user : "(none)");
        // Read after refusals too, so the check has to fill both fields of login whatever its
        // result.
        EXPECT_EQ(login.administrator, c.administrator) << (c.user ? c.user : "(none)");
        EXPECT_STREQ(login.user, c.checked);
        EXPECT_EQ(service.requests().size() > before, c.asksPrinter) << (c.user ? c.user : "(none)");
    }
    // the name sent is the part before "<"
    ASSERT_FALSE(service.requests().empty());
    // The last request is the one for guest, because the two cases after it have no name and send
    // nothing.
    EXPECT_EQ(PrinterWebService::header(service.requests().back().raw, "Authorization"),
              "Basic Z3Vlc3Q6UHJpbnRlci1Qdw==")
        << "guest:Printer-Pw";
    // no card password set: only the printer decides
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
    EXPECT_EQ(bsiLibCheckCredentials("admin", "", nullptr), kBsiRefused);
    service.setRefusing(true);
    // A printer that cannot be asked gives the same code as a wrong password, not a separate
    // failure.
    EXPECT_EQ(bsiLibCheckCredentials("admin", "Printer-Pw", nullptr), kBsiRefused) << "the service unreachable";
    service.stop();
}

TEST_F(BsiSessions, IdentifierBuffersAndFaultText)
{
    char id[64];
    EXPECT_EQ(bsiLibGetSessionID(nullptr, 64), kBsiBadBuffer);
    // 36 characters and the terminator need 37 bytes. The function goes by the size it is told,
    // although id itself has room.
    EXPECT_EQ(bsiLibGetSessionID(id, 36), kBsiBadBuffer);
    EXPECT_EQ(bsiLibGetSessionID(id, 37), kBsiOk);
    EXPECT_EQ(strlen(id), 36u);
    BsiFaultDetails d;
    // Clears the fields not set below, which is why Severity, Sequence and Cleared come out as
    // empty elements.
    bsiLibInitFaultDetails(&d);
    snprintf(d.prefix, sizeof d.prefix, "cm");
    snprintf(d.name, sizeof d.name, "ServiceException");
    snprintf(d.reason, sizeof d.reason, "Failure");
    char out[kBsiFaultText];
    ASSERT_EQ(bsiLibCreateFaultString(&d, out, sizeof out), 0);
    EXPECT_STREQ(out,
                 "<cm:ServiceException><Reason>Failure</Reason><Severity></Severity><Sequence></Sequence>"
                 "<Cleared></Cleared></cm:ServiceException>");
    // strlen leaves out the terminator, so this size is one byte short and length + 1 is the exact
    // fit.
    size_t length = strlen(out);
    EXPECT_EQ(bsiLibCreateFaultString(&d, out, length), -1) << "no room for the terminator";
    EXPECT_EQ(bsiLibCreateFaultString(&d, out, length + 1), 0);
}

} // namespace
