// Zero-copy buffer records and the backplane and TCP descriptors.
#include "ippDescriptors.h"

#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "sockLib.h"
#include "vude.h"

namespace {

const int cZbufSendCode = 1280;
const int cZbufRecvCode = 5377;
const int cFionread = 1;
const int32_t cDefaultWindow = 64240;
const int32_t cFallbackWindow = 11680;
const int32_t cMinRoom = 1460;
const int cMaxReceives = 10;

// The zero-copy send record of control code 1280.
struct ZbufSendRecord {
    uint32_t chain;
    uint32_t length;
};
static_assert(sizeof(ZbufSendRecord) == 8, "the zero-copy send record is two words");

int sendChain(int fd, ZBUF_ID chain, int length)
{
    ZbufSendRecord record = {(uint32_t)(uintptr_t)chain, (uint32_t)length};
    return ioctl(fd, cZbufSendCode, &record);
}

// Control calls a record may ask for after its data: end of job and reset only, never an
// errno left there by a failed receive.
bool appliedControl(uint32_t request) { return request == cZBufEndOfJob || request == cZBufReset; }

} // namespace

uint32_t g_zbufrecv_entries;
uint32_t g_zbufrecv_readies;
uint32_t g_zbufrecv_perfloops;
uint32_t g_zbufrecv_perf_totalbytes;
uint32_t g_lastwindowsize;
uint32_t g_windowsizesets;

// ---------------------------------------------------------------- ZBuffer

ZBuffer::ZBuffer(char const *data, int length) : id_(zbufCreate()), size_(0), iocReq_(0), iocArg_(0)
{
    if (id_ != nullptr && (length <= 0 || zbufInsertCopy(id_, nullptr, 0, data, length) == nullptr)) {
        zbufDelete(id_);
        id_ = nullptr;
    }
}

ZBuffer &ZBuffer::operator=(const ZBuffer &o)
{
    id_ = o.id_;
    size_ = o.size_;
    iocReq_ = o.iocReq_;
    iocArg_ = o.iocArg_;
    return *this;
}

void ZBuffer::clear()
{
    id_ = nullptr;
    size_ = 0;
    iocReq_ = 0;
    iocArg_ = 0;
}

// ---------------------------------------------------------------- VudeFileDescriptor

VudeFileDescriptor::~VudeFileDescriptor() { FileDescriptor::close(); }

int VudeFileDescriptor::openVude(char const *path, int mode)
{
    if (fdState_ == eFdClosed) {
        eojSent_ = false;
        int fd = open(path, mode);
        if (fd < 0)
            handle_.set(-1);
    }
    return handle_.fd();
}

int VudeFileDescriptor::openVude(unsigned int channel, int mode)
{
    char name[64];
    snprintf(name, sizeof name, cVUDE_APP_FD_NAME, channel);
    return openVude(name, mode);
}

void VudeFileDescriptor::endOfJob()
{
    if (handle_.fd() != 0 && handle_.fd() != -1) {
        sendEndOfJob();
        close();
        eojSent_ = false;
    }
}

void VudeFileDescriptor::sendEndOfJob()
{
    if (handle_.fd() != 0 && handle_.fd() != -1 && !eojSent_) {
        ioctl_((int)cZBufEndOfJob, 0);
        eojSent_ = true;
    }
}

bool VudeFileDescriptor::takeReadable()
{
    if (readState_ == eReadReady)
        return true;
    if (handle_.fd() <= 0 || readState_ == eReadIdle)
        return false;
    uint32_t held = 0;
    if (ioctl_(cVudeFionread, (int)(intptr_t)&held) != 0 || held == 0)
        return false;
    readState_ = eReadReady;
    return true;
}

void VudeFileDescriptor::reset()
{
    if (handle_.fd() != 0 && handle_.fd() != -1) {
        ioctl_((int)cZBufReset, 0);
        close();
    }
}

int VudeFileDescriptor::VudeBufSend(char *data, int length)
{
    if (length == 0)
        return 0;
    return (int)::write(handle_.fd(), data, (size_t)length);
}

int VudeFileDescriptor::zBufSend(void *chain, int length)
{
    writeState_ = eWriteWaiting;
    int r = sendChain(handle_.fd(), (ZBUF_ID)chain, length);
    if (r == -1 && chain != nullptr)
        zbufDelete((ZBUF_ID)chain);
    return r;
}

int VudeFileDescriptor::zBufSend(ZBuffer &z)
{
    if (writeState_ != eWriteReady)
        return 0;
    int result = 0;
    if (z.getId() != nullptr && z.getSize() != 0) {
        result = sendChain(handle_.fd(), z.getId(), z.getSize());
        if (result == -1) {
            zbufDelete(z.getId());
            z.setId(nullptr);
            writeState_ = eWriteWaiting;
            return -1;
        }
    }
    if (appliedControl(z.getIocReq()))
        result = ioctl_((int)z.getIocReq(), (int)z.getIocArg());
    writeState_ = eWriteWaiting;
    return result;
}

int VudeFileDescriptor::zBufRecv(ZBuffer &z)
{
    if (readState_ != eReadReady)
        return 0;
    z.setSize(0);
    ZBUF_ID id = (ZBUF_ID)(intptr_t)ioctl(handle_.fd(), cZbufRecvCode, z.sizeWord());
    z.setId(id);
    if (id == nullptr || z.getSize() < 0)
        z.setIocReq((uint32_t)errnoGet());
    if (z.getSize() <= 0 && id != nullptr) {
        zbufDelete(id);
        z.setId(nullptr);
    }
    readState_ = eReadWaiting;
    return z.getSize();
}

int VudeFileDescriptor::zBufRecvTCPTimerReset(ZBuffer &z, TCPFileDescriptor &tcp)
{
    int r = zBufRecv(z);
    if (r >= 1)
        tcp.updatelastRead();
    return r;
}

int VudeFileDescriptor::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    if (cb_ != nullptr)
        cb_->call();
    return 0;
}

// ---------------------------------------------------------------- TCPFileDescriptor

TCPFileDescriptor::TCPFileDescriptor(Application *app, InitiationDispatcher &d, CallBack *cb)
    : FileDescriptor(app, d, cb), lastRead_(0), idleTimeout_(cWaitForever), window_(cDefaultWindow)
{
    uint32_t idle = 0;
    if (dmGetUint32(mirlKeyTcpConfigIdleTimeout, &idle, 0) != -1 && idle != 0 && idle < 0x7FFFFFFFu)
        idleTimeout_ = (int32_t)idle;
}

TCPFileDescriptor::~TCPFileDescriptor() { FileDescriptor::close(); }

void TCPFileDescriptor::setIdleTimeout(unsigned int seconds)
{
    idleTimeout_ = seconds == 0 || seconds >= 0x7FFFFFFFu ? cWaitForever : (int32_t)seconds;
}

void TCPFileDescriptor::updatelastRead() { lastRead_ = tickGet(); }

int32_t TCPFileDescriptor::timeUntilTimeOut()
{
    int rate = sysClkRateGet();
    uint32_t elapsed = (tickGet() - lastRead_) / (uint32_t)(rate > 0 ? rate : 1);
    return (int32_t)((int64_t)idleTimeout_ - (int64_t)elapsed);
}

int32_t TCPFileDescriptor::wait(eEventType et)
{
    int32_t w = FileDescriptor::wait(et);
    if (et == eRead && w == cWaitForever && idleTimeout_ != cWaitForever) {
        int32_t left = timeUntilTimeOut();
        return left < 0 ? 0 : left;
    }
    return w;
}

int TCPFileDescriptor::handleEvent(eEventType et)
{
    FileDescriptor::handleEvent(et);
    if (cb_ != nullptr)
        cb_->call();
    return 0;
}

int TCPFileDescriptor::availBytesOnDescriptor()
{
    int n = 0;
    if (ioctl(handle_.fd(), cFionread, &n) != 0)
        return 0;
    return n;
}

int TCPFileDescriptor::sockSend(char *data, int length) { return rtosSend(handle_.fd(), data, (size_t)length, 0); }

int TCPFileDescriptor::setSockOption(int level, int option, char *value, int length)
{
    if (fdState_ != eFdOpen)
        return 0;
    return rtosSetsockopt(handle_.fd(), level, option, value, (rtos_socklen_t)length);
}

int TCPFileDescriptor::setWindowSize(int bytes)
{
    int32_t value = bytes;
    int r = rtosSetsockopt(getHandle().fd(), RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &value, sizeof value);
    if (r == 0)
        window_ = bytes;
    return r;
}

void TCPFileDescriptor::reset()
{
    struct rtos_linger linger;
    memset(&linger, 0, sizeof linger);
    linger.l_onoff = 1;
    linger.l_linger = 0;
    static_assert(sizeof(linger) == 8, "the linger option is two words");
    setSockOption(RTOS_SOL_SOCKET, RTOS_SO_LINGER, (char *)&linger, sizeof linger);
    close();
}

int TCPFileDescriptor::openTcp(Handle &h, int mode)
{
    updatelastRead();
    uint32_t window = 0;
    window_ = dmGetUint32(mirlKeyTcpConfigWindowSize, &window, 0) != -1 ? (int32_t)window : cFallbackWindow;
    return FileDescriptor::open(h, mode);
}

int TCPFileDescriptor::zBufSend(ZBuffer &z)
{
    if (writeState_ != eWriteReady)
        return -1;
    int r = -1;
    if (z.getId() != nullptr && z.getSize() != 0)
        r = zbufSockSend(handle_.fd(), z.getId(), z.getSize(), 0);
    writeState_ = eWriteWaiting;
    return r;
}

int TCPFileDescriptor::zBufRecv(ZBuffer &z)
{
    g_zbufrecv_entries++;
    if (readState_ != eReadReady)
        return -1;
    readState_ = eReadWaiting;
    if (timeUntilTimeOut() <= 0 && availBytesOnDescriptor() == 0) {
        uint32_t count = 0;
        if (dmGetUint32(cKeyTcpStatIdleTimeouts, &count, 0) != -1)
            dmSetUint32(cKeyTcpStatIdleTimeouts, count + 1, 0);
        z.setId(nullptr);
        z.setSize(-1);
        z.setIocReq(cZBufReset);
        return -1;
    }
    g_zbufrecv_readies++;
    uint32_t window = 0;
    if (dmGetUint32(mirlKeyTcpConfigWindowSize, &window, 0) != -1) {
        g_lastwindowsize = window;
        if ((int32_t)window != window_) {
            g_windowsizesets++;
            setWindowSize((int)window);
        }
    }
    z.setId(zbufCreate());
    z.setSize(0);
    if (z.getId() == nullptr) {
        z.setSize(-1);
        return -1;
    }
    if (window_ <= 0) {
        zbufDelete(z.getId());
        z.setId(nullptr);
        return 0;
    }
    int receives = 0;
    for (;;) {
        g_zbufrecv_perfloops++;
        int room = window_ - z.getSize();
        if (room < cMinRoom)
            break;
        int length = room;
        ZBUF_ID chunk = zbufSockRecv(handle_.fd(), 0, &length);
        receives++;
        if ((chunk == nullptr || length < 0) && z.getSize() > 0) {
            // What came before the failure is kept; the next receive meets the failure again.
            if (chunk != nullptr)
                zbufDelete(chunk);
            break;
        }
        if (chunk == nullptr || length < 0) {
            z.setSize(chunk == nullptr ? -1 : length);
            z.setIocReq((uint32_t)errnoGet());
            if (chunk != nullptr)
                zbufDelete(chunk);
            zbufDelete(z.getId());
            z.setId(nullptr);
            break;
        }
        lastRead_ = tickGet();
        // A chunk that cannot be appended is freed and adds nothing, so the size stays the
        // chain's length.
        if (zbufInsert(z.getId(), nullptr, z.getSize() == 0 ? 0 : ZBUF_END, chunk) == nullptr) {
            zbufDelete(chunk);
        } else {
            z.setSize(z.getSize() + length);
            g_zbufrecv_perf_totalbytes += (uint32_t)length;
        }
        if (availBytesOnDescriptor() <= 0)
            break;
        if (receives >= cMaxReceives || z.getSize() >= window_)
            break;
    }
    if (z.getSize() > 0)
        return z.getSize();
    if (z.getId() != nullptr) {
        zbufDelete(z.getId());
        z.setId(nullptr);
    }
    return z.getSize();
}

void TCPFileDescriptor::operator<=(TCPFileDescriptor &other)
{
    FileDescriptor::operator<=(other);
    lastRead_ = other.lastRead_;
    idleTimeout_ = other.idleTimeout_;
}
