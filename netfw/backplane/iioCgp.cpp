// The card's own requests to the printer, in the packets it lends (CGP, type 3): the card's
// registration (configuration pages, then menus), restart and retrieve-CSH, card events and
// data-change notifications with their channels "event" and "notification.0", and the menu
// and configuration-page channels that carry the printer's requests 7 and 5 to the
// printer-UI application and its answers back.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_CGP, LM_MODULE_CGP, "iioCgp", 10};

struct TaskLockHold {
    TaskLockHold() { taskLock(); }
    ~TaskLockHold() { taskUnlock(); }
};

// CGP request codes (header byte 7 of a type-3 packet).
enum : uint8_t {
    kCgpConfigRegistration = 0,
    kCgpMenuRegistration = 1,
    kCgpLent = 2,
    kCgpRestart = 3,
    kCgpRetrieveCsh = 4,
    kCgpReturn = 5,
    kCgpCardEvent = 6,
    kCgpCardDataChange = 7,
};

void setWord(iioPktHdrType *h, int offset, uint32_t value) { memcpy((uint8_t *)h + offset, &value, 4); }
uint32_t word(const iioPktHdrType *h, int offset)
{
    uint32_t v;
    memcpy(&v, (const uint8_t *)h + offset, 4);
    return v;
}

bool descriptorClosed(const Irp *irp)
{
    return irp->hi == nullptr || irp->hi->hiState == eHiClosing || irp->hi->hiState == eHiClosed;
}

} // namespace

// ---------------------------------------------------------------- records

CardEvent::CardEvent(uint32_t id, uint32_t k, const char *t) : ListEntry(1), eventId(id), kind(k)
{
    size_t n = t != nullptr ? strnlen(t, sizeof text - 1) : 0;
    if (n > 0)
        memcpy(text, t, n);
    text[n] = 0;
}

CardNotification::CardNotification(uint32_t k, const uint8_t *d, uint32_t n)
    : ListEntry(1), kind(k), flag(k == 1 ? 1 : 0), length(0)
{
    memset(data, 0, sizeof data);
    if (d != nullptr && n <= sizeof data) {
        memcpy(data, d, n);
        length = n;
    }
}

CardEvent *CardEventList::find(uint32_t eventId)
{
    CardEvent *found = nullptr;
    for (sListEntry *e = base_getFirst(); e != nullptr; e = base_getNext())
        if (static_cast<CardEvent *>(e)->eventId == eventId) {
            found = static_cast<CardEvent *>(e);
            doneIterating();
            break;
        }
    return found;
}

// ---------------------------------------------------------------- sending

Packet *IioMgr::takeCgpPacket() { return cgpQ.pop(); }

void IioMgr::iioSendCgpConfigPageRegistration()
{
    Packet *p = takeCgpPacket();
    if (p == nullptr) {
        lmcReport(&kLog, 8, 0x0001, "iioPkt == NULL - no CGP avail");
        return;
    }
    iioPktHdrType *h = p->header;
    h->b7 = kCgpConfigRegistration;
    h->b6 = 0;
    h->b5 = 0;
    h->length = 0;
    h->h20 = 0;
    h->channel = 0;
    h->b24 = (uint8_t)(0x51 - configRegsLeft);
    h->condition = h->b26 = h->b27 = 0;
    h->word28 = configRegsLeft;
    sendPacketToTransport(p);
}

void IioMgr::iioSendCgpMenuRegistration(uint32_t level)
{
    Packet *p = takeCgpPacket();
    if (p == nullptr) {
        lmcReport(&kLog, 8, 0x0002, "iioPkt == NULL - no CGP avail");
        return;
    }
    iioPktHdrType *h = p->header;
    h->b7 = kCgpMenuRegistration;
    h->b6 = (uint8_t)(level == 5 || level == 3 || level == 2 ? level : 0);
    h->b5 = 0;
    h->length = 0;
    h->h20 = 0;
    h->channel = 0;
    h->b24 = 0x50;
    h->condition = h->b26 = h->b27 = 0;
    h->word28 = menuRegsLeft;
    sendPacketToTransport(p);
}

int IioMgr::iioSendCgpRestartReq()
{
    Packet *p = takeCgpPacket();
    if (p == nullptr)
        return 0;
    iioPktHdrType *h = p->header;
    h->b7 = kCgpRestart;
    h->b6 = 0;
    h->b5 = 0;
    h->length = 0;
    sendPacketToTransport(p);
    return 1;
}

int IioMgr::iioSendCgpRetrieveCshReq()
{
    Packet *p = takeCgpPacket();
    if (p == nullptr)
        return 0;
    iioPktHdrType *h = p->header;
    h->b7 = kCgpRetrieveCsh;
    h->b5 = 0;
    h->length = 0;
    sendPacketToTransport(p);
    return 1;
}

int IioMgr::iioSendCgpCardEventReq(CardEvent *e)
{
    Packet *p = takeCgpPacket();
    if (p == nullptr)
        return 0;
    iioPktHdrType *h = p->header;
    uint32_t n = (uint32_t)strnlen(e->text, 255);
    uint8_t *gp = payloadOf(p);
    h->b5 = 0;
    if (n > 0 && gp != nullptr) {
        memcpy(gp, e->text, n);
        gp[n] = 0;
        h->length = n + 1;
    } else {
        h->length = 0;
    }
    h->b7 = kCgpCardEvent;
    h->b6 = (uint8_t)e->kind;
    setWord(h, 24, e->eventId);
    h->word28 = 0;
    sendPacketToTransport(p);
    cardEventList.base_addTail(static_cast<ListEntry *>(e));
    return 1;
}

int IioMgr::iioSendCgpCardDataChangeReq(CardNotification *n)
{
    Packet *p = takeCgpPacket();
    if (p == nullptr)
        return 0;
    iioPktHdrType *h = p->header;
    uint8_t *gp = payloadOf(p);
    h->b7 = kCgpCardDataChange;
    h->b6 = 0;
    h->b5 = 0;
    setWord(h, 24, n->kind);
    h->word28 = n->flag;
    if (gp != nullptr && n->length > 0) {
        memcpy(gp, n->data, n->length);
        h->length = n->length;
    } else {
        h->length = 0;
    }
    sendPacketToTransport(p);
    delete n;
    return 1;
}

void IioMgr::iioReturnCgpPackets()
{
    for (int k = cgpQ.count; k > 0; k--) {
        Packet *p = cgpQ.pop();
        if (p == nullptr)
            break;
        p->header->b5 = 0;
        p->header->length = 0;
        p->header->b6 = 0;
        p->header->b7 = kCgpReturn;
        sendPacketToTransport(p);
    }
}

// ---------------------------------------------------------------- answers and registration

void IioMgr::keepCgpPacket(Packet *p) { cgpQ.add(p, 0); }

void IioMgr::registrationStage2()
{
    if (menuRegsLeft == 0) {
        regState = 3;
        return;
    }
    iioSendCgpMenuRegistration(menuLevel);
    menuRegsLeft--;
}

void IioMgr::iioProcessCgpResp(Packet *p)
{
    TaskLockHold hold;
    iioPktHdrType *h = p->header;
    uint8_t code = h->b7;
    if (regState == 0 && code == kCgpLent) {
        iioRegisterChannels();
        keepCgpPacket(p);
        regState = 1;
        if (configRegsLeft == 0) {
            regState = 2;
            registrationStage2();
        } else {
            iioSendCgpConfigPageRegistration();
            configRegsLeft--;
        }
    } else if (regState == 1 && code == kCgpConfigRegistration) {
        if (h->b5 == 1)
            configRegsLeft = 0;
        keepCgpPacket(p);
        if (configRegsLeft == 0) {
            regState = 2;
            registrationStage2();
        } else {
            iioSendCgpConfigPageRegistration();
            configRegsLeft--;
        }
    } else if (regState == 2 && code == kCgpMenuRegistration) {
        if (h->b5 == 0) {
            menuRegsLeft = 0;
            dmSetUint32(cKeyBpMenuGeneration, menuLevel, 0);
        } else {
            switch (menuLevel) {
            case 5: menuLevel = 3; break;
            case 3: menuLevel = 2; break;
            case 2: menuLevel = 1; break;
            default:
                menuLevel = 0;
                menuRegsLeft = 0;
                break;
            }
        }
        keepCgpPacket(p);
        registrationStage2();
    } else {
        switch (code) {
        case kCgpLent: keepCgpPacket(p); break;
        case kCgpRestart: iioProcessCgpRestartResp(p); break;
        case kCgpRetrieveCsh: iioProcessCgpRetrieveCSHResp(p); break;
        case kCgpCardEvent: iioProcessCgpCardEventResp(p); break;
        case kCgpCardDataChange: iioProcessCgpCardDataChangeResp(p); break;
        default: transport->recyclePacket(p); return;
        }
    }
    // Card events and notifications waiting for a packet go as soon as the queue has one,
    // whichever way it came back.
    serveWaitingCardRequests();
}

void IioMgr::iioProcessCgpRestartResp(Packet *p) { keepCgpPacket(p); }
void IioMgr::iioProcessCgpRetrieveCSHResp(Packet *p) { keepCgpPacket(p); }

void IioMgr::iioProcessCgpCardEventResp(Packet *p)
{
    CardEvent *e = cardEventList.find(word(p->header, 24));
    if (e != nullptr && e->kind >= 3 && e->kind <= 5) {
        dmSetUint32(e->kind == 5 ? cKeyBpCardEventAnswer2 : cKeyBpCardEventAnswer1, 4, 0);
        cardEventList.base_remove(static_cast<ListEntry *>(e));
        delete e;
    }
    keepCgpPacket(p);
}

void IioMgr::iioProcessCgpCardDataChangeResp(Packet *p) { keepCgpPacket(p); }

void IioMgr::serveWaitingCardRequests()
{
    while (cgpQ.count > 0 && (eventIrpQ.count > 0 || notificationIrpQ.count > 0)) {
        if (Irp *irp = eventIrpQ.pop()) {
            if (!sendCardEventIrp(irp)) {
                eventIrpQ.add(irp, 1);
                return;
            }
        } else if (Irp *irp = notificationIrpQ.pop()) {
            if (!sendNotificationIrp(irp)) {
                notificationIrpQ.add(irp, 1);
                return;
            }
        }
    }
}

// ---------------------------------------------------------------- card events

// Sends the event an Irp carries and answers the Irp; false when no packet is lent.
bool IioMgr::sendCardEventIrp(Irp *irp)
{
    if (cgpQ.count == 0)
        return false;
    CardEvent *carrier = static_cast<CardEvent *>(static_cast<ListEntry *>(irp->record));
    irp->record = nullptr;
    if (carrier == nullptr) {
        answerWithStatus(irp, kIioStatusNoEvent);
        return true;
    }
    CardEvent *e = carrier;
    if (carrier->update) {
        // The event as it is listed now: the printer may have answered (and so removed) it
        // since the update was asked for.
        e = cardEventList.find(carrier->eventId);
        if (e == nullptr) {
            delete carrier;
            answerWithStatus(irp, kIioStatusNoEvent);
            return true;
        }
        e->kind = carrier->kind;
        memcpy(e->text, carrier->text, sizeof e->text);
        delete carrier;
        // Sent again, it goes to the end of the list (once).
        cardEventList.base_remove(static_cast<ListEntry *>(e));
    }
    if (iioSendCgpCardEventReq(e) == 0) {
        delete e;
        answerWithStatus(irp, kIioStatusNoEvent);
        return true;
    }
    iioHandleResponse(irp);
    return true;
}

Irp *IioMgr::handleEventIrp(Irp *irp, uint32_t handlerId)
{
    TaskLockHold hold;
    switch (irp->kind) {
    case cIrpIoctl: {
        VudeCardEventRecord *r = (VudeCardEventRecord *)(uintptr_t)irp->argument2;
        if (irp->argument != (uint32_t)cVudeCardEvent) {
            irp->status = kIioStatusUnsupported;
            return irp;
        }
        if (r == nullptr) {
            irp->status = kIioStatusNoEvent;
            return irp;
        }
        CardEvent *e = nullptr;
        if (r->kind <= 2) {
            r->eventId = irp->jobId;
            e = new CardEvent(irp->jobId, r->kind, r->text);
        } else if (r->kind <= 5) {
            if (cardEventList.find(r->eventId) == nullptr) {
                irp->status = kIioStatusNoEvent;
                return irp;
            }
            e = new CardEvent(r->eventId, r->kind, r->text);
            if (e != nullptr)
                e->update = true;
        } else {
            irp->status = kIioStatusUnsupported;
            return irp;
        }
        if (e == nullptr) {
            irp->status = kIioStatusNoEvent;
            return irp;
        }
        irp->record = static_cast<ListEntry *>(e);
        IioMgrEvent *ev = getIioMgrEvent();
        if (ev == nullptr) {
            delete e;
            irp->record = nullptr;
            irp->status = kIioStatusNoEvent;
            return irp;
        }
        ev->kind = irp->kind;
        ev->handlerId = handlerId;
        ev->irp = irp;
        sendIioMgrEvent(ev);
        iioSemGive();
        return nullptr;
    }
    case cIrpReadBuff: eventReadQ.add(irp, 0); return nullptr;
    case cIrpClose:
        // Events still waiting for a packet stay queued and go when one comes back; their
        // Irps keep the closed descriptor until then.
        answerKeptReads(eventReadQ);
        return irp;
    default: return irp;
    }
}

void IioMgr::iioServiceCardEvent(IioMgrEvent *ev)
{
    Irp *irp = ev->irp;
    if (irp == nullptr)
        return;
    if (irp->kind != cIrpIoctl) {
        iioHandleResponse(irp);
        return;
    }
    // Behind events that wait already, in order.
    if (eventIrpQ.count > 0 || !sendCardEventIrp(irp))
        eventIrpQ.add(irp, 0);
    serveWaitingCardRequests();
}

// ---------------------------------------------------------------- notifications

bool IioMgr::sendNotificationIrp(Irp *irp)
{
    if (cgpQ.count == 0)
        return false;
    CardNotification *n = static_cast<CardNotification *>(static_cast<ListEntry *>(irp->record));
    irp->record = nullptr;
    if (n == nullptr || iioSendCgpCardDataChangeReq(n) == 0) {
        delete n;
        answerWithStatus(irp, kIioStatusNoEvent);
        return true;
    }
    iioHandleResponse(irp);
    return true;
}

Irp *IioMgr::handleNotificationIrp(Irp *irp, uint32_t handlerId)
{
    TaskLockHold hold;
    switch (irp->kind) {
    case cIrpIoctl: {
        VudeCardNotificationRecord *r = (VudeCardNotificationRecord *)(uintptr_t)irp->argument2;
        if (irp->argument != (uint32_t)cVudeCardNotification) {
            irp->status = kIioStatusUnsupported;
            return irp;
        }
        if (r == nullptr) {
            irp->status = kIioStatusNoEvent;
            return irp;
        }
        if (r->kind != 1 && r->kind != 2) {
            irp->status = kIioStatusUnsupported;
            return irp;
        }
        CardNotification *n = new CardNotification(r->kind, r->data, r->data != nullptr ? r->length : 0);
        IioMgrEvent *ev = n != nullptr ? getIioMgrEvent() : nullptr;
        if (ev == nullptr) {
            delete n;
            irp->status = kIioStatusNoEvent;
            return irp;
        }
        irp->record = static_cast<ListEntry *>(n);
        ev->kind = irp->kind;
        ev->handlerId = handlerId;
        ev->irp = irp;
        sendIioMgrEvent(ev);
        iioSemGive();
        return nullptr;
    }
    case cIrpReadBuff: notificationReadQ.add(irp, 0); return nullptr;
    case cIrpClose: answerKeptReads(notificationReadQ); return irp;
    default: return irp;
    }
}

void IioMgr::iioServiceCardNotification(IioMgrEvent *ev)
{
    Irp *irp = ev->irp;
    if (irp == nullptr)
        return;
    if (irp->kind != cIrpIoctl) {
        iioHandleResponse(irp);
        return;
    }
    if (notificationIrpQ.count > 0 || !sendNotificationIrp(irp))
        notificationIrpQ.add(irp, 0);
    serveWaitingCardRequests();
}

void IioMgr::answerKeptReads(IrpQueue &reads)
{
    while (Irp *i = reads.pop()) {
        i->length = 0;
        iioHandleResponse(i);
    }
}

// ---------------------------------------------------------------- menu and configuration pages

Irp *IioMgr::handleMenuIrp(Irp *irp, uint32_t handlerId) { return handleMenuOrConfigIrp(irp, handlerId, menu); }
Irp *IioMgr::handleConfigIrp(Irp *irp, uint32_t handlerId) { return handleMenuOrConfigIrp(irp, handlerId, config); }

Irp *IioMgr::handleMenuOrConfigIrp(Irp *irp, uint32_t handlerId, IioMenuChannel &channel)
{
    TaskLockHold hold;
    switch (irp->kind) {
    case cIrpWriteBuff: {
        // An answer that cannot become a packet fails the write; the request stays open.
        uint8_t header[32] = {}, scratch[32];
        uint32_t length;
        if (iioMenuAnswer(header, irp->buffer, irp->length, kGpDataSize, scratch, &length) != 0) {
            lmcReport(&kLog, 8, 0x0010, "answer of %u bytes on %s refused", (unsigned)irp->length,
                      &channel == &menu ? "menu" : "config");
            irp->status = kIioStatusBadAnswer;
            return irp;
        }
    }
        [[fallthrough]];
    case cIrpReadBuff: {
        IioMgrEvent *ev = getIioMgrEvent();
        if (ev == nullptr)
            return irp;
        ev->kind = irp->kind;
        ev->handlerId = handlerId;
        ev->irp = irp;
        sendIioMgrEvent(ev);
        iioSemGive();
        return nullptr;
    }
    case cIrpClose: answerKeptReads(channel.readQ); return irp;
    case cIrpReturnBuffer:
        VANTOR_free(irp->buffer);
        irp->buffer = nullptr;
        return irp;
    default: return irp;
    }
}

void IioMgr::iioServiceMenuEvent(IioMgrEvent *ev) { serviceMenuOrConfigEvent(ev, menu); }
void IioMgr::iioServiceConfigEvent(IioMgrEvent *ev) { serviceMenuOrConfigEvent(ev, config); }

void IioMgr::handMenuRequestToRead(Packet *p, Irp *read, IioMenuChannel &channel)
{
    uint8_t *block = (uint8_t *)VANTOR_malloc(kIioMenuBlockSize);
    int n = block != nullptr ? iioMenuRequestBlock((const uint8_t *)p->header, payloadOf(p), p->header->length, block,
                                                   kIioMenuBlockSize)
                             : -1;
    if (n < 0) {
        VANTOR_free(block);
        channel.requestQ.add(p, 1);
        channel.readQ.add(read, 1);
        return;
    }
    read->buffer = block;
    read->length = (uint32_t)n;
    read->offset = 0;
    read->ownsDmaBuffer = false;
    channel.replyQ.add(p, 0);
    iioHandleResponse(read);
}

void IioMgr::serviceMenuOrConfigEvent(IioMgrEvent *ev, IioMenuChannel &channel)
{
    Irp *irp = ev->irp;
    if (irp == nullptr)
        return;
    switch (irp->kind) {
    case cIrpReadBuff: {
        // A read of a descriptor closed meanwhile takes no request.
        if (descriptorClosed(irp)) {
            irp->length = 0;
            iioHandleResponse(irp);
            return;
        }
        Packet *p = channel.requestQ.pop();
        if (p == nullptr)
            channel.readQ.add(irp, 0);
        else
            handMenuRequestToRead(p, irp, channel);
        return;
    }
    case cIrpWriteBuff: {
        Packet *p = channel.replyQ.pop();
        if (p == nullptr) {
            iioHandleResponse(irp);
            return;
        }
        uint8_t header[32];
        uint32_t length = 0;
        uint8_t *gp = payloadOf(p);
        if (iioMenuAnswer((const uint8_t *)p->header, irp->buffer, irp->length, gp != nullptr ? kGpDataSize : 0, header,
                          &length) != 0) {
            answer(p, kPgpBadParam, 0);
            answerWithStatus(irp, kIioStatusBadAnswer);
            return;
        }
        memcpy(p->header, header, 32);
        if (length > 0)
            memcpy(gp, irp->buffer + 32, length);
        sendPacketToTransport(p);
        iioHandleResponse(irp);
        return;
    }
    default: iioHandleResponse(irp); return;
    }
}

void IioMgr::menuOrConfigRequest(Packet *p, const IioRequest &r, IioMenuChannel &channel, bool isMenu)
{
    TaskLockHold hold;
    peripheralDataSeen = true;
    if (r.payloadLength > kIioMenuPayloadMax) {
        answer(p, kPgpBadParam, 0);
        return;
    }
    iioPktHdrType *h = p->header;
    if (isMenu && (menuLevel == 1 || menuLevel == 2) && (h->b24 == 0 || h->condition == 0)) {
        h->condition = identify[10];
        h->b24 = identify[11];
    }
    // The oldest read whose descriptor is still open takes it.
    while (Irp *read = channel.readQ.pop()) {
        if (descriptorClosed(read)) {
            read->length = 0;
            iioHandleResponse(read);
            continue;
        }
        handMenuRequestToRead(p, read, channel);
        return;
    }
    channel.requestQ.add(p, 0);
}

void IioMgr::iioProcessPgpMenuDataReq(Packet *p, const IioRequest &r) { menuOrConfigRequest(p, r, menu, true); }
void IioMgr::iioProcessPgpConfigPageDataReq(Packet *p, const IioRequest &r)
{
    menuOrConfigRequest(p, r, config, false);
}

// ---------------------------------------------------------------- event service

void IioMgr::iioServiceMappedEvent(IioMgrEvent *ev)
{
    switch ((ev->handlerId >> 24) & 0xF) {
    case 5: iioServiceMenuEvent(ev); return;
    case 6: iioServiceConfigEvent(ev); return;
    case 7: iioServiceCardEvent(ev); return;
    case 8: iioServiceCardNotification(ev); return;
    default:
        if (ev->irp != nullptr)
            iioHandleResponse(ev->irp);
        return;
    }
}
