// The backup and restore service end to end: a Python client on loopback takes a backup,
// restores and imports it after changes and across a restart of the data manager, and meets
// every refusal of the service.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brLib.h"
#include "cardUp.h"
#include "dmInternal.h"
#include "dmTestSupport.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "memLib.h"
#include "mirlCrc.h"
#include "runFolder.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys33.h"
#include "dmKeys43.h"

namespace {

// The tests use this key as the plain case: RESTORE and IMPORT both bring its value from the file,
// in contrast to the keys below, where one or both keep the card's own.
const uint32_t kOtherKey = 0x88011099u; // a persistent key in no exception list
const uint32_t kHostName = 0x98011007u; // kept by IMPORT
const uint32_t kIpAddress = 0xA0011001u; // kept by IMPORT
const uint32_t kSetCommunity = 0x980A0000u; // a secret
const uint32_t kDebugMode = 0x88090040u; // the debug execution mode
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Module variables behind the objects.
struct Values {
    uint32_t state, other, exportKey;
    uint32_t ip;
    uint8_t mac[8];
    char fwRev[12], partNum[8], host[33], password[17], community[33];
    uint32_t debugMode;
    // The 16347 here is the same limit that makeUnicode passes at creation. Change the two
    // together, or an object could be allowed more bytes than its array holds.
    uint8_t ca[16347], cert[16347], key[16347];
};
// This sits at file scope because the objects are created with pointers into it and go on writing
// through them; the restore test reads g_v.ca and g_v.key directly to see such a write.
Values g_v;

std::string g_dir;

// The length passed on counts the closing NUL, so "CA-CERTIFICATE" with its 14 characters is
// stored as 15 bytes and can be compared as a C string in the backup file.
int makeUnicode(uint32_t key, uint8_t *store, const char *text)
{
    return dmCreateUniCode(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, (const unsigned char *)text,
                           (uint32_t)strlen(text) + 1, 16347, store, 1);
}

// The card's modules creating their objects at start.
void createObjects()
{
    // Clearing the variables first means that a value read after a restart comes from the
    // persistent store or from the defaults given here, and cannot be left over in memory from
    // before the restart.
    memset(&g_v, 0, sizeof g_v);
    auto G = dmGetDefaultArray;
    auto S = dmSetDefaultArray;
    ASSERT_EQ(dmCreateUint32(mirlKeyTcpConfigTCPIPState, G, S, nullptr, 1, &g_v.state, 1), 0);
    ASSERT_EQ(dmCreateStruct(cKeyFpFactoryAddress, G, S, nullptr, kMac, 6, g_v.mac, 1), 0);
    // The text is 11 characters long, so with its NUL it fills the 12 bytes exactly; the backup
    // header has the same 12 bytes for it, from offset 7 to 18.
    ASSERT_EQ(dmCreateString(mirlKeySuFwRev, G, S, nullptr, "V.36.09.02a", 12, g_v.fwRev, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeySuPartNum, G, S, nullptr, "J7961A", 8, g_v.partNum, 1), 0);
    ASSERT_EQ(dmCreateUint32(kOtherKey, G, S, nullptr, 5, &g_v.other, 1), 0);
    ASSERT_EQ(dmCreateUint32(mirlKeySSLCanExportPrivateKey, G, S, nullptr, 1, &g_v.exportKey, 1), 0);
    ASSERT_EQ(dmCreateIpAddr(kIpAddress, G, S, nullptr, inet_addr("192.168.7.7"), &g_v.ip, 1), 0);
    ASSERT_EQ(dmCreateString(kHostName, G, S, nullptr, "card-a", 33, g_v.host, 1), 0);
    ASSERT_EQ(dmCreateString(mirlKeyTcpConfigPasswdAdmin, G, S, nullptr, "s3cret", 17, g_v.password, 1), 0);
    ASSERT_EQ(dmCreateString(kSetCommunity, G, S, nullptr, "", 33, g_v.community, 1), 0);
    ASSERT_EQ(dmCreateUint32(kDebugMode, G, S, nullptr, 0, &g_v.debugMode, 1), 0);
    ASSERT_EQ(makeUnicode(mirlKeyTLSTrustedCACertificate, g_v.ca, "CA-CERTIFICATE"), 0);
    ASSERT_EQ(makeUnicode(mirlKeySSLCertificate, g_v.cert, "ID-CERTIFICATE"), 0);
    ASSERT_EQ(makeUnicode(mirlKeySSLKeys, g_v.key, "ID-PRIVATE-KEY"), 0);
}

// A restart of the card as far as its configuration goes.
// The persistence writer as the start sequence lets it go: the image the service exports is
// the one its first round builds, and an import waits for the writer.
void releaseWriter()
{
    tDmFileOps_release();
    // Both conditions are needed: a table with nothing pending may simply not have been written
    // yet, so the wait also asks for at least one finished write.
    ASSERT_TRUE(eventually([] {
        PersKeyInfoMap *t = Dm::pToMe->persKeyTable;
        return t->writes >= 1 && t->saveIsNeeded() == 0;
    })) << "the writer saved the created objects";
}

// Objects are created again before the writer is released, so that its first image holds them. A
// failed ASSERT leaves just this function and the calling test goes on, so look at the first
// failure reported. The service is not started again here; its task runs on across the restart.
void restart()
{
    ASSERT_EQ(dmShutdown(), 0);
    ASSERT_EQ(dmInit(DM_START_COLD, 4), 0);
    createObjects();
    releaseWriter();
}

// The client's error output is merged into its normal output, so a Python traceback shows up in
// the failed comparison. If the client cannot be started the result is an empty string, which
// matches none of the expected replies.
std::string run(const std::string &args)
{
    std::string command = std::string(BR_PYTHON) + " " + BR_CLIENT + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char line[256];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
        out += line;
    if (p != nullptr)
        pclose(p);
    return out;
}

// A file that is missing or cannot be opened gives an empty vector, not an error. Callers
// therefore assert the size before they index into the result.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Each byte is widened before its shift; without that, a top byte of 0x80 or more shifted by 24
// would overflow a signed int.
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The checksum field, bytes 27 to 30, counts as zero in its own calculation, so the result does
// not depend on what the field holds. The file is taken by value so that this clearing does not
// reach the caller's copy.
uint32_t crcOf(std::vector<uint8_t> f)
{
    memset(f.data() + 27, 0, 4);
    uint32_t value = 0, count = 0;
    crcbuf(f.data(), (uint32_t)f.size(), &value, &count);
    return value;
}

// Call this after the last change to a file. A later change makes the checksum wrong, and the
// service then answers 68 instead of the result the test is after.
void seal(std::vector<uint8_t> &f)
{
    uint32_t c = crcOf(f);
    memcpy(f.data() + 27, &c, 4);
}

// The values of a key in a persistence image, or none.
bool imageValue(const uint8_t *image, uint32_t key, std::vector<uint8_t> *value)
{
    // An image starts with a type byte and a 16-bit little-endian total that includes these 3
    // bytes. Records follow: a 4-byte key, a count byte, then for each value a 2-byte length and
    // its data. The lengths are followed as they stand, so the image must be well formed.
    uint32_t total = (uint32_t)(image[1] | image[2] << 8), at = 3;
    while (at + 5 <= total) {
        uint32_t k = le32(image + at), n = image[at + 4];
        at += 5;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t l = (uint32_t)(image[at] | image[at + 1] << 8);
            if (k == key && i == 0) {
                value->assign(image + at + 2, image + at + 2 + l);
                return true;
            }
            at += 2 + l;
        }
    }
    return false;
}

// The image with the first value of the key replaced (the records after it move).
std::vector<uint8_t> withValue(const uint8_t *image, uint32_t key, const std::vector<uint8_t> &value)
{
    // The key must be in the image already, as nothing is added for one that is absent. Replacing
    // the 9 bytes of "privcomm" with the 5 bytes of "file" moves the later records down by 4 and
    // lowers the total by 4.
    uint32_t total = (uint32_t)(image[1] | image[2] << 8), at = 3;
    std::vector<uint8_t> out(image, image + 3);
    while (at + 5 <= total) {
        uint32_t k = le32(image + at), n = image[at + 4];
        out.insert(out.end(), image + at, image + at + 5);
        at += 5;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t l = (uint32_t)(image[at] | image[at + 1] << 8);
            if (k == key && i == 0) {
                out.push_back((uint8_t)value.size());
                out.push_back((uint8_t)(value.size() >> 8));
                out.insert(out.end(), value.begin(), value.end());
            } else {
                out.insert(out.end(), image + at, image + at + 2 + l);
            }
            at += 2 + l;
        }
    }
    // The total is taken before the padding. After the resize, out.size() would be BR_IMAGE_SIZE,
    // and the zero padding would be read as records.
    out[1] = (uint8_t)out.size();
    out[2] = (uint8_t)(out.size() >> 8);
    out.resize(BR_IMAGE_SIZE, 0);
    return out;
}

// This makes a real connection to the service and drops it at once, without sending a command, so
// it can be polled through eventually while the service's task starts or stops listening.
bool portOpen()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(BR_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (struct sockaddr *)&a, sizeof a) == 0;
    ::close(s);
    return ok;
}

// The buffer starts zeroed, so a failed read reports the key in hex and gives an empty string
// instead of stray bytes.
std::string text(uint32_t key)
{
    char buffer[64] = {};
    EXPECT_GE(dmGetString(key, buffer, sizeof buffer, 0), 0) << std::hex << key;
    return buffer;
}

uint32_t number(uint32_t key)
{
    uint32_t v = 0;
    EXPECT_GE(dmGetUint32(key, &v, 0), 0) << std::hex << key;
    return v;
}

// The second byte repeats the command (1 backup, 3 restore, 5 export, 7 import) and the third is
// the status, 00 for success. The last four bytes are the file length in big-endian order:
// 0x0001fbc0 is 129984, the number of bytes the client then receives.
const char kBackupReply[] = "reply 01 01 00 00 00 01 fb c0\nreceived 129984\n";

class BackupRestore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        registerTaskLock();
        // The order matters: the card's levels come up before objects are created, the writer
        // saves those objects, and the service starts after that. The first backup then holds the
        // default values, and base.bin becomes the reference file for the later tests.
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
        createObjects();
        releaseWriter();
        // Being static, the folder object outlives this function, so the files under g_dir stay
        // available to the tests that follow.
        static RunFolder folder("brtest");
        ASSERT_TRUE(folder.ready());
        g_dir = folder.path();
        ASSERT_EQ(br_startup(), 0);
        ASSERT_TRUE(eventually(portOpen)) << "the service listens";
        ASSERT_EQ(run("backup " + g_dir + "/base.bin"), kBackupReply);
    }
    std::string path(const char *name) { return g_dir + "/" + name; }
};

TEST_F(BackupRestore, OneTaskOnly)
{
    // The suite's setup has already started the service, so this is a repeated call and it must
    // still report success. The lookup by name and taskIdVerify then show that a live task stands
    // behind it.
    EXPECT_EQ(br_startup(), 0);
    int tid = taskNameToId("Backup Restore");
    EXPECT_NE(tid, -1);
    EXPECT_NE(taskIdVerify(tid), -1);
}

TEST_F(BackupRestore, BackupFileLayout)
{
    // base.bin was taken in the suite's setup, so these values hold whatever other tests have
    // changed since. The export at the end runs on the present state, and just its reply and
    // length are compared.
    std::vector<uint8_t> f = readFile(path("base.bin"));
    ASSERT_EQ(f.size(), BR_FILE_SIZE);
    EXPECT_EQ(f[0], 2) << "file version";
    EXPECT_EQ(memcmp(f.data() + 1, kMac, 6), 0);
    // The 12 bytes include the NUL, so c_str() cuts the copy at the end of the text; a field
    // without its NUL would be caught only by what follows it.
    EXPECT_STREQ(std::string((const char *)f.data() + 7, 12).c_str(), "V.36.09.02a");
    EXPECT_EQ(std::string((const char *)f.data() + 19, 6), "J7961A");
    EXPECT_EQ(le32(f.data() + 27), crcOf(f)) << "checksum";
    EXPECT_EQ(f[31], 1) << "certificate info";
    EXPECT_EQ(f[32], 1) << "wired";
    EXPECT_EQ(f[64], 16) << "plain image";
    std::vector<uint8_t> v;
    ASSERT_TRUE(imageValue(f.data() + 64, kOtherKey, &v));
    EXPECT_EQ(le32(v.data()), 5u);
    ASSERT_TRUE(imageValue(f.data() + 64, kHostName, &v));
    EXPECT_STREQ((const char *)v.data(), "card-a");
    ASSERT_TRUE(imageValue(f.data() + 64, mirlKeyTcpConfigPasswdAdmin, &v));
    // Blanking keeps the length of the value: "s3cret" with its NUL is 7 bytes, and 7 zero bytes
    // come back in its place.
    EXPECT_EQ(v, std::vector<uint8_t>(7, 0)) << "the password is never in a backup";
    EXPECT_STREQ((const char *)f.data() + 48064, "CA-CERTIFICATE");
    // Identity items are packed one behind the other, each with a 4-byte key and a 4-byte length
    // in front. The certificate record starts at 64448 and takes 8 + 15 bytes, so the private key
    // record starts at 64471 and its data at 64479.
    EXPECT_EQ(le32(f.data() + 64448), mirlKeySSLCertificate);
    EXPECT_EQ(le32(f.data() + 64452), 15u);
    EXPECT_STREQ((const char *)f.data() + 64456, "ID-CERTIFICATE");
    EXPECT_EQ(le32(f.data() + 64471), mirlKeySSLKeys);
    EXPECT_EQ(le32(f.data() + 64475), 15u);
    EXPECT_STREQ((const char *)f.data() + 64479, "ID-PRIVATE-KEY");

    EXPECT_EQ(run("export " + path("export.bin")), "reply 01 05 00 00 00 01 fb c0\nreceived 129984\n");
}

TEST_F(BackupRestore, NoIdentityKeyWithoutExportPermission)
{
    ASSERT_EQ(dmSetUint32(mirlKeySSLCanExportPrivateKey, 0, 0), 0);
    EXPECT_EQ(run("backup " + path("noexport.bin")), kBackupReply);
    // Permission is given back before the file is looked at, so a failing check below cannot leave
    // it off for later tests.
    ASSERT_EQ(dmSetUint32(mirlKeySSLCanExportPrivateKey, 1, 0), 0);
    std::vector<uint8_t> f = readFile(path("noexport.bin"));
    ASSERT_EQ(f.size(), BR_FILE_SIZE);
    EXPECT_EQ(f[31], 0);
    // The certificate is left out along with the private key. The file keeps its full length, and
    // the whole tail of 129984 - 64448 = 65536 bytes is zero.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 64448, f.end()), std::vector<uint8_t>(BR_FILE_SIZE - 64448, 0));
    EXPECT_EQ(le32(f.data() + 27), crcOf(f));
}

TEST_F(BackupRestore, RestoreAfterChangeAndRestart)
{
    ASSERT_EQ(dmSetUint32(kOtherKey, 9, 0), 0);
    ASSERT_EQ(dmSetString(kHostName, "card-b", 0), 0);
    ASSERT_EQ(dmSetString(mirlKeyTcpConfigPasswdAdmin, "changed", 0), 0);
    ASSERT_EQ(dmSetUniCode(mirlKeyTLSTrustedCACertificate, (const unsigned char *)"OTHER-CA", 9, 0), 0);
    ASSERT_EQ(dmSetUniCode(mirlKeySSLKeys, (const unsigned char *)"OTHER-KEY", 10, 0), 0);
    // A restore has two effects at different times: the security items go to their objects before
    // the client has its reply, while the image is stored and read at the next start. The checks
    // on both sides of the restart tell these apart.
    EXPECT_EQ(run("restore " + path("base.bin")), "reply 01 03 00 01 00 00 00 00\nopen\n");
    EXPECT_EQ(number(kOtherKey), 9u) << "takes effect at the next start";
    EXPECT_STREQ((const char *)g_v.ca, "CA-CERTIFICATE") << "security items are written at once";
    EXPECT_STREQ((const char *)g_v.key, "ID-PRIVATE-KEY");

    restart();
    EXPECT_EQ(number(kOtherKey), 5u);
    EXPECT_EQ(text(kHostName), "card-a") << "RESTORE takes the backup's identity";
    EXPECT_EQ(text(mirlKeyTcpConfigPasswdAdmin), "changed") << "the password stays the card's";
    EXPECT_EQ(number(cKeyDmBackupRestoreFlag), 1u);
    // The first call finds the flag at 1, answers 1 and clears the flag. The second call still
    // answers 1, although the flag now reads 0.
    EXPECT_EQ(check_restore_mode(), 1);
    EXPECT_EQ(number(cKeyDmBackupRestoreFlag), 0u);
    EXPECT_EQ(check_restore_mode(), 1) << "the answer of the first call";
}

TEST_F(BackupRestore, ImportKeepsTheCardsIdentity)
{
    ASSERT_EQ(dmSetUint32(kOtherKey, 7, 0), 0);
    ASSERT_EQ(dmSetString(kHostName, "card-c", 0), 0);
    ASSERT_EQ(dmSetIpAddr(kIpAddress, inet_addr("10.0.0.9"), 0), 0);
    // The file holds "card-a" and 5. After the restart the plain key has gone from 7 back to 5,
    // while the host name and address set above are still there.
    EXPECT_EQ(run("import " + path("base.bin")), "reply 01 07 00 01 00 00 00 00\nopen\n");
    restart();
    EXPECT_EQ(number(kOtherKey), 5u);
    EXPECT_EQ(text(kHostName), "card-c");
    uint32_t ip = 0;
    ASSERT_GE(dmGetIpAddr(kIpAddress, &ip, 0), 0);
    EXPECT_EQ(ip, inet_addr("10.0.0.9"));
}

// Secrets never leave the card in a backup, and RESTORE and IMPORT keep the card's own, as its
// password; a file cannot bring the debug execution mode (which opens the debug commands).
TEST_F(BackupRestore, SecretsAndTheDebugModeStayTheCards)
{
    ASSERT_EQ(dmSetString(kSetCommunity, "privcomm", 0), 0);
    ASSERT_EQ(dmSetUint32(kDebugMode, 2, 0), 0);
    ASSERT_EQ(run("backup " + path("secrets.bin")), kBackupReply);
    std::vector<uint8_t> f = readFile(path("secrets.bin"));
    ASSERT_EQ(f.size(), BR_FILE_SIZE);
    std::vector<uint8_t> v;
    ASSERT_TRUE(imageValue(f.data() + 64, kSetCommunity, &v));
    EXPECT_EQ(v, std::vector<uint8_t>(9, 0)) << "the set community is never in a backup";
    const std::string secret = "privcomm";
    // This looks through the raw bytes of the whole file, so a copy of the secret outside its own
    // record would be found too.
    EXPECT_EQ(std::search(f.begin(), f.end(), secret.begin(), secret.end()), f.end());

    // A file whose image carries a community and another debug mode, as a crafted one would.
    std::vector<uint8_t> image = withValue(f.data() + 64, kSetCommunity, {'f', 'i', 'l', 'e', 0});
    // The second replacement works on the result of the first, so both are in the image. The new
    // vector is complete before it is assigned over the one it was read from.
    image = withValue(image.data(), kDebugMode, {2, 0, 0, 0});
    memcpy(f.data() + 64, image.data(), BR_IMAGE_SIZE);
    seal(f);
    writeFile(path("crafted.bin"), f);
    for (const char *command : {"restore", "import"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(dmSetString(kSetCommunity, "cardcomm", 0), 0);
        ASSERT_EQ(dmSetUint32(kDebugMode, 0, 0), 0);
        // Waiting for the save puts "cardcomm" and mode 0 into the persistent image before the
        // command runs; restart clears the variables, so what is read afterwards has come through
        // the store.
        ASSERT_TRUE(eventually([] { return Dm::pToMe->persKeyTable->saveIsNeeded() == 0; }));
        EXPECT_EQ(run(std::string(command) + " " + path("crafted.bin")),
                  std::string("reply 01 0") + (command[0] == 'r' ? "3" : "7") + " 00 01 00 00 00 00\nopen\n");
        restart();
        EXPECT_EQ(text(kSetCommunity), "cardcomm");
        EXPECT_EQ(number(kDebugMode), 0u);
    }
}

// A file whose image holds a value shorter than its key's type (the cold-reset wipe flag cut
// to 2 bytes, the checksum mended): the import is stored, and the next start drops that value
// and goes on; the key keeps its default.
TEST_F(BackupRestore, ACraftedImportDoesNotStopTheNextStart)
{
    std::vector<uint8_t> f = readFile(path("base.bin"));
    ASSERT_EQ(f.size(), BR_FILE_SIZE);
    std::vector<uint8_t> v;
    ASSERT_TRUE(imageValue(f.data() + 64, cKeyDmColdResetWipe, &v));
    // The key holds a 32-bit value, so 2 bytes are too short for it. The 6 given to the other key
    // serves as a marker: it differs from the 5 in base.bin and shows that the remaining records
    // were taken.
    std::vector<uint8_t> image = withValue(f.data() + 64, cKeyDmColdResetWipe, {1, 0});
    image = withValue(image.data(), kOtherKey, {6, 0, 0, 0});
    memcpy(f.data() + 64, image.data(), BR_IMAGE_SIZE);
    seal(f);
    writeFile(path("short-value.bin"), f);
    EXPECT_EQ(run("import " + path("short-value.bin")), "reply 01 07 00 01 00 00 00 00\nopen\n");
    restart();
    EXPECT_EQ(number(cKeyDmColdResetWipe), 0u);
    EXPECT_EQ(number(kOtherKey), 6u) << "the rest of the import is taken";
    EXPECT_TRUE(portOpen());
    // The tests share one card, and Refusals expects to find 5 here after its restart. The value
    // is put back and its save awaited for that reason.
    ASSERT_EQ(dmSetUint32(kOtherKey, 5, 0), 0);
    ASSERT_TRUE(eventually([] { return Dm::pToMe->persKeyTable->saveIsNeeded() == 0; }));
}

TEST_F(BackupRestore, Refusals)
{
    std::vector<uint8_t> base = readFile(path("base.bin"));
    ASSERT_EQ(base.size(), BR_FILE_SIZE);
    // Cases run with --no-data expect the connection closed after the reply, and those that send
    // the file expect it open. The length case announces 129985, one byte more than a backup file
    // has.
    struct {
        const char *what;
        void (*change)(std::vector<uint8_t> &);
        const char *args;
        const char *want;
    } cases[] = {
        {"protocol version 2", nullptr, "restore %s --version 2 --no-data", "reply 01 03 65 00 00 00 00 00\nclosed\n"},
        {"IMPORT, protocol version 0", nullptr, "import %s --version 0 --no-data",
         "reply 01 07 65 00 00 00 00 00\nclosed\n"},
        {"announced length too long", nullptr, "restore %s --length 129985 --no-data",
         "reply 01 03 69 00 00 00 00 00\nclosed\n"},
        {"one byte changed", [](std::vector<uint8_t> &f) { f[1000] ^= 0x40; }, "restore %s",
         "reply 01 03 68 00 00 00 00 00\nopen\n"},
        {"image type 0",
         [](std::vector<uint8_t> &f) {
             // Sealing again keeps the checksum right, so the answer is 66 for the image type.
             // Without it the file would be turned down with 68, as in the case before.
             f[32] = 0;
             seal(f);
         },
         "restore %s", "reply 01 03 66 00 00 00 00 00\nopen\n"},
        {"file version 3",
         [](std::vector<uint8_t> &f) {
             f[0] = 3;
             seal(f);
         },
         "import %s", "reply 01 07 70 00 00 00 00 00\nopen\n"},
        {"another part number",
         [](std::vector<uint8_t> &f) {
             f[19 + 5] = 'B';
             seal(f);
         },
         "restore %s", "reply 01 03 66 00 00 00 00 00\nopen\n"},
        {"damaged image records",
         [](std::vector<uint8_t> &f) {
             // The service still accepts this file with status 00, since header and checksum are
             // in order. The damage shows at the next start: a total of 0xffff is 65535, more than
             // the image holds, and the first value's length lies behind the 3 header bytes and
             // the 5 of key and count.
             f[64 + 1] = 0xff; // length beyond the image
             f[64 + 2] = 0xff;
             f[64 + 3 + 5] = 0xff; // first value 0xffff bytes long
             f[64 + 3 + 6] = 0xff;
             seal(f);
         },
         "restore %s", "reply 01 03 00 01 00 00 00 00\nopen\n"},
    };
    for (auto &c : cases) {
        // Each case starts from a fresh copy of the base file, so changes do not add up from one
        // case to the next.
        std::vector<uint8_t> f = base;
        if (c.change != nullptr)
            c.change(f);
        writeFile(path("case.bin"), f);
        char args[512];
        snprintf(args, sizeof args, c.args, path("case.bin").c_str());
        EXPECT_EQ(run(args), c.want) << c.what;
    }
    restart();
    EXPECT_EQ(number(kOtherKey), 5u) << "a damaged backup image keeps the present values";
    EXPECT_TRUE(portOpen()) << "the service goes on";
}

TEST_F(BackupRestore, ShorterAnnouncedLength)
{
    std::vector<uint8_t> f = readFile(path("base.bin"));
    ASSERT_EQ(f.size(), BR_FILE_SIZE);
    const uint32_t n = 48064; // header and image only
    // The order matters here. The checksum is made over the full 129984 bytes with the last 81920
    // at zero, and the file is cut afterwards; sealing the cut file would cover 48064 bytes and
    // give a different value.
    std::fill(f.begin() + n, f.end(), 0);
    f[31] = 0;
    seal(f);
    f.resize(n);
    writeFile(path("short.bin"), f);
    ASSERT_EQ(dmSetUint32(kOtherKey, 8, 0), 0);
    EXPECT_EQ(run("restore " + path("short.bin")), "reply 01 03 00 01 00 00 00 00\nopen\n");
    restart();
    EXPECT_EQ(number(kOtherKey), 5u);
}

TEST_F(BackupRestore, FailedStoreReported)
{
    // With its object gone, the CA certificate from the file cannot be written, and the reply
    // carries status 64. The restart at the end creates the object again for the tests that
    // follow.
    ASSERT_EQ(dmDestroy(mirlKeyTLSTrustedCACertificate), 0);
    EXPECT_EQ(run("import " + path("base.bin")), "reply 01 07 64 01 00 00 00 00\nopen\n");
    restart();
}

TEST_F(BackupRestore, NoMemoryForTheFile)
{
    // Take the card's heap until a file no longer fits.
    std::vector<void *> held;
    // Sizes go down from 1 MiB through 64 KiB to 4 KiB, so the gaps too small for one size are
    // taken by the next, until the heap has no 4 KiB block left to give.
    for (uint32_t size : {1u << 20, 1u << 16, 1u << 12})
        for (void *b; (b = memPartAlloc(memSysPartId, size)) != nullptr;)
            held.push_back(b);
    std::string got = run("restore " + path("base.bin") + " --no-data");
    for (void *b : held)
        memPartFree(memSysPartId, b);
    // The answer is compared after the blocks are returned, and the backup that follows shows that
    // the service works again once there is memory.
    EXPECT_EQ(got, "reply 01 03 67 00 00 00 00 00\nclosed\n");
    EXPECT_EQ(run("backup " + path("again.bin")), kBackupReply);
}

TEST_F(BackupRestore, UnknownCommandIgnored)
{
    // These are 8 bytes with 09 as the command. No reply line is expected, and the connection
    // stays open.
    EXPECT_EQ(run("raw 0109000000000000"), "open\n");
    EXPECT_EQ(run("backup " + path("after.bin")), kBackupReply);
}

TEST_F(BackupRestore, FollowsTheStackState)
{
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 0, 0), 0);
    // The service's task notices the change of state in its own time, so both directions are
    // polled. The state goes back to 1 before the closing backup, which needs the port.
    EXPECT_TRUE(eventually([] { return !portOpen(); })) << "closed while the stack is down";
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigTCPIPState, 1, 0), 0);
    EXPECT_TRUE(eventually(portOpen));
    EXPECT_EQ(run("backup " + path("up.bin")), kBackupReply);
}

} // namespace
