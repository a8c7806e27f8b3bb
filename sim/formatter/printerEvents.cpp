// The printer's events and its side of the PML traps (pmlPrinter.h).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "pmlPrinter.h"

namespace formatter {

namespace {

using Oid = PmlPrinter::Oid;
using Bytes = PmlPrinter::Bytes;
using Event = PmlPrinter::Event;

// Turns named printer events, read as text lines from a socket, into a status row and a PML trap.
// A client thread passes each line to answer, which calls raise; raise updates the standing
// conditions and the stored objects, sends the status, then sends a trap with those changed
// objects whose trap is enabled. conditions_, objects_, alertIndex_ and trapReplies_ are touched
// by several threads, so lock_ is held around each use here. serveEvents starts the accepting
// thread, which gives each connection a thread of its own.
constexpr uint16_t kPmlChannel = 128;
constexpr uint8_t kTypeInt = 0x08, kTypeString = 0x10, kTypeBinary = 0x14, kTypeCollection = 0x20;
constexpr size_t kMaxTrap = 512;

const Oid kAlert = {1, 6, 2}, kEngine = {1, 4, 1, 2, 1};
const Oid kErrorState = {3, 3, 5, 1, 2, 1}, kCover = {2, 6, 1, 1, 3, 1, 1}, kConsole = {2, 16, 5, 1, 2, 1, 1};

// What an event is: its condition bit, the status byte it sets, the hrPrinterDetectedErrorState
// bit (0x80 >> n of the first byte), the alert's severity, group, code and location, the
// console text.
struct Kind {
    const char *name;
    Event event;
    int statusByte; // -1: none
    int errorBit; // -1: none
    int severity, group, code, location;
    const char *console;
};
// The clearing kinds have -1 for both byte and bit, because raise only removes the matching
// condition for them. Error bits count from the top of the byte: cover-open's 4 gives 0x80 >> 4 =
// 0x08.
const Kind kKinds[] = {
    {"cover-open", Event::CoverOpen, 15, 4, 3, 6, 3, 10003, "CLOSE THE COVER"},
    {"cover-closed", Event::CoverClosed, -1, -1, 4, 6, 4, 10004, "READY"},
    {"toner-low", Event::TonerLow, 9, 2, 4, 11, 1104, 11104, "TONER LOW"},
    {"paper-jam", Event::PaperJam, 8, 5, 3, 13, 8, 10008, "PAPER JAM"},
    {"paper-out", Event::PaperOut, 2, 1, 3, 8, 808, 10808, "LOAD PAPER"},
    {"engine-error", Event::EngineError, 1, 7, 3, 5, 1, 10001, "SERVICE ERROR"},
    {"paper-jam-cleared", Event::PaperJamCleared, -1, -1, 4, 13, 8, 10008, "READY"},
    {"paper-out-cleared", Event::PaperOutCleared, -1, -1, 4, 8, 808, 10808, "READY"},
};

// raise reads through the result, so an event needs a row in kKinds before it can be raised.
const Kind *kindOf(Event e)
{
    for (const Kind &k : kKinds)
        if (k.event == e)
            return &k;
    return nullptr;
}

// Big-endian whatever the host's order: 10003 becomes 00 00 27 13.
Bytes word(uint32_t v) { return {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v}; }

// The shift is the enumerator's own value, so the events' values must differ and stay within 0 to
// 31.
uint32_t bitOf(Event e) { return 1u << static_cast<int>(e); }

struct Seam {
    PmlPrinter *printer;
    // The listening socket in acceptClients, but the connected one in serveClient.
    int listener;
};

std::string answer(PmlPrinter &p, const std::string &line)
{
    std::istringstream in(line);
    std::string verb, what;
    in >> verb >> what;
    if (verb == "event") {
        Event e;
        if (!PmlPrinter::eventNamed(what, &e))
            return "error unknown event " + what;
        // Without a mask the value stays 0, which for engine-error clears the condition. Base 0
        // takes decimal, octal and hex, so 16 and 0x10 mean the same.
        uint32_t mask = 0;
        std::string maskText;
        if (in >> maskText)
            mask = (uint32_t)strtoul(maskText.c_str(), nullptr, 0);
        Formatter *f = hostFormatter();
        if (f == nullptr)
            return "error the printer is not up";
        // The number is the length of the trap in bytes, 0 when no changed object had its trap
        // enabled.
        return "ok " + std::to_string(p.raise(*f, e, mask).size());
    }
    if (verb == "replies")
        return "ok " + std::to_string(p.trapReplies());
    if (verb == "enabled") {
        Oid id;
        std::istringstream parts(what);
        std::string part;
        // Splits the dotted id into its numbers: 1.6.2 becomes {1, 6, 2}.
        while (std::getline(parts, part, '.'))
            id.push_back((uint32_t)strtoul(part.c_str(), nullptr, 10));
        return std::string("ok ") + (p.trapEnabled(id) ? "1" : "0");
    }
    return "error unknown request " + verb;
}

void *serveClient(void *arg)
{
    Seam *s = (Seam *)arg;
    int fd = s->listener;
    // A read may end in the middle of a line or hold several, so bytes wait here until their
    // newline comes. A last line without a newline gets no answer.
    std::string pending;
    char chunk[256];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
        pending.append(chunk, (size_t)n);
        for (size_t at; (at = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, at);
            pending.erase(0, at + 1);
            std::string out = answer(*s->printer, line) + "\n";
            if (write(fd, out.data(), out.size()) != (ssize_t)out.size())
                break;
        }
    }
    close(fd);
    delete s;
    return nullptr;
}

void *acceptClients(void *arg)
{
    Seam *s = (Seam *)arg;
    for (;;) {
        int fd = accept(s->listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        pthread_t t;
        // The new thread owns this Seam and the descriptor and releases both at its end. If the
        // thread can't be created, they are released here instead.
        Seam *client = new Seam{s->printer, fd};
        if (pthread_create(&t, nullptr, serveClient, client) == 0)
            pthread_detach(t);
        else {
            close(fd);
            delete client;
        }
    }
    return nullptr;
}

} // namespace

// The status row of the conditions: each condition's byte, and the intervention byte 1 for any
// but a low toner.
static PmlPrinter::Bytes rowOf(uint32_t conditions)
{
    PmlPrinter::Bytes row(20, 0);
    for (const Kind &c : kKinds)
        if ((conditions & bitOf(c.event)) != 0 && c.statusByte >= 0)
            row[(size_t)c.statusByte] = 1;
    // Compares the whole mask, so a low toner alone gives 0 while a low toner with paper out gives
    // 1. It comes after the loop because it decides byte 1 whatever the loop put there.
    row[1] = conditions != 0 && conditions != bitOf(PmlPrinter::Event::TonerLow);
    return row;
}

PmlPrinter::Bytes PmlPrinter::statusRow()
{
    std::lock_guard<std::mutex> hold(lock_);
    return rowOf(conditions_);
}

// Leaves *out untouched when the name is unknown, so callers must check the result first.
bool PmlPrinter::eventNamed(const std::string &name, Event *out)
{
    for (const Kind &k : kKinds)
        if (name == k.name) {
            *out = k.event;
            return true;
        }
    return false;
}

// Works in two locked steps: the first changes conditions and objects and notes the changed ids,
// the second builds the trap from those ids. Returns the bytes sent, or nothing when no trap went
// out.
Bytes PmlPrinter::raise(Formatter &f, Event e, uint32_t engineMask)
{
    const Kind *k = kindOf(e);
    std::vector<Oid> changed;
    Bytes statusRow(20, 0);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (e == Event::CoverClosed)
            conditions_ &= ~bitOf(Event::CoverOpen);
        else if (e == Event::PaperJamCleared)
            conditions_ &= ~bitOf(Event::PaperJam);
        else if (e == Event::PaperOutCleared)
            conditions_ &= ~bitOf(Event::PaperOut);
        else
            conditions_ |= bitOf(e);
        // An engine error with an empty mask means the error is over, so the bit just set is taken
        // away again.
        if (e == Event::EngineError && engineMask == 0)
            conditions_ &= ~bitOf(e);
        // the alert object and its Printer MIB row (an engine error has its mask instead)
        uint32_t index = e == Event::EngineError ? alertIndex_ : ++alertIndex_;
        // Six words, 24 bytes in all: index, severity, group, 1, location, code. The index grows
        // with each event other than an engine error, so every alert gets its own table row.
        Bytes alert;
        for (uint32_t v :
             {index, (uint32_t)k->severity, (uint32_t)k->group, 1u, (uint32_t)k->location, (uint32_t)k->code}) {
            Bytes w = word(v);
            alert.insert(alert.end(), w.begin(), w.end());
        }
        // columns and values run in parallel: column 2 takes the severity, column 7 the code. A
        // change to one needs the same change to the other.
        const uint32_t columns[5] = {2, 4, 5, 6, 7};
        const uint32_t values[5] = {(uint32_t)k->severity, (uint32_t)k->group, 1u, (uint32_t)k->location,
                                    (uint32_t)k->code};
        if (e != Event::EngineError) {
            objects_[kAlert] = Object{kTypeCollection, alert};
            for (int c = 0; c < 5; c++)
                objects_[Oid{2, 18, 1, 1, columns[c], 1, index}] = Object{kTypeInt, word(values[c])};
            changed.push_back(kAlert);
        }
        if (e == Event::EngineError) {
            Bytes mask = word(engineMask);
            // Drops leading zero bytes but keeps the last byte: 0x00000100 is stored as 01 00, and
            // a mask of 0 as a single 00.
            while (mask.size() > 1 && mask.front() == 0)
                mask.erase(mask.begin());
            objects_[kEngine] = Object{kTypeBinary, mask};
            changed.push_back(kEngine);
        }
        // what the conditions that hold make of the other objects
        uint8_t errorState = 0;
        // Built afresh from all standing conditions, not just this event: an open cover with paper
        // out gives 0x08 | 0x40 = 0x48.
        for (const Kind &c : kKinds)
            if ((conditions_ & bitOf(c.event)) != 0 && c.errorBit >= 0)
                errorState |= (uint8_t)(0x80 >> c.errorBit);
        statusRow = rowOf(conditions_);
        objects_[kErrorState] = Object{kTypeString, Bytes{errorState, 0}};
        if (e == Event::CoverOpen || e == Event::CoverClosed) {
            objects_[kCover] = Object{kTypeInt, word(e == Event::CoverOpen ? 3 : 4)};
            changed.push_back(kCover);
        }
        changed.push_back(kErrorState);
        // The text follows these two bytes without a terminating zero, and comes from this event
        // alone.
        Bytes text = {0x01, 0x15};
        text.insert(text.end(), k->console, k->console + strlen(k->console));
        objects_[kConsole] = Object{kTypeString, text};
        changed.push_back(kConsole);
    }
    // Called with lock_ released: std::mutex is not recursive, so a call back into a method such
    // as statusRow() would otherwise block for good.
    f.status(statusRow);
    Bytes trap = {0x07};
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The order of changed is the order in the trap: alert or engine mask first, then cover,
        // error state and console text.
        for (const Oid &id : changed) {
            if (trapEnabled_.count(id) == 0)
                continue;
            const Object &o = objects_[id];
            Bytes objectItems = idItem(id), value = item(o.type, o.value);
            objectItems.insert(objectItems.end(), value.begin(), value.end());
            // Stops at the first object that would pass kMaxTrap, so an object is never cut in two
            // and later ones are left out as well.
            if (trap.size() + objectItems.size() > kMaxTrap)
                break;
            trap.insert(trap.end(), objectItems.begin(), objectItems.end());
        }
    }
    // Only the leading 0x07 is there, so no object was added and nothing is sent.
    if (trap.size() == 1)
        return {};
    f.sendDatagram(kPmlChannel, trap.data(), (uint32_t)trap.size());
    return trap;
}

void PmlPrinter::trapReplied(const Bytes &reply)
{
    // 0x87 is the trap's own first byte, 0x07, with the top bit set. Other or shorter messages are
    // not counted.
    if (reply.size() < 2 || reply[0] != 0x87)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    trapReplies_++;
}

uint64_t PmlPrinter::trapReplies()
{
    std::lock_guard<std::mutex> hold(lock_);
    return trapReplies_;
}

// Returns as soon as the accepting thread runs. That detached thread keeps a bare pointer to this
// printer, so the printer must outlive it. On failure the result is -1 and the listener stays open
// for the caller.
int PmlPrinter::serveEvents(int listener)
{
    pthread_t t;
    Seam *s = new Seam{this, listener};
    if (pthread_create(&t, nullptr, acceptClients, s) != 0) {
        delete s;
        return -1;
    }
    pthread_detach(t);
    return 0;
}

} // namespace formatter
