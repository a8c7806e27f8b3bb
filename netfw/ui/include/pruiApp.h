/* The printer-UI application: the task "mirlprui" with its one wait loop over the backplane
 * menu and configuration-page job streams and the loopback listeners 127.0.0.1:9032 (Flex
 * Menu Protocol) and 9033 (test channel); the channel, packet, queue and stream classes the
 * channels share. Everything here is touched by that task alone. */
#ifndef PRUI_APP_H
#define PRUI_APP_H

#include <stdint.h>

#include <list>

#include "qvApi.h"
#include "qvString.h"

/* ---- the wait set of the loop */
class PRUI_EventHandler {
public:
    enum tEventType { readable = 0, writable = 1 };
    virtual ~PRUI_EventHandler() {}
    virtual void modTest(int indent) = 0;
    virtual void clearAll() = 0;
    virtual void add(vantor_resource_t *resource, tEventType type) = 0;
    /* Waits, for ever without a time-out; 0, QV_ERR_TIMEOUT, or the wait's failing status. */
    virtual uint32_t block(const qvTimeout_t *timeout = nullptr) = 0;
    virtual bool query(vantor_resource_t *resource, tEventType type) = 0;
};

class EventHandlerQVMirl : public PRUI_EventHandler {
public:
    EventHandlerQVMirl();
    ~EventHandlerQVMirl() override;
    EventHandlerQVMirl(const EventHandlerQVMirl &) = delete;
    EventHandlerQVMirl &operator=(const EventHandlerQVMirl &) = delete;
    void modTest(int indent) override;
    void clearAll() override;
    void add(vantor_resource_t *resource, tEventType type) override;
    uint32_t block(const qvTimeout_t *timeout = nullptr) override;
    bool query(vantor_resource_t *resource, tEventType type) override;

private:
    qvHandle_t handle_;
};

/* ---- packets */
class PRUI_PacketInterface {
public:
    virtual ~PRUI_PacketInterface() {}
    virtual void modTest(int indent);
    virtual char *getBlockPointer() { return getHeaderPointer(); }
    virtual int getBlockSize() { return getHeaderSize(); }
    virtual char *getHeaderPointer() = 0;
    virtual int getHeaderSize() = 0;
    virtual char *getDataPointer() = 0;
    virtual int getDataLength() = 0;
    virtual int getMaxDataSize() = 0;
    virtual void setDataLength(int length) = 0;
    virtual void clear() = 0;
    virtual void completeBlock(int) {}
    virtual void headerToHostByteOrder() {}
    virtual void headerToNetworkByteOrder() {}
    virtual void completeData() {}
    /* The header announced more data than the packet holds (the data is skipped). */
    virtual void markOversized() {}
};

/* A backplane request: the 32-byte packet header (length word at byte 12, host order) and 256
 * bytes of data in one 288-byte block. */
class PRUI_IIOPacket : public PRUI_PacketInterface {
public:
    enum { headerSize = 32, dataSize = 256, blockSize = headerSize + dataSize };
    PRUI_IIOPacket();
    char *getBlockPointer() override { return block_; }
    int getBlockSize() override { return blockSize; }
    char *getHeaderPointer() override { return block_; }
    int getHeaderSize() override { return headerSize; }
    char *getDataPointer() override { return block_ + headerSize; }
    int getDataLength() override;
    int getMaxDataSize() override { return dataSize; }
    void setDataLength(int length) override;
    void clear() override;

private:
    char block_[blockSize];
};

/* A Flex Menu Protocol message: 16 bytes of header (reserved, session handle, command,
 * status, spare, flags, data length; the three words big-endian on the wire) and up to 16384
 * bytes of data. */
class FMP_Packet : public PRUI_PacketInterface {
public:
    enum { headerSize = 16, dataSize = 16384 };
    FMP_Packet();
    ~FMP_Packet() override;
    FMP_Packet(const FMP_Packet &) = delete;
    FMP_Packet &operator=(const FMP_Packet &) = delete;
    char *getHeaderPointer() override { return header_; }
    int getHeaderSize() override { return headerSize; }
    char *getDataPointer() override { return data_; }
    int getDataLength() override;
    int getMaxDataSize() override { return dataSize; }
    void setDataLength(int length) override;
    void clear() override;
    void headerToHostByteOrder() override;
    void headerToNetworkByteOrder() override;
    /* Terminates the data as text after the announced length (at the last byte at most). */
    void completeData() override;
    void markOversized() override { oversized_ = true; }
    bool oversized() const { return oversized_; }
    /* The header's fields (host order). */
    uint32_t sessionHandle() const;
    void setSessionHandle(uint32_t handle);
    uint8_t command() const { return (uint8_t)header_[8]; }
    void setStatus(uint8_t status) { header_[9] = (char)status; }
    uint8_t status() const { return (uint8_t)header_[9]; }
    void setFlags(uint8_t bits) { header_[11] = (char)((uint8_t)header_[11] | bits); }

private:
    void swapWords();
    bool oversized_;
    char header_[headerSize];
    char *data_;
};

/* A test-channel request: the text read (at most 20479 bytes) in a 20480-byte buffer. */
class PRUI_TestPacket : public PRUI_PacketInterface {
public:
    enum { bufferSize = 20480 };
    PRUI_TestPacket();
    ~PRUI_TestPacket() override;
    PRUI_TestPacket(const PRUI_TestPacket &) = delete;
    PRUI_TestPacket &operator=(const PRUI_TestPacket &) = delete;
    char *getBlockPointer() override { return buffer_; }
    int getBlockSize() override { return bufferSize - 1; }
    char *getHeaderPointer() override { return buffer_; }
    int getHeaderSize() override { return 0; }
    char *getDataPointer() override { return buffer_; }
    int getDataLength() override;
    int getMaxDataSize() override { return bufferSize - 1; }
    void setDataLength(int) override {}
    void clear() override;
    void completeBlock(int count) override;

private:
    char *buffer_;
};

/* ---- streams */
enum tPacketStream_PacketMode {
    psIdle = 0,
    psHeaderThenData = 1, /* states 1 header, 2 data, 4 complete */
    psData = 2,
    psBlock = 3, /* states 3 block, 4 complete */
    psComplete = 4,
    psBlockWrite = 5, /* header and data as one block (state 3) */
};

/* One pending transfer. Reads and writes return 0 when it is done, the bytes still
 * outstanding when the resource would block, -1 on an error or the end of the stream. */
class PRUI_DataStream {
public:
    PRUI_DataStream() : start_(nullptr), current_(nullptr), remaining_(0), oneRead_(0) {}
    void postData(char *start, int length, int oneRead);
    int readBytes(vantor_resource_t *resource, int streamKind);
    int writeBytes(vantor_resource_t *resource, int streamKind);
    int done() const { return (int)(current_ - start_); }
    char *end() const { return current_; }

private:
    char *start_;
    char *current_;
    int remaining_;
    int oneRead_;
};

class PRUI_PacketStream {
public:
    enum { statusWaiting = 0, statusError = 1, statusDone = 2 };
    explicit PRUI_PacketStream(int streamKind);
    virtual ~PRUI_PacketStream();
    PRUI_PacketStream(const PRUI_PacketStream &) = delete;
    PRUI_PacketStream &operator=(const PRUI_PacketStream &) = delete;
    virtual void modTest(int indent);
    virtual bool isError() { return status_ == statusError; }
    virtual bool isComplete() { return packet_ != nullptr && state_ == psComplete; }
    virtual bool isInit() { return state_ == psIdle; }
    virtual void postPacket(vantor_resource_t *resource, PRUI_PacketInterface *packet, tPacketStream_PacketMode mode);
    virtual PRUI_PacketInterface *releasePacket();
    virtual void readPacket();
    virtual void writePacket();

    PRUI_PacketInterface *packet() const { return packet_; }
    int status() const { return status_; }
    int state() const { return state_; }

private:
    /* Skips what an oversized header announced: false while bytes are still to come. */
    bool skipAnnounced();

    int streamKind_;
    vantor_resource_t *resource_;
    PRUI_PacketInterface *packet_;
    int state_;
    int status_;
    PRUI_DataStream data_;
    uint32_t skip_;
    int skipChunk_;
};

/* ---- channels */
class PRUI_ChannelInterface {
public:
    enum { kindSocket = 0, kindJobStream = 1 };
    PRUI_ChannelInterface(const char *name, vantor_resource_t *resource, int streamKind);
    /* Closes the resource. */
    virtual ~PRUI_ChannelInterface();
    PRUI_ChannelInterface(const PRUI_ChannelInterface &) = delete;
    PRUI_ChannelInterface &operator=(const PRUI_ChannelInterface &) = delete;
    virtual void modTest(int indent);
    virtual bool isError() = 0;
    virtual bool isToRead() = 0;
    virtual bool isToWrite() = 0;
    virtual void primeRead() = 0;
    virtual void primeWrite() = 0;
    virtual void readData() = 0;
    virtual void writeData() = 0;
    virtual void processData() = 0;

    vantor_resource_t *resource() const { return resource_; }
    int streamKind() const { return streamKind_; }
    const qvTools::string &name() const { return name_; }

protected:
    vantor_resource_t *resource_;
    int streamKind_;
    qvTools::string name_;
};

class PRUI_PacketChannel : public PRUI_ChannelInterface {
public:
    class PRUI_PacketQueue {
    public:
        explicit PRUI_PacketQueue(const char *name) : name_(name) {}
        ~PRUI_PacketQueue();
        PRUI_PacketQueue(const PRUI_PacketQueue &) = delete;
        PRUI_PacketQueue &operator=(const PRUI_PacketQueue &) = delete;
        void modTest(int indent);
        void append(PRUI_PacketInterface *packet) { packets_.push_back(packet); }
        /* The first packet, taken off the queue; null when empty. */
        PRUI_PacketInterface *take();
        bool isEmpty() const { return packets_.empty(); }
        int count() const { return (int)packets_.size(); }

    private:
        qvTools::string name_;
        std::list<PRUI_PacketInterface *> packets_;
    };

    PRUI_PacketChannel(const char *name, vantor_resource_t *resource, int streamKind);
    ~PRUI_PacketChannel() override;
    void modTest(int indent) override;
    bool isError() override;
    bool isToRead() override;
    bool isToWrite() override;
    void primeRead() override;
    void primeWrite() override;
    void readData() override;
    void writeData() override;
    void processData() override;
    virtual tPacketStream_PacketMode getReadPacketStreamMode() = 0;
    virtual tPacketStream_PacketMode getWritePacketStreamMode() = 0;
    /* Serves one request: the reply goes to the reply queue in the same packet, or the packet
     * goes back to the free queue unanswered. */
    virtual void processPacket(PRUI_PacketInterface *packet) = 0;

    PRUI_PacketQueue &freeQueue() { return freeQueue_; }
    PRUI_PacketQueue &requestQueue() { return requestQueue_; }
    PRUI_PacketQueue &replyQueue() { return replyQueue_; }
    PRUI_PacketStream &readStream() { return *readStream_; }
    PRUI_PacketStream &writeStream() { return *writeStream_; }

protected:
    PRUI_PacketQueue freeQueue_;
    PRUI_PacketQueue requestQueue_;
    PRUI_PacketQueue replyQueue_;
    PRUI_PacketStream *readStream_;
    PRUI_PacketStream *writeStream_;
};

/* Serves one backplane request in the packet itself (the reply replaces the request): a menu
 * request or a configuration-page line (request code 5, with the page alternation). True when
 * the packet is to be sent back (also unchanged, for an unknown menu generation). The menu
 * sessions it opens are shared by the backplane channels. */
bool pruiServeIioRequest(PRUI_PacketInterface *packet);
/* Ends the backplane channels' menu sessions without a commit. */
void pruiEndIioMenuSessions(void);

/* A backplane job stream ("menu.0" or "config.0"). */
class PRUI_IIOChannel : public PRUI_PacketChannel {
public:
    PRUI_IIOChannel(const char *name, vantor_resource_t *resource);
    ~PRUI_IIOChannel() override;
    tPacketStream_PacketMode getReadPacketStreamMode() override { return psBlock; }
    tPacketStream_PacketMode getWritePacketStreamMode() override { return psBlockWrite; }
    void processPacket(PRUI_PacketInterface *packet) override;
    /* The live backplane channels. */
    static int instanceCount() { return instances_; }

private:
    static int instances_;
};

class FlexMenuSession;

/* A Flex Menu Protocol connection on port 9032. Sessions are shared by all connections (a
 * session opened on one may be used on another) and end with the connection that opened them;
 * at most maxSessions are open at a time, and one left idle for idleSeconds is closed (its
 * configuration session given back). */
class FMP_Channel : public PRUI_PacketChannel {
public:
    enum { maxSessions = 4, idleSeconds = 120 };
    enum Command {
        cmdOpen = 0,
        cmdCommit = 1,
        cmdClose = 2,
        cmdReserved = 3,
        cmdLocale = 4,
        cmdMenu = 5,
        cmdElement = 6,
        cmdSet = 7
    };
    enum Status { statusOk = 0, statusFailed = 1, statusUnknown = 2 };
    enum { flagBusy = 0x2 };
    FMP_Channel(const char *name, vantor_resource_t *resource);
    /* Closes the sessions this connection opened. */
    ~FMP_Channel() override;
    tPacketStream_PacketMode getReadPacketStreamMode() override { return psHeaderThenData; }
    tPacketStream_PacketMode getWritePacketStreamMode() override { return psHeaderThenData; }
    void processPacket(PRUI_PacketInterface *packet) override;
    void modTest(int indent) override;

    /* A new session of type 3 in the list (null when the list is full). */
    FlexMenuSession *createSession();
    bool locateSession(uint32_t handle);
    void destroySession(uint32_t handle);
    static void purgeAllSessions();
    /* Closes the sessions idle since before now - idle ticks. */
    static void expireIdleSessions(uint32_t now);
    static int sessionCount() { return (int)FMPSessionList().size(); }

    struct Entry {
        uint32_t handle;
        FlexMenuSession *session;
        const FMP_Channel *owner;
        uint32_t lastUsed;
    };
    /* Made at first use and never destroyed: the card's tasks may run before static
     * constructors and after static destructors. */
    static std::list<Entry> &FMPSessionList();

private:
    FlexMenuSession *find(uint32_t handle);
};

/* A test-channel connection on port 9033: HTTP/1.1 GET of the menu documents. */
class PRUI_TestChannel : public PRUI_PacketChannel {
public:
    enum { requestSize = 10240 };
    PRUI_TestChannel(const char *name, vantor_resource_t *resource);
    ~PRUI_TestChannel() override;
    tPacketStream_PacketMode getReadPacketStreamMode() override { return psBlock; }
    tPacketStream_PacketMode getWritePacketStreamMode() override { return psBlockWrite; }
    void processPacket(PRUI_PacketInterface *packet) override;
    /* The active test session (shared by all test connections), and its end. */
    static FlexMenuSession *activeSession;
    static void endActiveSession();

private:
    char *request_;
};

/* The test channel's pages. */
extern const char pruiTestHomePage[];
extern const char pruiTestErrorPage[];

/* ---- the application */
class PRUI_App {
public:
    enum tProtocolType { protocolFMP = 0, protocolTest = 1 };
    enum { portFMP = 9032, portTest = 9033, maxSocketChannels = 2 };

    PRUI_App();
    virtual ~PRUI_App();
    PRUI_App(const PRUI_App &) = delete;
    PRUI_App &operator=(const PRUI_App &) = delete;
    virtual void modTest(int indent);
    /* The task body: never returns. */
    void run();
    /* One turn of the loop (wait, notifications, connections, channels). */
    void turn();
    /* Everything before the loop: the wait set, the states read, the notifications. */
    void start();
    void cleanUp();

    int channelCount() const { return (int)channels_.size(); }
    bool deviceIOEnabled() const { return deviceIOEnabled_; }
    bool socketIOEnabled() const { return socketIOEnabled_; }

private:
    void checkNotifications();
    void enableDeviceIO();
    void enableSocketIO();
    void makeListener(vantor_resource_t **slot, int port);
    void checkConnectionRequest(tProtocolType kind);
    void closeListener(vantor_resource_t **slot);

    PRUI_EventHandler *eventHandler_;
    vantor_resource_t *notifier_;
    vantor_resource_t *listenerFMP_;
    vantor_resource_t *listenerTest_;
    std::list<PRUI_ChannelInterface *> channels_;
    int deviceChannelCount_;
    bool deviceIOEnabled_;
    bool notificationsOpen_;
    bool socketIOEnabled_;
};

extern PRUI_App *pPruiApp;

/* The refusal page sent to a connection beyond the second loopback channel. */
extern const char pruiRefusalPage[];
void sendRefusalMessage(vantor_resource_t *socket);

extern "C" {
int pruiInit(void);
int pruiTaskEntry(int);
int pruiAppModTestEntry(void);
int pruiConfigPageModTestEntry(void);
void pruiLoggingEnable(void);
void pruiLoggingDisable(void);
int isPruiLoggingEnabled(void);
}

#endif
