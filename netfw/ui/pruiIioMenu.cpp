// The backplane channel's menu requests: the standard menus (generations 1 and 2) and the flex
// menus (3 and 5), answered in the request's own packet.
#include <stdio.h>
#include <string.h>

#include "configPageText.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "flexMenuSession.h"
#include "menuDdeText.h"
#include "pruiApp.h"
#include "pruiNls.h"
#include "stdMenuSession.h"

namespace {

constexpr int kOwnLanguage = -2;
constexpr int kLegacyEncoding = 10;
constexpr uint8_t kRequestPage = 5;
// The reply: two 16-bit words, the text and its terminator within the packet's data.
constexpr size_t kReplyHead = 4;
constexpr size_t kStandardCut = 15;

struct IioContext {
    FlexMenuSession *flex = nullptr;
    StdMenuSession *standard = nullptr;
    uint32_t product = 0;
};
IioContext context;

struct Request {
    PRUI_PacketInterface *packet;
    uint8_t *header() { return (uint8_t *)packet->getHeaderPointer(); }
    char *data() { return packet->getDataPointer(); }
    size_t dataSize() { return (size_t)packet->getMaxDataSize(); }
    uint8_t operation() { return header()[6]; }
    void status(uint8_t s) { header()[5] = s; }
    void refuse()
    {
        status(1);
        packet->setDataLength(0);
    }
    void head(uint16_t flags)
    {
        memcpy(data(), &flags, 2);
        memset(data() + 2, 0, 2);
        data()[kReplyHead] = '\0';
    }
    // Flags, the text (cut to the packet on a character boundary), status 0.
    void reply(uint16_t flags, const char *text)
    {
        char *out = data() + kReplyHead;
        size_t room = dataSize() - kReplyHead - 1;
        size_t n = strnlen(text, room + 1);
        if (n > room)
            n = room;
        memmove(out, text, n);
        out[n] = '\0';
        n = menuDde::cutUtf8(out, room);
        memcpy(data(), &flags, 2);
        memset(data() + 2, 0, 2);
        status(0);
        packet->setDataLength((int)(n + kReplyHead + 1));
    }
    // The request's data as text, terminated after its length (at the last byte at most).
    void terminateText()
    {
        int length = packet->getDataLength();
        size_t at = length < 0 || (size_t)length >= dataSize() ? dataSize() - 1 : (size_t)length;
        data()[at] = '\0';
    }
};

uint16_t flagsOf(const MenuResponse &r)
{
    return (uint16_t)((r.errorFlag ? 8 : 0) | (r.firstFlag ? 4 : 0) | (r.lastFlag ? 2 : 0) | (r.currentFlag ? 1 : 0));
}

void standard(Request &q)
{
    uint8_t op = q.operation();
    if (op != 11)
        q.head(0);
    if (op == 0) {
        char text[256];
        pruiNlsGetString(73, text, kOwnLanguage);
        q.reply(0, text);
        return;
    }
    if (op == 9) {
        // A commit the configuration refused wrote nothing: the panel is told (status 1).
        int committed = 0;
        if (context.standard != nullptr) {
            committed = menuCommit(context.standard, 1);
            menuDestroy(context.standard);
            context.standard = nullptr;
        }
        q.status(committed < 0 ? 1 : 0);
        q.packet->setDataLength(0);
        return;
    }
    static const MenuCmd kCommands[] = {MenuCmd::report,         MenuCmd::home,           MenuCmd::next,
                                        MenuCmd::previous,       MenuCmd::increment,      MenuCmd::decrement,
                                        MenuCmd::largeIncrement, MenuCmd::largeDecrement, MenuCmd::select,
                                        MenuCmd::report,         MenuCmd::report};
    if (op > 11 || q.header()[24] == 0 || q.header()[25] <= 14)
        return q.refuse();
    MenuResponse r(kOwnLanguage);
    if (context.standard == nullptr)
        context.standard = menuCreate(0);
    if (op == 11) {
        q.terminateText();
        char text[PRUI_IIOPacket::dataSize];
        size_t n = strnlen(q.data(), sizeof text - 1);
        memcpy(text, q.data(), n);
        text[n] = '\0';
        menuCommand(context.standard, text, &r);
    } else {
        menuCommand(context.standard, kCommands[op], &r);
    }
    if (op == 10 || op == 11)
        return q.reply(flagsOf(r), r.getOutputText().c_str());
    char line[PRUI_IIOPacket::dataSize];
    if (snprintf(line, sizeof line, "%s=%s", r.labelText.c_str(), r.valueText.c_str()) < 0)
        line[0] = '\0';
    if (strlen(line) > kStandardCut) {
        line[kStandardCut] = '\0';
        menuDde::cutUtf8(line, kStandardCut);
    }
    q.reply(flagsOf(r), line);
}

void flexReply(Request &q)
{
    q.head(0);
    q.status(0);
    q.packet->setDataLength((int)kReplyHead + 1);
}

void flex(Request &q, uint32_t generation)
{
    uint8_t op = q.operation();
    qvLanguage_t language = pruiPrinterLanguage();
    q.terminateText();
    if (op == 12) {
        delete context.flex;
        context.flex = new FlexMenuSession(generation == 5 ? flexMenuBackplane5 : flexMenuBackplane3, 0);
        return flexReply(q);
    }
    if (op == 0) {
        char text[256];
        if (pruiNlsGetString(73, text, language) > 0)
            pruiNlsTransformUtf8String(text, language, kLegacyEncoding);
        q.head(0);
        return q.reply(0, text);
    }
    if (context.flex == nullptr)
        return q.refuse();
    if (op == 13 || op == 14) {
        if (op == 13)
            context.flex->commit();
        delete context.flex;
        context.flex = nullptr;
        return flexReply(q);
    }
    static const int kCommands[] = {130, 132, 133, 134, 135, 136, 138, 137, 139, 131};
    if (op < 15 || op > 24)
        return q.refuse();
    char text[PRUI_IIOPacket::dataSize];
    size_t n = strnlen(q.data(), sizeof text - 1);
    memcpy(text, q.data(), n);
    text[n] = '\0';
    MenuResponse r(language);
    context.flex->command(kCommands[op - 15], text, &r);
    char out[PRUI_IIOPacket::dataSize];
    const qvTools::string &output = r.getOutputText();
    size_t m = strnlen(output.c_str(), sizeof out - 1);
    memcpy(out, output.c_str(), m);
    out[m] = '\0';
    pruiNlsTransformUtf8String(out, r.labelRequest.language, kLegacyEncoding);
    q.reply(flagsOf(r), out);
}

// The configuration-page state: which page a run of line requests prints. It lives for the
// task and outlasts the channels.
struct PageTracking {
    uint32_t firstLine = 1;
    uint32_t lastSelector = 0;
    uint32_t page = 0;
};
PageTracking tracking;

constexpr uint32_t kNetvoraPage = 31;
constexpr uint32_t kProtocolPage = 289;
constexpr uint32_t kPartNumberSize = 20;
constexpr int kGapWidth = 10;

bool shortPage(uint32_t product) { return product == 513 || product == 263; }

void iioProcessPgpConfigPageDataReq(Request &q)
{
    uint32_t line, selector;
    memcpy(&line, q.header() + 24, 4);
    memcpy(&selector, q.header() + 28, 4);
    PageTracking &t = tracking;
    if (line <= t.firstLine) {
        t.firstLine = line;
        if (t.lastSelector == 0 && t.page == 0)
            t.page = 1;
        else if (2 - selector == t.lastSelector)
            t.page = 1;
        else
            t.page = (t.page & 1) + 1;
    }
    t.lastSelector = 2 - selector;
    q.head(4);
    if (q.operation() != 0 || selector != 1)
        return q.refuse();
    qvLanguage_t language = pruiPrinterLanguage();
    char text[PRUI_IIOPacket::dataSize];
    text[0] = '\0';
    if (line == 0) {
        if (pruiNlsGetString(t.page == 1 ? kNetvoraPage : kProtocolPage, text, language) > 0)
            pruiNlsTransformUtf8String(text, language, kLegacyEncoding);
        return q.reply(7, text);
    }
    if (shortPage(context.product)) {
        if (line == 1) {
            pruiNlsGetString(kNetvoraPage, text, kOwnLanguage);
            return q.reply(1, text);
        }
        if (line == 2) {
            char part[kPartNumberSize + 1] = "";
            if (dmGetString(mirlKeySuPartNum, part, sizeof part, 0) < 0)
                part[0] = '\0';
            part[kPartNumberSize] = '\0';
            snprintf(text, sizeof text, "QV Netvora %s", part);
            return q.reply(2, text);
        }
        line -= 2;
    }
    uint32_t format = 0;
    int n = configPageGetEioLine2((int)line, kGapWidth, text, &format, language, (int)t.page);
    if (n < 0) {
        q.head(0);
        q.status(0);
        q.packet->setDataLength((int)kReplyHead);
        return;
    }
    pruiNlsTransformUtf8String(text, language, kLegacyEncoding);
    if (text[0] == '\0')
        snprintf(text, sizeof text, " ");
    q.reply((format & 1) != 0 ? 1 : 4, text);
}

} // namespace

bool pruiServeIioRequest(PRUI_PacketInterface *packet)
{
    Request q{packet};
    if (q.header()[7] == kRequestPage) {
        iioProcessPgpConfigPageDataReq(q);
        return true;
    }
    uint32_t generation = dmGetUint32Or(cKeyBpMenuGeneration, 1, 0);
    if (generation == 1 || generation == 2)
        standard(q);
    else if (generation == 3 || generation == 5)
        flex(q, generation);
    return true;
}

void pruiEndIioMenuSessions(void)
{
    menuDestroy(context.standard);
    context.standard = nullptr;
    delete context.flex;
    context.flex = nullptr;
}

int PRUI_IIOChannel::instances_ = 0;

PRUI_IIOChannel::PRUI_IIOChannel(const char *name, vantor_resource_t *resource)
    : PRUI_PacketChannel(name, resource, kindJobStream)
{
    if (instances_++ == 0)
        context.product = dmGetUint32Or(cKeyBpPeripheralAttributeId, 0, 0);
    freeQueue_.append(new PRUI_IIOPacket);
}

PRUI_IIOChannel::~PRUI_IIOChannel()
{
    if (--instances_ == 0)
        pruiEndIioMenuSessions();
}

void PRUI_IIOChannel::processPacket(PRUI_PacketInterface *packet)
{
    if (pruiServeIioRequest(packet))
        replyQueue_.append(packet);
    else
        freeQueue_.append(packet);
}
