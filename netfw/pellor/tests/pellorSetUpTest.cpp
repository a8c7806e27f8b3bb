// The cloud manager's set-up: the trust anchors of the PEM files it was given stored in DER form
// in the certificate keys, in order and at most 28, and a certificate that does not convert
// ending the set-up before anything else starts.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandRunner.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "pellorKeys.h"
#include "pellorLib.h"
#include "pellorMgr.h"
#include "pellorTestCard.h"
#include "qvApi.h"
#include "runFolder.h"

namespace {

RunFolder *g_dir;
constexpr int kMade = 29;

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pem(int i) { return readFile((*g_dir / "c") + std::to_string(i) + ".pem"); }

// The key's whole entry as the store holds it: the DER bytes, zeros after them.
std::string derEntry(int i)
{
    std::string der = readFile((*g_dir / "c") + std::to_string(i) + ".der");
    der.resize(PELLOR_CACERT_SIZE, '\0');
    return der;
}

std::string stored(uint32_t key, uint32_t index)
{
    std::string b(PELLOR_CACERT_SIZE, '\0');
    EXPECT_NE(dmGetStruct(key, b.data(), PELLOR_CACERT_SIZE, index), -1);
    return b;
}

std::string write(const std::string &name, const std::string &text)
{
    std::string path = *g_dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string pems(int from, int to)
{
    std::string all;
    for (int i = from; i < to; i++)
        all += pem(i);
    return all;
}

class PellorSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        ASSERT_TRUE(pellorCardUp(CardLevel::Notifications));
        g_dir = new RunFolder("pellorsetup");
        ASSERT_TRUE(g_dir->ready());
        CommandOutput out =
            commandRun("cd " + g_dir->path() + " && for i in $(seq 0 " + std::to_string(kMade - 1) +
                       "); do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout k$i.key"
                       " -out c$i.pem -subj /CN=Anchor$i -days 2 2>/dev/null && openssl x509 -in c$i.pem -outform DER"
                       " -out c$i.der || exit 1; done");
        ASSERT_EQ(out.status, 0) << out.text;
        // What the set-up allocates once (the cloud records, libcurl), outside the tests' count.
        pellorTrustAnchorFiles(nullptr, nullptr);
        ASSERT_EQ(initPellorManager(), 0);
        qvNgEventClose(PellorNMFd);
        PellorNMFd = -1;
    }
    static void TearDownTestSuite()
    {
        pellorTrustAnchorFiles(nullptr, nullptr);
        delete g_dir;
    }
};

// What a row leaves: the set-up's result, the count key and the entries stored.
struct SetUpRow {
    const char *name;
    std::function<std::string()> production, testStack; // file texts; null: no file named
    int result;
    uint32_t count; // 7: the count key not written
    std::vector<int> entries; // certificate i in entry i
    int testStackEntry; // -1: the test-stack key not written
};

TEST_F(PellorSetUp, StoresTheGivenTrustAnchors)
{
    const std::string marker = std::string("left as it was").append(PELLOR_CACERT_SIZE - 14, '\0');
    auto bad = [] {
        std::string b = pem(1);
        b[b.size() / 2] = b[b.size() / 2] == 'A' ? 'B' : 'A'; // the certificate's body no longer parses
        b.insert(40, "!!");
        return pem(0) + b + pem(2);
    };
    const SetUpRow rows[] = {
        {"none", nullptr, nullptr, 0, 7, {}, -1},
        {"one", [] { return pem(0); }, nullptr, 0, 1, {0}, -1},
        {"three and the test stack's",
         [] { return "text before\n" + pems(0, 3); },
         [] { return pem(28); },
         0,
         3,
         {0, 1, 2},
         28},
        {"a bad PEM", bad, nullptr, -1, 7, {0}, -1},
        {"no certificate in the file", [] { return std::string("nothing here\n"); }, nullptr, -1, 7, {}, -1},
        {"29 certificates, the first 28 stored", [] { return pems(0, kMade); }, nullptr, 0, 28, {0, 1, 13, 26, 27}, -1},
        {"a bad test-stack PEM", [] { return pem(0); }, [] { return pem(3).substr(0, 200); }, -1, 1, {0}, -1},
        {"a certificate cut short", [] { return pem(0) + pem(1).substr(0, 300); }, nullptr, -1, 7, {0}, -1},
    };
    for (const SetUpRow &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(dmSetUint32(cKeyPellorCACertCnt, 7, 0), 0);
        for (uint32_t i = 0; i < PELLOR_CACERT_COUNT; i++)
            ASSERT_EQ(dmSetStruct(cKeyPellorCACert, marker.data(), PELLOR_CACERT_SIZE, i), 0);
        ASSERT_EQ(dmSetStruct(cKeyPellorCACertTestStack, marker.data(), PELLOR_CACERT_SIZE, 0), 0);
        std::string production = row.production ? write("production.pem", row.production()) : "";
        std::string testStack = row.testStack ? write("teststack.pem", row.testStack()) : "";
        pellorTrustAnchorFiles(production.c_str(), testStack.c_str());
        PellorNMFd = -1;
        EXPECT_EQ(initPellorManager(), row.result);
        // A failed set-up ends before the manager takes notifications.
        EXPECT_EQ(PellorNMFd >= 0, row.result == 0);
        if (PellorNMFd >= 0)
            qvNgEventClose(PellorNMFd);
        EXPECT_EQ(dmGetUint32Or(cKeyPellorCACertCnt, 0, 0), row.count);
        for (int i : row.entries)
            EXPECT_TRUE(stored(cKeyPellorCACert, (uint32_t)i) == derEntry(i)) << "entry " << i;
        // Entries past the stored ones are left alone.
        uint32_t next = row.entries.empty() ? 0 : (uint32_t)row.entries.back() + 1;
        if (row.result == 0 && next < PELLOR_CACERT_COUNT) {
            EXPECT_TRUE(stored(cKeyPellorCACert, next) == marker) << "entry " << next;
        }
        std::string testStackWanted = row.testStackEntry >= 0 ? derEntry(row.testStackEntry) : marker;
        EXPECT_TRUE(stored(cKeyPellorCACertTestStack, 0) == testStackWanted);
    }
    PellorNMFd = -1;
}

// A named file that cannot be read is a failed set-up too, not an empty list.
TEST_F(PellorSetUp, AnUnreadableFileFailsTheSetUp)
{
    ASSERT_EQ(dmSetUint32(cKeyPellorCACertCnt, 7, 0), 0);
    pellorTrustAnchorFiles((*g_dir / "missing.pem").c_str(), nullptr);
    EXPECT_EQ(initPellorManager(), -1);
    EXPECT_EQ(dmGetUint32Or(cKeyPellorCACertCnt, 0, 0), 7u);
    pellorTrustAnchorFiles(nullptr, (*g_dir / "missing.pem").c_str());
    EXPECT_EQ(initPellorManager(), -1);
}

} // namespace
