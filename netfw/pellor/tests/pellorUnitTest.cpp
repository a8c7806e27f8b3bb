// The cloud connector's rules without a network: the keys and their limits, the enciphered
// credentials, the stacks, the display texts, the decimal conversion, the records and their
// start-up rebuild, the lock, product identity from the printer's PML objects, the payloads
// and extractors, the transport's proxy, content types and trace censoring, and the result map.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include "cloudComm.h"
#include "cloudPrinterData.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorAdapters.h"
#include "pellorKeys.h"
#include "pellorTestCard.h"
#include "secCloudHooks.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

class Pellor : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override { pmlFixturePrinter(); }
};

CloudPrinterData *newData(int dev = 0)
{
    return new CloudPrinterData("test", &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper, dev);
}

// A lock made once (its semaphores stay for the binary's life).
PellorMutex g_lock;

void Pellor::SetUpTestSuite()
{
    ASSERT_TRUE(pellorCardUp());
    static bool made;
    PellorMutexAttr attr = {PELLOR_MUTEX_RECURSIVE};
    if (!made) {
        ASSERT_EQ(pellorMutexInit(&g_lock, &attr), 0);
    }
    made = true;
}

// AES-256-CBC with an IV of zero bytes, with PKCS#7 padding or without.
std::string cipher(const uint8_t *key, const std::string &in, bool padded)
{
    const uint8_t iv[16] = {};
    std::string out(in.size() + 16, '\0');
    int n = 0, tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0);
    EVP_EncryptUpdate(ctx, (uint8_t *)out.data(), &n, (const uint8_t *)in.data(), (int)in.size());
    EVP_EncryptFinal_ex(ctx, (uint8_t *)out.data() + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n + tail));
    return out;
}

std::string slotBytes(int slot)
{
    std::string bytes(PELLOR_CRED_SLOT, '\0');
    dmGetStruct(cKeyPellorEncKeys, bytes.data(), PELLOR_CRED_SLOT, (uint32_t)slot);
    return bytes;
}

TEST_F(Pellor, KeyLimits)
{
    struct Case {
        uint32_t key;
        uint32_t value;
        uint32_t index;
        bool accepted;
    } cases[] = {
        {cKeyPellorMgrCommand, 6, 0, true},        {cKeyPellorMgrCommand, 7, 0, false},
        {cKeyPellorOfframpServerIndx, 7, 0, true}, {cKeyPellorOfframpServerIndx, 8, 0, false},
        {cKeyPellorConnectionCtrl, 2, 0, false},   {cKeyPellorWebServiceStatus, 6, 0, true},
        {cKeyPellorMgrState, 18, 0, true},         {cKeyPellorMgrState, 19, 0, false},
        {cKeyPellorMgrLastError, 16, 0, true},     {cKeyPellorMgrLastError, 17, 0, false},
        {cKeyPellorCACertCnt, 28, 0, true},        {cKeyPellorCACertCnt, 29, 0, false},
        {cKeyPellorXMPPTcpPort, 65535, 3, true},   {cKeyPellorXMPPTcpPort, 65536, 2, false},
        {cKeyPellorXMPPTcpNumPort, 5, 0, false},   {cKeyPellorAgingStamp, 0xFFFFFFFFu, 0, true},
        {cKeyPellorActivePort, 65536, 0, false},   {cKeyPellorMyInterface, 4, 0, true},
    };
    for (const Case &c : cases) {
        uint32_t before = dmGetUint32Or(c.key, 12345, c.index);
        int rc = dmSetUint32(c.key, c.value, c.index);
        EXPECT_EQ(rc == 0, c.accepted) << std::hex << c.key << " " << std::dec << c.value;
        EXPECT_EQ(dmGetUint32Or(c.key, 12345, c.index), c.accepted ? c.value : before) << std::hex << c.key;
    }
    dmSetUint32(cKeyPellorMgrCommand, 0, 0);
    dmSetUint32(cKeyPellorOfframpServerIndx, 0, 0);
    dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
    // Defaults of the table; stack 0 forces the development credential off.
    EXPECT_EQ(dmGetUint32Or(cKeyPellorOptInCtrl, 9, 0), 1u);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorOffRampCertValidation, 9, 0), 1u);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorUseDevCredentials, 9, 0), 0u);
    EXPECT_EQ(Pellor_validateString(cKeyPellorMgrCommand, "x", 2), -1);
    EXPECT_EQ(Pellor_validateStruct(cKeyPellorEmailAddr, "x", 2), -1);
}

TEST_F(Pellor, CredentialsAreEncipheredUnderTheCredentialKeyAndReadBack)
{
    // Creation's set of the default stored nothing; this first real set is kept.
    std::string id(255, 'i');
    ASSERT_EQ(dmSetString(cKeyPellorPrinterID, id.c_str(), 0), 0);
    std::string first = slotBytes(0);
    EXPECT_EQ(first.find(id.substr(0, 16)), std::string::npos) << "stored in the clear";
    char out[PELLOR_STRING_MAX];
    ASSERT_GE(dmGetString(cKeyPellorPrinterID, out, sizeof out, 0), 0);
    EXPECT_EQ(std::string(out), id);

    // The stored form: AES-256-CBC with an IV of zero bytes of the text padded to 256 bytes with
    // zero bytes, under the credential key, then zero bytes to the slot's end.
    uint8_t aes[32] = {};
    ASSERT_GE(dmGetStruct(mirlKeySecUtilAES256Key, aes, 32, 0), 0);
    ASSERT_EQ(dmSetString(cKeyPellorPrinterKey, "key-one", 0), 0);
    std::string block(PELLOR_CRED_BLOCK, '\0');
    memcpy(block.data(), "key-one", 7);
    std::string expected = cipher(aes, block, true);
    ASSERT_EQ(expected.size(), PELLOR_CRED_CIPHER);
    expected.resize(PELLOR_CRED_SLOT, '\0');
    EXPECT_EQ(slotBytes(1), expected);
    ASSERT_EQ(dmSetString(cKeyPellorPrinterKey, "key-two", 0), 0);
    EXPECT_NE(slotBytes(1), expected);
    ASSERT_GE(dmGetString(cKeyPellorPrinterKey, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, "key-two");

    // A slot that cannot be deciphered (bad padding, or not 256 bytes) is a failure, an empty
    // one an empty text.
    for (uint8_t last : {uint8_t(0), uint8_t(1)}) {
        std::string plain(PELLOR_CRED_CIPHER, 'x');
        plain.back() = (char)last;
        std::string bad = cipher(aes, plain, false);
        bad.resize(PELLOR_CRED_SLOT, '\0');
        ASSERT_EQ(dmSetStruct(cKeyPellorEncKeys, bad.data(), PELLOR_CRED_SLOT, 1), 0);
        EXPECT_EQ(dmGetString(cKeyPellorPrinterKey, out, sizeof out, 0), -1) << int(last);
    }
    std::string empty(PELLOR_CRED_SLOT, '\0');
    ASSERT_EQ(dmSetStruct(cKeyPellorEncKeys, empty.data(), PELLOR_CRED_SLOT, 1), 0);
    ASSERT_GE(dmGetString(cKeyPellorPrinterKey, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(dmSetString(cKeyPellorPrinterKey, "", 0), 0);
    EXPECT_EQ(slotBytes(1), empty);

    // The credential key was made once and kept in the key store.
    uint8_t key[32] = {}, zero[32] = {};
    ASSERT_GE(dmGetStruct(mirlKeySecUtilAES256Key, key, 32, 0), 0);
    EXPECT_NE(memcmp(key, zero, 32), 0);
    uint8_t again[32];
    ASSERT_EQ(PellorMgrGetAES256Key(again, 32), 0);
    EXPECT_EQ(memcmp(key, again, 32), 0);
    EXPECT_EQ(PellorMgrGetAES256Key(again, 16), -1);

    // After a start the first set is the default's: it keeps the stored ciphertext.
    ASSERT_EQ(dmSetString(cKeyPellorPrinterID, "short", 0), 0);
    std::string kept = slotBytes(0);
    pellorCredentialFirstSetReset();
    dmSetString(cKeyPellorPrinterID, "", 0);
    EXPECT_EQ(slotBytes(0), kept);
    ASSERT_EQ(dmSetString(cKeyPellorPrinterKey, "", 0), 0);
    ASSERT_GE(dmGetString(cKeyPellorPrinterID, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, "short");
}

TEST_F(Pellor, RegistrationCredentialFollowsTheStack)
{
    char out[64];
    ASSERT_EQ(setDevCredentialsUsage(getCloudName(0), 1), 1);
    ASSERT_GE(dmGetString(cKeyPellorCloudServerRegKey, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, PELLOR_TEST_DEV_CREDENTIAL);
    EXPECT_EQ(strlen(out), 44u);
    // Whatever was stored is never returned.
    dmSetString(cKeyPellorCloudServerRegKey, "stored-value", 0);
    ASSERT_EQ(setDevCredentialsUsage(getCloudName(0), 0), 1);
    ASSERT_GE(dmGetString(cKeyPellorCloudServerRegKey, out, sizeof out, 0), 0);
    EXPECT_STREQ(out, PELLOR_TEST_DEVICE_CREDENTIAL);
}

TEST_F(Pellor, StackSwitch)
{
    ASSERT_EQ(dmSetString(cKeyPellorCloudServerAddr, "https://my.custom.example", 0), 0);
    ASSERT_EQ(dmSetUint32(cKeyPellorOfframpServerIndx, 7, 0), 0);
    ASSERT_EQ(PellorMgrActvStack(), 0);
    EXPECT_STREQ(offRamps[0]->name, "CUSTOM");
    EXPECT_STREQ(offRamps[0]->registrationUrl, "https://my.custom.example");
    EXPECT_EQ(dmGetUint32Or(cKeyPellorUseDevCredentials, 9, 0), 1u);
    ASSERT_EQ(dmSetUint32(cKeyPellorOfframpServerIndx, 2, 0), 0);
    ASSERT_EQ(PellorMgrActvStack(), 0);
    EXPECT_STREQ(offRamps[0]->name, "Test1");
    EXPECT_STREQ(offRamps[0]->sipRootUrl, "NOT AVAILABLE");
    ASSERT_EQ(dmSetUint32(cKeyPellorOfframpServerIndx, 0, 0), 0);
    ASSERT_EQ(PellorMgrActvStack(), 0);
    EXPECT_STREQ(offRamps[0]->name, "PRODXN");
    EXPECT_EQ(dmGetUint32Or(cKeyPellorUseDevCredentials, 9, 0), 0u);
    EXPECT_STREQ(offRamps[0]->schemaVersion, "1.02");
    EXPECT_STREQ(offRamps[0]->apiVersion, "1.2");
}

TEST_F(Pellor, DisplayTexts)
{
    struct Case {
        const char *(*text)(uint32_t);
        uint32_t code;
        const char *expected;
    } cases[] = {
        {PellorGetBooleanValDmStr, 1, "Enabled"},
        {PellorGetBooleanValDmStr, 2, "Unknown"},
        {PellorGetWebServiceStatusDmStr, 6, "Deregistering"},
        {PellorGetWebServiceStatusDmStr, 7, "Unknown"},
        {PellorGetConnectionStatusDmStr, 4, "Authentication Error"},
        {PellorGetStateDmStr, 18, "Request to print welcome page successfully submitted"},
        {PellorGetStateDmStr, 19, "Unknown"},
        {PellorGetLastErrorDmStr, 10, "Certificate Time Issue"},
        {PellorGetLastErrorDmStr, 17, "Unknown"},
        {PellorGetCommandDmStr, 3, "Caccel Operation"},
        {PellorGetCommandDmStr, 0xFFFFFFFFu, "Unknown"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.text(c.code), c.expected) << c.code;
}

TEST_F(Pellor, DecimalText)
{
    struct Case {
        int32_t value;
        const char *text;
    } cases[] = {{0, "0"},
                 {9, "9"},
                 {10, "10"},
                 {-1, "-1"},
                 {-9, "-9"},
                 {-10, "-10"},
                 {-100, "-100"},
                 {2147483647, "2147483647"},
                 {(int32_t)0x80000000u, "-2147483648"}};
    for (const Case &c : cases) {
        char buffer[12];
        char *end = itoa(c.value, buffer);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(end, buffer + strlen(c.text));
    }
    TelnetDebug sink;
    sink.sprintfAndSend("%s %d", "x", 1);
    CSecVars sec;
    unsigned char untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(sec.get(1, 0, 4, untouched), -1);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(Pellor, StateConverters)
{
    const int ws[] = {2, 3, 4, 5, 1, 6, 0};
    const int cr[] = {6, 4, 0, 1, 2, 3, 5, 6};
    const int cc[] = {0, 1, 3, 4, 2};
    for (int s = 0; s <= 6; s++)
        EXPECT_EQ(crStateToWSState(s), ws[s]) << s;
    for (int s = 0; s <= 7; s++)
        EXPECT_EQ(wsStateToCRState(s), cr[s]) << s;
    for (int s = 0; s <= 4; s++)
        EXPECT_EQ(ccStateToPellorCCState(s), cc[s]) << s;
    for (int s = 0; s <= 5; s++)
        EXPECT_EQ(wsStateToCRState(crStateToWSState(s)), s);
}

TEST_F(Pellor, RecursiveLock)
{
    PellorMutexAttr wrong = {0};
    PellorMutex m = {};
    EXPECT_EQ(pellorMutexInit(&m, &wrong), -1);
    EXPECT_EQ(pellorMutexInit(&m, nullptr), -1);
    EXPECT_EQ(pellorMutexLock(&m), -1) << "not made";
    EXPECT_EQ(pellorMutexDestroy(&m), -1) << "not made";
    EXPECT_EQ(pellorMutexUnlock(&g_lock), -1) << "not held";
    ASSERT_EQ(pellorMutexLock(&g_lock), 0);
    ASSERT_EQ(pellorMutexLock(&g_lock), 0);
    EXPECT_EQ(g_lock.count, 2);
    EXPECT_EQ(pellorMutexUnlock(&g_lock), 0);
    EXPECT_EQ(g_lock.owner, taskIdSelf());
    EXPECT_EQ(pellorMutexUnlock(&g_lock), 0);
    EXPECT_EQ(pellorMutexUnlock(&g_lock), -1);
    EXPECT_EQ(g_lock.owner, 0);
}

TEST_F(Pellor, StartUpRebuild)
{
    struct Case {
        const char *name;
        uint32_t status;
        uint32_t command;
        const char *email;
        uint32_t ports;
        CloudRegistrationState state;
        const char *emailAfter;
        bool configuration;
    } cases[] = {
        {"registered and confirmed", 1, 0, "", 2, eCloudRegisteredConfirmed, "", true},
        {"corrupt port count", 1, 0, "", 5, eCloudNotRegistered, "", false},
        {"registration under way", 3, 0, "", 2, eCloudNotRegistered, "", false},
        {"deregistration cut", 1, 2, "UnRegistering", 2, eCloudNotRegistered, "", false},
        {"registration cut", 1, 1, "Registering now", 2, eCloudNotRegistered, "", false},
        {"cancel, address kept", 1, 3, "someone@example.com", 2, eCloudRegisteredConfirmed, "someone@example.com",
         true},
    };
    for (const Case &c : cases) {
        PrinterConfiguration cfg = {};
        XmppConfiguration x = {};
        char id[] = "printer-id", key[] = "printer-key", host[] = "xmpp.example", v[] = "1.0";
        cfg.printerID = id;
        cfg.printerKey = key;
        cfg.xmpp = &x;
        x.xmppVersion = v;
        x.serverHostName = host;
        x.portCount = 2;
        x.ports[0] = 5222;
        x.ports[1] = 443;
        ASSERT_EQ(savePrinterConfiguration(&cfg), 0);
        // A port count of 0 changes no stored port.
        x.portCount = 0;
        ASSERT_EQ(savePrinterConfiguration(&cfg), 0);
        EXPECT_EQ(dmGetUint32Or(cKeyPellorXMPPTcpPort, 0, 1), 443u);
        dmSetUint32(cKeyPellorWebServiceStatus, c.status, 0);
        dmSetUint32(cKeyPellorMgrCommand, c.command, 0);
        dmSetString(cKeyPellorEmailAddr, c.email, 0);
        if (c.ports >= 5) {
            // A corrupt store (the validator refuses such a count): written into the key's storage.
            uint32_t *storage = (uint32_t *)dmGetContext(cKeyPellorXMPPTcpNumPort);
            ASSERT_NE(storage, nullptr);
            *storage = c.ports;
        }
        zvOffRampServer *record = new zvOffRampServer();
        EXPECT_EQ(record->registrationState, c.state) << c.name;
        EXPECT_EQ(dmGetUint32Or(cKeyPellorWebServiceStatus, 9, 0), (uint32_t)crStateToWSState(c.state)) << c.name;
        EXPECT_EQ(dmGetUint32Or(cKeyPellorMgrCommand, 9, 0), 0u) << c.name;
        char text[PELLOR_STRING_MAX];
        dmGetString(cKeyPellorEmailAddr, text, sizeof text, 0);
        EXPECT_STREQ(text, c.emailAfter) << c.name;
        EXPECT_EQ(record->printerConfiguration != nullptr, c.configuration) << c.name;
        if (c.configuration) {
            EXPECT_STREQ(record->printerConfiguration->printerID, "printer-id");
            EXPECT_EQ(record->printerConfiguration->xmpp->portCount, 2);
            EXPECT_EQ(record->printerConfiguration->xmpp->ports[0], 5222);
        } else {
            dmGetString(cKeyPellorPrinterID, text, sizeof text, 0);
            EXPECT_STREQ(text, "") << c.name;
            EXPECT_EQ(dmGetUint32Or(cKeyPellorXMPPTcpNumPort, 9, 0), 0u) << c.name;
        }
        delete record;
    }
    dmSetUint32(cKeyPellorWebServiceStatus, 2, 0);
    EXPECT_EQ(setDefaultCloudName("a-name-of-21-letters-"), 0);
    EXPECT_EQ(setDefaultCloudName("PRODXN"), 1);
    EXPECT_EQ(getOfframpServer("nothing"), nullptr);
    EXPECT_EQ(getCloudName(1), nullptr);
}

TEST_F(Pellor, ProductIdentityFromPml)
{
    struct Case {
        const char *name;
        const char *pmlModelNumber; // null: the object is missing
        const char *storedNumber;
        const char *serial;
        const char *language;
        const char *country;
        const char *expectNumber;
        const char *expectSerial;
        const char *expectLanguage; // null: the lookup fails
        const char *expectCountry;
    } cases[] = {
        {"printer's own", "CQ999A", "", "CN12345678", "en", "GB", "CQ999A", "CN12345678", "en", "unitedKingdom"},
        {"placeholder, stored", "CXXXXX", "CQ555B", "CN1", "en", "US", "CQ555B", "CN1", "en", "unitedStates"},
        {"placeholder, table", "CXXXXX", "", "CN1", "en", "CH", "CQ100A", "CN1", "en", "switzerland"},
        {"missing, table", nullptr, "", "CN1", "en", "DE", "CQ100A", "CN1", "en", "germany"},
        {"serial placeholder", "CQ999A", "", "XXXXXXXXXX", "zh", "CN", "CQ999A", "AA4433221100", "zh-cn", "china"},
        {"taiwan", "CQ999A", "", "", "zh", "TW", "CQ999A", "AA4433221100", "zh-tw", "taiwan"},
        {"unknown country", "CQ999A", "", "CN1", "en", "QQ", "CQ999A", "CN1", "en", nullptr},
        {"old code SZ", "CQ999A", "", "CN1", "en", "SZ", "CQ999A", "CN1", "en", nullptr},
    };
    for (const Case &c : cases) {
        pmlFixturePrinter();
        if (c.pmlModelNumber != nullptr)
            g_pml.text({1, 1, 3, 1}, c.pmlModelNumber);
        else
            g_pml.objects.erase({1, 1, 3, 1});
        g_pml.text({1, 1, 3, 3}, c.serial);
        g_pml.text({2, 7, 1, 1, 2, 1, 3}, c.language);
        g_pml.text({2, 7, 1, 1, 3, 1, 3}, c.country);
        dmSetString(cKeyPellorCloudModelNumber, c.storedNumber, 0);
        CloudPrinterData *cpd = newData();
        EXPECT_STREQ(cpd->getModelNumber(), c.expectNumber) << c.name;
        EXPECT_STREQ(cpd->getSerialNumber(), c.expectSerial) << c.name;
        char *language = cpd->getLanguage();
        char *country = cpd->getCountryAndRegion();
        if (c.expectCountry == nullptr) {
            EXPECT_EQ(country, nullptr) << c.name;
            EXPECT_EQ(cpd->getPrinterIdentification("domain", "1.02", nullptr), nullptr) << c.name;
        } else {
            ASSERT_NE(language, nullptr) << c.name;
            EXPECT_STREQ(language, c.expectLanguage) << c.name;
            EXPECT_STREQ(country, c.expectCountry) << c.name;
        }
        delete cpd;
    }
    dmSetString(cKeyPellorCloudModelNumber, "", 0);
}

TEST_F(Pellor, PrinterIdentificationDocument)
{
    CloudPrinterData *cpd = newData();
    char *doc = cpd->getPrinterIdentification("qvcloudlaser0", "1.02", nullptr);
    ASSERT_NE(doc, nullptr);
    std::string d = doc;
    EXPECT_EQ(d.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><ns1:printerIdentification "
                      "ns1:version=\"1.02\" xmlns:ns1=\"",
                      0),
              0u)
        << d;
    for (const char *part :
         {"<ns1:modelName>QV LaserPrinter 4100</ns1:modelName><ns1:modelNumber>CQ999A</ns1:modelNumber>"
          "<ns1:serialNumber>CN12345678</ns1:serialNumber><ns1:registrationDomain>qvcloudlaser0</"
          "ns1:registrationDomain><ns1:qdmDiscoveryTreeUrl>/DevMgmt/DiscoveryTree.xml</ns1:qdmDiscoveryTreeUrl>"
          "<ns1:associatedPrinterId>newIdentity</ns1:associatedPrinterId>",
          "<dd:CountryAndRegionName>unitedKingdom</dd:CountryAndRegionName><dd:DeviceLanguage>en</dd:DeviceLanguage>"
          "<dd:HardwareAddress>0011223344aa</dd:HardwareAddress><dd:FirmwareVersion><dd:Revision>20261201.1</"
          "dd:Revision><dd:Date>"})
        EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
    EXPECT_EQ(d.find('\n'), std::string::npos);
    std::string other = cpd->getPrinterIdentification("d", "1.03", "id");
    EXPECT_NE(other.find("<FirmwareVersion>") == std::string::npos && other.find("<Revision>") != std::string::npos,
              false);
    EXPECT_NE(other.find("reuseExistingIdentity"), std::string::npos);
    EXPECT_EQ(cpd->getPrinterIdentification(nullptr, "1.02", nullptr), nullptr);
    EXPECT_STREQ(cpd->getUserAgent(), "User-Agent: QV Printer; modelNumber=\"CQ999A\"; serialNumber=\"CN12345678\"");
    EXPECT_STREQ(cpd->getRegistrationUserName("dom"), "CQ999A+dom+CN12345678");
    delete cpd;
}

TEST_F(Pellor, DocumentsAndUrls)
{
    CloudPrinterData *cpd = newData();
    PrinterErrorReport ok = {1, 2, (char *)"because"}, badApp = {2, 0, nullptr}, badState = {0, 4, nullptr};
    std::string report = cpd->getStateReportXML(&ok, "1.02");
    EXPECT_NE(report.find("<ns1:state application=\"xmpp\"><ns1:state>retrying</ns1:state><ns1:reason>because"),
              std::string::npos);
    EXPECT_EQ(cpd->getStateReportXML(&badApp, "1.02"), nullptr);
    EXPECT_EQ(cpd->getStateReportXML(&badState, "1.02"), nullptr);
    std::string config = cpd->getCloudConfigurationXML(false, true, false, "1.02");
    EXPECT_NE(config.find("<ns1:allowsSips>false</ns1:allowsSips><ns1:allowsMobileApps>true</ns1:allowsMobileApps>"
                          "<ns1:allowsEmail>false</ns1:allowsEmail></ns1:cloudConfiguration>"),
              std::string::npos);
    EXPECT_EQ(cpd->getCloudConfigurationXML(true, true, true, nullptr), nullptr);
    EXPECT_NE(
        std::string(cpd->getCloudToPrintInstructionsXML("1.02")).find(">webServiceInfoSheet</ns1:instructionType>"),
        std::string::npos);
    EXPECT_STREQ(cpd->tagValue("a", "b"), "<a>b</a>");
    EXPECT_STREQ(cpd->buildOfframpUrl("https://h", "ID", "EmailAddress"), "https://h/offramp/Printers/ID/EmailAddress");
    EXPECT_STREQ(cpd->buildSessionTokenRequestURL("h", "c"), "https://h/sessionToken?cloudID=c");
    struct Split {
        const char *url;
        const char *host;
        const char *path;
    } splits[] = {{"https://host.example:8443/a/b", "host.example", "/a/b"},
                  {"https://host.example:8443", "host.example:8443", nullptr},
                  {"http://h/", "h", "/"},
                  {"no-scheme/x", nullptr, nullptr}};
    for (const Split &s : splits) {
        char *path = nullptr;
        char *host = cpd->splitURL(s.url, &path);
        EXPECT_STREQ(host, s.host) << s.url;
        EXPECT_STREQ(path, s.path) << s.url;
    }
    delete cpd;
}

const char kXmpp[] =
    "<ns1:xmppConfig><ns1:xmppVersion>1.0</ns1:xmppVersion>"
    "<ns1:serverHostname>xmpp.example</ns1:serverHostname>"
    "<ns1:serverDomainName>dom.example</ns1:serverDomainName>"
    "<ns1:serverNodeName>srv</ns1:serverNodeName><ns1:printerNodeName>prn</ns1:printerNodeName>"
    "<ns1:qdmResourceName>qdm</ns1:qdmResourceName>"
    "<ns1:tcpPorts><ns1:tcpPort><ns1:value>5222</ns1:value></ns1:tcpPort>"
    "<ns1:tcpPort><ns1:value>443</ns1:value></ns1:tcpPort></ns1:tcpPorts>"
    "<ns1:whitespaceInterval>30</ns1:whitespaceInterval></ns1:xmppConfig>";

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Pellor, Extractors)
{
    CloudPrinterData *cpd = newData();
    XmppConfiguration *x = cpd->extractXmppConfiguration(kXmpp, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->serverHostName, "xmpp.example");
    EXPECT_EQ(x->portCount, 2);
    EXPECT_EQ(x->ports[1], 443);
    EXPECT_EQ(x->whitespaceInterval, 30u);
    EXPECT_EQ(x->maxBackoffLimit, 0u);

    std::string five = replaced(kXmpp, "</ns1:tcpPorts>",
                                "<ns1:tcpPort><ns1:value>1</ns1:value></ns1:tcpPort>"
                                "<ns1:tcpPort><ns1:value>2</ns1:value></ns1:tcpPort>"
                                "<ns1:tcpPort><ns1:value>3</ns1:value></ns1:tcpPort>"
                                "</ns1:tcpPorts>");
    struct Case {
        const char *name;
        std::string text;
        bool parses;
    } cases[] = {
        {"five ports", five, true},
        {"no host name", replaced(kXmpp, "<ns1:serverHostname>xmpp.example</ns1:serverHostname>", ""), true},
        {"version too long", replaced(kXmpp, ">1.0<", ">1.0.00<"), false},
        {"no domain", replaced(kXmpp, "<ns1:serverDomainName>", "<ns1:serverDomain>"), false},
        {"no ports", replaced(kXmpp, "<ns1:tcpPorts>", "<ns1:tcpPortList>"), false},
        {"port not a number", replaced(kXmpp, ">5222<", ">52x2<"), false},
        {"port too large", replaced(kXmpp, ">5222<", ">65536<"), false},
        {"unclosed port", replaced(kXmpp, "</ns1:value></ns1:tcpPort></ns1:tcpPorts>", "</ns1:value>"), false},
    };
    for (const Case &c : cases) {
        XmppConfiguration *r = cpd->extractXmppConfiguration(c.text.c_str(), nullptr);
        EXPECT_EQ(r != nullptr, c.parses) << c.name;
        if (r != nullptr && c.name == std::string("five ports")) {
            EXPECT_EQ(r->portCount, 4);
        }
        if (r != nullptr && c.name == std::string("no host name")) {
            EXPECT_STREQ(r->serverHostName, " ");
        }
    }

    std::string printer = std::string("<ns1:printerConfiguration><ns1:printerID>ID1</ns1:printerID><ns1:printerKey>") +
                          std::string(46, 'k') + "</ns1:printerKey>" + kXmpp + "</ns1:printerConfiguration>";
    PrinterConfiguration *p = cpd->extractPrinterConfiguration(printer.c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->printerID, "ID1");
    EXPECT_EQ(cpd->extractPrinterConfiguration(replaced(printer, "kk<", "kkk<").c_str(), nullptr), nullptr);

    const char *flags =
        "<ns1:cloudConfiguration ns1:version=\"1.02\"><ns1:allowsSips>true</ns1:allowsSips>"
        "<ns1:allowsMobileApps>false</ns1:allowsMobileApps><ns1:allowsEmail>TRUE</ns1:allowsEmail>"
        "</ns1:cloudConfiguration>";
    CloudConfigurationFlags *f = cpd->extractCloudConfiguration(flags);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->sips);
    EXPECT_FALSE(f->mobileApps);
    EXPECT_FALSE(f->email);
    EXPECT_EQ(cpd->extractCloudConfiguration(replaced(flags, "allowsEmail>TRUE", "x>").c_str()), nullptr);

    EXPECT_STREQ(cpd->extractPrinterEmailAddress("<ns1:printerEmailAddress a=\"b\">p@example.com</"
                                                 "ns1:printerEmailAddress>"),
                 "p@example.com");
    EXPECT_STREQ(cpd->extractSessionToken("<SessionToken x=\"1\"><Token>tok</Token></SessionToken>"), "tok");
    EXPECT_STREQ(cpd->extractSessionSecret("<sessionSecret a=\"1\">sec</sessionSecret>"), "sec");
    // Searches stay within the answer's length: the closing tag past it is not seen.
    const char cut[] = "<ns1:printerEmailAddress>p@example.com</ns1:printerEmailAddress>";
    EXPECT_EQ(cpd->extractPrinterEmailAddress(cut, (int)sizeof cut - 10), nullptr);

    struct Header {
        const char *prefix;
        const char *line;
        const char *value;
    } headers[] = {{"Location: ", "Location: \"https://a/b\" x\r\n", "https://a/b"},
                   {"Location: ", "Location: https://a/b\r\n", "https://a/b"},
                   {"WWW-Authenticate: Basic realm=", "WWW-Authenticate: Basic realm=\"cloud\"\r\n", "cloud"},
                   {"Location: ", "Location: https://a/b", nullptr},
                   {"Location: ", "Location: \"https://a/b\r\n", nullptr},
                   {"Location: ", "Other: x\r\n", nullptr}};
    for (const Header &h : headers)
        EXPECT_STREQ(cpd->extractHttpHdrData(h.prefix, h.line), h.value) << h.line;
    delete cpd;
}

TEST_F(Pellor, ContentTypesAndProxy)
{
    struct Case {
        const char *text;
        EncodingTypeEnum value;
    } cases[] = {{nullptr, eContentNone},
                 {"text/xml; charset=UTF-8", eContentTextXml},
                 {"application/json", eContentUnknown},
                 {"text/xml none", eContentNone},
                 {"image/png", eContentImagePng}};
    for (const Case &c : cases)
        EXPECT_EQ(mapContentType(c.text), c.value) << (c.text ? c.text : "null");
    EXPECT_STREQ(getContentTypeString(0), "none");
    EXPECT_STREQ(getContentTypeString(6), "unkown-content-type");
    EXPECT_STREQ(getContentTypeString(7), "unmapped-content-type");

    char buffer[80];
    dmSetString(mirlKeyVoraWebProxyServerId, "", 0);
    dmSetString(mirlKeyVoraWebProxyUserName, "puser", 0);
    EXPECT_EQ(getHttpProxy(buffer, 77), -1);
    EXPECT_EQ(getHttpProxyUsername(buffer, 65), -1);
    dmSetString(mirlKeyVoraWebProxyServerId, "proxy.example", 0);
    dmSetUint32(mirlKeyVoraWebProxyServerPort, 8080, 0);
    ASSERT_EQ(getHttpProxy(buffer, 77), 0);
    EXPECT_STREQ(buffer, "proxy.example:8080");
    EXPECT_EQ(getHttpProxy(buffer, 76), -1);
    ASSERT_EQ(getHttpProxyUsername(buffer, 65), 0);
    EXPECT_STREQ(buffer, "puser");
    dmSetString(mirlKeyVoraWebProxyUserPasswd, "ppass", 0);
    CLocString label, value;
    ASSERT_EQ(getIAppVarCIO_Intf()->getStringValues(0, ePellorProxyPassword, label, value), 0);
    EXPECT_STREQ(label.get(), "Proxy Server Password");
    EXPECT_STREQ(value.get(), "*****");
    CLocString l2, v2;
    l2.set("keep");
    EXPECT_EQ(getIAppVarCIO_Intf()->getStringValues(0, (AppVariableStringType)25, l2, v2), -1);
    EXPECT_STREQ(l2.get(), "keep");
    EXPECT_EQ(v2.get(), nullptr);
    dmSetString(mirlKeyVoraWebProxyServerId, "", 0);
    dmSetString(mirlKeyVoraWebProxyUserName, "", 0);
    dmSetString(mirlKeyVoraWebProxyUserPasswd, "", 0);
}

TEST_F(Pellor, TraceHidesCredentials)
{
    struct Case {
        bool sent;
        const char *data;
        const char *shown;
    } cases[] = {
        {true, "POST /offramp/Printers HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\nHost: h\r\n",
         "POST /offramp/Printers HTTP/1.1\r\nAuthorization: Basic <CENSORED>\r\nHost: h\r\n"},
        {true, "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic cHU6cHA=\r\n",
         "CONNECT h:443 HTTP/1.1\r\nProxy-Authorization: Basic <CENSORED>\r\n"},
        {true, "authorization: Bearer abc\r\n", "authorization: <CENSORED>\r\n"},
        {true, "GET /offramp/Printers/ID9/EmailAddress HTTP/1.1\r\n",
         "GET /offramp/Printers/<CENSORED>/EmailAddress HTTP/1.1\r\n"},
        {true, "POST /offramp/Printers HTTP/1.1\r\n", "POST /offramp/Printers HTTP/1.1\r\n"},
        {false, "<ns1:printerID>ID9</ns1:printerID><ns1:printerKey>KEY9</ns1:printerKey>",
         "<ns1:printerID><CENSORED></ns1:printerID><ns1:printerKey><CENSORED></ns1:printerKey>"},
        {false, "Server auth using Basic with user 'ID9'\n", "Server auth using Basic with user '<CENSORED>'\n"},
    };
    for (const Case &c : cases) {
        char *shown =
            c.sent ? censorSentHeaders(c.data, (int)strlen(c.data)) : censorReceivedBody(c.data, (int)strlen(c.data));
        EXPECT_STREQ(shown, c.shown);
        VANTOR_free(shown);
    }
}

TEST_F(Pellor, CurlCodesAndHttpResults)
{
    CloudComm comm("unit", nullptr, nullptr, nullptr, nullptr, 0);
    struct Case {
        int code;
        CloudReturnEnum result;
    } cases[] = {{1, eProgrammingError},
                 {6, eConnectionFailure},
                 {7, eConnectionFailure},
                 {18, eProgrammingError},
                 {27, eOutOfMemory},
                 {28, eConnectionFailure},
                 {35, eAuthenticationFailure},
                 {42, eWeCancelled},
                 {51, eAuthenticationFailure},
                 {56, eConnectionFailure},
                 {60, eProgrammingError},
                 {67, eAuthenticationFailure},
                 {70, eServerError},
                 {83, eAuthenticationFailure},
                 {4, eCurlError},
                 {86, eCurlError},
                 {87, eCurlError},
                 {97, eConnectionFailure},
                 {99, eConnectionFailure},
                 {100, eCurlError},
                 {1000, eCurlError}};
    for (const Case &c : cases)
        EXPECT_EQ(comm.mapCurlCode((CURLcode)c.code), c.result) << c.code;
    // No code but 0 maps to success.
    for (int code = 1; code < 120; code++)
        EXPECT_NE(comm.mapCurlCode((CURLcode)code), eSuccess) << code;
    struct Http {
        int status;
        CloudReturnEnum result;
    } https[] = {{0, eSuccess},
                 {200, eSuccess},
                 {204, eSuccess},
                 {299, eSuccess},
                 {300, eConnectionFailure},
                 {401, eAuthenticationFailure},
                 {404, eAuthenticationFailure},
                 {409, eAuthenticationFailure},
                 {410, eAuthenticationFailure},
                 {500, eConnectionFailure},
                 {599, eConnectionFailure},
                 {600, eSuccess}};
    for (const Http &h : https)
        EXPECT_EQ(CloudComm::interpretHttpResponse(h.status), h.result) << h.status;
    char *name = CloudComm::getCloudReturnEnumString(eBadRegistrationState);
    EXPECT_STREQ(name, "eBadRegistrationState");
    delete[] name;
    EXPECT_EQ(CloudComm::getCloudReturnEnumString((CloudReturnEnum)15), nullptr);
}

TEST_F(Pellor, OperationsNeedARegistration)
{
    for (CloudRegistrationState s :
         {eCloudNotRegistered, eCloudRegistering, eCloudReRegistering, eCloudDeregistering}) {
        offRamps[0]->setRegistrationState(s);
        CloudComm comm("unit", nullptr, nullptr, nullptr, nullptr, 0);
        bool a = true, b = true, c = true;
        int http = 7;
        char email[16] = "untouched";
        XmppConfiguration *x = nullptr;
        EXPECT_EQ(comm.getCloudConfig(&a, &b, &c, &http, true), eNotRegistered) << s;
        EXPECT_EQ(http, 0);
        EXPECT_EQ(comm.setCloudConfig(a, b, c, &http, true), eNotRegistered);
        EXPECT_EQ(comm.getEmailAddr(email, sizeof email, &http, true), eNotRegistered);
        EXPECT_STREQ(email, "untouched");
        EXPECT_EQ(comm.getXMPPSettings(&x, &http, true), eNotRegistered);
        EXPECT_EQ(comm.requestToPrintInstructions(&http, false), eNotRegistered);
        char *id = nullptr;
        EXPECT_EQ(comm.getPrinterID(&id), eNotRegistered);
        EXPECT_EQ(comm.getPrinterConfig(nullptr), eNotImpl);
    }
    offRamps[0]->setRegistrationState(eCloudNotRegistered);
}

TEST_F(Pellor, CertificateCheckOfTheCloud)
{
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    ASSERT_NE(ctx, nullptr);
    struct Case {
        uint32_t validation;
        int preverified;
        int error;
        int accepted;
        uint32_t lastError;
    } cases[] = {
        {0, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 1, 0},
        {1, 1, X509_V_OK, 1, 0},
        {1, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 0},
        {1, 0, X509_V_ERR_CERT_HAS_EXPIRED, 0, 10},
        {1, 0, X509_V_ERR_CERT_NOT_YET_VALID, 0, 10},
    };
    for (const Case &c : cases) {
        dmSetUint32(cKeyPellorOffRampCertValidation, c.validation, 0);
        dmSetUint32(cKeyPellorMgrLastError, 0, 0);
        X509_STORE_CTX_set_error(ctx, c.error);
        EXPECT_EQ(pellor_curl_cert_verify_callback(c.preverified, ctx), c.accepted) << c.error;
        EXPECT_EQ(dmGetUint32Or(cKeyPellorMgrLastError, 99, 0), c.lastError) << c.error;
    }
    X509_STORE_CTX_free(ctx);
    dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0);
}

} // namespace
