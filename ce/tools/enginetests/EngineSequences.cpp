// The engine sequences of the serial and bus harnesses: initialisation, reservations, page
// starts and paper moves in engine command words, over the harness's own word exchange.
#include <stdlib.h>
#include <string.h>

#include "EngineFrame.h"

namespace enginetests {

namespace {

bool serial() { return harness() && harness()->kind == Harness::Serial; }

// Status register n's read word (before the parity bit).
uint16_t srWord(unsigned n) { return uint16_t(n * 2); }

uint16_t query(TestContext &c, uint16_t word)
{
    const HarnessDesc *h = harness();
    return h && h->engine.query ? h->engine.query(c.device, word) : 0;
}
uint16_t readSr(TestContext &c, unsigned n) { return query(c, srWord(n)); }

bool prepare(TestContext &c)
{
    const HarnessDesc *h = harness();
    return h && h->engine.prepare ? h->engine.prepare(c.device) : ensureOpen(c.device);
}

// One engine command: its value line, or its problem line for the reply 0xA000.
bool command(TestContext &c, const char *label, uint16_t word)
{
    uint16_t r = query(c, word);
    if (r == kProblemReply) {
        emitFormatted("Problems with %s. %04x\r\n", label, r);
        return false;
    }
    emitFormatted("%s = %04x\r\n", label, r);
    return true;
}

enum : uint16_t { kEec9 = 0x5482, kEec12 = 0x6000, kEec30 = 0xA400, kEec50 = 0x2000, kEec54 = 0x2402, kEec63 = 0x2D20 };

bool readNumber(char *arg, size_t size, long *value)
{
    if (!nextArgument(arg, size))
        return false;
    char *end = nullptr;
    *value = strtol(arg, &end, 10);
    return *arg && end && *end == 0;
}

bool waitReady(TestContext &c, int reads)
{
    for (int i = 0; i < reads; ++i) {
        uint16_t sr0 = readSr(c, 0);
        if (sr0 & 0x4000)
            return true;
        emitFormatted("Waiting for ready SR0 = %04x\r\n", sr0);
        pause(1000);
    }
    emitText("Error, engine is not ready\r\n");
    return false;
}

// SR3 bit 13 clear within reads, pausing between them and printing every `every` reads.
bool waitReceiveBit(TestContext &c, int reads, DWORD ms, int every, bool watch123)
{
    for (int i = 0; i < reads; ++i) {
        uint16_t sr3 = readSr(c, 3);
        if (!(sr3 & 0x2000))
            return true;
        if (i % every == 0)
            emitFormatted("Waiting for cleared SR3b3. SR3 = %04x\r\n", sr3);
        if (watch123) {
            uint16_t sr123 = readSr(c, 123);
            if (sr123 & 0x0C60)
                emitFormatted("  zSR123 = %04x\r\n", sr123);
        }
        pause(ms);
    }
    emitText("Error, receive print bit never cleared\r\n");
    return false;
}

bool noProblems(TestContext &c)
{
    uint16_t sr1 = readSr(c, 1), sr16 = readSr(c, 16);
    if (sr1)
        emitFormatted("Problems in SR1. SR1 = %04x\r\n", sr1);
    if (sr16)
        emitFormatted("Problems in SR16. SR16 = %04x\r\n", sr16);
    return !sr1 && !sr16;
}

void statusLines(TestContext &c, bool sr16)
{
    emitFormatted(" SR3 = 0x%04x\r\n", readSr(c, 3));
    emitFormatted(" SR4 = 0x%04x\r\n", readSr(c, 4));
    emitFormatted(" SR5 = 0x%04x\r\n", readSr(c, 5));
    if (sr16)
        emitFormatted(" SR16 = 0x%04x\r\n", readSr(c, 16));
    emitFormatted(" SR80 = 0x%04x\r\n", readSr(c, 80));
}

void measurements(TestContext &c, bool withSr120Line)
{
    uint16_t sr120 = readSr(c, 120);
    if (sr120 & 0x4000) {
        if (withSr120Line) {
            emitFormatted("  SR120 = %04x\r\n", sr120);
            emitFormatted("   EEC63 = %04x, fake PBD measurement done SR120\r\n", query(c, kEec63));
        } else {
            emitFormatted(" EEC63 = %04x, fake PBD measurement done SR120 \r\n", query(c, kEec63));
        }
    }
    if (readSr(c, 252) & 0x4000)
        emitFormatted(" EEC63 = %04x, fake PBD measurement done SR252 \r\n", query(c, kEec63));
}

// One round of the wait for ready: SR0, and while not ready and within the bound, its line and
// SR1's (in *sr1).
enum class Round { Ready, Expired, Waiting };
Round readyRound(TestContext &c, uint64_t start, uint16_t *sr1)
{
    uint16_t sr0 = readSr(c, 0);
    if (sr0 & 0x4000)
        return Round::Ready;
    if (pausedMs() - start >= kReadyBoundMs) {
        emitFormatted("Engine not ready after %d seconds\r\n", static_cast<int>(kReadyBoundMs / 1000));
        return Round::Expired;
    }
    emitFormatted("SR0  = 0x%04x  \r\n", sr0);
    *sr1 = readSr(c, 1);
    emitFormatted("SR1  = 0x%04x  \r\n", *sr1);
    return Round::Waiting;
}

// SR15 as a dot when unchanged since the last read, else its line.
void printSr15(uint16_t sr15, uint16_t *last15)
{
    if (sr15 == *last15)
        emitText(".");
    else
        emitFormatted("SR15 = 0x%04x\r\n", sr15);
    *last15 = sr15;
}

bool initSerial(TestContext &c)
{
    prepare(c);
    bool ok = true;
    uint16_t last15 = 0;
    const uint64_t start = pausedMs();
    for (;;) {
        uint16_t sr1 = 0;
        Round round = readyRound(c, start, &sr1);
        if (round != Round::Waiting) {
            ok = ok && round == Round::Ready;
            break;
        }
        if (sr1 & 0x1000) {
            uint16_t sr10 = readSr(c, 10);
            emitFormatted("SR10 = 0x%04x  \r\n", sr10);
            if (!(sr10 & 0x2000)) {
                emitFormatted("Unhandled SR10 state: 0x%04x\r\n", sr10);
                ok = false;
                break;
            }
            uint16_t sr15 = readSr(c, 15);
            printSr15(sr15, &last15);
            if ((sr15 & 0x0202) == 0x0202) {
                emitFormatted(" EEC52= 0x%04x \r\n", query(c, 0x2202));
                pause(500);
            } else if (sr15 == 0x0200 || sr15 == 0x0300 || sr15 == 0x0400) {
                pause(500);
            } else {
                break;
            }
        } else {
            if (sr1 & 0x0010) {
                emitFormatted("SR61 = 0x%04x  \r\n", readSr(c, 61));
                emitFormatted("SR117 = 0x%04x  \r\n", readSr(c, 117));
            }
            emitFormatted("Unhandled SR1 state: 0x%04x", sr1);
            ok = false;
            break;
        }
    }
    emitFormatted("Init: SR0: %04x\r\n", readSr(c, 0));
    return ok && readSr(c, 0) == 0x4000;
}

// Several words in one packet (bus); zeros without the harness's exchange.
void queryMany(TestContext &c, const uint16_t *words, int n, uint16_t *replies)
{
    for (int k = 0; k < n; ++k)
        replies[k] = 0;
    const HarnessDesc *h = harness();
    if (h && h->engine.queryMany)
        h->engine.queryMany(c.device, words, n, replies);
}

bool initBus(TestContext &c)
{
    const HarnessDesc *h = harness();
    EngineDevice &d = c.device;
    ensureOpen(d);
    bool ok = true;
    if (!h->engine.resetComm || !h->engine.resetComm(d)) {
        DWORD err = GetLastError();
        emitText("Comm reset 0 Engine Action Error: ");
        reportError(err);
    }
    pause(1000);
    uint32_t state = 0;
    int requests = 0;
    while (requests < 10) {
        ++requests;
        if (!h->engine.stateBits || !h->engine.stateBits(d, 0x20, &state)) {
            DWORD err = GetLastError();
            emitText("Engine state Bit Test Error: ");
            reportError(err);
            state = 0;
        }
        if (state)
            break;
        if (requests < 10)
            pause(1000);
    }
    if (!state) {
        emitText("Engine not ready after 10 seconds ");
        ok = false;
    }
    const uint16_t info[3] = {srWord(73), srWord(27), srWord(37)};
    uint16_t r[3];
    queryMany(c, info, 3, r);
    if (ok) {
        emitText("\r\nEngine Information:\r\n");
        emitFormatted("ID/Rev             SR73 = 0x%04x\r\n", r[0]);
        emitFormatted("Media Size1        SR27 = 0x%04x\r\n", r[1]);
        emitFormatted("Media Out Bin Cfg  SR37 = 0x%04x\r\n", r[2]);
        emitFormatted("(%d)/500\r\n", requests);
    }
    uint16_t last15 = 0;
    const uint64_t start = pausedMs();
    while (ok) {
        uint16_t sr1 = 0;
        Round round = readyRound(c, start, &sr1);
        if (round != Round::Waiting) {
            ok = round == Round::Ready;
            break;
        }
        if (!(sr1 & 0x1000)) {
            emitFormatted("Unhandled SR1 state: 0x%04x", sr1);
            ok = false;
            break;
        }
        uint16_t sr10 = readSr(c, 10);
        emitFormatted("SR10 = 0x%04x  \r\n", sr10);
        emitFormatted("SR11 = 0x%04x  \r\n", readSr(c, 11));
        if (!(sr10 & 0x2000)) {
            emitFormatted("Unhandled SR10 state: 0x%04x\r\n", sr10);
            ok = false;
            break;
        }
        uint16_t sr15 = readSr(c, 15);
        printSr15(sr15, &last15);
        emitFormatted("SR16 = 0x%04x  \r\n", readSr(c, 16));
        if (sr15 & 0x00FE)
            emitFormatted(" EEC52= 0x%04x \r\n", query(c, uint16_t(0x2200 + (sr15 & 0x00FE))));
        pause(500);
    }
    emitFormatted("Init: SR0: %04x\r\n", readSr(c, 0));
    return ok && readSr(c, 0) == 0x4000;
}

} // namespace

uint16_t oddParity(uint16_t word) { return (__builtin_popcount(word) % 2) ? word : uint16_t(word ^ 1); }

bool initEngine(TestContext &c) { return serial() ? initSerial(c) : initBus(c); }

bool reservePage(TestContext &c)
{
    if (!c.engineInitialised) {
        initEngine(c);
        c.engineInitialised = true;
    }
    unsigned bit = c.nextReservation % 32;
    uint16_t mask = bit < 16 ? uint16_t(1u << bit) : 0;
    emitFormatted("Waiting for bit %08x in SR80\r\n", mask);
    const bool ser = serial();
    const uint64_t start = pausedMs();
    for (;;) {
        uint16_t sr80 = readSr(c, 80);
        if (!ser || (sr80 & mask))
            emitFormatted("SR80 = %04x\r\n", sr80);
        if (!(sr80 & mask))
            break;
        if (pausedMs() - start >= kReservationBoundMs) {
            emitFormatted("SR80 bit %08x never cleared\r\n", mask);
            return false;
        }
        pause(ser ? 1000 : 100);
    }
    bool failed = false;
    if (ser)
        failed |= !command(c, "EEC30", uint16_t(kEec30 + 2 * c.colourMode));
    failed |= !command(c, "EEC9", kEec9);
    unsigned tray = 2;
    if (ser) {
        static const char *const kEmpty[] = {"Tray2 Empty, Try Selecting Tray3\r\n",
                                             "Tray3 Empty, Try Selecting Tray4\r\n",
                                             "Tray4 Empty, Try Selecting Tray5\r\n"};
        tray = 0;
        for (unsigned t = 2; t <= 5 && !tray; ++t) {
            uint16_t sr = readSr(c, 40 + t - 2);
            emitFormatted("SR%u = %04x\r\n", 40 + t - 2, sr);
            if (sr & 0x7E)
                tray = t;
            else if (t < 5)
                emitText(kEmpty[t - 2]);
        }
        if (!tray) {
            emitText("Looks like media not present/empty in all trays(Tray2-Tray5)\r\n");
            tray = 5;
        }
    }
    failed |= !command(c, "EEC54", uint16_t(kEec54 + 16 * tray));
    if (!failed) {
        uint16_t word = uint16_t(kEec50 + 2 * c.nextReservation);
        c.nextReservation = c.highestReservation ? (c.nextReservation % c.highestReservation) + 1 : 1;
        uint16_t r = query(c, word);
        if (r == kProblemReply) {
            emitFormatted("Problems with EEC50. %04x\r\n", r);
            failed = true;
        } else {
            emitFormatted("EEC50 = %04x\r\n", r);
        }
    }
    return !failed;
}

bool startPage(TestContext &c)
{
    const bool ser = serial();
    if (ser)
        emitText("  in StartPrint1\r\n");
    if (!waitReady(c, 10) || !waitReceiveBit(c, ser ? 600 : 300, 100, 50, ser) || !noProblems(c))
        return false;
    return command(c, "EEC12", kEec12);
}

bool printFavorites(TestContext &c)
{
    static const unsigned kSerialList[] = {0,  1,  2,  3,  10, 12, 15,  16,  17,  37,   45,  71,
                                           72, 73, 74, 80, 81, 83, 113, 114, 123, 1020, 1021};
    static const unsigned kBusList[] = {0, 1, 2, 3, 10, 12, 15, 16, 17, 37, 45, 62, 80, 81, 1020, 1021};
    emitText("Favorite SRs:\r\n");
    const bool ser = serial();
    const unsigned *list = ser ? kSerialList : kBusList;
    size_t n = ser ? sizeof kSerialList / sizeof kSerialList[0] : sizeof kBusList / sizeof kBusList[0];
    for (size_t i = 0; i < n; ++i)
        emitFormatted(" SR%u = 0x%04x\r\n", list[i], readSr(c, list[i]));
    return true;
}

bool testColorMode(TestContext &c)
{
    if (serial())
        c.colourMode = 1;
    return true;
}

bool testMonoMode(TestContext &c)
{
    if (serial())
        c.colourMode = 0;
    return true;
}

bool testSetMaxReservation(TestContext &c)
{
    char arg[20];
    long value = 0;
    bool ok = readNumber(arg, sizeof arg, &value) && value > 0 && value < 32;
    if (!ok)
        value = 5;
    emitFormatted("  MaxReservationID = %04x\r\n", static_cast<unsigned>(value));
    c.highestReservation = uint32_t(value);
    return ok;
}

bool testEngineInit(TestContext &c) { return initEngine(c); }

bool testEngineInfo(TestContext &c)
{
    prepare(c);
    if (!serial()) {
        const uint16_t words[4] = {srWord(73), srWord(74), srWord(0), srWord(1)};
        uint16_t r[4];
        queryMany(c, words, 4, r);
        emitText("\r\nEngine Information:\r\n");
        emitFormatted("ID/Rev   SR73 = 0x%04x\r\n", r[0]);
        emitFormatted("Eng var  SR74 = 0x%04x\r\n", r[1]);
        emitFormatted("Status   SR0  = 0x%04x\r\n", r[2]);
        emitFormatted("Status   SR1  = 0x%04x\r\n", r[3]);
        return true;
    }
    emitText("\r\nEngine Information:\r\n");
    emitFormatted("ID/Rev   SR73 = 0x%04x\r\n", readSr(c, 73));
    emitFormatted("Eng var  SR74 = 0x%04x\r\n", readSr(c, 74));
    return true;
}

bool testFavoriteSRs(TestContext &c)
{
    if (serial())
        emitFormatted(" Count = %04d\r\n", 1);
    prepare(c);
    return printFavorites(c);
}

bool testMakeReservation(TestContext &c) { return reservePage(c); }
bool testStartPrint1(TestContext &c) { return startPage(c); }

bool testStartPrint(TestContext &c)
{
    if (!reservePage(c) || !startPage(c))
        return false;
    if (serial())
        for (int i = 0; i < 100; ++i) {
            uint16_t sr123 = readSr(c, 123);
            if (sr123 & 0x0C60) {
                emitFormatted("  SR123 = %04x\r\n", sr123);
                emitFormatted("  EEC60 = %04x\r\n", query(c, 0x2A40));
            }
            measurements(c, true);
            pause(100);
        }
    return true;
}

bool testMoveOnePage(TestContext &c)
{
    bool ok = testStartPrint(c);
    statusLines(c, false);
    return ok;
}

namespace {

bool movePages(TestContext &c, long n)
{
    prepare(c);
    const HarnessDesc *h = harness();
    if (h && h->engine.startMessages && !h->engine.startMessages(c.device))
        return false;
    long k = n < 5 ? n : 5;
    for (long i = 0; i < k; ++i)
        if (!reservePage(c))
            return false;
    for (long i = 0; i < n - k; ++i)
        if (!startPage(c) || !reservePage(c))
            return false;
    for (long i = 0; i < k; ++i)
        if (!startPage(c))
            return false;
    return true;
}

} // namespace

bool testMoveManyPages(TestContext &c)
{
    if (serial())
        return movePages(c, 10);
    for (int i = 0; i < 10; ++i)
        if (!testMoveOnePage(c))
            return false;
    return true;
}

bool testMoveNPages(TestContext &c)
{
    char arg[20];
    long n = 0;
    if (!readNumber(arg, sizeof arg, &n) || n < 0)
        return false;
    return movePages(c, n);
}

bool testGaps(TestContext &c)
{
    char arg[20];
    long afterReserve = 0, afterStart = 0;
    if (!readNumber(arg, sizeof arg, &afterReserve))
        afterReserve = 0;
    if (!readNumber(arg, sizeof arg, &afterStart))
        return false;
    for (int i = 0; i < 5; ++i) {
        reservePage(c);
        pause(DWORD(afterReserve > 0 ? afterReserve : 0));
        startPage(c);
        pause(DWORD(afterStart > 0 ? afterStart : 0));
    }
    return true;
}

namespace {

// initEngine (its result not used), then SR0 must show ready.
bool initAndReady(TestContext &c)
{
    initEngine(c);
    uint16_t sr0 = readSr(c, 0);
    if (!(sr0 & 0x4000)) {
        emitFormatted("Error: Engine is not ready. SR0 = %04x\r\n", sr0);
        return false;
    }
    return true;
}

} // namespace

bool testMovePaper(TestContext &c)
{
    const bool ser = serial();
    if (!initAndReady(c))
        return false;
    printFavorites(c);
    if (ser)
        emitFormatted("EEC30 = %04x\r\n", query(c, kEec30));
    emitFormatted("EEC9 = %04x\r\n", query(c, kEec9));
    emitFormatted(ser ? "EEC54 = %04x\r\n" : "EEC54 = %04x", query(c, uint16_t(kEec54 + 32)));
    emitFormatted("EEC50 = %04x\r\n", query(c, uint16_t(kEec50 + 2)));
    emitFormatted("EEC12 = %04x\r\n", query(c, kEec12));
    if (!ser) {
        pause(5000);
        return true;
    }
    for (int i = 0; i < 10; ++i) {
        measurements(c, false);
        pause(500);
    }
    printFavorites(c);
    return true;
}

bool testMovePaper5(TestContext &c)
{
    const bool ser = serial();
    if (!initAndReady(c))
        return false;
    bool ok = true;
    for (int g = 0; g < 5 && ok; ++g)
        for (unsigned j = 0; j < 6 && ok; ++j) {
            ok = waitReady(c, 10) && waitReceiveBit(c, ser ? 30 : 60, ser ? 1000 : 100, 4, false) && noProblems(c) &&
                 (!ser || command(c, "EEC30", kEec30)) && command(c, "EEC9", kEec9) &&
                 command(c, "EEC54", uint16_t(kEec54 + 32)) && command(c, "EEC50", uint16_t(kEec50 + 2 * (j + 1))) &&
                 command(c, "EEC12", kEec12);
            if (ok)
                statusLines(c, !ser);
        }
    if (!ok)
        return false;
    for (int i = 0; i < 10; ++i) {
        uint16_t s0 = readSr(c, 0), s1 = readSr(c, 1), s16 = readSr(c, 16);
        if (s0 != 0x4000)
            emitFormatted("SR0 = 0x%04x\r\n", s0);
        if (s1)
            emitFormatted("SR1 = 0x%04x\r\n", s1);
        if (s16)
            emitFormatted("SR16 = 0x%04x\r\n", s16);
        statusLines(c, !ser);
        pause(2000);
    }
    return true;
}

} // namespace enginetests
