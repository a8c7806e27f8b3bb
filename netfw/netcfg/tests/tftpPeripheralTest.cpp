// The printer firmware upgrade a TFTP configuration file asks for, in a network namespace of the
// test's own against in.tftpd (tftpd-hpa): the task "tPeripheralUpgrade" asks the printer's
// model and version (the test's PML), fetches the image whole, hands it to the signature check
// (the test's, standing for the card's) and only then writes it to the print channel (a
// recording device of the test's). A refused image reaches the printer with no byte and posts
// its warning.
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys0B.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "eventually.h"
#include "fwTestDevices.h"
#include "netcfgBase.h"
#include "netcfgTestSupport.h"
#include "pmlAccess.h"
#include "printed.h"
#include "tcpTftp.h"
#include "tftpdServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

TftpdServer *g_server;

std::mutex g_lock;
Bytes g_printed; // what the print channel took
std::vector<Bytes> g_checked; // each image the signature check was handed
std::vector<size_t> g_printedAt; // what the channel held when the check was asked
Bytes g_signed; // the one image the check passes
std::string g_model, g_version; // the printer's answers
bool g_printerSilent = false;

void onWrite(void *, const unsigned char *data, int length)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_printed.insert(g_printed.end(), data, data + length);
}

uint32_t firstWarning(std::string *text)
{
    warn_node r;
    memset(&r, 0, sizeof r);
    dmGetStruct(cKeyTcpStatWarnIPv4, &r, sizeof r, 0);
    *text = r.text;
    return r.code;
}

} // namespace

// The card's signature check, as the test decides it.
extern "C" int fwImageSignatureCheckAvailable(void) { return 1; }
extern "C" int fwImageSignatureCheck(const void *image, size_t length)
{
    std::lock_guard<std::mutex> hold(g_lock);
    Bytes seen((const uint8_t *)image, (const uint8_t *)image + length);
    g_checked.push_back(seen);
    g_printedAt.push_back(g_printed.size());
    return seen == g_signed ? 0 : -1;
}

// The printer's model (1.1.18.6) and firmware version (1.1.3.6), with their symbol set.
extern "C" int pmlAccessGet(const uint32_t *arcs, int count, int type, void *buffer, int size, uint32_t, int)
{
    static const uint32_t model[] = {1, 1, 18, 6}, version[] = {1, 1, 3, 6};
    std::string text;
    if (g_printerSilent || type != 16 || count != 4)
        return -1;
    if (memcmp(arcs, model, sizeof model) == 0)
        text = g_model;
    else if (memcmp(arcs, version, sizeof version) == 0)
        text = g_version;
    else
        return -1;
    std::string value = std::string("\x01\x15", 2) + text;
    if ((int)value.size() > size)
        return -2;
    memcpy(buffer, value.data(), value.size());
    return (int)value.size();
}
extern "C" int pmlAccessNext(uint32_t *, int *, int *, void *, int, uint32_t, int) { return -1; }
extern "C" int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }

namespace {

class PeripheralUpgrade : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TftpdServer server("tftp-peripheral", 69, false);
        ASSERT_TRUE(server.start());
        g_server = &server;
        netcfgUp(true);
        static TestDevState channel{};
        channel.selectMode[0] = channel.selectMode[1] = 1;
        channel.onWrite = onWrite;
        ASSERT_NE(fwRecordingDeviceCreate("/dev/vude/print.0", &channel), nullptr);
        ASSERT_EQ(dmSetIpAddr(mirlKeyTcpConfigTftpServerId, ip("127.0.0.1"), 0), 0);
        ASSERT_EQ(dmSetUint32(cKeyBpState, 4, 0), 0);
    }
    static void TearDownTestSuite()
    {
        if (g_server != nullptr)
            g_server->stop();
    }
    static void serve(const std::string &name, const Bytes &content)
    {
        std::string path = g_server->folder() / name;
        std::ofstream(path, std::ios::binary).write((const char *)content.data(), (std::streamsize)content.size());
        chmod(path.c_str(), 0644);
    }
    // "peripheral-upgrade" as the line-command language stores it.
    static void ask(const char *model, const char *version, const char *file)
    {
        uint8_t record[156] = {};
        strncpy((char *)record, model, 79);
        strncpy((char *)record + 80, version, 8);
        strncpy((char *)record + 89, file, 64);
        ASSERT_EQ(dmSetStruct(mirlKeyTcpConfigPeripheralUpgrade, record, sizeof record, 0), 0);
    }
};

// The whole image to the check, and only a signed one to the printer, byte for byte; the
// printer's model and version decide whether anything is fetched.
TEST_F(PeripheralUpgrade, OnlyACheckedImageReachesThePrinter)
{
    std::mt19937 random(1);
    Bytes image(300000), forged(300000);
    for (size_t k = 0; k < image.size(); k++) {
        image[k] = (uint8_t)random();
        forged[k] = (uint8_t)random();
    }
    serve("printer.fw", image);
    serve("forged.fw", forged);
    g_signed = image;
    g_model = "QV printer 4100";
    g_version = "1.0.7";
    struct Row {
        const char *what, *model, *version, *file;
        size_t checked; // images handed to the check
        bool printed;
        uint32_t warning;
        std::string message; // printed by the card
    } rows[] = {
        {"a signed image, another version", "QV printer", "2.0", "printer.fw", 1, true, 0,
         "printer.fw checked, 300000 bytes to the printer"},
        {"an image whose signature is not valid", "QV printer", "2.0", "forged.fw", 1, false, 76,
         "Upgrade refused: the firmware image signature is not valid - forged.fw"},
        {"the version the printer runs", "QV printer", "1.0", "printer.fw", 0, false, 0, ""},
        {"another printer's model", "QV scanner", "2.0", "printer.fw", 0, false, 0, ""},
        {"no model or version named", "", "", "printer.fw", 1, true, 0, "printer.fw checked"},
        {"a file the server does not have: four tries", "", "", "missing.fw", 0, false, 0,
         "tftpPeripheralUpgrade: peripheral upgrade failed\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_printed.clear();
            g_checked.clear();
            g_printedAt.clear();
        }
        statusClear(cKeyTcpStatWarnIPv4, 0, 0);
        ask(r.model, r.version, r.file);
        Printed out;
        // As the configuration run leaves it: the transfer held, handed to the task.
        goTftp.inProgress = 1;
        ASSERT_EQ(goTftp.tcpTftpStartPeripheralUpgrade(), 0);
        ASSERT_TRUE(eventually([] { return goTftp.inProgress == 0; }, 300000)) << "the task ended the transfer";
        ASSERT_TRUE(eventually([] { return u32(mirlKeyTcpConfigTFTPInProgress) == 0; }));
        std::string printed = out.text();
        std::lock_guard<std::mutex> hold(g_lock);
        ASSERT_EQ(g_checked.size(), r.checked);
        for (size_t k = 0; k < g_checked.size(); k++) {
            EXPECT_EQ(g_checked[k], r.file == std::string("printer.fw") ? image : forged) << "the whole image";
            EXPECT_EQ(g_printedAt[k], 0u) << "nothing reached the printer before the check";
        }
        if (r.printed)
            EXPECT_TRUE(g_printed == image) << g_printed.size() << " bytes printed";
        else
            EXPECT_EQ(g_printed.size(), 0u);
        std::string text;
        EXPECT_EQ(firstWarning(&text), r.warning);
        if (r.warning != 0) {
            EXPECT_EQ(text.substr(0, 15), "Upgrade refused");
        }
        EXPECT_NE(printed.find(r.message), std::string::npos) << printed;
        if (std::string(r.file) == "missing.fw") {
            size_t failures = 0;
            for (size_t at = 0; (at = printed.find(r.message, at)) != std::string::npos; at++)
                failures++;
            EXPECT_EQ(failures, 4u);
        }
    }
}

// A printer that does not answer its model: the try fails, is repeated, and nothing is fetched.
TEST_F(PeripheralUpgrade, ASilentPrinterIsNotUpgraded)
{
    g_printerSilent = true;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_printed.clear();
        g_checked.clear();
    }
    ask("QV printer", "2.0", "printer.fw");
    Printed out;
    EXPECT_EQ(goTftp.tcpTftpPeripheralUpgrade(), -1);
    g_printerSilent = false;
    EXPECT_TRUE(out.has("tcpTftp::tcpTftpPeripheralUpgrade: pmlAccessGet returned ERROR"));
    std::lock_guard<std::mutex> hold(g_lock);
    EXPECT_EQ(g_checked.size(), 0u);
    EXPECT_EQ(g_printed.size(), 0u);
}

} // namespace
