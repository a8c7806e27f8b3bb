// The printer-UI application's packets, packet queues, data and packet streams, and channels.
#include "pruiApp.h"

#include <arpa/inet.h>
#include <string.h>

#include "jobStream.h"

// ---------------------------------------------------------------- packets

void PRUI_PacketInterface::modTest(int) {}

PRUI_IIOPacket::PRUI_IIOPacket() { clear(); }

int PRUI_IIOPacket::getDataLength()
{
    uint32_t length;
    memcpy(&length, block_ + 12, sizeof length);
    return (int)length;
}

void PRUI_IIOPacket::setDataLength(int length)
{
    uint32_t word = (uint32_t)length;
    memcpy(block_ + 12, &word, sizeof word);
}

void PRUI_IIOPacket::clear() { memset(block_, 0, sizeof block_); }

FMP_Packet::FMP_Packet() : oversized_(false), data_(new char[dataSize])
{
    memset(header_, 0, sizeof header_);
    clear();
}

FMP_Packet::~FMP_Packet() { delete[] data_; }

int FMP_Packet::getDataLength()
{
    uint32_t length;
    memcpy(&length, header_ + 12, sizeof length);
    return (int)length;
}

void FMP_Packet::setDataLength(int length)
{
    uint32_t word = (uint32_t)length;
    memcpy(header_ + 12, &word, sizeof word);
}

void FMP_Packet::clear()
{
    memset(data_, 0, dataSize);
    oversized_ = false;
}

uint32_t FMP_Packet::sessionHandle() const
{
    uint32_t handle;
    memcpy(&handle, header_ + 4, sizeof handle);
    return handle;
}

void FMP_Packet::setSessionHandle(uint32_t handle) { memcpy(header_ + 4, &handle, sizeof handle); }

void FMP_Packet::swapWords()
{
    for (int offset : {0, 4, 12}) {
        uint32_t word;
        memcpy(&word, header_ + offset, sizeof word);
        word = ntohl(word);
        memcpy(header_ + offset, &word, sizeof word);
    }
}

void FMP_Packet::headerToHostByteOrder() { swapWords(); }
void FMP_Packet::headerToNetworkByteOrder() { swapWords(); }

void FMP_Packet::completeData()
{
    int length = getDataLength();
    if (length < 0 || length >= dataSize)
        length = dataSize - 1;
    data_[length] = '\0';
}

PRUI_TestPacket::PRUI_TestPacket() : buffer_(new char[bufferSize]) { clear(); }

PRUI_TestPacket::~PRUI_TestPacket() { delete[] buffer_; }

int PRUI_TestPacket::getDataLength() { return (int)strnlen(buffer_, bufferSize - 1); }

void PRUI_TestPacket::clear() { memset(buffer_, 0, bufferSize); }

void PRUI_TestPacket::completeBlock(int count)
{
    if (count < 0)
        count = 0;
    if (count > bufferSize - 1)
        count = bufferSize - 1;
    buffer_[count] = '\0';
}

// ---------------------------------------------------------------- data stream

void PRUI_DataStream::postData(char *start, int length, int oneRead)
{
    start_ = start;
    current_ = start;
    remaining_ = length > 0 ? length : 0;
    oneRead_ = oneRead;
}

namespace {

// Nothing to take or give just now: the socket's would-block, or a job stream with nothing
// queued.
bool wouldBlock(int result, int streamKind)
{
    return (uint32_t)result == QV_ERR_WOULD_BLOCK ||
           (streamKind == PRUI_ChannelInterface::kindJobStream && (uint32_t)result == QV_JOBSTREAM_NOTHING_WAITING);
}

} // namespace

int PRUI_DataStream::readBytes(vantor_resource_t *resource, int streamKind)
{
    while (remaining_ > 0) {
        int n = streamKind == PRUI_ChannelInterface::kindJobStream ? qvJobStreamRead(resource, current_, remaining_)
                                                                   : qvNetRecv(resource, current_, remaining_, 0);
        if (n == 0)
            return -1;
        if (wouldBlock(n, streamKind))
            return remaining_;
        if (n < 0 || n > remaining_)
            return -1;
        current_ += n;
        remaining_ -= n;
        if (oneRead_) {
            remaining_ = 0;
            return 0;
        }
    }
    return 0;
}

int PRUI_DataStream::writeBytes(vantor_resource_t *resource, int streamKind)
{
    while (remaining_ > 0) {
        int n = streamKind == PRUI_ChannelInterface::kindJobStream ? qvJobStreamWrite(resource, current_, remaining_)
                                                                   : qvNetSend(resource, current_, remaining_, 0);
        if (wouldBlock(n, streamKind))
            return remaining_;
        if (n <= 0 || n > remaining_)
            return -1;
        current_ += n;
        remaining_ -= n;
    }
    return 0;
}

// ---------------------------------------------------------------- packet stream

PRUI_PacketStream::PRUI_PacketStream(int streamKind)
    : streamKind_(streamKind),
      resource_(nullptr),
      packet_(nullptr),
      state_(psIdle),
      status_(statusDone),
      skip_(0),
      skipChunk_(0)
{}

PRUI_PacketStream::~PRUI_PacketStream() { delete packet_; }

void PRUI_PacketStream::modTest(int indent)
{
    if (packet_ != nullptr)
        packet_->modTest(indent + 2);
}

void PRUI_PacketStream::postPacket(vantor_resource_t *resource, PRUI_PacketInterface *packet,
                                   tPacketStream_PacketMode mode)
{
    if (state_ != psIdle || packet_ != nullptr || packet == nullptr)
        return;
    resource_ = resource;
    packet_ = packet;
    status_ = statusDone;
    if (mode == psBlock) {
        data_.postData(packet->getBlockPointer(), packet->getBlockSize(), 1);
        state_ = psBlock;
    } else if (mode == psBlockWrite) {
        data_.postData(packet->getBlockPointer(), packet->getHeaderSize() + packet->getDataLength(), 1);
        state_ = psBlock;
    } else {
        data_.postData(packet->getHeaderPointer(), packet->getHeaderSize(), 1);
        state_ = psHeaderThenData;
    }
}

PRUI_PacketInterface *PRUI_PacketStream::releasePacket()
{
    PRUI_PacketInterface *p = packet_;
    packet_ = nullptr;
    state_ = psIdle;
    return p;
}

bool PRUI_PacketStream::skipAnnounced()
{
    while (skip_ > 0) {
        if (skipChunk_ == 0) {
            uint32_t room = (uint32_t)packet_->getMaxDataSize();
            skipChunk_ = (int)(skip_ < room ? skip_ : room);
            data_.postData(packet_->getDataPointer(), skipChunk_, 0);
        }
        int r = data_.readBytes(resource_, streamKind_);
        if (r < 0) {
            status_ = statusError;
            return false;
        }
        if (r > 0) {
            status_ = statusWaiting;
            return false;
        }
        skip_ -= (uint32_t)skipChunk_;
        skipChunk_ = 0;
        if (skip_ == 0) {
            // the next header
            memset(packet_->getDataPointer(), 0, (size_t)packet_->getMaxDataSize());
            data_.postData(packet_->getHeaderPointer(), packet_->getHeaderSize(), 1);
        }
    }
    return true;
}

void PRUI_PacketStream::readPacket()
{
    if (packet_ == nullptr || status_ == statusError || state_ == psComplete)
        return;
    if (state_ == psHeaderThenData && !skipAnnounced())
        return;
    while (state_ != psComplete) {
        int r = data_.readBytes(resource_, streamKind_);
        if (r < 0) {
            status_ = statusError;
            return;
        }
        if (r > 0) {
            status_ = statusWaiting;
            return;
        }
        if (state_ == psData) {
            packet_->completeData();
            state_ = psComplete;
        } else if (state_ == psBlock) {
            packet_->completeBlock(data_.done());
            state_ = psComplete;
        } else {
            char *at = packet_->getHeaderPointer();
            int got = (int)(data_.end() - at);
            if (got < packet_->getHeaderSize()) {
                // the first read took part of the header only: the rest follows
                data_.postData(at + got, packet_->getHeaderSize() - got, 0);
                continue;
            }
            packet_->headerToHostByteOrder();
            uint32_t length = (uint32_t)packet_->getDataLength();
            // A header that announces more than the packet holds: the request is answered as
            // refused at once and the bytes it announced are skipped before the next header.
            if (length > (uint32_t)packet_->getMaxDataSize()) {
                skip_ = length;
                packet_->markOversized();
                packet_->setDataLength(0);
                packet_->completeData();
                state_ = psComplete;
                status_ = statusDone;
                return;
            }
            state_ = psData;
            data_.postData(packet_->getDataPointer(), (int)length, 0);
        }
        status_ = statusDone;
    }
}

void PRUI_PacketStream::writePacket()
{
    if (packet_ == nullptr || status_ == statusError)
        return;
    while (state_ != psComplete) {
        int r = data_.writeBytes(resource_, streamKind_);
        if (r < 0) {
            status_ = statusError;
            return;
        }
        if (r > 0) {
            status_ = statusWaiting;
            return;
        }
        if (state_ == psData || state_ == psBlock) {
            state_ = psComplete;
        } else {
            packet_->headerToHostByteOrder();
            int length = packet_->getDataLength();
            if (length < 0 || length > packet_->getMaxDataSize())
                length = packet_->getMaxDataSize();
            state_ = psData;
            data_.postData(packet_->getDataPointer(), length, 0);
        }
        status_ = statusDone;
    }
}

// ---------------------------------------------------------------- channels

PRUI_ChannelInterface::PRUI_ChannelInterface(const char *name, vantor_resource_t *resource, int streamKind)
    : resource_(resource), streamKind_(streamKind), name_(name)
{}

PRUI_ChannelInterface::~PRUI_ChannelInterface()
{
    if (resource_ == nullptr)
        return;
    if (streamKind_ == kindJobStream)
        qvJobStreamClose(&resource_);
    else
        qvNetClose(&resource_);
}

void PRUI_ChannelInterface::modTest(int) {}

PRUI_PacketChannel::PRUI_PacketQueue::~PRUI_PacketQueue()
{
    for (PRUI_PacketInterface *p : packets_)
        delete p;
}

void PRUI_PacketChannel::PRUI_PacketQueue::modTest(int indent)
{
    for (PRUI_PacketInterface *p : packets_)
        p->modTest(indent + 2);
}

PRUI_PacketInterface *PRUI_PacketChannel::PRUI_PacketQueue::take()
{
    if (packets_.empty())
        return nullptr;
    PRUI_PacketInterface *p = packets_.front();
    packets_.pop_front();
    return p;
}

PRUI_PacketChannel::PRUI_PacketChannel(const char *name, vantor_resource_t *resource, int streamKind)
    : PRUI_ChannelInterface(name, resource, streamKind),
      freeQueue_("Free Queue"),
      requestQueue_("Request Queue"),
      replyQueue_("Reply Queue"),
      readStream_(new PRUI_PacketStream(streamKind)),
      writeStream_(new PRUI_PacketStream(streamKind))
{}

PRUI_PacketChannel::~PRUI_PacketChannel()
{
    delete readStream_;
    delete writeStream_;
}

void PRUI_PacketChannel::modTest(int indent)
{
    PRUI_ChannelInterface::modTest(indent);
    freeQueue_.modTest(indent + 2);
    requestQueue_.modTest(indent + 2);
    replyQueue_.modTest(indent + 2);
    readStream_->modTest(indent + 2);
    writeStream_->modTest(indent + 2);
}

bool PRUI_PacketChannel::isError() { return readStream_->isError() || writeStream_->isError(); }

void PRUI_PacketChannel::primeRead()
{
    if (readStream_->packet() != nullptr || freeQueue_.isEmpty())
        return;
    PRUI_PacketInterface *p = freeQueue_.take();
    p->clear();
    p->setDataLength(0);
    readStream_->postPacket(resource_, p, getReadPacketStreamMode());
}

void PRUI_PacketChannel::primeWrite()
{
    if (writeStream_->packet() != nullptr || replyQueue_.isEmpty())
        return;
    PRUI_PacketInterface *p = replyQueue_.take();
    writeStream_->postPacket(resource_, p, getWritePacketStreamMode());
    p->headerToNetworkByteOrder();
}

bool PRUI_PacketChannel::isToRead()
{
    primeRead();
    return readStream_->packet() != nullptr;
}

bool PRUI_PacketChannel::isToWrite()
{
    primeWrite();
    return writeStream_->packet() != nullptr;
}

void PRUI_PacketChannel::readData()
{
    if (isError())
        return;
    readStream_->readPacket();
    if (readStream_->isComplete())
        requestQueue_.append(readStream_->releasePacket());
}

void PRUI_PacketChannel::processData()
{
    while (!requestQueue_.isEmpty())
        processPacket(requestQueue_.take());
    primeWrite();
}

void PRUI_PacketChannel::writeData()
{
    if (isError())
        return;
    writeStream_->writePacket();
    if (writeStream_->isComplete())
        freeQueue_.append(writeStream_->releasePacket());
}

// The backplane channel (PRUI_IIOChannel) serves its requests in pruiIioMenu.cpp.
