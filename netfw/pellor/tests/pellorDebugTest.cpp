// The cloud connector's service commands: the length and range checks that refuse a change,
// the active stack's texts taken as copies, the proxy key, and a printed URL that reaches the
// raw print port (a listener of the test on 127.0.0.1:9100, a small web server of the test, in a
// network namespace of its own) without the stack's credential.
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dmKeys30.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorDebug.h"
#include "pellorKeys.h"
#include "pellorTestCard.h"
#include "xmppClient.h"

void xmppDataInit(void);

namespace {

// The fallback is an empty text, so a key that gives no text fails a comparison with the expected
// value and not the read itself.
std::string text(uint32_t k)
{
    char b[256];
    dmGetStringOr(k, b, sizeof b, "", 0);
    return b;
}

// The commands work on settings shared by the whole process, so a test first sets the value it
// starts from and does not rely on the order of the tests.
class PellorDebug : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pellorCardUp());
        xmppDataInit();
        // The first copies of the stack's texts and of the identity (kept for the card's life).
        setCloudConfigName(offRamps[0]->schemaNamespace);
        setCloudSchemaVersion(offRamps[0]->schemaVersion);
        // The URL is passed from a copy because setCloudURL replaces registrationUrl itself;
        // passing the field would make the argument the very text being replaced.
        std::string url = offRamps[0]->registrationUrl;
        setCloudURL(url.c_str());
        setDeviceJid("");
    }
};

TEST_F(PellorDebug, IdentityLengthsAreChecked)
{
    // The limit counts the terminating zero: for 100, a text of 99 characters is taken and one of
    // 100 is refused. A key of 0 marks a value that is checked in the connection settings only.
    const struct {
        const char *name;
        int (*command)(const char *);
        size_t limit;
        std::string (*stored)();
        uint32_t key;
    } rows[] = {
        {"device jid", setDeviceJid, 100, [] { return std::string(get_connection_settings().printer_jid); }, 0},
        {"cloud jid", setCloudPrinterJid, 100, [] { return std::string(get_connection_settings().cloud_jid); }, 0},
        {"printer key", setCloudPrinterKey, 80, [] { return std::string(get_connection_settings().password); },
         cKeyPellorPrinterKey},
        {"printer id", setCloudPrinterId, 80, [] { return std::string(get_connection_settings().user); },
         cKeyPellorPrinterID},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The two texts use different letters, so even a partial copy of the long one would show
        // in the stored value.
        std::string fits(r.limit - 1, 'a'), over(r.limit, 'b');
        EXPECT_EQ(r.command(fits.c_str()), 0);
        EXPECT_EQ(r.stored(), fits);
        if (r.key != 0) {
            EXPECT_EQ(text(r.key), fits);
        }
        // A refused text also returns 0, so the result cannot tell a refusal from a change; only
        // the stored value does.
        EXPECT_EQ(r.command(over.c_str()), 0);
        EXPECT_EQ(r.stored(), fits) << "too long: nothing changes";
        if (r.key != 0) {
            EXPECT_EQ(text(r.key), fits);
        }
        r.command(nullptr);
        EXPECT_EQ(r.stored(), fits) << "no argument: nothing changes";
    }
}

TEST_F(PellorDebug, ControlRangesAreChecked)
{
    // Starting from 1 gives the refusal of 2 something to preserve: the setting has to read 1
    // afterwards, neither 2 nor 0.
    CloudUseTLS(1);
    EXPECT_EQ(CloudUseTLS(2), 0);
    EXPECT_EQ(get_control_settings().use_tls, 1u);
    CloudUseTLS(0);
    EXPECT_EQ(get_control_settings().use_tls, 0u);
    CloudUseTLS(1);
    // The rows build on each other, since a refused value leaves what the row before stored: 0
    // still reads 1 from the first row, and 65536 and -1 still read 65535 from the third.
    // Reordering the rows changes what they must expect.
    const struct {
        int value;
        uint32_t expect;
    } rows[] = {{1, 1}, {0, 1}, {65535, 65535}, {65536, 65535}, {-1, 65535}, {300, 300}};
    for (const auto &r : rows) {
        whiteSpaceWindow(r.value);
        EXPECT_EQ(get_control_settings().whitespace_window, r.expect) << r.value;
    }
    xmpp_control_config_t before = get_control_settings();
    EXPECT_EQ(pingRetryWindow(10), 0);
    // Binding to a const reference gives memcmp an address whether the getter returns a reference
    // or a value; a temporary lives until the whole expression ends.
    EXPECT_EQ(memcmp(&before, &(const xmpp_control_config_t &)get_control_settings(), sizeof before), 0);
    EXPECT_EQ(useProxy(0, 1), 0);
    // The fallback of 9 differs from both settings, so a key that cannot be read does not pass for
    // 1.
    EXPECT_EQ(dmGetUint32Or(mirlKeyVoraWebProxyConfigCtrl, 9, 0), 1u);
    EXPECT_EQ(get_control_settings().use_proxy, 1u);
    useProxy(0, 0);
}

TEST_F(PellorDebug, StackSettingsAreCopies)
{
    // The key and the active stack's field both start at 1, so the later 0 shows which of the two
    // the command writes.
    dmSetUint32(cKeyPellorOffRampCertValidation, 1, 0);
    offRamps[0]->cloudCertValidation = 1;
    EXPECT_EQ(setCloudCertValidation(2), 0);
    EXPECT_EQ(offRamps[0]->cloudCertValidation, 1);
    setCloudCertValidation(0);
    EXPECT_EQ(offRamps[0]->cloudCertValidation, 0);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorOffRampCertValidation, 9, 0), 1u) << "the key is not changed";
    setCloudCertValidation(1);

    const char *tableNamespace = offRampStacks[0].schemaNamespace;
    char name[] = "urn:test:namespace";
    setCloudConfigName(name);
    // Changing the caller's buffer after the call exposes a kept pointer: the active stack would
    // then read "Xrn:test:namespace".
    name[0] = 'X';
    EXPECT_STREQ(offRamps[0]->schemaNamespace, "urn:test:namespace") << "a copy of the text";
    EXPECT_STREQ(offRampStacks[0].schemaNamespace, tableNamespace) << "the table's text is not written over";
    setCloudConfigName(nullptr);
    EXPECT_STREQ(offRamps[0]->schemaNamespace, "urn:test:namespace");
    setCloudSchemaVersion("9.9");
    EXPECT_STREQ(offRamps[0]->schemaVersion, "9.9");
    // setCloudURL writes the key as well as the active stack's field, so the address is saved here
    // and put back at the end of the test.
    std::string before = text(cKeyPellorCloudServerAddr);
    setCloudURL("https://offramp.custom.cloud.example/x");
    EXPECT_STREQ(offRamps[0]->registrationUrl, "https://offramp.custom.cloud.example/x");
    EXPECT_EQ(text(cKeyPellorCloudServerAddr), "https://offramp.custom.cloud.example/x");
    setCloudURL(before.c_str());
}

// One request answered with body on 127.0.0.1:port; the request's head is kept.
struct TinyServer {
    int listener = -1;
    uint16_t port = 0;
    // The server's thread fills this without a lock, so it may be read only once that thread has
    // been joined.
    std::string head;
    std::thread thread;
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket
    // listens before the thread starts, so a client that connects early waits in the queue and is
    // not refused. The thread keeps a pointer to this object, which therefore must stay in place
    // until the join.
    explicit TinyServer(const std::string &body)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (struct sockaddr *)&a, sizeof a);
        listen(listener, 2);
        socklen_t len = sizeof a;
        getsockname(listener, (struct sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this, body] {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0)
                return;
            char b[4096];
            // The head may arrive in several pieces, so reading goes on until the blank line that
            // ends it, or until the peer closes or the read fails.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0)
                    break;
                head.append(b, (size_t)n);
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
            send(c, reply.data(), reply.size(), 0);
            close(c);
        });
    }
    ~TinyServer()
    {
        // The join comes first because the thread may still be waiting in accept on this listener.
        thread.join();
        close(listener);
    }
};

TEST_F(PellorDebug, PrintedUrlReachesTheRawPrintPort)
{
    int raw = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9100);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // These fatal checks stand before the printer thread is created: a return from the test with
    // an unjoined std::thread would end the process.
    ASSERT_EQ(bind(raw, (struct sockaddr *)&a, sizeof a), 0) << "127.0.0.1:9100 is taken";
    ASSERT_EQ(listen(raw, 2), 0);
    // With its 40 leading bytes the document is 20040 bytes long, more than the 4096-byte buffers
    // here hold, so it has to cross the print port in several reads.
    std::string document = "%!PS\n(printed from a URL) show showpage\n" + std::string(20000, 'x');
    std::string received;
    std::thread printer([&] {
        int c = accept(raw, nullptr, nullptr);
        char b[4096];
        for (ssize_t n; (n = recv(c, b, sizeof b, 0)) > 0;)
            received.append(b, (size_t)n);
        close(c);
    });
    {
        TinyServer server(document);
        std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/welcome.ps";
        EXPECT_EQ(printCloudURL(url.c_str()), 1);
        // After the join the request's head is complete and can be read without a race. A joined
        // thread cannot be joined again, so an empty one takes its place for the destructor's
        // join.
        server.thread.join();
        server.thread = std::thread([] {});
        EXPECT_EQ(server.head.find("Authorization"), std::string::npos)
            << "no credential to a host that is not the stack's:\n"
            << server.head;
        EXPECT_EQ(server.head.rfind("GET /welcome.ps HTTP/1.1\r\n", 0), 0u) << server.head;
    }
    // The printer thread reads until the sender closes its connection, so the received text is
    // complete only after this join.
    printer.join();
    close(raw);
    EXPECT_EQ(received.size(), document.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 20040-byte texts.
    EXPECT_TRUE(received == document) << "the document unchanged";
    EXPECT_EQ(printCloudURL(nullptr), 1) << "no URL: nothing happens";
}

} // namespace
