// SNMP Gets as a manager sends them: the zvkhost process started on a fresh run folder as
// `./run printer` starts it, answering on UDP 161, and beside it in the same run the snmpd of
// the snmp package's agent (no configuration but a read community and one SNMPv3 user) on
// 127.0.0.1:1161. The same pre-encoded SNMPv2c Gets of the system group's scalars go to each, 16
// in flight; each reply is matched by its request id and must be a response without error. Then
// SNMPv3 authPriv (HMAC-SHA-96, CFB128-AES-128) Gets of the same scalars under the same user (the
// card's account set on its SNMP page), each message built as it is sent (a fresh salt), each
// reply decrypted and matched by its msgID. Then snmpbulkwalk of the interfaces and snmp groups
// against each, as a manager walks them. Prints the rates, the median latencies, the ratios to
// snmpd and the card's SNMPv3 to SNMPv2c ratio. SNMP_BENCH_REQUESTS sets the count (default
// 20000), SNMP_BENCH_WALKS the bulk walks (default 200). Runs itself in a network namespace of
// its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "runFolder.h"
#include "testOutcome.h"

extern char **environ;

namespace {

constexpr int kInFlight = 16;
constexpr uint16_t kCardPort = 161, kSnmpdPort = 1161;

std::string g_root;
pid_t g_printer = -1, g_snmpd = -1;

struct Figures {
    double rate = 0; // replies per second
    double p50 = 0; // microseconds
};
Figures g_card, g_snmpd_, g_cardV3, g_snmpdV3;

// The bulk walks: var-binds per second over all walks, the median walk, the var-binds of one.
struct Walks {
    double rate = 0;
    double p50 = 0; // milliseconds
    long varBinds = 0;
};
Walks g_cardWalks, g_snmpdWalks;

int walks()
{
    const char *n = getenv("SNMP_BENCH_WALKS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 200;
}

int requests()
{
    const char *n = getenv("SNMP_BENCH_REQUESTS");
    return n != nullptr && atoi(n) > 0 ? atoi(n) : 20000;
}

bool waitFor(const std::function<bool()> &done, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A v2c Get of 1.3.6.1.2.1.1.<arc>.0 with community "public"; the request id is the four bytes
// at kIdAt (INTEGER of fixed length 4).
constexpr size_t kIdAt = 17;
std::vector<uint8_t> encodeGet(uint8_t arc)
{
    const uint8_t oid[] = {0x2B, 6, 1, 2, 1, 1, arc, 0};
    std::vector<uint8_t> vb = {0x30, (uint8_t)(2 + sizeof oid + 2), 0x06, (uint8_t)sizeof oid};
    vb.insert(vb.end(), oid, oid + sizeof oid);
    vb.insert(vb.end(), {0x05, 0x00});
    std::vector<uint8_t> list = {0x30, (uint8_t)vb.size()};
    list.insert(list.end(), vb.begin(), vb.end());
    std::vector<uint8_t> pdu = {0x02, 4, 0, 0, 0, 0, 0x02, 1, 0, 0x02, 1, 0};
    pdu.insert(pdu.end(), list.begin(), list.end());
    pdu.insert(pdu.begin(), {0xA0, (uint8_t)pdu.size()});
    std::vector<uint8_t> message = {0x02, 1, 1, 0x04, 6, 'p', 'u', 'b', 'l', 'i', 'c'};
    message.insert(message.end(), pdu.begin(), pdu.end());
    message.insert(message.begin(), {0x30, (uint8_t)message.size()});
    return message;
}

// The request id of a response without error, or -1.
long responseId(const uint8_t *b, ssize_t n)
{
    size_t at = 0;
    // a tag and its length (short or long form): the offset of the contents, or 0
    auto enter = [&](uint8_t tag) -> bool {
        if ((ssize_t)at + 2 > n || b[at] != tag)
            return false;
        size_t length = b[at + 1];
        at += 2;
        if (length & 0x80) {
            size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 2 || (ssize_t)(at + bytes) > n)
                return false;
            length = 0;
            for (size_t k = 0; k < bytes; k++)
                length = (length << 8) | b[at++];
        }
        return (ssize_t)(at + length) <= n;
    };
    auto integer = [&](long &value) -> bool {
        if (!enter(0x02) || b[at - 1] == 0 || b[at - 1] > 4)
            return false;
        size_t length = b[at - 1];
        value = 0;
        for (size_t k = 0; k < length; k++)
            value = (value << 8) | b[at++];
        return true;
    };
    long version, id, status;
    if (!enter(0x30) || !integer(version) || !enter(0x04))
        return -1;
    at += b[at - 1]; // the community
    if (!enter(0xA2) || !integer(id) || !integer(status) || status != 0)
        return -1;
    return id;
}

// ---- SNMPv3 authPriv (HMAC-SHA-96, CFB128-AES-128) Gets, each message built when it is sent

const char *const kV3User = "benchuser", *const kV3Auth = "bench-auth-1", *const kV3Priv = "bench-priv-1";

using Bytes = std::vector<uint8_t>;
Bytes tlv(uint8_t tag, const Bytes &content)
{
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 128)
        out.push_back((uint8_t)n);
    else if (n < 256)
        out.insert(out.end(), {0x81, (uint8_t)n});
    else
        out.insert(out.end(), {0x82, (uint8_t)(n >> 8), (uint8_t)n});
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes integer(uint32_t v)
{
    Bytes c = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
    while (c.size() > 1 && c[0] == 0 && !(c[1] & 0x80))
        c.erase(c.begin());
    if (c[0] & 0x80)
        c.insert(c.begin(), 0);
    return tlv(0x02, c);
}
Bytes text(const std::string &t) { return tlv(0x04, Bytes(t.begin(), t.end())); }
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A bounded reader of the replies.
struct Reader {
    const uint8_t *p, *end;
    bool enter(uint8_t tag, Reader *inner)
    {
        if (end - p < 2 || p[0] != tag)
            return false;
        size_t n = p[1], at = 2;
        if (n & 0x80) {
            size_t k = n & 0x7F;
            if (k == 0 || k > 2 || (size_t)(end - p) < 2 + k)
                return false;
            n = 0;
            for (size_t i = 0; i < k; i++)
                n = n << 8 | p[2 + i];
            at += k;
        }
        if ((size_t)(end - p) < at + n)
            return false;
        *inner = {p + at, p + at + n};
        p += at + n;
        return true;
    }
    bool number(long *v)
    {
        Reader c;
        if (!enter(0x02, &c) || c.end - c.p < 1 || c.end - c.p > 5)
            return false;
        *v = 0;
        for (const uint8_t *q = c.p; q < c.end; q++)
            *v = *v << 8 | *q;
        return true;
    }
};

// The agent's identity and the user's keys localized to it (RFC 3414 A.2 with SHA-1).
struct V3Peer {
    Bytes engineId;
    uint32_t boots = 0, time = 0;
    uint8_t authKey[20], privKey[16];
    std::string context;
    uint64_t salt = 0;
};

void localize(const char *pass, const Bytes &engineId, uint8_t out[20])
{
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha1(), nullptr);
    size_t n = strlen(pass), at = 0;
    uint8_t block[64];
    for (int count = 0; count < 1048576; count += 64) {
        for (uint8_t &b : block)
            b = (uint8_t)pass[at++ % n];
        EVP_DigestUpdate(c, block, 64);
    }
    uint8_t ku[20];
    unsigned len = 0;
    EVP_DigestFinal_ex(c, ku, &len);
    EVP_DigestInit_ex(c, EVP_sha1(), nullptr);
    EVP_DigestUpdate(c, ku, 20);
    EVP_DigestUpdate(c, engineId.data(), engineId.size());
    EVP_DigestUpdate(c, ku, 20);
    EVP_DigestFinal_ex(c, out, &len);
    EVP_MD_CTX_free(c);
}

bool aes(bool encrypt, const uint8_t key[16], uint32_t boots, uint32_t time, const uint8_t salt[8], const uint8_t *in,
         size_t n, uint8_t *out)
{
    uint8_t iv[16] = {(uint8_t)(boots >> 24), (uint8_t)(boots >> 16), (uint8_t)(boots >> 8), (uint8_t)boots,
                      (uint8_t)(time >> 24),  (uint8_t)(time >> 16),  (uint8_t)(time >> 8),  (uint8_t)time};
    memcpy(iv + 8, salt, 8);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    bool ok = EVP_CipherInit_ex(c, EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(c, out, &a, in, (int)n) == 1 && EVP_CipherFinal_ex(c, out + a, &b) == 1 &&
              (size_t)(a + b) == n;
    EVP_CIPHER_CTX_free(c);
    return ok;
}

// The whole message around a scoped PDU; level 3 (authPriv, reportable) or the discovery's 4.
Bytes v3Message(V3Peer &peer, uint32_t msgId, const Bytes &pdu, bool discovery)
{
    Bytes header =
        tlv(0x30, cat({integer(msgId), integer(65507), tlv(0x04, {(uint8_t)(discovery ? 4 : 7)}), integer(3)}));
    Bytes scoped =
        tlv(0x30,
            cat({tlv(0x04, discovery ? Bytes() : peer.engineId), text(discovery ? std::string() : peer.context), pdu}));
    if (discovery) {
        Bytes sec = tlv(0x30, cat({tlv(0x04, {}), integer(0), integer(0), text(""), text(""), text("")}));
        return tlv(0x30, cat({integer(3), header, tlv(0x04, sec), scoped}));
    }
    uint8_t salt[8];
    uint64_t s = ++peer.salt;
    for (int i = 0; i < 8; i++)
        salt[i] = (uint8_t)(s >> (56 - 8 * i));
    Bytes sealed(scoped.size());
    aes(true, peer.privKey, peer.boots, peer.time, salt, scoped.data(), scoped.size(), sealed.data());
    Bytes sec = tlv(0x30, cat({tlv(0x04, peer.engineId), integer(peer.boots), integer(peer.time), text(kV3User),
                               tlv(0x04, Bytes(12, 0)), tlv(0x04, Bytes(salt, salt + 8))}));
    Bytes message = tlv(0x30, cat({integer(3), header, tlv(0x04, sec), tlv(0x04, sealed)}));
    // the digest's place: the twelve zeros after the user name
    Bytes zeros = {0x04, 12};
    zeros.insert(zeros.end(), 12, 0);
    auto at = std::search(message.begin(), message.end(), zeros.begin(), zeros.end());
    uint8_t digest[20];
    unsigned n = 0;
    HMAC(EVP_sha1(), peer.authKey, 20, message.data(), message.size(), digest, &n);
    std::copy(digest, digest + 12, at + 2);
    return message;
}

Bytes getPdu(uint32_t requestId, uint8_t arc)
{
    const uint8_t oid[] = {0x2B, 6, 1, 2, 1, 1, arc, 0};
    Bytes vb = tlv(0x30, cat({tlv(0x06, Bytes(oid, oid + sizeof oid)), Bytes{0x05, 0x00}}));
    return tlv(0xA0, cat({integer(requestId), integer(0), integer(0), tlv(0x30, vb)}));
}

// The msgID of an authPriv Response without error to request id msgID, or -1; the discovery's
// Report fills the peer's engine ID, boots and time.
long v3Answer(const uint8_t *b, ssize_t n, V3Peer *peer, bool discovery)
{
    Reader all = {b, b + n}, msg, head, secOuter, sec, id, user, auth, salt, data;
    long version, msgId, maxSize, model, boots, time;
    Reader flags;
    if (!all.enter(0x30, &msg) || !msg.number(&version) || !msg.enter(0x30, &head) || !head.number(&msgId) ||
        !head.number(&maxSize) || !head.enter(0x04, &flags) || !head.number(&model) || !msg.enter(0x04, &secOuter) ||
        !secOuter.enter(0x30, &sec) || !sec.enter(0x04, &id) || !sec.number(&boots) || !sec.number(&time) ||
        !sec.enter(0x04, &user) || !sec.enter(0x04, &auth) || !sec.enter(0x04, &salt))
        return -1;
    if (discovery) {
        peer->engineId.assign(id.p, id.end);
        peer->boots = (uint32_t)boots;
        peer->time = (uint32_t)time;
        return msgId;
    }
    if (flags.end - flags.p != 1 || (flags.p[0] & 3) != 3 || salt.end - salt.p != 8 || !msg.enter(0x04, &data))
        return -1;
    Bytes plain(data.end - data.p);
    if (!aes(false, peer->privKey, (uint32_t)boots, (uint32_t)time, salt.p, data.p, plain.size(), plain.data()))
        return -1;
    Reader scoped, p = {plain.data(), plain.data() + plain.size()}, skip, pdu;
    long requestId, status;
    if (!p.enter(0x30, &scoped) || !scoped.enter(0x04, &skip) || !scoped.enter(0x04, &skip) ||
        !scoped.enter(0xA2, &pdu) || !pdu.number(&requestId) || !pdu.number(&status) || status != 0 ||
        requestId != msgId)
        return -1;
    return msgId;
}

// The agent's engine ID, boots and time by discovery, and the keys localized to it.
bool v3Discover(int s, V3Peer *peer)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        Bytes probe = v3Message(*peer, 0x7FFF0000u + (uint32_t)attempt,
                                tlv(0xA0, cat({integer(1), integer(0), integer(0), tlv(0x30, {})})), true);
        send(s, probe.data(), probe.size(), 0);
        pollfd p = {s, POLLIN, 0};
        uint8_t reply[4096];
        if (poll(&p, 1, 500) == 1) {
            ssize_t n = recv(s, reply, sizeof reply, 0);
            if (v3Answer(reply, n, peer, true) >= 0 && peer->engineId.size() >= 5) {
                uint8_t key[20];
                localize(kV3Auth, peer->engineId, peer->authKey);
                localize(kV3Priv, peer->engineId, key);
                memcpy(peer->privKey, key, 16);
                RAND_bytes((uint8_t *)&peer->salt, sizeof peer->salt);
                return true;
            }
        }
    }
    return false;
}

// Sends the Gets to 127.0.0.1:port, kInFlight at a time; false when a reply is lost or wrong.
// With a peer the Gets are SNMPv3 authPriv, each message built as it is sent.
bool replay(uint16_t port, int count, Figures &out, std::string &why, V3Peer *peer = nullptr)
{
    std::vector<std::vector<uint8_t>> gets;
    for (uint8_t arc = 1; arc <= 7; arc++)
        gets.push_back(encodeGet(arc));
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (sockaddr *)&to, sizeof to) != 0) {
        why = "no socket";
        return false;
    }
    int size = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> sentAt(count);
    std::vector<double> latencies;
    latencies.reserve(count);
    int sent = 0, answered = 0;
    if (peer != nullptr && peer->engineId.empty() && !v3Discover(s, peer)) {
        why = "no SNMPv3 discovery";
        close(s);
        return false;
    }
    auto send1 = [&] {
        uint32_t id = (uint32_t)sent + 1;
        if (peer != nullptr) {
            Bytes m = v3Message(*peer, id, getPdu(id, (uint8_t)(1 + sent % 7)), false);
            sentAt[sent] = Clock::now();
            sent++;
            return send(s, m.data(), m.size(), 0) == (ssize_t)m.size();
        }
        std::vector<uint8_t> &m = gets[sent % gets.size()];
        for (int k = 0; k < 4; k++)
            m[kIdAt + k] = (uint8_t)(id >> (24 - 8 * k));
        sentAt[sent] = Clock::now();
        sent++;
        return send(s, m.data(), m.size(), 0) == (ssize_t)m.size();
    };
    auto start = Clock::now();
    bool ok = true;
    while (ok && sent < count && sent < kInFlight)
        ok = send1();
    uint8_t reply[4096];
    while (ok && answered < count) {
        pollfd p = {s, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) {
            why = "a reply was lost after " + std::to_string(answered) + " of " + std::to_string(count);
            ok = false;
            break;
        }
        ssize_t n = recv(s, reply, sizeof reply, 0);
        long id = peer != nullptr ? v3Answer(reply, n, peer, false) : responseId(reply, n);
        if (id < 1 || id > sent) {
            why = "a reply was not a response without error to a request sent";
            ok = false;
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sentAt[id - 1]).count());
        answered++;
        if (sent < count)
            ok = send1();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(s);
    if (!ok)
        return false;
    std::sort(latencies.begin(), latencies.end());
    out.rate = seconds > 0 ? count / seconds : 0;
    out.p50 = latencies[latencies.size() / 2];
    return true;
}

std::string file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

pid_t spawnLogged(const std::vector<const char *> &argv, const std::string &log)
{
    posix_spawn_file_actions_t io;
    posix_spawn_file_actions_init(&io);
    posix_spawn_file_actions_addopen(&io, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&io, 1, 2);
    std::vector<const char *> args = argv;
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &io, nullptr, (char *const *)args.data(), environ);
    posix_spawn_file_actions_destroy(&io);
    return rc == 0 ? pid : -1;
}

// SIGINT first; the wait status (0 when none ran).
int stop(pid_t &pid)
{
    int status = 0;
    if (pid < 0)
        return status;
    kill(pid, SIGINT);
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return status;
}

// A few Gets answered in order: the agent is serving.
bool serving(uint16_t port)
{
    Figures f;
    std::string why;
    return replay(port, kInFlight, f, why);
}

// The card's link-level socket (802.2, protocol 0004) in this namespace's packet sockets.
bool linkLevelOpen()
{
    std::istringstream in(file("/proc/net/packet"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sk, refs, type, protocol;
        if (fields >> sk >> refs >> type >> protocol && protocol == "0004")
            return true;
    }
    return false;
}

bool startBoth(const RunFolder &folder)
{
    if (!folder.ready())
        return false;
    g_root = folder.path();
    g_printer = spawnLogged({ZVK_HOST, "--root", g_root.c_str()}, g_root + "/console.log");
    if (g_printer < 0 ||
        !waitFor(
            [] { return file(g_root + "/console.log").find("Finished with Netvora Startup") != std::string::npos; },
            60000))
        return false;
    std::string conf = g_root + "/snmpd.conf";
    std::ofstream(conf) << "rocommunity public 127.0.0.1\ncreateUser " << kV3User << " SHA " << kV3Auth << " AES "
                        << kV3Priv << "\nrouser " << kV3User << " priv\n";
    std::string address = "udp:127.0.0.1:" + std::to_string(kSnmpdPort);
    g_snmpd = spawnLogged({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf.c_str(), "-I",
                           "system_mib,vacm_conf,usmConf,ifTable,snmp_mib", address.c_str()},
                          g_root + "/snmpd.log");
    if (g_snmpd < 0 || !waitFor([] { return serving(kCardPort); }, 30000))
        return false;
    // the agent reopens its sockets once the TCP/IP manager is up and waits 3 s for the
    // link-level family, serving nothing meanwhile: measured once that socket is open
    waitFor(linkLevelOpen, 30000);
    return waitFor([] { return serving(kCardPort); }, 30000) && waitFor([] { return serving(kSnmpdPort); }, 30000);
}

// The card's SNMPv3 account, as an administrator sets it on the SNMP page (curl, its CSRF token).
bool cardAccount()
{
    std::string jar = g_root + "/jar", page = g_root + "/snmp_creds.html";
    std::string get =
        "curl -s -k -m 20 -c " + jar + " -b " + jar + " -o " + page + " https://127.0.0.1/snmp_creds.html";
    if (!waitFor([&] { return system(get.c_str()) == 0 && file(page).find("CSRFToken") != std::string::npos; }, 60000))
        return false;
    std::string body = file(page);
    const std::string lead = "name=\"CSRFToken\" value=\"";
    size_t at = body.find(lead);
    if (at == std::string::npos)
        return false;
    at += lead.size();
    std::string token = body.substr(at, body.find('"', at) - at);
    std::string post = "curl -s -k -m 20 -c " + jar + " -b " + jar + " -o " + page +
                       " --data-urlencode snmpv1v2config=SNMPV1_RW --data-urlencode setcomm= --data-urlencode "
                       "confsetcomm= --data-urlencode getcomm= --data-urlencode confgetcomm= --data-urlencode "
                       "snmpv3status=on --data-urlencode username=" +
                       std::string(kV3User) +
                       " --data-urlencode authPassphraseAlgorithm=AuthPassphraseSHA1 --data-urlencode "
                       "authPassphrase=" +
                       kV3Auth +
                       " --data-urlencode privacyPassphraseAlgorithm=privPassphraseAES128 --data-urlencode "
                       "privacyPassphrase=" +
                       kV3Priv + " --data-urlencode Apply=Apply --data-urlencode CSRFToken=" + token +
                       " https://127.0.0.1/snmp_creds.html/config";
    return system(post.c_str()) == 0 && file(page).find("The settings were applied.") != std::string::npos;
}

// The subtrees both agents serve, walked one after the other as a manager walks them.
const char *const kWalked[] = {"1.3.6.1.2.1.2", "1.3.6.1.2.1.11"};

// snmpbulkwalk (package snmp, its default of 10 repetitions) of each subtree, count times; false
// when a walk fails or one walk differs in length from the others.
bool bulkWalks(uint16_t port, int count, Walks &out, std::string &why)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    long total = 0;
    auto start = Clock::now();
    for (int k = 0; k < count; k++) {
        auto at = Clock::now();
        long lines = 0;
        for (const char *oid : kWalked) {
            std::string command =
                "/usr/bin/snmpbulkwalk -v2c -c public -On -m '' -t 2 -r 0 127.0.0.1:" + std::to_string(port) + " " +
                oid + " 2>&1";
            FILE *f = popen(command.c_str(), "r");
            if (f == nullptr) {
                why = "snmpbulkwalk did not start";
                return false;
            }
            char line[1024];
            long here = 0;
            bool bad = false;
            while (fgets(line, sizeof line, f) != nullptr) {
                if (strstr(line, "No Such") != nullptr || strstr(line, "Timeout") != nullptr)
                    bad = true;
                if (line[0] == '.')
                    here++; // a var-bind (a long value goes on over further lines)
            }
            int status = pclose(f);
            if (bad || status != 0 || here == 0) {
                why = std::string("snmpbulkwalk of ") + oid + " failed";
                return false;
            }
            lines += here;
        }
        if (k > 0 && lines != out.varBinds) {
            why = "the walks differ in length";
            return false;
        }
        out.varBinds = lines;
        total += lines;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(times.begin(), times.end());
    out.rate = seconds > 0 ? total / seconds : 0;
    out.p50 = times[times.size() / 2];
    return true;
}

void runWalks(benchmark::State &state, uint16_t port, Walks &walked)
{
    if (g_printer < 0 || g_snmpd < 0) {
        state.SkipWithError("the agents did not come up");
        return;
    }
    for (auto _ : state) {
        std::string why;
        if (!bulkWalks(port, walks(), walked, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * walks() * walked.varBinds);
    state.counters["p50_ms"] = walked.p50;
}

V3Peer g_cardPeer, g_snmpdPeer;

void runV3(benchmark::State &state, uint16_t port, V3Peer &peer, Figures &figures)
{
    static bool account = cardAccount();
    if (g_printer < 0 || g_snmpd < 0 || !account) {
        state.SkipWithError(account ? "the agents did not come up" : "the card's SNMPv3 account was not set");
        return;
    }
    for (auto _ : state) {
        std::string why;
        if (!replay(port, requests(), figures, why, &peer)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * requests());
    state.counters["p50_us"] = figures.p50;
}

void run(benchmark::State &state, uint16_t port, Figures &figures)
{
    if (g_printer < 0 || g_snmpd < 0) {
        state.SkipWithError("the agents did not come up");
        return;
    }
    for (auto _ : state) {
        std::string why;
        if (!replay(port, requests(), figures, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * requests());
    state.counters["p50_us"] = figures.p50;
}

void BM_CardSystemGets(benchmark::State &state) { run(state, kCardPort, g_card); }
void BM_SnmpdSystemGets(benchmark::State &state) { run(state, kSnmpdPort, g_snmpd_); }
void BM_CardV3SystemGets(benchmark::State &state)
{
    g_cardPeer.context = "Netvora";
    runV3(state, kCardPort, g_cardPeer, g_cardV3);
}
void BM_SnmpdV3SystemGets(benchmark::State &state) { runV3(state, kSnmpdPort, g_snmpdPeer, g_snmpdV3); }
void BM_CardBulkWalks(benchmark::State &state) { runWalks(state, kCardPort, g_cardWalks); }
void BM_SnmpdBulkWalks(benchmark::State &state) { runWalks(state, kSnmpdPort, g_snmpdWalks); }

} // namespace

BENCHMARK(BM_CardSystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SnmpdSystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CardV3SystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SnmpdV3SystemGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CardBulkWalks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SnmpdBulkWalks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RunFolder folder("snmpbench");
    bool up = startBoth(folder);
    if (!up)
        fprintf(stderr, "the agents did not come up; the card's console:\n%s\nsnmpd:\n%s\n",
                file(g_root + "/console.log").c_str(), file(g_root + "/snmpd.log").c_str());
    ZvkBenchmarkReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    int printerStatus = stop(g_printer);
    bool ended = !up || zvkPrinterEndedWell(printerStatus, file(g_root + "/console.log"));
    stop(g_snmpd);
    bool measured =
        reporter.failures == 0 && g_card.rate > 0 && g_snmpd_.rate > 0 && g_cardV3.rate > 0 && g_snmpdV3.rate > 0;
    if (measured) {
        printf("%d v2c Gets of the system scalars, %d in flight: zvkhost p50 %.0f us, snmpd p50 %.0f us\n", requests(),
               kInFlight, g_card.p50, g_snmpd_.p50);
        // Goal: at least snmpd's rate.
        zvkBenchGoal("v2c Gets, " + std::to_string(kInFlight) + " in flight / snmpd", g_card.rate, g_snmpd_.rate,
                     "Gets/s", 1.0, false);
        printf("%d v3 authPriv (SHA, AES) Gets, %d in flight: zvkhost p50 %.0f us, snmpd p50 %.0f us\n", requests(),
               kInFlight, g_cardV3.p50, g_snmpdV3.p50);
        zvkBenchGoal("v3 authPriv Gets, " + std::to_string(kInFlight) + " in flight / snmpd", g_cardV3.rate,
                     g_snmpdV3.rate, "Gets/s", 0.5, false);
        // Goal: an SNMPv3 Get costs the card at most 1.5 times a v2c one (its rate at least 2/3).
        zvkBenchGoal("card v3 authPriv / v2c Gets", g_cardV3.rate, g_card.rate, "Gets/s", 1 / 1.5, false);
    }
    if (measured && g_cardWalks.rate > 0 && g_snmpdWalks.rate > 0)
        printf(
            "%d bulk walks of the interfaces and snmp groups: zvkhost %ld var-binds a walk, %.0f var-binds/s, "
            "p50 %.1f ms; snmpd %ld var-binds a walk, %.0f var-binds/s, p50 %.1f ms; ratio %.2f\n",
            walks(), g_cardWalks.varBinds, g_cardWalks.rate, g_cardWalks.p50, g_snmpdWalks.varBinds, g_snmpdWalks.rate,
            g_snmpdWalks.p50, g_cardWalks.rate / g_snmpdWalks.rate);
    if (!up || !measured || !ended)
        folder.failed();
    return up && measured && ended ? 0 : 1;
}
