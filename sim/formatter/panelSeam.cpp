// The printer's control panel through the run folder's "panel.sock" (panelSeam.h).
#include "panelSeam.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "formatter.h"
#include "hostThread.h"

namespace formatter {

namespace {

// Turns text lines from socket clients into menu and configuration-page requests to the card, and
// the replies back into one line of text. The accepting thread gives a client a thread of its own,
// which cuts the stream into lines and hands them to panelSeamAsk. That takes the panel's lock,
// picks the raw packet, page or key handling, and ends in a formatter request that waits for its
// reply. The menu position lives in g_panel and is shared by the clients, so a key sent on one
// connection changes what the next key does on another.
constexpr uint8_t kMenuData = 7;
constexpr uint8_t kConfigPageData = 5;
constexpr int kAnswerMs = 20000;
constexpr size_t kLongestLine = 1024;
constexpr int kClients = 4;
constexpr uint32_t kPageLines = 400;
// The packet's data: the reply's two 16-bit words come before its text.
constexpr size_t kReplyHead = 4;
constexpr size_t kPacketData = 256;

// Everything but clients is guarded by turn; clients is atomic because the accepting thread and
// the client threads change it without the lock.
struct Panel {
    std::mutex turn; // one request at a time, and the state below
    uint32_t generation = 5;
    // Decides whether the next "menu" key opens the menus or closes them.
    bool open = false;
    // The flex menus: the element shown (its id from the answer's "id=0x..."), and whether the
    // next step asks for the page's first element.
    uint32_t element = 0;
    bool haveElement = false;
    bool pageStart = true;
    std::atomic<int> clients{0};
};
Panel g_panel;

// Generations 3 and 5 go through flexKey, others through standardKey.
bool isFlex(uint32_t generation) { return generation == 3 || generation == 5; }

// The formatter once the printer's bring-up has registered its channels (null while the card
// has not opened the backplane, or when the bring-up does not end in time).
Formatter *printer()
{
    Formatter *f = hostFormatter();
    return f != nullptr && f->waitBroughtUp(kAnswerMs) ? f : nullptr;
}

struct Answer {
    bool answered = false;
    uint8_t status = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data; // what the reply holds of its length
    // Low byte first: 08 00 reads as 8. A reply too short to hold the word gives 0.
    uint16_t flags() const { return data.size() >= 2 ? (uint16_t)(data[0] | data[1] << 8) : 0; }
    std::string text() const
    {
        std::string s;
        // The text ends at the first zero byte or at the end of the data. Control characters, line
        // feeds among them, become '?', so an answer stays on one line of the socket.
        for (size_t k = kReplyHead; k < data.size() && data[k] != 0; k++)
            s += data[k] < 0x20 || data[k] == 0x7F ? '?' : (char)data[k];
        return s;
    }
};

// The common path of menu keys, page lines and raw packets. A missing formatter and a request
// without a reply look the same to the caller: answered stays false.
Answer send(uint8_t code, uint8_t op, uint32_t word24, uint32_t word28, const std::string &data)
{
    Answer a;
    Formatter *f = printer();
    if (f == nullptr)
        return a;
    bool ok = false;
    Received r = f->request(code, op, data.data(), (uint32_t)data.size(), word24, word28, 0, &ok, kAnswerMs);
    if (!ok)
        return a;
    a.answered = true;
    a.status = r.header.bytes[5];
    a.length = r.header.length();
    a.data = r.data;
    // The buffer may hold more than the reply's stated length; the excess is cut so that text and
    // hex show the reply alone.
    if (a.data.size() > a.length)
        a.data.resize(a.length);
    return a;
}

Answer menuRequest(uint8_t op, const std::string &text = "") { return send(kMenuData, op, 0, 0, text); }

// What the panel shows of a menu answer. A request that came back as it went is "unchanged": a
// served menu key always answers a text or a refusal, and only a commit answers nothing.
std::string show(const Answer &a, bool commit = false)
{
    // The order matters: status and length mean something only once a reply came, and the length
    // only when it was not refused. A length of 4 holds just the two head words and gives "none";
    // from 5 on there is text to show.
    if (!a.answered)
        return "timeout";
    if (a.status != 0)
        return "refused";
    if (a.length == 0)
        return commit ? "done" : "unchanged";
    if (a.length < kReplyHead + 1)
        return "none " + std::to_string(a.flags());
    return "screen " + std::to_string(a.flags()) + " " + a.text();
}

// The flex menus: the element an answer shows.
void noteElement(const Answer &a)
{
    std::string t = a.text();
    if (a.answered && a.status == 0 && t.rfind("id=0x", 0) == 0) {
        // The number ends at the first character that is no hex digit: "id=0x1a3, On" gives 0x1a3.
        // Answers without the prefix leave the earlier element in place.
        g_panel.element = (uint32_t)strtoul(t.c_str() + 5, nullptr, 16);
        g_panel.haveElement = true;
    }
}

std::string standardKey(const std::string &key, const std::string &arg)
{
    static const struct {
        const char *key;
        uint8_t op;
    } kKeys[] = {{"down", 2}, {"up", 3}, {"plus", 4}, {"minus", 5}, {"select", 8}, {"back", 1}, {"report", 10}};
    if (key == "menu") {
        if (!g_panel.open) {
            Answer a = menuRequest(0);
            // A refusal or time-out leaves the menus closed, so the next "menu" tries to open them
            // again.
            g_panel.open = a.answered && a.status == 0;
            return show(a);
        }
        // Closed whatever the answer to the commit, so the following "menu" starts afresh.
        g_panel.open = false;
        return show(menuRequest(9), true);
    }
    if (key == "text")
        return show(menuRequest(11, arg));
    for (const auto &k : kKeys)
        if (key == k.key)
            return show(menuRequest(k.op));
    return "error no key " + key;
}

// Asks for the title of the page now shown and forgets the element, since an id from the previous
// page must not be used on the new one. The next "down" or "up" starts at the page's first
// element.
std::string flexTitle()
{
    Answer a = menuRequest(24);
    g_panel.pageStart = true;
    g_panel.haveElement = false;
    return show(a);
}

std::string flexKey(const std::string &key, const std::string &arg)
{
    if (key == "menu") {
        if (!g_panel.open) {
            // Opening takes three requests in this order. The title is kept to be shown at the
            // end, while a failure of either later request is shown instead and leaves open false.
            Answer title = menuRequest(0);
            Answer opened = menuRequest(12);
            if (!opened.answered || opened.status != 0)
                return show(opened);
            Answer first = menuRequest(15);
            if (!first.answered || first.status != 0)
                return show(first);
            g_panel.open = true;
            g_panel.pageStart = true;
            g_panel.haveElement = false;
            return show(title);
        }
        g_panel.open = false;
        Answer a = menuRequest(13);
        return a.answered && a.status == 0 && a.text().empty() ? "done" : show(a);
    }
    if (key == "down" || key == "up") {
        // The first step on a page sends 18 for either key; later steps send 19 for "down" and 20
        // for "up".
        Answer a = menuRequest(g_panel.pageStart ? 18 : key == "down" ? 19 : 20);
        g_panel.pageStart = false;
        noteElement(a);
        return show(a);
    }
    if (key == "select" || key == "text") {
        // Select needs an element from an earlier step; text may do without one when it names its
        // own with "id=".
        if (!g_panel.haveElement && !(key == "text" && arg.rfind("id=", 0) == 0))
            return "error no element shown";
        char id[32];
        snprintf(id, sizeof id, "id=0x%x", (unsigned)g_panel.element);
        if (key == "text") {
            // With element 0x1a3 shown, the text "5" goes out as "id=0x1a3, 5"; a text that begins
            // with "id=" goes as typed.
            Answer a = menuRequest(21, arg.rfind("id=", 0) == 0 ? arg : std::string(id) + ", " + arg);
            noteElement(a);
            return show(a);
        }
        Answer a = menuRequest(16, id);
        // An answer with flag 8 is shown itself and the position is kept; otherwise the page may
        // have changed, so its title is fetched and shown.
        if (!a.answered || a.status != 0 || (a.flags() & 8) != 0)
            return show(a);
        return flexTitle();
    }
    if (key == "back") {
        Answer a = menuRequest(17);
        if (!a.answered || a.status != 0 || (a.flags() & 8) != 0)
            return show(a);
        return flexTitle();
    }
    if (key == "report")
        return show(menuRequest(24));
    if (key == "plus" || key == "minus")
        return "error no key " + key + " in the flex menus";
    return "error no key " + key;
}

bool number(const std::string &word, uint32_t *out)
{
    if (word.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(word.c_str(), &end, 0);
    // Base 0 takes 16, 0x10 and 020 alike. The sign needs its own test because strtoull wraps
    // negatives: -18446744073709551615 would come out as 1 and pass the range check.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || word[0] == '-')
        return false;
    *out = (uint32_t)v;
    return true;
}

// Runs of spaces count as one separator, so no word is empty; a line of spaces gives an empty
// list.
std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        size_t end = line.find(' ', start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return out;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

bool unhex(const std::string &text, std::string *out)
{
    if (text.size() % 2 != 0 || text.size() / 2 > kPacketData)
        return false;
    for (size_t k = 0; k < text.size(); k += 2) {
        char pair[3] = {text[k], text[k + 1], 0};
        char *end = nullptr;
        long v = strtol(pair, &end, 16);
        // The isxdigit tests are needed because strtol also accepts a sign or leading space: "+5"
        // and " 5" would otherwise pass as a byte.
        if (*end != '\0' || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
            return false;
        *out += (char)v;
    }
    return true;
}

std::string packet(const std::vector<std::string> &w)
{
    uint32_t code, op, word24, word28;
    std::string data;
    // The numbers are parsed before the casts below, so a code of 256 is an error and does not
    // wrap to 0. On failure the partly filled data is dropped.
    if (w.size() < 5 || w.size() > 6 || !number(w[1], &code) || !number(w[2], &op) || code > 255 || op > 255 ||
        !number(w[3], &word24) || !number(w[4], &word28) || (w.size() == 6 && !unhex(w[5], &data)))
        return "error packet CODE OP WORD24 WORD28 [HEX]";
    Answer a = send((uint8_t)code, (uint8_t)op, word24, word28, data);
    if (!a.answered)
        return "timeout";
    // The length is the one the reply states; the hex can be shorter when the reply holds less
    // data.
    return "reply " + std::to_string(a.status) + " " + std::to_string(a.length) + " " + hex(a.data);
}

Answer pageLine(uint32_t line, uint32_t selector) { return send(kConfigPageData, 0, line, selector, ""); }

// A fresh file of the spool folder for the page (its path; empty when none could be made).
int newPageFile(std::string *path)
{
    Formatter *f = printer();
    if (f == nullptr || f->options().spoolDir.empty()) {
        // Set by hand because page reports the failure through strerror(errno).
        errno = ENODEV;
        return -1;
    }
    // The spool folder is made with the first print job.
    if (mkdir(f->options().spoolDir.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    for (int k = 1; k < 100000; k++) {
        char name[64];
        snprintf(name, sizeof name, "/config-page-%05d.txt", k);
        *path = f->options().spoolDir + name;
        // O_EXCL makes the creation itself the test for a free number, so an earlier page is not
        // overwritten. An error other than an existing name ends the search.
        int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::string page(uint32_t selector)
{
    std::string path;
    int fd = newPageFile(&path);
    if (fd < 0)
        return std::string("error no spool file: ") + strerror(errno);
    uint32_t count = 0;
    std::string failure;
    for (; count < kPageLines; count++) {
        Answer a = pageLine(count, selector);
        if (!a.answered || a.status != 0) {
            failure = show(a);
            break;
        }
        if (a.length < kReplyHead + 1)
            break;
        // Unlike Answer::text, this keeps control characters as the card sent them.
        std::string text;
        for (size_t k = kReplyHead; k < a.data.size() && a.data[k] != 0; k++)
            text += (char)a.data[k];
        text += '\n';
        if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
            failure = std::string("error writing the page: ") + strerror(errno);
            break;
        }
    }
    close(fd);
    if (!failure.empty()) {
        unlink(path.c_str()); // no page: no file
        return failure;
    }
    return "page " + std::to_string(count) + " " + path;
}

bool sendLine(int fd, const std::string &line)
{
    std::string s = line + "\n";
    const char *p = s.data();
    size_t n = s.size();
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// Owns the descriptor and one place in g_panel.clients, and gives both back on leaving. A chunk
// may hold several lines or part of one; the unfinished part stays in pending for the next read.
void *serveClient(void *arg)
{
    int fd = (int)(intptr_t)arg;
    std::string pending;
    bool skipping = false; // the rest of a line that was too long
    char chunk[512];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, (size_t)n);
        bool gone = false;
        for (size_t end; !gone && (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // This is the tail of a line already answered with the length error, so it gets no
            // second answer; the line after it is read normally.
            if (skipping) {
                skipping = false;
                continue;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            gone = !sendLine(fd, panelSeamAsk(line));
        }
        if (gone)
            break;
        if (pending.size() > kLongestLine) {
            pending.clear();
            // The error is sent once per line, however many more chunks the line fills.
            if (!skipping && !sendLine(fd, "error the line passes 1024 bytes"))
                break;
            skipping = true;
        }
    }
    close(fd);
    g_panel.clients--;
    return nullptr;
}

void *acceptClients(void *arg)
{
    int listener = (int)(intptr_t)arg;
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return nullptr;
        }
        // The place is taken before the test: a fifth client makes the count 5, is told it is
        // busy, and the count returns to 4.
        if (++g_panel.clients > kClients) {
            sendLine(fd, "error busy");
            close(fd);
            g_panel.clients--;
            continue;
        }
        pthread_t client;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nothing joins the client threads, so they are detached to free their resources on exit.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&client, &attr, serveClient, (void *)(intptr_t)fd) != 0) {
            // No thread took over the descriptor and the place, so both are released here.
            close(fd);
            g_panel.clients--;
        }
        pthread_attr_destroy(&attr);
    }
}

} // namespace

std::vector<uint8_t> panelMenuAnswers(uint32_t generation)
{
    // The card offers 5, then 3, 2 and 1: every offer above the generation is refused (1).
    switch (generation) {
    case 5: return {0};
    // Refuses the offer of 5 and accepts 3; the list ends at the accepted offer. A generation
    // outside these four gives an empty list.
    case 3: return {1, 0};
    case 2: return {1, 1, 0};
    case 1: return {1, 1, 1, 0};
    default: return {};
    }
}

std::string panelSeamAsk(const std::string &line)
{
    // Held until the reply is complete, so the several requests of a flex key or a page are not
    // mixed with another client's. Other clients wait meanwhile.
    std::lock_guard<std::mutex> hold(g_panel.turn);
    std::vector<std::string> w = words(line);
    if (w.empty())
        return "error an empty line";
    if (w[0] == "packet")
        return packet(w);
    if (w[0] == "line" || w[0] == "page") {
        uint32_t n = 0, selector = 1;
        size_t at = w[0] == "line" ? 2 : 1;
        if ((w[0] == "line" && (w.size() < 2 || !number(w[1], &n))) || w.size() > at + 1 ||
            (w.size() == at + 1 && !number(w[at], &selector)))
            return w[0] == "line" ? "error line N [SELECTOR]" : "error page [SELECTOR]";
        return w[0] == "line" ? show(pageLine(n, selector)) : page(selector);
    }
    std::string arg;
    if (w[0] == "text") {
        // Taken from the raw line and not from the words, so spaces inside the text survive: "text
        // a  b" sends "a  b".
        size_t at = line.find("text") + 4;
        at = line.find_first_not_of(' ', at);
        if (at == std::string::npos)
            return "error text TEXT";
        arg = line.substr(at);
        if (arg.size() > kPacketData - 1)
            return "error the text passes 255 bytes";
    } else if (w.size() != 1) {
        return "error " + w[0] + " takes no argument";
    }
    return isFlex(g_panel.generation) ? flexKey(w[0], arg) : standardKey(w[0], arg);
}

int panelSeamServe(int listener, uint32_t generation)
{
    // Set before the thread starts, so the first client already finds the right key handling.
    g_panel.generation = generation;
    return startDetached(acceptClients, (void *)(intptr_t)listener);
}

} // namespace formatter
