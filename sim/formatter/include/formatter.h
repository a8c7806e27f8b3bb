/*
 * The printer's formatter on the far end of the backplane, as far as the card's transport
 * needs it: it answers the card's identification, sets up the two queues, lends packets,
 * takes back the headers the card places and the data they carry, and lets tests place any
 * header in the queue to the card. It reaches the card only through the shared region.
 *
 * The printer's side of the card's requests and datagrams (formatterCard.cpp): it maps the
 * PML datagram channels at bring-up (the socket offload's on request), lends credits, sends
 * datagrams to the card and hands every datagram of the card to a hook that answers it at
 * once, later or never; it answers every request the card makes in a lent packet (the menu
 * levels it accepts are scripted), and sends the peripheral event, job information, menu and
 * configuration-page requests.
 */
#ifndef SIM_FORMATTER_H
#define SIM_FORMATTER_H

#include <stdint.h>
#include <stdio.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zvkbpLink.h"

namespace formatter {

class PmlPrinter;

// One 32-byte IIO packet header as it lies in a queue position.
struct Header {
    uint8_t bytes[32] = {};
    uint32_t word(int offset) const;
    void setWord(int offset, uint32_t value);
    uint16_t half(int offset) const;
    void setHalf(int offset, uint16_t value);
    uint8_t type() const { return bytes[4]; }
    uint32_t address() const { return word(8); }
    uint32_t length() const { return word(12); }
    uint16_t channel() const { return half(22); }
    uint8_t condition() const { return bytes[25]; }
};
static_assert(sizeof(Header) == 32, "a queue position holds a 32-byte header");

// A header the card placed, with the bytes it announced (read data or GP data).
struct Received {
    Header header;
    std::vector<uint8_t> data;
};

// The print channel IPP jobs come on.
constexpr uint16_t kIppChannel = 8;
// The IPP priority channel ("priority.0"): its jobs have the IPP channel's PJL side.
constexpr uint16_t kPriorityChannel = 9;
// The print channel of the web services' jobs ("tcpip.0", the job streams of kind 27).
constexpr uint16_t kWebServicesChannel = 3;
// The rooms of requests, datagrams and answers (no loans), at the top of the ring: far more
// than the queue to the card can hold at once take.
constexpr uint32_t kPlainRooms = 256u << 10;

// The form feeds in a print buffer: the pages a job's buffers count.
uint32_t formFeedCount(const uint8_t *data, uint32_t length);

// The status words of a PJL USTATUS JOB reply.
enum PjlStatusWord { PjlStart, PjlEndWord, PjlCanceledWord, PjlFailedWord, PjlUnprintableWord };

class Formatter {
public:
    struct Options {
        // The card hands every loan back with a header of its own without looking for room
        // (the printer's lending bounds it): room for all a busy printer has out at once.
        uint8_t positions = 128;
        uint8_t interruptPolicy = 1;
        bool answerIdentification = true;
        bool record = true; // keep what was received (and its data)
        // The printer's side of the protocol, once the card has set up the queues: Identify,
        // the mapping of the print channels, the device ID and a few lent packets.
        bool bringUp = false;
        uint16_t protocolVersion = 0x111;
        // Identify's word at 20, the device class the card keeps: 1 a printer, 5 a device
        // without a print path (the card then offers no IPP printing), 6 taken as 1.
        uint32_t peripheralClass = 1;
        const char *manufacturer = "QV";
        const char *model = "QV LaserPrinter 4100";
        const char *commandSet = "PJL,PCL,POSTSCRIPT";
        uint8_t lentPackets = 4;
        // Stream channels: a read packet that comes back with condition 2 (end of job) is
        // acknowledged with a write packet of condition 2 and its job id; one with condition
        // 4 (flush with acknowledgement) with a write packet of condition 4.
        bool ackEndOfJob = false;
        bool ackFlush = false;
        // A print buffer that comes back is lent again with the same capacity.
        bool relendPrintBuffers = false;
        // When set, every job that reaches a print channel is written to a file of its own in
        // this folder ("job-00001.prn", ...) and announced on the console; each mapped channel
        // gets spoolBuffers print buffers of spoolCapacity bytes, lent again in place.
        std::string spoolDir;
        uint8_t spoolBuffers = 4;
        uint32_t spoolCapacity = 65532;
        // Bring-up maps the PML channels with this largest datagram (0: not at all) and lends
        // the request channel one credit of that capacity.
        uint16_t pmlMaxDatagram = 8192;
        // Without an onDatagram hook, PML requests are answered "unknown object" (the printer
        // knows no objects yet) instead of being left unanswered.
        bool pmlUnknownObjects = false;
        // Without an onDatagram hook, PML requests are answered by this table of the
        // printer's objects (pmlPrinter.h; the caller keeps it alive), before pmlUnknownObjects.
        PmlPrinter *pmlPrinter = nullptr;
        // Answers to the card's requests in lent packets: the status of the configuration-page
        // registration, of the k-th menu registration (0 accepted; past the end: accepted),
        // and whether card events and data changes are answered at once (else held until
        // releaseCardAnswers).
        uint8_t configPageAnswer = 0;
        // Bytes 10 and 11 of the printer's identify block (the card puts them into menu
        // requests of the standard menu levels).
        uint8_t identify10 = 0x22;
        uint8_t identify11 = 0x11;
        std::vector<uint8_t> menuAnswers;
        bool answerCardEvents = true;
        // The socket offload's stream channels (0x10 to 0x50) bring-up maps after the print
        // channels.
        std::vector<uint16_t> offloadStreams;
        // Whether their print buffers are kept with the rest of what was received (a hook that
        // takes them as they come leaves them out, so a long stream is not held).
        bool recordOffloadStreams = true;
        // Bring-up maps the socket offload's control channel (10, datagrams of 1460 bytes)
        // with the PML channels and lends it this many credits (0: it is not mapped then).
        uint16_t offloadControlCredits = 0;
        // The printer's PJL side on the IPP channel (8), for a spooled job that turned
        // "@PJL USTATUS JOB=ON": a START reply with the job's NAME and an ID of the printer's
        // own once the header has come; at the end of the job the pjlEnd reply (none by
        // default: the card has closed its side by then), then the job-state change (state
        // 6, the job's form feeds as its pages, at least 1) for the card's job id unless
        // reportJobState is off. A split START reply comes in two back-channel packets. With
        // pjlStartAtEnd the printer spools the job whole first: its START reply comes at the end
        // of the job, before the end reply and the job-state change (after the job-state change
        // with pjlStartAfterJobState).
        enum PjlReply { PjlNone, PjlEnd, PjlCanceled, PjlFailed, PjlUnprintable };
        bool pjlReplies = true;
        bool pjlSplit = false;
        bool pjlStartAtEnd = false;
        bool pjlStartAfterJobState = false;
        PjlReply pjlEnd = PjlNone;
        bool reportJobState = true;
        // The web services' channel (kWebServicesChannel): at the end of a job whose trailer
        // named it ("@PJL EOJ NAME = \"...NNNNNN\""), the printer reports the job by that number
        // on the card's job-state key: 6 (done, its form feeds as pages, at least 1) unless
        // wsSilent. With wsCancelAtDevice it reports 3 (cancelled at the device) as soon as the
        // job's "@PJL JOB NAME" line has come, and nothing at its end. With wsBusyWrites the
        // printer takes the channel's data only as wsTakeData() lets it: a spool buffer that
        // comes back is held, not lent again, so the card's writes wait on a busy channel.
        bool wsSilent = false;
        bool wsCancelAtDevice = false;
        bool wsBusyWrites = false;
        // A job spooled whole: the printer's reply to it (its interpreter's output), sent on the
        // back channel before the end of the job is acknowledged; empty: none. Called in the
        // formatter's thread with the channel and the spool file.
        std::function<std::string(uint16_t, const std::string &)> jobReply;
    };
    explicit Formatter(ZvkbpRegion *region);
    Formatter(ZvkbpRegion *region, Options options);
    ~Formatter();

    void start();
    void stop();
    // Between start() and stop().
    bool running();

    // Places a header in the queue to the card and interrupts it; false when the queue is full.
    bool postHeader(const Header &header);
    // True once the card has taken every posted header off the queue.
    bool headersTaken();
    // Lends an empty buffer of length bytes on a channel (a read packet); returns its address.
    uint32_t lendReadPacket(uint16_t channel, uint32_t length, uint8_t condition = 0);
    // Lends an empty print buffer (a read packet: 0 bytes filled, capacity at 16); its address.
    uint32_t lendPrintBuffer(uint16_t channel, uint32_t capacity);
    // Back-channel data: a write packet with the bytes, a condition and a job id.
    uint32_t sendBackChannel(uint16_t channel, const void *data, uint32_t length, uint8_t condition = 0,
                             uint32_t jobId = 0);
    // Resets a channel (I/O control request, parameter 4).
    Received resetChannel(uint16_t channel, bool *ok = nullptr);
    // Print data that reached the printer on a channel: the bytes of every print buffer that
    // came back, in order; and the buffers themselves.
    std::string printed(uint16_t channel);
    std::vector<Received> printBuffers(uint16_t channel);
    // Waits until the printed data of a channel has at least size bytes.
    bool waitPrinted(uint16_t channel, size_t size, int milliseconds);
    // Waits until at least count headers of the type came back on the channel; returns them.
    std::vector<Received> waitHeaders(uint8_t type, uint16_t channel, size_t count, int milliseconds);
    // Forgets what was received.
    void clearReceived();
    // A request of the given type (2 PGP, 3 CGP) whose GP data the card fetches.
    uint32_t sendRequest(uint8_t type, const void *data, uint32_t length, uint16_t channel = 0);

    // One printer request (PGP, type 2): posts it with a payload buffer of at least 257 bytes
    // and waits for the card's answer in the same packet (ok false on time-out; a loaded host
    // without real-time scheduling can take seconds).
    Received request(uint8_t code, uint8_t parameter, const void *payload, uint32_t length, uint32_t param1 = 0,
                     uint32_t param2 = 0, uint16_t channel = 0, bool *ok = nullptr, int milliseconds = 20000);
    // Places a whole header as a printer request and waits for the answer to its tag.
    Received requestHeader(Header header, const void *payload, uint32_t length, bool *ok = nullptr,
                           int milliseconds = 20000);
    // The printer's requests with its own settings.
    Received identify(bool *ok = nullptr);
    // Maps the print channels; the channel numbers the card answered.
    std::vector<uint16_t> mapStreamChannels(bool *ok = nullptr);
    // Maps one stream channel by its number (the socket offload's, 0x10 to 0x50); the channel
    // numbers the card answered.
    std::vector<uint16_t> mapStreamChannel(uint16_t requested, bool *ok = nullptr);
    // "MFG:...;MDL:...;CMD:...;" from the settings (or the given text) as ASCII status 4.
    std::string deviceId() const;
    Received sendDeviceId(const char *text = nullptr, bool *ok = nullptr);
    // A peripheral data change: item, form (0 number, 1 text, 2 unicode) and its bytes.
    Received dataChange(uint32_t item, uint32_t form, const void *data, uint32_t length, bool *ok = nullptr);
    // Asynchronous status: a row of status bytes.
    Received status(const std::vector<uint8_t> &bytes, bool *ok = nullptr);
    // Lends an empty packet for the card's own requests (CGP, code 2).
    bool lendCgpPacket();
    // The whole bring-up (what the bringUp option runs by itself); false when a step failed.
    bool runBringUp();
    bool waitBroughtUp(int milliseconds);
    Options &options() { return options_; }
    // A PJL USTATUS JOB reply for the job on the IPP channel (its NAME and ID); false when no
    // job there has turned USTATUS JOB on. The printer's job id of the last such job.
    bool sendPjlStatus(PjlStatusWord word);
    uint32_t pjlJobId();
    // The job numbers the web services' channel reported, with their codes, in order.
    std::vector<std::pair<uint32_t, uint8_t>> wsReports();
    // The web services' spool buffers held under wsBusyWrites; wsTakeData lends up to count of
    // them again (the printer takes that much more data) and says how many it lent.
    size_t wsHeldBuffers();
    size_t wsTakeData(size_t count);
    // Lends the spool buffers of these channels (bring-up does it once the card has
    // registered them).
    void lendSpoolBuffers(const std::vector<uint16_t> &channels);
    // Jobs the spool has finished, in order.
    struct Spooled {
        uint16_t channel;
        uint32_t jobId;
        std::string path;
        uint64_t bytes;
        bool abandoned;
    };
    std::vector<Spooled> spooled();
    // Spool buffers that came back without being on loan under the tag they carry (a buffer
    // given back twice, or a stale header): neither spooled nor lent again, only counted.
    size_t strayBuffers();

    // Peripheral memory: a fresh buffer that is no loan (from a ring of its own, which rooms on
    // loan to the card never take), and its bytes.
    uint32_t allocate(uint32_t length);
    uint8_t *bytes(uint32_t address, uint32_t length);

    // Waits until at least count headers were received (up to milliseconds); returns them all.
    std::vector<Received> waitReceived(size_t count, int milliseconds);
    bool waitIdentified(int milliseconds);
    size_t receivedCount();

    // Called in the formatter's thread for each header received (after it is recorded).
    std::function<void(Formatter &, const Received &)> onReceive;

    // ---- datagram channels (header types 4 and 5)
    // One entry of a channel mapping answer.
    struct Mapped {
        uint16_t channel;
        uint16_t headers;
        uint16_t size;
    };
    // Maps a datagram channel (requested 0: PML, 10 the offload's control channel, 0x10 to
    // 0x50 its data channels); the entries the card answered.
    std::vector<Mapped> mapDatagramChannel(uint16_t requested, uint16_t minSize, uint16_t maxSize, bool *ok = nullptr);
    // An empty printer buffer of capacity bytes the card may send one datagram in (a type-5
    // packet, request code 2 or 1 with the subtype); its address.
    uint32_t lendCredit(uint16_t channel, uint32_t capacity, uint8_t code = 2, uint16_t subtype = 0);
    // A datagram to the card (type 4, request code 1) in a buffer of capacity bytes (0: the
    // datagram's length); its address.
    uint32_t sendDatagram(uint16_t channel, const void *data, uint32_t length, uint16_t subtype = 1,
                          uint32_t capacity = 0);
    // Any datagram header, with the data placed at a fresh address; its address.
    uint32_t postDatagram(Header h, const void *data, uint32_t length);
    // Answers a datagram of the card in the buffer it came in: type 5 (or 4), request code 1,
    // the subtype (3: a PML reply).
    bool replyDatagram(const Received &to, const void *data, uint32_t length, uint16_t subtype = 3, uint8_t type = 5);
    // Called in the formatter's thread for each datagram the card sends (a type 4 or 5 header
    // with request code 1, status 0 and data); it may answer at once, keep it for later or
    // let it be.
    std::function<void(Formatter &, const Received &)> onDatagram;
    // What the printer does with a datagram of the card without that hook (a PML request
    // answered by the options' table); a hook may hand it the datagrams it does not take.
    void serveDatagram(const Received &r);
    // Headers of types 4 and 5 that came back on a channel (datagrams, buffers given back,
    // refused and reclaimed packets).
    std::vector<Received> datagramHeaders(uint16_t channel);
    // The datagrams the card sent on a channel.
    std::vector<Received> datagrams(uint16_t channel);
    bool waitDatagrams(uint16_t channel, size_t count, int milliseconds);
    // Waits until count headers of types 4 or 5 came back on the channel.
    bool waitDatagramHeaders(uint16_t channel, size_t count, int milliseconds);

    // ---- the card's requests in lent packets (type 3) and the printer's requests about them
    // The card's requests received so far (every type-3 header), in order.
    std::vector<Received> cardRequests();
    bool waitCardRequests(size_t count, int milliseconds);
    // Answers the card events and data changes held back (all of them when count is 0); the
    // number answered.
    size_t releaseCardAnswers(size_t count = 0);
    size_t heldCardAnswers();
    // The host names of the card's data changes of kind 1, in order (the text up to its
    // terminator); waitCardHostNames waits until count of them came.
    std::vector<std::string> cardHostNames();
    bool waitCardHostNames(size_t count, int milliseconds);
    // A printer request posted without waiting for its answer: its tag (0 when the queue was
    // full). waitAnswer then waits for the card's answer in the same packet.
    uint32_t postRequest(uint8_t code, uint8_t parameter, const void *payload, uint32_t length, uint32_t param1 = 0,
                         uint32_t param2 = 0, uint16_t channel = 0, uint8_t byte24 = 0, uint8_t byte25 = 0);
    bool waitAnswer(uint32_t tag, Received *out, int milliseconds);
    // The printer's answer to a card event (peripheral event, code 15).
    Received peripheralEvent(uint8_t answer, uint32_t eventId, bool *ok = nullptr);
    // Job information of a job (code 14).
    Received jobInformation(uint32_t jobId, bool *ok = nullptr);

    ZvkbpRegion *region() const { return region_; }
    uint32_t p2cBase() const { return ZVKBP_PERIPH_BASE; }
    uint32_t c2pBase() const { return ZVKBP_PERIPH_BASE + 32u * options_.positions; }

    // Runs one pass of the formatter's service (also done by its thread).
    void service();

private:
    void run();
    void answerStream(const Received &r);
    void answerCard(const Received &r);
    void answerCardRequest(const Received &r);
    bool bringUpDatagrams();
    void spool(const Header &h);
    void pjlSide(uint16_t channel, const uint8_t *data, uint32_t length, bool end, uint32_t jobId);
    void wsJobSide(const uint8_t *data, uint32_t length, bool end);
    bool postPjl(uint16_t channel, PjlStatusWord word, bool split);
    bool postPatiently(const Header &h);
    bool waitTag(uint32_t tag, uint8_t type, int milliseconds, Received *out);

    ZvkbpRegion *region_;
    Options options_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    uint32_t next_ = 0;
    struct Loan {
        uint32_t size;
        bool back; // a write packet (else a buffer the card writes into)
    };
    std::map<uint32_t, Loan> lent_; // rooms on loan to the card, by offset
    uint32_t backLent_ = 0; // the bytes of the write packets among them
    uint32_t plainNext_ = 0; // the next room of the ring of rooms that are no loans
    void giveBackRoom(uint32_t offset, uint32_t size); // with lock_ held
    // A room for a loan (0 while the loans leave none) or for anything else; a posted header
    // keeps its loan's room, one the queue refused gives its room back.
    uint32_t allocateRoom(uint32_t length, bool loan);
    uint32_t postAllocated(const Header &h, uint32_t address, uint32_t length, bool loan);
    bool identified_ = false;
    bool running_ = false;
    uint32_t tag_ = 0x50470000;
    int broughtUp_ = 0; // 0 not yet, 1 done, -1 failed
    std::thread thread_;
    std::thread bringUpThread_;
    // Peripheral memory above this offset holds the spool buffers and is never allocated.
    uint32_t reservedTop_ = ZVKBP_PERIPH_SIZE;
    struct SpoolJob {
        int fd = -1;
        std::string path;
        uint64_t bytes = 0;
        bool failed = false;
    };
    std::map<uint16_t, SpoolJob> spoolJobs_;
    // The spool buffers on loan: address -> the tag of the loan (header word 0, which the
    // card hands back unchanged), and the next tag.
    bool lendSpoolBuffer(uint32_t address, uint16_t channel);
    bool takeBackSpoolBuffer(const Header &h);
    std::map<uint32_t, uint32_t> loans_;
    uint32_t nextLoan_ = 0x4C000001;
    size_t strays_ = 0;
    // The IPP channel's job as its PJL side sees it.
    struct PjlJob {
        std::string head; // the first bytes, until the header was found
        bool on = false; // USTATUS JOB=ON seen
        std::string name;
        uint32_t id = 0;
        uint32_t cardJob = 0; // the card's job id of the print buffers
        uint32_t pages = 0;
    };
    PjlJob pjlJob_;
    // The web services' job as the printer sees it: the last bytes (lines split over buffers),
    // the numbers its JOB NAME and EOJ NAME lines carry.
    struct WsJob {
        std::string tail;
        bool named = false;
        uint32_t number = 0;
        bool ended = false;
        uint32_t endNumber = 0;
        uint32_t pages = 0;
    };
    WsJob wsJob_;
    std::vector<std::pair<uint32_t, uint8_t>> wsReports_;
    std::vector<uint32_t> wsHeld_; // under lock_
    std::mutex pjlLock_;
    uint32_t pjlNextId_ = 100;
    uint32_t spoolNumber_ = 0;
    std::vector<Spooled> spooled_;
    size_t menuRegistrations_ = 0;
    std::vector<Header> heldCardAnswers_;
    std::vector<std::string> cardHostNames_;
};

// The host's hook: registers "/tmp/zvkbp" and starts one formatter at the first open, with
// the options given (the default options when none).
void attachToHost();
void attachToHost(const Formatter::Options &options);
// The same; beforeStart is called with the formatter once it is made, before it runs (to set
// its hooks).
void attachToHost(const Formatter::Options &options, std::function<void(Formatter &)> beforeStart);
Formatter *hostFormatter();

} // namespace formatter

#endif
