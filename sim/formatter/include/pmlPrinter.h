/*
 * The printer's side of PML on the request channel: a table of the printer's objects, read
 * from a fixture text, that answers the card's get, get-next, set and trap requests the way the
 * printer does. Its datagram code is its own (it checks the card's).
 *
 * Contract
 * --------
 * answer(request) returns the reply datagram of one request (never empty):
 *   get       known: 0x80 0x00, the object id, the value; unknown: 0x80 0x83.
 *   get-next  the first object above the id, in order of the components (namespace first, so
 *             the walk goes on into the next namespace): 0x81 0x00, its id and value; past the
 *             last object: 0x81 0x86, the asked id and the null item.
 *   set       known, same type: stored, 0x84 0x00 with the id and the new value; known, other
 *             type: 0x84 0x85 with the id and the null item; unknown: 0x84 0x83, except below
 *             1.6.1 and 1.6.3.1 (the card's protocol table), which keep any value written.
 *   trap      enable (5) and disable (6): command | 0x80, 0x00, the id and the null item; the
 *             object's trap is enabled or disabled (trapEnabled).
 *   a request that cannot be read: command | 0x80 (0x80 for an empty one), 0x80.
 *   An object scripted "not now" answers 0x87 with its id and the null item, as many times as
 *   scripted (get-next: when it is the object found).
 * serve(formatter, datagram) answers through the formatter: at once, after the scripted delay
 * (from a thread of this printer's, so the formatter's own thread goes on), or never while
 * silent (the datagram is kept; ending the silence answers each kept one 0x80 0x83 so its
 * buffer goes back to the card).
 *
 * Fixture text: one object a line, "ID TYPE [VALUE]", blank lines and '#' comments ignored.
 * ID is the PML id ("2.10.2.1.4.1.1"); TYPE one of oid, enum, int, real, string, binary, null,
 * collection. Values: numbers for enum and int (int may be negative), a dotted id for oid, a
 * quoted text ("...", \" and \\ escaped) or 0x followed by hex digits for the byte types; a
 * string's text gets the symbol-set prefix 0x01 0x15 in front (a hex string is taken as it
 * is). "delay MS" sets the delay, "silent 1" makes the printer silent and "silent 0" ends it.
 *
 * Threads: every call may come from any thread.
 */
#ifndef SIM_PML_PRINTER_H
#define SIM_PML_PRINTER_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "formatter.h"

namespace formatter {

class PmlPrinter {
public:
    using Oid = std::vector<uint32_t>;
    using Bytes = std::vector<uint8_t>;
    struct Object {
        uint8_t type = 0x1C;
        Bytes value; // integers and object ids as sent: 4 bytes most significant first, encoded components
    };

    PmlPrinter() = default;
    ~PmlPrinter();
    PmlPrinter(const PmlPrinter &) = delete;
    PmlPrinter &operator=(const PmlPrinter &) = delete;

    // Adds the objects of a fixture text; false (error says the line) when a line is wrong,
    // and then nothing of it is added.
    bool load(const std::string &text, std::string *error = nullptr);
    bool loadFile(const std::string &path, std::string *error = nullptr);
    // The objects of the virtual printer: a share of the Printer MIB and the Host Resources MIB.
    static const char *defaultObjects();
    // The printer's fax-out objects, loaded over the default ones.
    static const char *faxObjects();
    // The cloud print service's objects (its support and the status the card writes), and the
    // panel's localisation as texts, loaded over the default ones.
    static const char *cloudObjects();
    // Loads them and keeps the texts the card sets there (its e-mail address and printer code,
    // sent without a symbol-set prefix) as the printer's own texts, with the prefix.
    bool offerCloud(std::string *error = nullptr);

    // The printer's UUID (object 1.1.3.24.0, a string): the one kept in the file at path, or
    // a new random one written there first, so that each run folder is a printer of its own
    // and keeps its UUID across restarts. A UUID already in the table (a fixture's) stays.
    // Returns the UUID text ("" when none could be kept).
    std::string keepUuid(const std::string &path);

    // From now on each value the card sets to the object is also written to the file at path,
    // whole, over the one before: its bytes as set (a string with its symbol-set prefix).
    void keepSets(const Oid &id, const std::string &path);

    void put(const Oid &id, uint8_t type, const Bytes &value);
    bool get(const Oid &id, Object *out);
    std::map<Oid, Object> objects();
    void clear();

    void setDelay(int milliseconds);
    void setSilent(bool silent);
    void notNow(const Oid &id, int times);

    Bytes answer(const uint8_t *request, size_t length);
    void serve(Formatter &f, const Received &r);
    // Requests served so far (answered, delayed or kept).
    uint64_t requests();

    // The trap side: the enables (5) and disables (6) received, in order, and the objects
    // whose traps are enabled now. forgetTraps empties both (a printer restart).
    struct TrapRequest {
        uint8_t command;
        Oid id;
    };
    std::vector<TrapRequest> trapRequests();
    bool trapEnabled(const Oid &id);
    void forgetTraps();

    // The printer's events (printerEvents.cpp): each changes the printer's objects (the alert
    // object 1.6.2 with its Printer MIB alert row 2.18.1.1.c.1.i, hrPrinterDetectedErrorState
    // 3.3.5.1.2.1, the cover status 2.6.1.1.3.1.1, the console text 2.16.5.1.2.1.1; an engine
    // error the mask object 1.4.1.2.1), sends the status row of the conditions that hold, and
    // sends the changed objects whose traps are enabled as one trap datagram. The card's trap
    // replies (0x87 and an outcome) are counted.
    enum class Event {
        CoverOpen,
        CoverClosed,
        TonerLow,
        PaperJam,
        PaperOut,
        EngineError,
        PaperJamCleared,
        PaperOutCleared
    };
    // Event names as the seam takes them ("cover-open" ...); false for another.
    static bool eventNamed(const std::string &name, Event *out);
    // The trap datagram sent, or empty when no changed object's trap is enabled.
    Bytes raise(Formatter &f, Event e, uint32_t engineMask = 0);
    // The status row of the conditions that hold (20 bytes; all zero: online, no condition),
    // as the formatter's bring-up sends it first.
    Bytes statusRow();
    void trapReplied(const Bytes &reply);
    // A datagram item: an object id's, or a value's of the type.
    static Bytes idItem(const Oid &id);
    static Bytes item(uint8_t type, const Bytes &value);
    uint64_t trapReplies();
    // The seam of a test under ./run printer: a Unix socket listener whose clients send lines
    // "event NAME [MASK]" (answered "ok N", N the bytes of the trap datagram sent), "replies"
    // ("ok N") and "enabled PMLID" ("ok 1" or "ok 0"); "error TEXT" for a bad line. Events go
    // through the host's formatter (hostFormatter). 0, or -1.
    int serveEvents(int listener);

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        Formatter *formatter;
        Received to;
        Bytes reply;
    };
    void delayLoop();
    Bytes trapRequest(uint8_t command, const Oid &id);

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<Oid, Object> objects_;
    std::map<Oid, int> notNow_;
    std::map<Oid, std::string> keptSets_;
    std::set<Oid> textSets_; // texts set without a prefix, kept with one
    int delayMs_ = 0;
    bool silent_ = false;
    uint64_t requests_ = 0;
    std::vector<std::pair<Formatter *, Received>> kept_;
    std::deque<Due> due_;
    std::thread delayThread_;
    bool stopping_ = false;
    std::vector<TrapRequest> trapRequests_;
    std::set<Oid> trapEnabled_;
    uint32_t conditions_ = 0; // the Event bits that hold
    uint32_t alertIndex_ = 0;
    uint64_t trapReplies_ = 0;
};

} // namespace formatter

#endif
