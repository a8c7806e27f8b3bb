// WS-Transfer: the metadata document from a table of facts, then Get requests served from bytes
// through dispatcher contexts into the task "tWSTransfer": the metadata with the printer's PML
// values (and its placeholders when the printer is silent), and the three faults field for
// field. The printer's PML answers are this test's own.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmKeys56.h"
#include "dmLib.h"
#include "eventually.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"
#include "wsTransfer.h"

namespace {

std::mutex g_lock;
bool g_pmlSilent;
std::map<std::vector<uint32_t>, std::string> g_pmlTexts = {
    {{1, 1, 3, 1}, "CE651AXYZ"},
    {{1, 1, 3, 6}, "20240101 fw"},
    {{1, 1, 3, 3}, "CNB1234567XY"},
};
std::map<std::vector<uint32_t>, uint32_t> g_pmlWords = {
    {{1, 1, 4, 9, 2, 4}, 0x3F0},
    {{1, 1, 4, 9, 2, 5}, 0x1A2B},
};

} // namespace

extern "C" int pmlAccessGet(const uint32_t *arcs, int count, int type, void *buffer, int size, uint32_t, int)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_pmlSilent)
        return -1;
    std::vector<uint32_t> oid(arcs, arcs + count);
    if (type == 16 && g_pmlTexts.count(oid)) {
        std::string v = std::string("\x00\x6a", 2) + g_pmlTexts[oid];
        if ((int)v.size() > size)
            return -2;
        memcpy(buffer, v.data(), v.size());
        return (int)v.size();
    }
    if (type == 8 && g_pmlWords.count(oid) && size >= 4) {
        memcpy(buffer, &g_pmlWords[oid], 4);
        return 4;
    }
    return -1;
}

namespace {

const char kWsdp[] = "http://schemas.xmlsoap.org/ws/2006/02/devprof";
const char kServiceId[] = "urn:uuid:1e4bcd00-0000-4000-8000-00000000a001";

std::string metadataOf(const std::string &friendly, const std::string &firmware, const std::string &serial,
                       const std::string &number, const std::string &address, const std::string &hardware)
{
    std::string d = kWsdp;
    return "<mex:Metadata><mex:MetadataSection Dialect=\"" + d +
           "/ThisDevice\"><wsdp:ThisDevice><wsdp:FriendlyName xml:lang=\"en\">" + friendly +
           "</wsdp:FriendlyName><wsdp:FirmwareVersion>" + firmware + "</wsdp:FirmwareVersion><wsdp:SerialNumber>" +
           serial + "</wsdp:SerialNumber></wsdp:ThisDevice></mex:MetadataSection><mex:MetadataSection Dialect=\"" + d +
           "/ThisModel\"><wsdp:ThisModel><wsdp:Manufacturer xml:lang=\"en\">QV</wsdp:Manufacturer>"
           "<wsdp:ManufacturerUrl>" WS_MANUFACTURER_URL
           "</wsdp:ManufacturerUrl><wsdp:ModelName xml:lang=\"en\">"
           "Office &amp; Laser</wsdp:ModelName><wsdp:ModelNumber>" +
           number + "</wsdp:ModelNumber><wsdp:PresentationUrl>http://" + address +
           "</wsdp:PresentationUrl><PNPX:DeviceCategory>Printers MobilePrinter</PNPX:DeviceCategory></wsdp:ThisModel>"
           "</mex:MetadataSection><mex:MetadataSection Dialect=\"" +
           d + "/Relationship\"><wsdp:Relationship Type=\"" + d +
           "/host\"><wsdp:Hosted><wsa:EndpointReference><wsa:Address>http://" + address +
           ":3910/</wsa:Address><wsa:ReferenceProperties><UNS1:ServiceIdentifier>uri:prn</UNS1:ServiceIdentifier>"
           "</wsa:ReferenceProperties></wsa:EndpointReference><wsdp:Types>wprt:PrinterServiceType</wsdp:Types>"
           "<wsdp:ServiceId>uri:" +
           kServiceId + "</wsdp:ServiceId><PNPX:HardwareId>" + hardware +
           "</PNPX:HardwareId><PNPX:CompatibleId>http://schemas.microsoft.com/windows/2006/08/wdp/print/"
           "PrinterServiceType</PNPX:CompatibleId></wsdp:Hosted></wsdp:Relationship></mex:MetadataSection>"
           "</mex:Metadata>";
}

// The facts of a silent printer at 192.0.2.17.
WstFacts placeholderFacts(const char *hostName)
{
    WstFacts f;
    memset(&f, 0, sizeof f);
    snprintf(f.hostName, sizeof f.hostName, "%s", hostName);
    strcpy(f.modelName, "Office & Laser");
    strcpy(f.firmwareVersion, "X");
    strcpy(f.serialNumber, "XXXXXXXXXX");
    strcpy(f.modelNumber, "XXXXXX");
    f.ipv4 = inet_addr("192.0.2.17");
    strcpy(f.serviceId, kServiceId);
    f.vendorId = 0x3F0;
    f.productId = 0x12345;
    return f;
}

TEST(WstMetadata, IsTheDocumentOfTheFacts)
{
    WstFacts f = placeholderFacts("npi<1>");
    char out[4096];
    int n = wstFormatMetadata(&f, out, sizeof out);
    EXPECT_EQ(std::string(out), metadataOf("npi&lt;1&gt; (Office &amp; Laser)", "X", "XXXXXXXXXX", "XXXXXX",
                                           "192.0.2.17", "VEN_03F0&amp;DEV_12345"));
    EXPECT_EQ(n, (int)strlen(out));
    EXPECT_EQ(wstFormatMetadata(&f, out, (size_t)n), -1);
}

TEST(WstMetadata, ABridgedRequestGetsTheLongerThisDevice)
{
    WstFacts f = placeholderFacts("npi");
    f.bridged = true;
    strcpy(f.deviceClass, "ZRB_Mfp");
    f.isColor = 1;
    strcpy(f.deviceType, "PJ<1");
    strcpy(f.manageabilityLevel, "2");
    strcpy(f.contractLevel, "");
    char out[4096];
    ASSERT_GT(wstFormatMetadata(&f, out, sizeof out), 0);
    std::string plain =
        metadataOf("npi (Office &amp; Laser)", "X", "XXXXXXXXXX", "XXXXXX", "192.0.2.17", "VEN_03F0&amp;DEV_12345");
    std::string longer = plain;
    longer.insert(longer.find("</wsdp:ThisDevice>"),
                  "<wsdp:DeviceClass>ZRB_Mfp</wsdp:DeviceClass><wsdp:IsColor>1</wsdp:IsColor>"
                  "<wsdp:DeviceType>PJ&lt;1</wsdp:DeviceType><wsdp:ManageabilityLevel>2</wsdp:ManageabilityLevel>"
                  "<wsdp:ContractLevel></wsdp:ContractLevel>");
    EXPECT_EQ(std::string(out), longer);
    f.bridged = false;
    ASSERT_GT(wstFormatMetadata(&f, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), plain) << "the fields are a bridged request's only";
}

TEST(WstMetadata, DeviceClassOfThePrintersKind)
{
    struct Case {
        uint32_t kind;
        const char *deviceId;
        const char *deviceClass;
    } cases[] = {
        {1, "MFG:QV;CMD:PCL;DES:Office mfp 400;", "ZRB_Mfp"},
        {1, "MFG:QV;CLS:SCANNER;", "ZRB_Mfp"},
        {1, "MFG:QV;DES:Office 400;", "ZRB_Sfp"},
        {5, "MFG:QV;DES:scan station;", "ZRB_Scanner"},
        {5, "MFG:QV;DES:Office 400;", ""},
        {6, "", "ZRB_Mfp"},
        {2, "MFP", ""},
        {0, "MFP", ""},
    };
    for (const Case &k : cases)
        EXPECT_STREQ(wstDeviceClass(k.kind, k.deviceId), k.deviceClass) << k.kind << " " << k.deviceId;
}

TEST(WstMetadata, ContractTextsOfTheDeviceId)
{
    struct Case {
        const char *deviceId;
        bool found;
        const char *type, *manageability, *contract;
    } cases[] = {
        {"MFG:QV;MCT:MF;MCL:DI;MCV:2.0;CMD:PCL;", true, "MF", "DI", "2.0"},
        {"MFG:QV;MCT:LONGTYPE;MCL:a:b:LEVEL5;MCV:3;", true, "LONG", "LEVE", "3"},
        {"MFG:QV;MCT:MF;MCL:DI", true, "MF", "DI", ""},
        {"MCT:MF", true, "MF", "", ""},
        {"MFG:QV;CMD:PCL;", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case &k : cases) {
        char type[5] = "x", manageability[5] = "x", contract[5] = "x";
        EXPECT_EQ(wstContractTexts(k.deviceId, type, manageability, contract), k.found) << k.deviceId;
        EXPECT_STREQ(type, k.type) << k.deviceId;
        EXPECT_STREQ(manageability, k.manageability) << k.deviceId;
        EXPECT_STREQ(contract, k.contract) << k.deviceId;
    }
}

// ---------------------------------------------------------------- through the task

std::string g_answer;
void takeAnswer(const char *bytes, size_t length)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_answer.append(bytes, length);
}

// Serves a request from bytes; its answer once its context came back ("" when it did not).
std::string serve(const std::string &envelope)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_answer.clear();
    }
    std::string request =
        "POST / HTTP/1.1\r\nHost: 192.0.2.17:3910\r\nContent-Type: application/soap+xml; "
        "charset=utf-8\r\nContent-Length: " +
        std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
    wsDispatchAnswerSink(takeAnswer);
    if (wsDispatchServeBytes((const uint8_t *)request.data(), request.size(), "192.0.2.50") != 0)
        return "";
    if (!eventually([] { return ws_dispatch_FreeContexts() == WS_DISPATCH_POOL_SIZE; }, 20000))
        return "";
    std::lock_guard<std::mutex> hold(g_lock);
    return g_answer;
}

const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

// A Get; null members are left out of the header.
std::string get(const char *to, const char *replyTo,
                const char *messageId = "urn:uuid:00000000-0000-4000-8000-0000000000aa")
{
    std::string h;
    if (to != nullptr)
        h += std::string("<a:To>") + to + "</a:To>";
    h += "<a:Action> http://schemas.xmlsoap.org/ws/2004/09/transfer/Get\n</a:Action>";
    if (messageId != nullptr)
        h += std::string("<a:MessageID>") + messageId + "</a:MessageID>";
    if (replyTo != nullptr)
        h += std::string("<a:ReplyTo><a:Address>") + replyTo + "</a:Address></a:ReplyTo>";
    h += "<a:FaultTo><a:Address>http://192.0.2.50/faults</a:Address></a:FaultTo>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
           "xmlns:t=\"http://schemas.xmlsoap.org/ws/2004/09/transfer\"><s:Header>" +
           h + "</s:Header><s:Body><t:Get/></s:Body></s:Envelope>";
}

// The text of the first element whose name ends in name ("" when none).
std::string elementText(const std::string &xml, const std::string &name)
{
    size_t at = xml.find(name + ">");
    while (at != std::string::npos && at > 0 && xml[at - 1] != ':' && xml[at - 1] != '<')
        at = xml.find(name + ">", at + 1);
    if (at == std::string::npos)
        return "";
    size_t from = at + name.size() + 1, to = xml.find("</", from);
    return to == std::string::npos ? "" : xml.substr(from, to - from);
}

class WstGet : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool up;
        if (up)
            return;
        up = true;
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications));
        static char texts[3][130];
        static uint32_t ip;
        ASSERT_GE(
            dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, dmValDefault, "npi1", 32, texts[0], 1),
            0);
        ASSERT_GE(dmCreateString(cKeyBpPeripheralModel, dmGetDefault, dmSetDefault, dmValDefault, "Office & Laser", 127,
                                 texts[1], 1),
                  0);
        ASSERT_GE(
            dmCreateString(cKeyWsPrintUUID, dmGetDefault, dmSetDefault, dmValDefault, kServiceId, 64, texts[2], 1), 0);
        ASSERT_GE(dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, dmValDefault, inet_addr("192.0.2.17"),
                                 &ip, 1),
                  0);
        // The reply's message id is made from the card's MAC address.
        static uint8_t mac[12];
        const uint8_t def[12] = {6, 0, 0, 0, 0x00, 0x1b, 0x78, 0x12, 0xab, 0x0c};
        ASSERT_GE(dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, dmValDefault, def, 12,
                                 mac, 1),
                  0);
        ASSERT_EQ(vantor_dispatcherInit(), 0);
        ASSERT_EQ(wsDispatchPoolInit(), 0);
        ASSERT_EQ(wstransfer_init(), 0);
        ASSERT_EQ(wstransfer_activate(), 0);
        // The task has registered its action once a Get is no longer ActionNotSupported.
        ASSERT_TRUE(eventually(
            [] {
                std::string reply = serve(get("0", kAnonymous));
                return !reply.empty() && reply.find("ActionNotSupported") == std::string::npos;
            },
            20000));
    }
    void SetUp() override
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pmlSilent = false;
    }
};

TEST_F(WstGet, AnswersTheMetadataWithThePrintersValues)
{
    std::string reply = serve(get((std::string("urn:") + kServiceId).c_str(), kAnonymous));
    ASSERT_NE(reply.find("200 OK"), std::string::npos) << reply;
    size_t from = reply.find("<SOAP-ENV:Body>"), to = reply.find("</SOAP-ENV:Body>");
    ASSERT_NE(from, std::string::npos) << reply;
    ASSERT_NE(to, std::string::npos) << reply;
    // The serial is cut to 10, the model number to 6; the hosted address is the card's.
    EXPECT_EQ(reply.substr(from + 15, to - from - 15),
              metadataOf("npi1 (Office &amp; Laser)", "20240101 fw", "CNB1234567", "CE651A", "192.0.2.17",
                         "VEN_03F0&amp;DEV_1A2B"));
    EXPECT_EQ(elementText(reply, "Action"), "http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse");
    EXPECT_EQ(elementText(reply, "RelatesTo"), "urn:uuid:00000000-0000-4000-8000-0000000000aa");
    EXPECT_EQ(elementText(reply, "To"), kAnonymous);
    EXPECT_EQ(elementText(reply, "Address"), "http://192.0.2.50/faults") << "the FaultTo as the request had it";
    EXPECT_EQ(elementText(reply, "MessageID").rfind("urn:uuid:", 0), 0u) << reply;

    // A new address is the hosted service's at once.
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, inet_addr("192.0.2.18"), 0), 0);
    reply = serve(get("0", kAnonymous));
    EXPECT_NE(reply.find("<wsa:Address>http://192.0.2.18:3910/</wsa:Address>"), std::string::npos) << reply;
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, inet_addr("192.0.2.17"), 0), 0);
}

TEST_F(WstGet, ASilentPrinterGivesThePlaceholders)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_pmlSilent = true;
    }
    std::string reply = serve(get("0", kAnonymous));
    EXPECT_EQ(elementText(reply, "ModelNumber"), "XXXXXX");
    EXPECT_EQ(elementText(reply, "FirmwareVersion"), "X");
    EXPECT_EQ(elementText(reply, "SerialNumber"), "XXXXXXXXXX");
    // The ids were read once and are kept.
    EXPECT_EQ(elementText(reply, "HardwareId"), "VEN_03F0&amp;DEV_1A2B");
}

struct FaultCase {
    const char *name;
    std::string request;
    const char *subcode; // "" none
    const char *reason;
    const char *detail; // "" none
};

TEST_F(WstGet, FaultsOfTheHeader)
{
    const std::vector<FaultCase> cases = {
        {"no ReplyTo", get("0", nullptr), "", "SOAP header element missing", ""},
        {"no MessageID", get("0", kAnonymous, nullptr), "", "SOAP header element missing", ""},
        {"a To without the service id", get("urn:uuid:someone-else", kAnonymous), "wsa:DestinationUnreachable",
         "No route can before determined to reach the destination role defined by the WS-Addressing To", ""},
        {"a ReplyTo that is not anonymous", get("0", "http://192.0.2.50/replies"),
         "wsa:InvalidMessageInformationHeader",
         " Message information header is not valid and the message cannot before processed", "invalid header"},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = serve(c.request);
        EXPECT_NE(reply.find("<SOAP-ENV:Fault "), std::string::npos) << reply;
        EXPECT_EQ(elementText(reply, "Action"), "http://schemas.xmlsoap.org/ws/2004/08/addressing/fault");
        EXPECT_EQ(elementText(reply, "RelatesTo"), c.request.find("MessageID") != std::string::npos
                                                       ? "urn:uuid:00000000-0000-4000-8000-0000000000aa"
                                                       : "");
        EXPECT_NE(reply.find("<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"), std::string::npos) << reply;
        std::string subcode = c.subcode;
        if (subcode.empty())
            EXPECT_EQ(reply.find("<SOAP-ENV:Subcode>"), std::string::npos) << reply;
        else
            EXPECT_NE(reply.find("<SOAP-ENV:Subcode><SOAP-ENV:Value>" + subcode), std::string::npos) << reply;
        EXPECT_NE(reply.find(std::string("<SOAP-ENV:Text xml:lang=\"en\">") + c.reason + "</SOAP-ENV:Text>"),
                  std::string::npos)
            << reply;
        std::string detail = c.detail;
        if (detail.empty())
            EXPECT_EQ(reply.find("<SOAP-ENV:Detail>"), std::string::npos) << reply;
        else
            EXPECT_NE(reply.find("<SOAP-ENV:Detail>" + detail + "</SOAP-ENV:Detail>"), std::string::npos) << reply;
    }
    EXPECT_EQ(ws_dispatch_FreeContexts(), WS_DISPATCH_POOL_SIZE);
}

} // namespace
