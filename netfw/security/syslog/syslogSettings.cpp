// The syslog settings' validators, the syslog configuration manager and its key set method,
// the recording of the configuring client's address, and the device "/dev/syslog".
#include <stdio.h>
#include <string.h>

#include <new>

#include "dmKeys01.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "syslogInternal.h"
#include "tcpSyslog.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "vxwDevice.h"

namespace {

// Guards the syslog settings on their way in and records the address of the client that configures
// them. A value passes its validator when its key is written; the server address and the
// per-minute limit also pass sysLogTmSetMethod inside a transaction, and syslogMgrCommitValidate
// then judges logging, server and port together. The validators answer 0 for accepted and -1 for
// refused. The device hands what is written to it to the formatter as message 0, and one static
// flag admits a single opener at a time.
constexpr LmSource kLog = {LM_MODULE_SYSLOG, LM_LOCATION_SYSLOG, __FILE__, 0};
constexpr eConfigMgr kSyslogManager = 1;

// Copies with memcpy because the value may not be aligned for a 32-bit read. A null or short value
// is refused before anything is read, and bytes beyond the fourth are ignored.
int word(const void *value, uint32_t length, uint32_t *out)
{
    if (value == nullptr || length < 4)
        return -1;
    memcpy(out, value, 4);
    return 0;
}

// The rule sees the value only after word() has read it, so a null or short value fails even where
// the rule accepts everything.
int accepts(const void *value, uint32_t length, bool (*rule)(uint32_t))
{
    uint32_t v = 0;
    return word(value, length, &v) == 0 && rule(v) ? 0 : -1;
}

int sessionEvent(void *, unsigned, int *status)
{
    if (status != nullptr)
        *status = 0;
    return 0;
}

// The object set method of the server address and the per-minute limit.
int sysLogTmSetMethod(void *session, tmSessionObject_t *object)
{
    if (session == nullptr)
        return (int)TM_E_NULL_SESSION;
    if (object == nullptr || object->value == nullptr || object->length < 4)
        return (int)QV_ERR_BAD_VALUE;
    uint32_t v = 0;
    memcpy(&v, object->value, 4);
    // Zero is let through without the host check because it means that no server is set.
    if (object->key == mirlKeySyslogServerId && v != 0 && !tcpMgrValidateIP2(v, 0, 0))
        return (int)QV_ERR_BAD_VALUE;
    // This cap exists here and not in validateSyslogMax: 1000 passes, 1001 is refused in a
    // transaction, while a direct write of 1001 meets only the validator.
    if (object->key == mirlKeySyslogMax && v > 1000)
        return (int)QV_ERR_BAD_VALUE;
    return 0;
}

// The open flag and both counters are static, so they belong to the device as a whole and not to
// one opening. The context is a member, so open() allocates nothing and close() has nothing to
// free.
class TcpSyslogDevice : public VxwDevice {
public:
    TcpSyslogDevice() : VxwDevice("/dev/syslog"), context(this), creator(taskIdSelf())
    {
        // Cut to 24 characters and a terminator; a task without a name gives an empty string.
        snprintf(creatorName, sizeof creatorName, "%s", taskName(0) != nullptr ? taskName(0) : "");
    }
    ~TcpSyslogDevice() override = default;

    VxwDeviceContext *open(const char *, int, int) override
    {
        // A second opener gets EBUSY and leaves the first one's state alone, apart from the error
        // count. A successful open starts both counters again from zero.
        if (bTcpSyslogDeviceIsOpen) {
            iTcpSyslogDeviceErrCount++;
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "open with FD already open");
            errnoSet(RTOS_EBUSY);
            return nullptr;
        }
        bTcpSyslogDeviceIsOpen = true;
        iTcpSyslogDeviceMsgCount = 0;
        iTcpSyslogDeviceErrCount = 0;
        return &context;
    }
    int close(VxwDeviceContext *c) override
    {
        if (c == nullptr) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "close with pDevContext == NULL");
            return -1;
        }
        if (!bTcpSyslogDeviceIsOpen) {
            iTcpSyslogDeviceErrCount++;
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "close with FD already closed");
            return -1;
        }
        bTcpSyslogDeviceIsOpen = false;
        return 0;
    }
    int write(VxwDeviceContext *, const unsigned char *buffer, unsigned int length) override
    {
        if (!bTcpSyslogDeviceIsOpen) {
            iTcpSyslogDeviceErrCount++;
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "write(): Device is not open");
            return 0;
        }
        iTcpSyslogDeviceMsgCount++;
        // A write is not terminated: at most its length, at most one line.
        char text[SYSLOG_LINE_MAX];
        // One byte stays reserved for the terminator, and a null buffer counts as an empty
        // message.
        size_t n = buffer == nullptr ? 0 : length < sizeof text - 1 ? length : sizeof text - 1;
        if (n > 0)
            memcpy(text, buffer, n);
        text[n] = '\0';
        // A trailing line end belongs to the writer's line, not to the message.
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
            text[--n] = '\0';
        // Port 0, message 0, no completion routine and the repetition check left on. On success
        // the writer is told that its full length was taken, even if the text was cut; otherwise
        // it gets the formatter's result, which is 0 for a filtered message.
        int r = TcpSyslog::tcpSyslogFormat(0, 0, text, nullptr, nullptr, nullptr, nullptr, 0);
        return r > 0 ? (int)length : r;
    }

    VxwDeviceContext context;
    int creator;
    char creatorName[25];
    static bool bTcpSyslogDeviceIsOpen;
    static int iTcpSyslogDeviceMsgCount, iTcpSyslogDeviceErrCount;
};

bool TcpSyslogDevice::bTcpSyslogDeviceIsOpen;
int TcpSyslogDevice::iTcpSyslogDeviceMsgCount, TcpSyslogDevice::iTcpSyslogDeviceErrCount;

} // namespace

extern "C" {

int validateSyslogCtrl(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t v) { return v <= 1; });
}
int validateSyslogLoggingStatus(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t v) { return v <= 1; });
}
int validateSyslogProtocol(uint32_t, const void *value, uint32_t length)
{
    // The IP protocol numbers: 6 selects the TCP transport, 17 selects UDP.
    return accepts(value, length, [](uint32_t v) { return v == 6 || v == 17; });
}
int validateSyslogPort(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t v) { return v >= 1 && v <= 65535; });
}
// The facility goes into the priority field: 0 to 23 only.
int validateSyslogFacility(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t v) { return v <= 23; });
}
int validateSyslogMax(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t) { return true; });
}
int validateSyslogPriority(uint32_t, const void *value, uint32_t length)
{
    // Any value is storable, but the filter passes messages only for priorities below 8; 8 and
    // above hold everything back.
    return accepts(value, length, [](uint32_t) { return true; });
}
// A binary address: any value; the transaction set method checks it as a host address.
int validateSyslogIpAddr(uint32_t, const void *value, uint32_t length)
{
    return accepts(value, length, [](uint32_t) { return true; });
}

int validateLoggingStatus(const char *server, int status)
{
    if (status == 1 && (server == nullptr || server[0] == '\0')) {
        errnoSet(5);
        return -1;
    }
    return 0;
}

// Reads the three settings through the session, so the check sees them as the transaction would
// leave them. They are judged together because each can be valid alone and still not fit: logging
// 1 with server 0 fails, logging 0 with server 0 passes.
int syslogMgrCommitValidate(void *session, int *status)
{
    uint32_t logging = 0, server = 0, port = 0;
    struct {
        uint32_t key;
        uint32_t type;
        uint32_t *out;
    } reads[] = {
        {mirlKeySyslogLoggingStatus, 0, &logging}, {mirlKeySyslogServerId, 2, &server}, {mirlKeySyslogPort, 0, &port}};
    for (auto &r : reads) {
        tmSessionObject_t o;
        memset(&o, 0, sizeof o);
        o.key = r.key;
        o.type = r.type;
        o.value = r.out;
        o.length = 4;
        int e = tmGet(session, &o);
        if (e < 0) {
            if (status != nullptr)
                *status = e;
            return e;
        }
    }
    // The signed comparison refuses port 0 and also values with the top bit set.
    if (logging == 1 && (server == 0 || (int32_t)port <= 0))
        return -1;
    return 0;
}

int syslogTransMgrReg(void)
{
    tmManagerRegistration_t r = {syslogMgrCommitValidate, sessionEvent, 3};
    int error = 0;
    return tmRegisterManager(kSyslogManager, &r, &error) < 0 ? -1 : 0;
}

int syslogObjectsRegister(void)
{
    int error = 0, result = 0;
    tmObjectRegistration_t server = {mirlKeySyslogServerId, 2, sysLogTmSetMethod, nullptr};
    tmObjectRegistration_t limit = {mirlKeySyslogMax, 0, sysLogTmSetMethod, nullptr};
    // A failed registration does not stop the second one; either failure makes the result -1.
    if (tmRegisterObject(kSyslogManager, &server, &error) < 0)
        result = -1;
    if (tmRegisterObject(kSyslogManager, &limit, &error) < 0)
        result = -1;
    return result;
}

int syslogDeviceCreate(void)
{
    // Kept for the life of the program, so later calls find the device and succeed. If the
    // allocation fails the pointer stays null and the next call tries again.
    static TcpSyslogDevice *device;
    if (device == nullptr)
        device = new (std::nothrow) TcpSyslogDevice();
    return device == nullptr ? -1 : 0;
}

} // extern "C"

// Turns the peer of a connected socket into text for the last-client key, which
// syslogSourceAddress later reads for the audit messages.
int TcpSyslog::updateLastClientIPAddress(int socket)
{
    rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    rtos_socklen_t length = sizeof peer;
    int got = rtosGetpeername(socket, (rtos_sockaddr *)&peer, &length);
    // 46 bytes hold the longest IPv6 text with its terminator. It starts empty, which is what gets
    // stored if getpeername fails.
    char text[46] = "";
    if (got == 0 && peer.ss_family == RTOS_AF_INET) {
        const rtos_sockaddr_in *a = (const rtos_sockaddr_in *)&peer;
        rtosInet_ntop(RTOS_AF_INET, &a->sin_addr, text, sizeof text);
    } else if (got == 0 && peer.ss_family == RTOS_AF_INET6) {
        const rtos_sockaddr_in6 *a = (const rtos_sockaddr_in6 *)&peer;
        // An IPv4 client on an IPv6 socket appears with this prefix; its last four bytes are then
        // written as a plain IPv4 address, so the same client reads alike on both kinds of socket.
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(a->sin6_addr.s6_bytes, kMapped, sizeof kMapped) == 0)
            rtosInet_ntop(RTOS_AF_INET, a->sin6_addr.s6_bytes + 12, text, sizeof text);
        else
            rtosInet_ntop(RTOS_AF_INET6, a->sin6_addr.s6_bytes, text, sizeof text);
    } else if (got == 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "updateLastClientAddress(): Error in reading address from socket\n");
        return -1;
    }
    // A peer that cannot be read empties the key.
    return dmSetString(mirlKeySyslogLastClientIP, text, 0) < 0 ? -1 : 0;
}
