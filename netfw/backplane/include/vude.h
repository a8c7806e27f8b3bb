/*
 * The channel device "/dev/vude": a task opens "/dev/vude/" + a channel name, selects,
 * reads, writes, issues control codes and closes; every operation becomes an Irp for the
 * protocol manager (a Backplane) that registered the channel. One job at a time owns a
 * channel: the others wait in its in-progress queue in the order of their first select.
 */
#ifndef VUDE_H
#define VUDE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "vslQueue.h"
#include "vslSemLib.h"
#include "vxwDevice.h"
#include "zbufLib.h"

// Irp kinds.
enum : uint32_t {
    cIrpActivate = 0,
    cIrpOpen = 1,
    cIrpEoj = 2,
    cIrpEojReset = 3,
    cIrpClose = 4,
    cIrpIoctl = 16,
    cIrpFlush = 17,
    cIrpReadZbuf = 32,
    cIrpWriteZbuf = 33,
    cIrpReadBuff = 48,
    cIrpWriteBuff = 49,
    cIrpReturnBuffer = 256,
    cIrpBackplaneNotify = 512,
};

enum tVudeHandleInfoStates : uint32_t {
    eHiOpened = 1,
    eHiWaiting = 2,
    eHiActivating = 3,
    eHiOpening = 4,
    eHiOpen = 5,
    eHiEojSent = 6,
    eHiError = 7,
    eHiClosing = 8,
    eHiClosed = 9,
};

enum tVudeHandleInfoStMods : uint32_t {
    eHiModNone = 0,
    eHiModDirectOpen = 1,
    eHiModEojSent = 2,
};

// Open flags beyond the access mode.
enum : int {
    cVudeOpenZbufReads = 0x10,
    cVudeOpenExclusive = 0x20,
    cVudeOpenFailIfOpen = 0x40,
};

// Error numbers of the device.
enum : uint32_t {
    S_vude_READ_NOT_OPEN = 0x031F0003,
    S_vude_READ_NULL_BUF = 0x031F0004,
    S_vude_NO_DATA = 0x031F0005,
    S_vude_READ_ON_ZBUF = 0x031F0006,
    S_vude_WRITE_NULL_BUF = 0x031F0008,
    S_vude_WRITE_NOT_OPEN = 0x031F0009,
    S_vude_ZSEND_NOT_OPEN = 0x031F000A,
    S_vude_ZRECV_NULL_ARG = 0x031F000B,
    S_vude_ZRECV_NOT_OPEN = 0x031F000C,
    S_vude_ZRECV_NO_DATA = 0x031F000D,
    S_vude_ZRECV_NOT_ZBUF = 0x031F000E,
    S_vude_BAD_REGISTRATION = 0x031F000F,
    S_vude_TOO_MANY_WRITES = 0x031F0010,
    S_vude_ZSEND_NULL_ARG = 0x031F0011,
    S_vude_OPEN_EXCLUSIVE = 0x031F0012,
    S_vude_ALREADY_OPEN = 0x031F0013,
    S_vude_ZSEND_TOO_LONG = 0x031F0014,
    S_vude_NOT_YET_OPEN = 0x031F0015,
    S_vude_UNREGISTERED = 0x031F0016,
    S_vude_OPEN_IN_USE = 0x031F0017,
};

// Control codes the device itself acts on.
enum : int {
    cVudeFionread = 1,
    cVudeFionwrite = 12,
    cVudeFlush = 162,
    cVudeEoj = 163,
    cVudeEojReset = 164,
    cVudeDataJobId = 273,
    cVudeFreeWriteSlots = 527,
    cVudeZbufSend = 1280,
    cVudeSetJobId = 4357,
    cVudeGetJobId = 4358,
    cVudeSetJobType = 4370,
    cVudeSetReadSize = 4610,
    cVudeSetMaxWrites = 4616,
    cVudeZbufRecv = 5377,
    cVudeGetError = 8711,
};

/*
 * Datagram channels: each write is one datagram to the printer and each read returns one
 * datagram from it, whole (a write larger than the channel's largest datagram is cut by the
 * device to that size: check the count). Zero-copy reads (open flag 0x10, then control code
 * 5377) return the datagram as a zero-copy buffer; zero-copy sends (1280) send a whole chain.
 *  - "/dev/vude/pmlRequest.0", opened read-write: write a PML request, read its reply; one
 *    request is in flight at a time (a second write waits until the reply has come).
 *  - "/dev/vude/pmlTrap.0": each read returns one trap; a 2-byte write of 0x87 and an outcome
 *    byte answers the trap last read.
 *  - "/dev/vude/xipctrl.0" and "/dev/vude/xipdg%02X.0" (the channel number, 0x10 to 0x50):
 *    the socket offload's control and data datagrams.
 * Control codes on them (the result of ioctl):
 */
enum : int {
    cVudeDgMaxWrite = 8705, // the largest datagram the channel takes (up to 8192)
    cVudeDgMaxRead = 8707, // the largest datagram a read delivers
    cVudeDgMaxPiece = 8709, // the largest piece of one transfer
    cVudeDgConnection = cVudeGetError, // 0 while the channel is usable, else its error
    cVudeDgResolveId = 8716, // a VudeChannelIdRecord: the channel id is copied into the answer; 0 or -1
    cVudeDgReleaseId = 8717, // gives a resolved channel id back; 0
};

// The argument of cVudeDgResolveId and cVudeDgReleaseId.
struct VudeChannelIdRecord {
    uint32_t idLength; // bytes at id
    uint32_t answerLength; // room at answer
    const uint8_t *id;
    uint8_t *answer;
};
static_assert(sizeof(VudeChannelIdRecord) == 16, "the channel id record is four words");

/*
 * Mapped channels of the IIO manager:
 *  - "/dev/vude/event": control code 531 with a VudeCardEventRecord sends a card event to
 *    the printer (kinds 0 to 2 a new event, whose id the record gets back; 3 to 5 an update
 *    of an event sent before, named by its id); answered at once with 0x031FAAA4 (no record,
 *    or no such event) or 0x031FAAB5 (another code or kind), else 0 and sent as soon as the
 *    printer has a packet lent for it.
 *  - "/dev/vude/notification.0": control code 532 with a VudeCardNotificationRecord (kind 1
 *    or 2, at most 256 bytes of data) tells the printer of a change of the card's data.
 *  - "/dev/vude/menu.0", "/dev/vude/config.0": each read returns one menu or
 *    configuration-page request of the printer (its 32-byte header, then its payload, at most
 *    256 bytes); each write answers the oldest request read and not yet answered (32 bytes
 *    that become the answer's header, whose length word gives the payload that follows, at
 *    most 257 bytes). A write shorter than a header, or whose payload does not fit, fails with
 *    0x031FAAB6 and the request stays unanswered.
 *  - "/dev/vude/lookupByName": write a channel name ("SCAN"), read back the decimal number
 *    of the stream channel described by it ("0" and 0x031FAAA7 when none is).
 *  - "/dev/vude/lookupById": write a channel number as text, read back its descriptor
 *    (0x031FAAA8 when there is no such channel).
 *  - "/dev/vude/generic" (six) and "/dev/vude/scan": stand for a stream channel; control code
 *    4614 binds a generic channel to a stream channel number, the scan channel binds itself to
 *    the channel described ";SCAN;" when its job is activated; 0x031FAAAB while unbound.
 */
enum : int {
    cVudeCardEvent = 531,
    cVudeCardNotification = 532,
    cVudeGenericBind = 4614,
};

struct VudeCardEventRecord {
    uint32_t eventId; // in: the event an update names; out: the id of a new event
    uint8_t kind;
    char text[256]; // NUL-terminated; at most 255 characters are sent
};

struct VudeCardNotificationRecord {
    uint32_t kind; // 1 or 2
    uint32_t length;
    const uint8_t *data;
};
static_assert(sizeof(VudeCardNotificationRecord) == 12, "the notification record is three words");

class Vude;
class Backplane;
struct BpInfo;
struct VudeHandleInfo;

// One channel operation handed to the backplane.
struct Irp : QueueEntry {
    uint32_t kind = 0;
    uint32_t argument = 0; // control code, flush argument, open result, notify sub-code
    uint32_t argument2 = 0; // control argument or notified value
    uint32_t jobId = 0;
    uint32_t delivered = 0; // backplane work word: bytes delivered into a read
    ZBUF_ID zbuf = nullptr;
    ZBUF_SEG segment = nullptr; // backplane work word: the current segment
    uint8_t *buffer = nullptr;
    uint32_t offset = 0; // bytes of the buffer already consumed (or filled)
    uint32_t length = 0;
    uint32_t owner = 0; // buffer owner word, given back with the buffer
    uint32_t status = 0;
    bool immediate = false;
    uint32_t handlerId = 0;
    VudeHandleInfo *hi = nullptr;
    uint32_t magic = 789;
    bool ownsDmaBuffer = false; // the buffer was made by the device (writes, sized Irps)
    void *record = nullptr; // backplane work word: a record it attached while it keeps the Irp
};

typedef QueueTemplate<Irp> IrpQueue;

// One open descriptor.
struct VudeHandleInfo : VxwDeviceContext, QueueEntry {
    explicit VudeHandleInfo(VxwDevice *d) : VxwDeviceContext(d) {}
    void setState(tVudeHandleInfoStates s) { hiState = s; }
    void setStateMod(tVudeHandleInfoStMods m) { stateMod = m; }
    void modTest(int level) override;

    tVudeHandleInfoStates hiState = eHiOpened;
    tVudeHandleInfoStMods stateMod = eHiModNone;
    uint32_t jobId = 0;
    uint32_t dataJobId = 0;
    uint32_t outstandingWrites = 0;
    uint32_t outstandingReads = 0;
    uint32_t readCredits = 2;
    uint32_t outstandingOther = 0;
    bool zbufReads = false;
    bool pooled = false;
    IrpQueue ioctlQ{"VudeHandleInfo ioctlQ"};
    IrpQueue readQ{"VudeHandleInfo readQ"};
    BpInfo *bpInfo = nullptr;
    uint32_t maxOutstandingWrites = 2;
    uint32_t maxReadBytes = 0xFFFFFFFFu;
    uint32_t error = 0;

    static uint32_t masterJobId;
};

typedef QueueTemplate<VudeHandleInfo> QueueHandleInfo;

// One registered channel.
struct BpInfo : QueueEntry {
    Irp *handleIrp(Irp *irp);
    bool exclusiveSet();
    void activateNext();
    void moveHiToOpened(VudeHandleInfo *hi);
    void moveHiToInProgress(VudeHandleInfo *hi);
    void moveHiToFinishing(VudeHandleInfo *hi);
    void removeHi(VudeHandleInfo *hi);
    void modTest(int level) override;
    void dump(int) override {}

    const char *name = nullptr;
    Backplane *backplane = nullptr;
    uint32_t handlerId = 0;
    uint32_t maxWriteSize = 0xFFFFFFFFu;
    bool exclusive = false;
    bool activateNextAtEoj = false;
    uint32_t openCount = 0;
    QueueHandleInfo openedQ{"BpInfo openedQ"};
    QueueHandleInfo inProgressQ{"BpInfo inProgressQ"};
    QueueHandleInfo finishingQ{"BpInfo finishingQ"};
    uint32_t totalOpens = 0;
};

typedef QueueTemplate<BpInfo> ListBpInfo;

class Backplane {
public:
    virtual ~Backplane() {}
    // The Irp when it is finished at once; null when it was kept and is answered later.
    virtual Irp *handleIrp(Irp *irp) = 0;
    virtual int modTest() { return 0; }
    virtual int dump() = 0;
    void handleResponse(Irp *irp);

protected:
    Vude *device = nullptr;
};

class Vude : public VxwDevice {
public:
    Vude();
    ~Vude() override;

    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;

    int registerHandler(const char *name, uint32_t handlerId, Backplane *backplane, uint32_t maxWrite,
                        bool activateNext);
    int unregisterHandler(const char *name, uint32_t handlerId);

    Irp *newIrp(uint32_t kind, VudeHandleInfo *hi, uint32_t bufferSize);
    int sendIrp(Irp *irp);
    int handleResponse(Irp *irp);
    void deleteIrp(Irp *irp);
    void activateNext(BpInfo *bp);
    void primeBackplane(VudeHandleInfo *hi);
    VudeHandleInfo *newHandleInfo();
    void deleteHandleInfo(VudeHandleInfo *hi);
    int modTest() { return 0; }
    int dump() { return 0; }

    // Write buffers: 8192-byte DMA buffers, pooled and never freed.
    uint8_t *getWriteBuffer();
    void freeWriteBuffer(uint8_t *buffer);

    // What is registered (tests and reports).
    struct Registration {
        std::string name;
        uint32_t handlerId;
        Backplane *backplane;
        uint32_t maxWrite;
        bool activateNext;
        uint32_t openCount;
    };
    std::vector<Registration> registrations();
    bool isRegistered(const char *name);
    uint32_t irpsOutstanding() const { return irpsLive; }
    uint32_t highReads() const { return hiReads; }
    uint32_t highWrites() const { return hiWrites; }

private:
    int select(VudeHandleInfo *hi, SEL_WAKEUP_NODE *node);
    void failIrpState(VudeHandleInfo *hi, uint32_t status);
    void queueControl(VudeHandleInfo *hi, int code, int argument);
    int sendControl(VudeHandleInfo *hi, int code, int argument);
    int zbufRecv(VudeHandleInfo *hi, uint32_t *argument);
    int zbufSend(VudeHandleInfo *hi, const uint32_t *argument);
    int endOfJob(VudeHandleInfo *hi, int code);
    void wakeBoth(VudeHandleInfo *hi);

    IrpQueue freeQ{"freeQ"};
    struct WriteBd : QueueEntry {
        uint8_t *buffer = nullptr;
    };
    QueueTemplate<WriteBd> wbdQ{"Write Buffer Queue"};
    QueueTemplate<WriteBd> freeWbdQ{"Free WBD Queue"};
    uint32_t writeBuffersMade = 0;
    ListBpInfo bpInfoList{"bpInfoList"};
    SEM_ID bpInfoListSem = nullptr;
    ListBpInfo bpFreeList{"bpFreeList"};
    SEM_ID bpFreeListSem = nullptr;
    QueueHandleInfo freeHiQ{"freeHiQ"};
    uint32_t hiReads = 0, hiWrites = 0, hiOther = 0;
    int lastOpener = 0;
    int lastSelector = 0;
    uint32_t irpsLive = 0;
};

extern Vude *vude;

extern "C" {
int vudeInit(void);
int vudeShutdown(void);
}

#endif
