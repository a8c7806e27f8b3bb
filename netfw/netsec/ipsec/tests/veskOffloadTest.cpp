// The IPsec offload through the crypto block driver and the block's model: SA set-up, ESP
// packets checked against OpenSSL, the inbound checks, refusals and the full ring.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "commandRunner.h"
#include "eventually.h"
#include "veskAsicDrv.h"
#include "veskHwaccel.h"
#include "zvkhostVesk.h"

namespace {

struct Done {
    std::mutex lock;
    std::vector<std::pair<SshInterceptorPacket, uint32_t>> results;
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return results.size();
    }
};

void onDone(SshInterceptorPacket packet, uint32_t status, void *context)
{
    auto *d = (Done *)context;
    std::lock_guard<std::mutex> hold(d->lock);
    d->results.emplace_back(packet, status);
}

int g_accelerator;

struct Offload : ::testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_EQ(zvkhostVeskRegister(), 0);
        ASSERT_EQ(ssh_hwaccel_init(), 0);
        ssh_hwaccel_register(veskHwaccelOps());
    }
    void TearDown() override { zvkhostVeskHold(0); }
    const SshHwaccelOps *ops = ssh_hwaccel_registered();
};

std::vector<uint8_t> key(size_t n, uint8_t seed)
{
    std::vector<uint8_t> k(n);
    for (size_t i = 0; i < n; i++)
        k[i] = (uint8_t)(seed + 13 * i);
    return k;
}

const EVP_CIPHER *evpFor(const char *name, size_t length)
{
    if (strcmp(name, "3des-cbc") == 0 || strcmp(name, "des-cbc") == 0)
        return EVP_des_ede3_cbc();
    return length == 16 ? EVP_aes_128_cbc() : length == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// ESP as OpenSSL makes it: header, IV, the encrypted payload with its trailer, the ICV.
std::vector<uint8_t> referenceEsp(const std::vector<uint8_t> &plainPacket, uint32_t header, uint32_t blockSize,
                                  const char *cipher, std::vector<uint8_t> cipherKey, const char *mac,
                                  const std::vector<uint8_t> &macKey)
{
    std::vector<uint8_t> out = plainPacket;
    uint8_t *esp = out.data() + header;
    uint32_t dataStart = 8 + blockSize, end = (uint32_t)out.size() - header - 12;
    if (strcmp(cipher, "des-cbc") == 0) {
        std::vector<uint8_t> k;
        for (int i = 0; i < 3; i++)
            k.insert(k.end(), cipherKey.begin(), cipherKey.end());
        cipherKey = k;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, evpFor(cipher, cipherKey.size()), nullptr, cipherKey.data(), esp + 8);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, esp + dataStart, &n, esp + dataStart, (int)(end - dataStart));
    EVP_CIPHER_CTX_free(ctx);
    unsigned int len = 0;
    uint8_t digest[20];
    HMAC(strcmp(mac, "hmac-md5-96") == 0 ? EVP_md5() : EVP_sha1(), macKey.data(), (int)macKey.size(), esp, end, digest,
         &len);
    memcpy(esp + end, digest, 12);
    return out;
}

// An IPv4-like header of 20 bytes, then ESP: SPI, sequence, IV, payload, trailer, ICV room.
std::vector<uint8_t> plainPacket(uint32_t blockSize, uint32_t payloadBlocks)
{
    uint32_t body = blockSize * payloadBlocks;
    std::vector<uint8_t> p(20 + 8 + blockSize + body + 12);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = (uint8_t)(i * 31 + 7);
    uint8_t *trailer = p.data() + 20 + 8 + blockSize + body - 2;
    uint8_t pad = 5;
    for (uint8_t i = 0; i < pad; i++)
        trailer[-pad + i] = (uint8_t)(i + 1);
    trailer[0] = pad;
    trailer[1] = 6;
    memset(p.data() + p.size() - 12, 0, 12);
    return p;
}

TEST_F(Offload, SaSetUpTakesWhatTheBlockDoesAndRefusesTheRest)
{
    struct Case {
        const char *cipher;
        size_t keyLength;
        const char *mac;
        size_t macLength;
        int integrityOnly;
        bool taken;
        int cipherCode, integrityCode;
    } cases[] = {
        {"aes-cbc", 32, "hmac-sha1-96", 20, 0, true, 4, 1},
        {"aes-cbc", 20, "hmac-sha1-96", 20, 0, false, 0, 0},
        {"aes-cbc", 16, "hmac-sha256-128", 32, 0, false, 0, 0},
        {"des-cbc", 8, "hmac-md5-96", 16, 0, true, 0, 0},
        {"3des-cbc", 24, "xcbc-aes", 16, 0, true, 1, 2},
        {"3des-cbc", 16, "hmac-md5-96", 16, 0, false, 0, 0},
        {"none", 0, "hmac-md5-96", 16, 0, false, 0, 0},
        {"none", 0, "hmac-md5-96", 16, 1, true, 7, 0},
        {"aes-cbc", 16, "none", 0, 0, false, 0, 0},
        {"aes-gcm", 16, "hmac-sha1-96", 20, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + "/" + c.mac + "/" + std::to_string(c.keyLength));
        std::vector<uint8_t> k = key(c.keyLength, 1), m = key(c.macLength, 2);
        SshHWAccel sa = ops->allocIpsec(&g_accelerator, 1, c.cipher, k.data(), k.size(), nullptr, 0, c.integrityOnly,
                                        c.mac, m.data(), m.size());
        EXPECT_EQ(sa != nullptr, c.taken);
        if (sa == nullptr)
            continue;
        VeskSaInfo info;
        ASSERT_EQ(veskSaInfo(sa, &info), 0);
        EXPECT_EQ(info.cipherCode, c.cipherCode);
        EXPECT_EQ(info.integrityCode, c.integrityCode);
        ops->freeIpsec(sa);
    }
    std::vector<uint8_t> k = key(16, 1), m = key(20, 2);
    SshHWAccel out =
        ops->allocIpsec(&g_accelerator, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20);
    SshHWAccel in =
        ops->allocIpsec(&g_accelerator, 0, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20);
    VeskSaInfo o, i;
    veskSaInfo(out, &o);
    veskSaInfo(in, &i);
    EXPECT_EQ(o.control, 64u + 0x71a30 + 4);
    EXPECT_EQ(i.control, 64u + 0x3061a20 + 4);
    EXPECT_EQ(o.offsets, 0x206u);
    EXPECT_EQ(i.ivLayout, 6);
    EXPECT_EQ(ops->allocIpsec(nullptr, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20),
              nullptr);
    ops->freeIpsec(out);
    ops->freeIpsec(in);
}

TEST_F(Offload, SecondStartIsRefused) { EXPECT_EQ(ssh_hwaccel_init(), -1); }

// Outbound packets made through the ring match OpenSSL's; the same packets come back in.
TEST_F(Offload, EspThroughTheRingMatchesOpenSslAndComesBackIn)
{
    struct Case {
        const char *cipher;
        size_t keyLength, blockSize;
        const char *mac;
        size_t macLength;
        uint32_t segment;
    } cases[] = {
        {"aes-cbc", 16, 16, "hmac-sha1-96", 20, 0},  {"aes-cbc", 24, 16, "hmac-md5-96", 16, 0},
        {"aes-cbc", 32, 16, "hmac-sha1-96", 20, 17}, {"3des-cbc", 24, 8, "hmac-sha1-96", 20, 0},
        {"des-cbc", 8, 8, "hmac-md5-96", 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cipher) + "/" + c.mac + "/" + std::to_string(c.keyLength));
        std::vector<uint8_t> k = key(c.keyLength, 3), m = key(c.macLength, 4);
        SshHWAccel out =
            ops->allocIpsec(&g_accelerator, 1, c.cipher, k.data(), k.size(), nullptr, 0, 0, c.mac, m.data(), m.size());
        SshHWAccel in =
            ops->allocIpsec(&g_accelerator, 0, c.cipher, k.data(), k.size(), nullptr, 0, 0, c.mac, m.data(), m.size());
        ASSERT_NE(out, nullptr);
        ASSERT_NE(in, nullptr);
        std::vector<uint8_t> plain = plainPacket((uint32_t)c.blockSize, 3);
        std::vector<uint8_t> want = referenceEsp(plain, 20, (uint32_t)c.blockSize, c.cipher, k, c.mac, m);
        uint32_t end = (uint32_t)plain.size() - 12; // the integrity region's end
        Done done;
        SshInterceptorPacket p =
            ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), c.segment);
        ops->performIpsec(out, p, 28, end - 28, 20, end - 20, end, onDone, &done);
        ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
        ASSERT_EQ(done.results[0].second, SSH_HWACCEL_OK);
        ASSERT_EQ(done.results[0].first, p);
        std::vector<uint8_t> got(plain.size());
        ASSERT_TRUE(ssh_interceptor_packet_copyout(p, 0, got.data(), (uint32_t)got.size()));
        EXPECT_EQ(got, want);

        // inbound: intact, then with a changed ICV
        for (int tamper = 0; tamper < 2; tamper++) {
            std::vector<uint8_t> wire = want;
            if (tamper)
                wire[wire.size() - 1] ^= 0x40;
            SshInterceptorPacket q =
                ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, wire.data(), (uint32_t)wire.size(), c.segment);
            size_t before = done.count();
            ops->performIpsec(in, q, 28, end - 28, 20, end - 20, end, onDone, &done);
            ASSERT_TRUE(eventually([&] { return done.count() == before + 1; }));
            std::lock_guard<std::mutex> hold(done.lock);
            if (tamper) {
                EXPECT_EQ(done.results.back().second, SSH_HWACCEL_ICV_FAILURE);
                EXPECT_EQ(done.results.back().first, nullptr);
            } else {
                ASSERT_EQ(done.results.back().second, SSH_HWACCEL_OK);
                ASSERT_TRUE(ssh_interceptor_packet_copyout(q, 0, got.data(), (uint32_t)got.size()));
                uint32_t dataStart = 28 + (uint32_t)c.blockSize;
                EXPECT_EQ(std::vector<uint8_t>(got.begin() + dataStart, got.begin() + end),
                          std::vector<uint8_t>(plain.begin() + dataStart, plain.begin() + end));
                ssh_interceptor_packet_free(q);
            }
        }
        ssh_interceptor_packet_free(p);
        VeskSaInfo info;
        veskSaInfo(in, &info);
        EXPECT_EQ(info.inFlight, 0u);
        EXPECT_EQ(info.completions, 2u);
        EXPECT_EQ(info.succeeded, 1u);
        EXPECT_EQ(info.failed, 1u);
        ops->freeIpsec(out);
        ops->freeIpsec(in);
    }
}

TEST_F(Offload, RefusalsCompleteAtOnce)
{
    std::vector<uint8_t> k = key(16, 5), m = key(20, 6);
    SshHWAccel out =
        ops->allocIpsec(&g_accelerator, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20);
    std::vector<uint8_t> plain = plainPacket(16, 2);
    uint32_t end = (uint32_t)plain.size() - 12;
    struct Case {
        const char *name;
        bool packet;
        size_t encStart, encLength, macStart, macLength;
        uint32_t status;
    } cases[] = {
        {"no packet", false, 28, end - 28, 20, end - 20, SSH_HWACCEL_FAILURE},
        {"regions end apart", true, 28, end - 28 - 16, 20, end - 20, SSH_HWACCEL_UNSUPPORTED},
        {"wrong distance", true, 36, end - 36, 20, end - 20, SSH_HWACCEL_UNSUPPORTED},
        {"past the packet", true, 28, end, 20, end + 8, SSH_HWACCEL_UNSUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Done done;
        SshInterceptorPacket p =
            c.packet ? ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), 0)
                     : nullptr;
        ops->performIpsec(out, p, c.encStart, c.encLength, c.macStart, c.macLength, end, onDone, &done);
        ASSERT_EQ(done.count(), 1u); // at once, in this call
        EXPECT_EQ(done.results[0].second, c.status);
        EXPECT_EQ(done.results[0].first, nullptr);
    }
    bool called = false;
    ssh_hwaccel_get_random_bytes(
        &g_accelerator, [](const uint8_t *r, size_t n, void *c) { *(bool *)c = r == nullptr && n == 0; }, &called);
    EXPECT_TRUE(called);
    ops->freeIpsec(out);
}

// With the block held, 256 packets fill the ring; the 257th is refused and completed at once;
// the 256 then complete in order once the block goes on.
TEST_F(Offload, FullRingRefusesAndCompletesThePacket)
{
    std::vector<uint8_t> k = key(16, 7), m = key(20, 8);
    SshHWAccel out =
        ops->allocIpsec(&g_accelerator, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20);
    std::vector<uint8_t> plain = plainPacket(16, 1);
    uint32_t end = (uint32_t)plain.size() - 12;
    Done done;
    zvkhostVeskHold(1);
    std::vector<SshInterceptorPacket> sent;
    for (int i = 0; i < VESK_RING_ENTRIES; i++) {
        SshInterceptorPacket p =
            ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), 0);
        sent.push_back(p);
        ops->performIpsec(out, p, 28, end - 28, 20, end - 20, end, onDone, &done);
    }
    EXPECT_EQ(done.count(), 0u);
    SshInterceptorPacket extra =
        ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), 0);
    ops->performIpsec(out, extra, 28, end - 28, 20, end - 20, end, onDone, &done);
    ASSERT_EQ(done.count(), 1u);
    EXPECT_EQ(done.results[0].first, nullptr);
    EXPECT_EQ(done.results[0].second, SSH_HWACCEL_FAILURE);
    // the driver itself refuses an entry while its ring slot is the block's
    uint32_t raw[VESK_ENTRY_WORDS] = {1u << 16 | 1};
    EXPECT_EQ(VeskAsicDrvWrite(raw), -1);
    zvkhostVeskHold(0);
    ASSERT_TRUE(eventually([&] { return done.count() == VESK_RING_ENTRIES + 1; }));
    std::lock_guard<std::mutex> hold(done.lock);
    for (int i = 0; i < VESK_RING_ENTRIES; i++) {
        EXPECT_EQ(done.results[i + 1].first, sent[i]);
        EXPECT_EQ(done.results[i + 1].second, SSH_HWACCEL_OK);
        ssh_interceptor_packet_free(sent[i]);
    }
    VeskSaInfo info;
    veskSaInfo(out, &info);
    EXPECT_EQ(info.inFlight, 0u);
    EXPECT_EQ(info.succeeded, (uint32_t)VESK_RING_ENTRIES);
    // the ring goes on after the refusals (no hole left where they were)
    SshInterceptorPacket after =
        ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), 0);
    done.results.clear();
    done.lock.unlock();
    ops->performIpsec(out, after, 28, end - 28, 20, end - 20, end, onDone, &done);
    EXPECT_TRUE(eventually([&] { return done.count() == 1; }));
    done.lock.lock();
    EXPECT_EQ(done.results[0].second, SSH_HWACCEL_OK);
    ssh_interceptor_packet_free(after);
    ops->freeIpsec(out);
}

} // namespace

namespace {

// The toolkit drops an SA while its packets are still in the ring: they complete as usual.
TEST_F(Offload, SaFreedWithPacketsInFlight)
{
    std::vector<uint8_t> k = key(16, 9), m = key(16, 10);
    SshHWAccel out =
        ops->allocIpsec(&g_accelerator, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-md5-96", m.data(), 16);
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> plain = plainPacket(16, 2);
    uint32_t end = (uint32_t)plain.size() - 12;
    Done done;
    zvkhostVeskHold(1);
    for (int i = 0; i < 3; i++)
        ops->performIpsec(out,
                          ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 20, plain.data(), (uint32_t)plain.size(), 0),
                          28, end - 28, 20, end - 20, end, onDone, &done);
    ops->freeIpsec(out);
    zvkhostVeskHold(0);
    ASSERT_TRUE(eventually([&] { return done.count() == 3; }));
    for (auto &r : done.results) {
        EXPECT_EQ(r.second, SSH_HWACCEL_OK);
        ssh_interceptor_packet_free(r.first);
    }
}

} // namespace

namespace {

std::string hexOf(const std::vector<uint8_t> &b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s;
}

// An ESP packet the offload made for an SA is taken by the kernel holding the same SA (its
// counters in "ip -s xfrm state" count it). In a network namespace of its own, run by its own
// ctest entry.
TEST_F(Offload, DISABLED_KernelAcceptsOffloadedEsp)
{
    CommandOutput links = commandRun("ip -o link show | wc -l");
    if (links.status != 0 || atoi(links.text.c_str()) != 1)
        GTEST_SKIP() << "runs in a network namespace of its own (tools/netns-run)";
    std::vector<uint8_t> k = key(16, 11), m = key(20, 12);
    CommandOutput add = commandRun(
        "ip link set lo up && ip xfrm state add src 127.0.0.1 dst 127.0.0.1 proto esp spi 0x1001 "
        "mode transport enc 'cbc(aes)' 0x" +
        hexOf(k) + " auth-trunc 'hmac(sha1)' 0x" + hexOf(m) + " 96 2>&1");
    if (add.status != 0)
        GTEST_SKIP() << "this kernel keeps no ESP SAs: " << add.text;
    SshHWAccel out =
        ops->allocIpsec(&g_accelerator, 1, "aes-cbc", k.data(), 16, nullptr, 0, 0, "hmac-sha1-96", m.data(), 20);
    ASSERT_NE(out, nullptr);
    // ESP (SPI, sequence 1, IV), a UDP datagram to port 9, padding, pad length, next header 17, ICV room
    std::vector<uint8_t> esp(8 + 16 + 32 + 12, 0);
    esp[2] = 0x10;
    esp[3] = 0x01;
    esp[7] = 1;
    for (int i = 0; i < 16; i++)
        esp[8 + i] = (uint8_t)(i * 3 + 1);
    uint8_t *udp = esp.data() + 24;
    udp[0] = 0x30;
    udp[1] = 0x39;
    udp[3] = 9;
    udp[5] = 20; // length: 8 + 12 bytes of data
    memcpy(udp + 8, "offloaded!!!", 12);
    for (int i = 0; i < 10; i++)
        udp[20 + i] = (uint8_t)(i + 1);
    udp[30] = 10;
    udp[31] = 17;
    uint32_t end = (uint32_t)esp.size() - 12;
    Done done;
    SshInterceptorPacket p = ssh_interceptor_packet_alloc(SSH_PROTOCOL_ESP, 0, esp.data(), (uint32_t)esp.size(), 0);
    ops->performIpsec(out, p, 8, end - 8, 0, end, end, onDone, &done);
    ASSERT_TRUE(eventually([&] { return done.count() == 1; }));
    ASSERT_EQ(done.results[0].second, SSH_HWACCEL_OK);
    ASSERT_TRUE(ssh_interceptor_packet_copyout(p, 0, esp.data(), (uint32_t)esp.size()));
    int s = socket(AF_INET, SOCK_RAW, IPPROTO_ESP);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(s, esp.data(), esp.size(), 0, (sockaddr *)&to, sizeof to), (ssize_t)esp.size());
    close(s);
    EXPECT_TRUE(eventually([&] {
        return commandRun("ip -s xfrm state").text.find(" 1(packets)") != std::string::npos;
    })) << commandRun("ip -s xfrm state; cat /proc/net/xfrm_stat").text;
    ssh_interceptor_packet_free(p);
    ops->freeIpsec(out);
}

} // namespace
