// The kernel's IPsec counters and SAs of the card's namespace, read for the toolkit's statistics:
// /proc/net/xfrm_stat and "ip -s xfrm state" (started without a shell, its output bounded).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "ipsecInternal.h"

// Fetches two texts from the kernel's side, a counter file and the output of a child process, and
// turns them into plain structures. readKernelCounters drives the work: it gets each text, hands
// it to its parser and returns both results or neither. The parsers work on strings alone and
// empty their output when they reject the input, so a caller finds a full result or an empty one.
// No state is kept between calls.
extern char **environ;

namespace ipsectk {

namespace {

// This is 4194304 bytes. Longer output makes capture() fail as a whole, because a list cut at an
// SA boundary would parse as if it were complete.
constexpr size_t MAX_OUTPUT = 4u << 20;

// Base 0 lets one function read decimal counters and hexadecimal SPIs: "0x1001" gives 4097. It
// also means that a leading zero is octal, so "010" gives 8. Twenty characters are enough for the
// largest 64-bit value, 18446744073709551615.
bool number(const std::string &word, uint64_t *out)
{
    if (word.empty() || word.size() > 20)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(word.c_str(), &end, 0);
    // errno catches overflow and *end catches trailing characters, as in "12ab". *out is not
    // written on failure.
    if (errno != 0 || end == nullptr || *end != '\0')
        return false;
    *out = v;
    return true;
}

// "10.0.0.1" or "10.0.0.0/24" (the prefix is dropped).
bool address(std::string word, SshIpAddrStruct *out)
{
    size_t slash = word.find('/');
    if (slash != std::string::npos)
        word.resize(slash);
    return ssh_ipaddr_parse(out, word.c_str()) == 1;
}

// "123(bytes)," into 123.
bool counted(std::string word, uint64_t *out)
{
    size_t paren = word.find('(');
    if (paren == std::string::npos)
        return false;
    word.resize(paren);
    return number(word, out);
}

// Reads what the program writes, at most MAX_OUTPUT bytes: 0 when it ran and exited 0.
int capture(char *const argv[], std::string *out)
{
    out->clear();
    int fds[2];
    // A socket pair instead of a pipe allows the output to be read with recv(). SOCK_CLOEXEC keeps
    // both ends out of the new program, while the dup2 copy on descriptor 1 does not inherit the
    // flag and stays open.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::syscall(SYS_close, fds[1]);
    // The parent's write end is already closed on both paths. If it stayed open, recv() below
    // would never see the end of the output.
    if (rc != 0) {
        ::syscall(SYS_close, fds[0]);
        return -1;
    }
    bool tooLong = false;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fds[0], buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Tested before the append, so *out never grows past the limit.
        if (out->size() + (size_t)n > MAX_OUTPUT) {
            tooLong = true;
            break;
        }
        out->append(buffer, (size_t)n);
    }
    ::syscall(SYS_close, fds[0]);
    int status = 0;
    // The read end is closed before this wait, so a child still writing after the limit was hit
    // fails on its next write instead of blocking on a full socket.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return !tooLong && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

} // namespace

// A line that is not blank must hold exactly a name and a number, and one bad line rejects the
// whole text. Empty text is valid and gives an empty map. A name that appears twice keeps its last
// value.
int parseXfrmCounters(const std::string &text, XfrmCounters *out)
{
    out->clear();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, value, more;
        if (!(words >> name))
            continue;
        uint64_t v = 0;
        if (!(words >> value) || (words >> more) || !number(value, &v) || name.size() > 64) {
            out->clear();
            return -1;
        }
        (*out)[name] = v;
    }
    return 0;
}

// An unindented line opens an SA and the indented lines after it fill that SA. Indented lines with
// an unknown first word are skipped.
int parseKernelSas(const std::string &text, std::vector<KernelSa> *out)
{
    out->clear();
    std::istringstream lines(text);
    std::string line;
    KernelSa *sa = nullptr;
    // The numbers stand on a line below their heading, so these flags remember which heading came
    // last. At most one of them is set.
    bool current = false, stats = false;
    auto fail = [&] {
        out->clear();
        return -1;
    };
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        if (line[0] != ' ' && line[0] != '\t') {
            // "src A dst B" starts an SA.
            if (w.size() != 4 || w[0] != "src" || w[2] != "dst")
                return fail();
            out->emplace_back();
            // Taken again for each SA, because emplace_back may move the elements and leave an
            // older pointer dangling.
            sa = &out->back();
            current = stats = false;
            if (!address(w[1], &sa->src) || !address(w[3], &sa->dst))
                return fail();
            continue;
        }
        if (sa == nullptr)
            return fail();
        if (w[0] == "proto" && w.size() >= 4 && w[2] == "spi") {
            if (w[1] == "esp")
                sa->protocol = 50;
            else if (w[1] == "ah")
                sa->protocol = 51;
            uint64_t spi = 0;
            // "0x00001001(4097)" is cut to "0x00001001". Without a parenthesis find() gives npos
            // and the whole word is used.
            std::string hexSpi = w[3].substr(0, w[3].find('('));
            if (!number(hexSpi, &spi) || spi > 0xffffffffu)
                return fail();
            sa->spi = (uint32_t)spi;
        } else if (w[0] == "sel") {
            // The words after "sel" are read as key and value pairs; a last word without a partner
            // is ignored.
            for (size_t k = 1; k + 1 < w.size(); k += 2) {
                uint64_t v = 0;
                if (w[k] == "src" && !address(w[k + 1], &sa->selSrc))
                    return fail();
                if (w[k] == "dst" && !address(w[k + 1], &sa->selDst))
                    return fail();
                if (w[k] == "sport" && number(w[k + 1], &v))
                    sa->selSport = (uint16_t)v;
                if (w[k] == "dport" && number(w[k + 1], &v))
                    sa->selDport = (uint16_t)v;
                if (w[k] == "proto") {
                    if (w[k + 1] == "tcp")
                        sa->selProtocol = 6;
                    else if (w[k + 1] == "udp")
                        sa->selProtocol = 17;
                    else if (w[k + 1] == "icmp")
                        sa->selProtocol = 1;
                    else if (w[k + 1] == "ipv6-icmp")
                        sa->selProtocol = 58;
                    else if (number(w[k + 1], &v) && v < 256)
                        sa->selProtocol = (uint8_t)v;
                }
            }
        } else if (w[0] == "lifetime" && w.size() == 2) {
            current = w[1] == "current:";
            stats = false;
        } else if (w[0] == "stats:") {
            stats = true;
            current = false;
        } else if (current && w.size() == 2 && w[0].find("(bytes)") != std::string::npos) {
            // "840(bytes), 10(packets)" gives 840 bytes and 10 packets.
            if (!counted(w[0], &sa->bytes) || !counted(w[1], &sa->packets))
                return fail();
            current = false;
        } else if (stats && w[0] == "replay-window") {
            // The line is itself made of pairs: "replay-window 0 replay 2 failed 1" sets replay to
            // 2 and failed to 1.
            for (size_t k = 0; k + 1 < w.size(); k += 2) {
                if (w[k] == "replay" && !number(w[k + 1], &sa->replay))
                    return fail();
                if (w[k] == "failed" && !number(w[k + 1], &sa->failed))
                    return fail();
            }
            stats = false;
        }
    }
    return 0;
}

int readKernelCounters(XfrmCounters *counters, std::vector<KernelSa> *sas)
{
    counters->clear();
    sas->clear();
    if (!ownNamespace())
        return -1;
    std::string text;
    // The host's own calls: open, read and close are the firmware's I/O names here.
    FILE *f = fopen("/proc/net/xfrm_stat", "re");
    // Without the file the text stays empty and parses as no counters, so the SAs are still read.
    if (f != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536)
            text.append(buffer, n);
        fclose(f);
    }
    if (parseXfrmCounters(text, counters) != 0)
        return -1;
    char a0[] = "ip", a1[] = "-s", a2[] = "xfrm", a3[] = "state";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    // capture() empties text before it fills it, so the counter text cannot leak into the SA
    // parser.
    if (capture(argv, &text) != 0 || parseKernelSas(text, sas) != 0) {
        counters->clear();
        return -1;
    }
    return 0;
}

} // namespace ipsectk
