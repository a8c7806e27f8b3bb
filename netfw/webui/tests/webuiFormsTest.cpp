// The form registry and the tables the management archive installs: form numbers, names,
// pages, sizes and field counts; field rows of written forms; the option-name tables in id
// order; the cookie table.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "webuiForms.h"
#include "webuiLib.h"

namespace {

// Cuts a list at its commas and drops one leading blank from each item, so "FilterOn, FilterOff"
// gives two bare names in their order. The pieces of the literals below are joined without a
// separator, so a piece that is followed by another needs its own ", " at the end; without it two
// names would run into one and the count check would fail.
std::vector<std::string> split(const char *list)
{
    std::vector<std::string> out;
    std::stringstream s(list);
    // For an empty item, item[0] is the terminating zero, which std::string allows to be read, so
    // substr then starts at 0.
    for (std::string item; std::getline(s, item, ',');)
        out.push_back(item.substr(item[0] == ' ' ? 1 : 0));
    return out;
}

// The option names in id order as the pages know them.
const char kManagementOptions[] =
    "Loopback, All_network_interfaces, RingBuffON, RingBuffOff, FilterOn, FilterOff, ZAUTOS, Z10TFULL, Z10THALF, "
    "Z10TAUTO, Z100TFULL, Z100THALF, Z100TAUTO, Z1000TFULL, AUTOD, DISABLER, DISABLEW, LPR, LOCAL0, LOCAL1, LOCAL2, "
    "LOCAL3, LOCAL4, LOCAL5, LOCAL6, LOCAL7, Halt, Reboot, Basic, Full, None, Auto, EN_8023, EN_II, EN_8022, EN_SNAP, "
    "Token_ring, Token_SNAP, SR_AUTO, SR_OFF, SR_SINGLEROUTE, SR_ALLROUTE, Raw, Text, Binps, SECURE_BASIC, "
    "SECURE_ADVANCED, BASIC, ENHANCED, CUSTOM, SNMPV1_RW, SNMPV1_RO, SNMPV1_OFF, KEY_VALUE, authKeyMD5, authKeySHA1, "
    "privKeyDES, privKeyAES128, PASSPHRASE, AuthPassphraseMD5, AuthPassphraseSHA1, PrivPassphraseDES, "
    "privPassphraseAES128, P1, Bdisable, PROXY_AUTO, PROXY_MANUALCURL, PROXY_MANUAL, PROXY_DISABLED, Autoipxx, "
    "legacyip, TCP, UDP, Dhcp, Bootp, Manual, Autoip, DHCPRouter, DHCPState, DHCPStartup, IEEE, MLC, Bidir, Unidir, "
    "PCL, Ascii, PostScript, QVGL2, ALLOW, DROP, PROTECT, ICMPv4, ICMPv6, LOCALSRV, REMOTESRV, ALLPORT, RNGPORT, "
    "SINGPORT, YES, NO, IPL, IPR, IPLPRE, IPRPRE, IPLRNG, IPRRNG, IPLPREFX, IPRPREFX, IPSIKEV, v2, v1, IPSMAN, "
    "PRESHARE, DN, FQDN, MAIL, IPSEC_IPADDR, KEYID, ASCII, HEX, CERTSEL, KRBSEL, RM_PRESHARE, RM_ASCII, RM_HEX, "
    "RM_CERTSEL, BITA, BITB, BITC, MAIN, AGGRESS, DECIMAL, TRANS, TUNNEL, KERBMAN, KERBIMP, DESCBCMD5, AES128, AES256, "
    "EN, DS, EAP_ENCRSTR_LOW, EAP_ENCRSTR_MED, EAP_ENCRSTR_HIGH, CONNECT, BLOCK, DMS, N, S, E, W";
const char kCertificateOptions[] =
    "BIT1024A, BIT2048A, UI_SHA1, UI_SHA224, UI_SHA256, UI_SHA384, UI_SHA512, BIT1024, BIT2048, PREINSTALL, "
    "CERTREQUEST, INSTALLZVCERT, IMPORTZVCERT, EXPORTZVCERT, IMPORTIPSEC, EXPORTIPSEC, INSTALLCACERT, DELCACERT, low, "
    "medium, high";

// Id n stands at index n - 1 in both tables, so inserting or moving a name shifts the ids of the
// names after it. Names are compared with their case: "Basic" (29) and "BASIC" (48) are two
// options.
TEST(Forms, OptionNamesInIdOrder)
{
    struct Table {
        const char *const *names;
        size_t count;
        const char *expected;
    } tables[] = {{voraweb_enum_table, VORAWEB_MANAGEMENT_OPTIONS, kManagementOptions},
                  {websecurity_enum_table, VORAWEB_CERTIFICATE_OPTIONS, kCertificateOptions}};
    for (auto &t : tables) {
        std::vector<std::string> want = split(t.expected);
        // A difference in length stops the test, since the loop reads want at each index below
        // t.count.
        ASSERT_EQ(want.size(), t.count);
        for (size_t k = 0; k < t.count; k++)
            EXPECT_EQ(t.names[k], want[k]) << "option id " << k + 1;
    }
    // A few ids by number.
    const std::pair<int, const char *> ids[] = {{1, "Loopback"}, {74, "Dhcp"}, {76, "Manual"}, {151, "W"}};
    // These checks do not depend on split: id 74 is read at index 73 and must be "Dhcp"; id 151,
    // at index 150, is the last.
    for (auto &id : ids)
        EXPECT_STREQ(voraweb_enum_table[id.first - 1], id.second);
}

// Walks the registry once and holds each entry against the row that its archive's table has at the
// same number.
TEST(Forms, RegistryNumbersAndTables)
{
    std::set<std::string> names, pages;
    // The archives number their forms separately, both from 0. Entries of the two may stand mixed
    // in the registry as long as each archive's own numbers rise by one.
    int next[2] = {0, 0};
    const VorawebFormRow *tables[2] = {voraweb_form_table, websecurity_form_table};
    for (const VorawebFormEntry &e : vorawebFormRegistry) {
        SCOPED_TRACE(e.name);
        // archive indexes next and tables, which have two places each, so a larger value must end
        // the test here.
        ASSERT_LT(e.archive, 2);
        EXPECT_EQ(e.number, next[e.archive]++) << "form numbers in order, without a gap";
        EXPECT_TRUE(names.insert(e.name).second) << "one form of each name";
        EXPECT_TRUE(pages.insert(e.page).second) << "one form on each page";
        EXPECT_EQ(e.page[0], '/');
        EXPECT_GT(e.fieldCount, 0);
        EXPECT_EQ(e.valueBlockSize % 4, 0);
        // A written form holds exactly the registry's numbers and ends with the CSRF token; a
        // form not yet written is an empty row.
        const VorawebFormRow &row = tables[e.archive][e.number];
        // Without fields there is no last row to look at, so the loop goes on once the other
        // members are seen to be empty too.
        if (row.fields == nullptr) {
            EXPECT_EQ(row.serve, nullptr);
            EXPECT_EQ(row.submit, nullptr);
            EXPECT_EQ(row.fieldCount, 0u);
            continue;
        }
        EXPECT_EQ(row.valueBlockSize, e.valueBlockSize);
        // The counts must agree before the count is used to find the last field.
        ASSERT_EQ(row.fieldCount, e.fieldCount);
        const VorawebFieldRow &last = row.fields[row.fieldCount - 1];
        EXPECT_EQ(last.kind, (uint32_t)VORAWEB_FIELD_TEXT);
        EXPECT_STREQ(last.name, "CSRFToken");
        EXPECT_NE(row.serve, nullptr);
        EXPECT_NE(row.submit, nullptr);
    }
    // The gap check cannot see forms absent from the end of an archive; the final counters can.
    EXPECT_EQ(next[VORAWEB_ARCHIVE_MANAGEMENT], VORAWEB_MANAGEMENT_FORMS);
    EXPECT_EQ(next[VORAWEB_ARCHIVE_CERTIFICATE], VORAWEB_CERTIFICATE_FORMS);
    const VorawebFormEntry &pcap = vorawebFormRegistry[0], &http = vorawebFormRegistry[91];
    EXPECT_STREQ(pcap.name, "PCAPForm");
    // 112 bytes are 28 words of four bytes for 30 fields, so fields and words do not pair off one
    // to one.
    EXPECT_EQ(pcap.valueBlockSize, 112);
    EXPECT_EQ(pcap.fieldCount, 30);
    EXPECT_STREQ(http.page, "/websecurity/http_mgmt.html");
    EXPECT_EQ(http.valueBlockSize, 132);
}

// The tables are compared by address: the archive must point at these very objects, not at equal
// copies. The counts are plain numbers, so a change of table size has to be made here as well.
TEST(Forms, ManagementArchiveObject)
{
    EXPECT_EQ(ew_archive.formTable, (const void *)voraweb_form_table);
    EXPECT_EQ(ew_archive.forms, 79u);
    EXPECT_EQ(ew_archive.enumTable, (const void *)voraweb_enum_table);
    EXPECT_EQ(ew_archive.enums, 151u);
    EXPECT_STREQ(ew_archive.date, "Thu, 21 Jul 2022 08:00:01 GMT");
    ASSERT_NE(ew_archive.cookieTable, nullptr);
    EXPECT_STREQ(ew_archive.cookieTable[0].name, "Lang");
    // The first cookie's path is null where the second has "/", so code that reads these rows must
    // allow for null.
    EXPECT_EQ(ew_archive.cookieTable[0].path, nullptr);
    EXPECT_STREQ(ew_archive.cookieTable[1].name, "ipsecwizardid");
    EXPECT_STREQ(ew_archive.cookieTable[1].path, "/");
}

} // namespace
