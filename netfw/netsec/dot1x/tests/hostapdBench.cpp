// Time from EAPOL-Start to Authorized for EAP-TLS and PEAP/MS-CHAPv2 against hostapd: the card's
// supplicant beside wpa_supplicant (wired driver) on the same device and the same hostapd, in
// one run, the medians of DOT1X_BENCH_ROUNDS rounds each (5 unless set). wpa_supplicant's time
// is the one its own log gives between its EAPOL-Start and its port authorised, after its set-up;
// the card's is a re-authentication on the TLS contexts of the round before, its first
// authentication (contexts made in the round) printed beside it.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "hostapdPeer.h"
#include "testOutcome.h"

namespace {

double nowMs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The seconds of wpa_supplicant's timestamped line (-t) holding the text, or -1.
double stampOf(const std::string &log, const std::string &text)
{
    size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return atof(log.c_str() + line);
}

class Bench : public Hostapd {
protected:
    // One wpa_supplicant run on the card's device: its EAPOL-Start to Authorized in ms, or -1.
    double wpaRound(const std::string &network, int round)
    {
        std::string conf = dir_ + "/wpa.conf", log = dir_ + "/wpa-" + std::to_string(round) + ".log";
        unlink(log.c_str()); // wpa_supplicant adds to a log that is there
        std::ofstream(conf) << "ap_scan=0\nnetwork={\n key_mgmt=IEEE8021X\n eapol_flags=0\n" << network << "}\n";
        pid_t pid = fork();
        if (pid == 0) {
            execlp("wpa_supplicant", "wpa_supplicant", "-D", "wired", "-i", getenv("ZVK_NETNS_CARD_DEV"), "-c",
                   conf.c_str(), "-dd", "-t", "-f", log.c_str(), (char *)nullptr);
            _exit(127);
        }
        if (pid < 0)
            return -1;
        double deadline = nowMs() + 60000, ms = -1;
        while (nowMs() < deadline) {
            std::string text = readFile(log);
            double start = stampOf(text, "EAPOL: txStart"),
                   done = stampOf(text, "SUPP_PAE entering state AUTHENTICATED");
            if (start >= 0 && done >= 0) {
                ms = (done - start) * 1e3;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (ms < 0)
            ADD_FAILURE() << "wpa_supplicant was not authorised:\n" << readFile(log).substr(0, 4000);
        return ms;
    }
    // One run of the card's supplicant: EAPOL-Start to Authorized in ms, or -1. A fresh one
    // starts without TLS contexts, as the first authentication after the card's start; else
    // the contexts of the round before stay, as between the card's authentications (the last
    // connection ends with its session: each round is a full handshake, as wpa_supplicant's).
    double cardRound(uint32_t mask, bool fresh)
    {
        resetCard(mask, "printer", "s3cret");
        dox_handler_reset(0);
        if (doxInitPorts(1) != 0)
            return -1;
        if (fresh)
            dox_handler_activate(1);
        double start = nowMs();
        if (authenticate() != (uint32_t)DOX_AUTHENTICATED) {
            ADD_FAILURE() << "the card was not authorised:\n" << readFile(dir_ + "/hostapd.log").substr(0, 4000);
            return -1;
        }
        return nowMs() - start;
    }
};

TEST_F(Bench, TimeToAuthorizedBesideWpaSupplicant)
{
    const char *env = getenv("DOT1X_BENCH_ROUNDS");
    int rounds = env != nullptr && atoi(env) > 0 ? atoi(env) : 5;
    writePem(dir_ + "/card.pem", pki().card.cert, nullptr);
    writePem(dir_ + "/card.key", nullptr, pki().card.key);
    struct Method {
        const char *name;
        uint32_t mask;
        std::string users, network;
    } const methods[] = {
        {"EAP-TLS", DOX_MASK_TLS, "\"printer\" TLS\n",
         " eap=TLS\n identity=\"printer\"\n ca_cert=\"" + dir_ + "/ca.pem\"\n client_cert=\"" + dir_ +
             "/card.pem\"\n private_key=\"" + dir_ + "/card.key\"\n"},
        {"PEAP/MS-CHAPv2", DOX_MASK_PEAP, "\"printer\" PEAP\n\"printer\" MSCHAPV2 \"s3cret\" [2]\n",
         " eap=PEAP\n identity=\"printer\"\n password=\"s3cret\"\n phase2=\"auth=MSCHAPV2\"\n ca_cert=\"" + dir_ +
             "/ca.pem\"\n"},
    };
    for (const Method &m : methods) {
        startHostapd(m.users);
        std::vector<double> first, card, wpa;
        // alternately, so that all meet the same load; wpa_supplicant's time starts after its
        // own set-up, as the card's of a round after the first
        for (int r = 0; r < rounds; r++) {
            double f = cardRound(m.mask, true), c = cardRound(m.mask, false), w = wpaRound(m.network, r);
            ASSERT_GT(f, 0) << m.name;
            ASSERT_GT(c, 0) << m.name;
            ASSERT_GT(w, 0) << m.name;
            first.push_back(f);
            card.push_back(c);
            wpa.push_back(w);
        }
        stopHostapd();
        zvkBenchGoal(std::string("802.1X ") + m.name + " EAPOL-Start to Authorized / wpa_supplicant", median(card),
                     median(wpa), "ms", 0.5, true);
        printf("802.1X %s first authentication after the start (TLS set-up included): %.4g ms\n", m.name,
               median(first));
    }
}

} // namespace
