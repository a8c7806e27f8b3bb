// The Flex Menu Protocol channel (port 9032): its requests, and the session list shared by its
// connections.
#include <string.h>

#include "flexMenuSession.h"
#include "iosLib.h"
#include "pruiApp.h"

std::list<FMP_Channel::Entry> &FMP_Channel::FMPSessionList()
{
    static auto *list = new std::list<Entry>;
    return *list;
}

namespace {

uint32_t g_lastHandle = 0;

uint32_t newHandle()
{
    for (;;) {
        if (++g_lastHandle == 0)
            g_lastHandle = 1;
        bool used = false;
        for (const FMP_Channel::Entry &e : FMP_Channel::FMPSessionList())
            used = used || e.handle == g_lastHandle;
        if (!used)
            return g_lastHandle;
    }
}

uint32_t idleTicks() { return (uint32_t)FMP_Channel::idleSeconds * (uint32_t)sysClkRateGet(); }

} // namespace

FMP_Channel::FMP_Channel(const char *name, vantor_resource_t *resource) : PRUI_PacketChannel(name, resource, kindSocket)
{
    freeQueue_.append(new FMP_Packet);
    freeQueue_.append(new FMP_Packet);
}

FMP_Channel::~FMP_Channel()
{
    for (auto it = FMPSessionList().begin(); it != FMPSessionList().end();) {
        if (it->owner == this) {
            delete it->session;
            it = FMPSessionList().erase(it);
        } else {
            ++it;
        }
    }
}

void FMP_Channel::modTest(int indent) { PRUI_PacketChannel::modTest(indent); }

FlexMenuSession *FMP_Channel::createSession()
{
    if ((int)FMPSessionList().size() >= maxSessions)
        return nullptr;
    FlexMenuSession *s = new FlexMenuSession(flexMenuLoopback, 0);
    FMPSessionList().push_back({newHandle(), s, this, tickGet()});
    return s;
}

FlexMenuSession *FMP_Channel::find(uint32_t handle)
{
    for (Entry &e : FMPSessionList())
        if (e.handle == handle) {
            e.lastUsed = tickGet();
            return e.session;
        }
    return nullptr;
}

bool FMP_Channel::locateSession(uint32_t handle) { return handle != 0 && find(handle) != nullptr; }

void FMP_Channel::destroySession(uint32_t handle)
{
    for (auto it = FMPSessionList().begin(); it != FMPSessionList().end(); ++it)
        if (it->handle == handle) {
            delete it->session;
            FMPSessionList().erase(it);
            return;
        }
}

void FMP_Channel::purgeAllSessions()
{
    for (Entry &e : FMPSessionList())
        delete e.session;
    FMPSessionList().clear();
}

void FMP_Channel::expireIdleSessions(uint32_t now)
{
    for (auto it = FMPSessionList().begin(); it != FMPSessionList().end();) {
        if (now - it->lastUsed >= idleTicks()) {
            delete it->session;
            it = FMPSessionList().erase(it);
        } else {
            ++it;
        }
    }
}

void FMP_Channel::processPacket(PRUI_PacketInterface *packetInterface)
{
    FMP_Packet *packet = static_cast<FMP_Packet *>(packetInterface);
    expireIdleSessions(tickGet());
    packet->setDataLength(0);
    uint8_t cmd = packet->command();
    uint32_t handle = packet->sessionHandle();
    packet->setStatus(statusFailed);
    if (packet->oversized()) {
        replyQueue_.append(packet);
        return;
    }
    if (cmd == cmdOpen) {
        FlexMenuSession *s = handle == 0 ? createSession() : nullptr;
        if (s != nullptr) {
            packet->setSessionHandle(FMPSessionList().back().handle);
            packet->setStatus(statusOk);
            if (s->isBusyMenu())
                packet->setFlags(flagBusy);
        }
        replyQueue_.append(packet);
        return;
    }
    if (cmd == cmdClose && handle == 0) {
        purgeAllSessions();
        packet->setStatus(statusOk);
        replyQueue_.append(packet);
        return;
    }
    if (cmd == cmdReserved || cmd > cmdSet) {
        packet->setStatus(statusUnknown);
        replyQueue_.append(packet);
        return;
    }
    FlexMenuSession *s = handle != 0 ? find(handle) : nullptr;
    if (s == nullptr || ((cmd == cmdCommit || cmd == cmdSet) && s->isBusyMenu())) {
        replyQueue_.append(packet);
        return;
    }
    XMLReportInfo report;
    const char *data = packet->getDataPointer();
    switch (cmd) {
    case cmdCommit:
        // A commit the transaction manager refused is reported.
        if (s->commit() != 0)
            report.errorFlag = 1;
        break;
    case cmdClose: destroySession(handle); break;
    case cmdLocale: s->commandXML(fmcXmlLocale, data, report); break;
    case cmdMenu: s->commandXML(fmcXmlMenu, "", report); break;
    case cmdElement: s->commandXML(fmcXmlElement, data, report); break;
    default: s->commandXML(fmcXmlSet, data, report); break;
    }
    if (report.errorFlag) {
        replyQueue_.append(packet);
        return;
    }
    packet->setStatus(statusOk);
    const qvTools::string &text = report.writer.output;
    if (text.length() > 0) {
        int n = text.length() < FMP_Packet::dataSize ? text.length() : FMP_Packet::dataSize - 1;
        memcpy(packet->getDataPointer(), text.c_str(), (size_t)n);
        packet->getDataPointer()[n] = '\0';
        packet->setDataLength(n + 1);
    }
    replyQueue_.append(packet);
}
