// The printer-UI test channel (port 9033): HTTP/1.1 GET of the flex menu's documents for a
// browser, with a home page listing the commands.
#include <stdio.h>
#include <string.h>

#include "flexMenuSession.h"
#include "pruiApp.h"

const char pruiTestHomePage[] =
    "<html><head><title>Flex Menus</title></head><body>\n"
    "<a href=\"/menu/all\">Display all menu content</a><br>\n"
    "<a href=\"/menu/top\">Display top-level menu</a><br>\n"
    "<a href=\"/menu/sessionId=0x0\">Create a new active session</a><br>\n"
    "<pre>\n"
    "// Commands:\n"
    "/menu/sessionId=S/elementId=0xE  element E (hexadecimal, or decimal without 0x) of session S\n"
    "/menu/sessionId=S                whole menu of session S (hexadecimal)\n"
    "/menu/sessionId=0x0              create or replace the active session\n"
    "/menu/sessionId=0x1              commit the active session\n"
    "/menu/sessionId=0x2              delete the active session\n"
    "/menu/top                        top-level menu\n"
    "/menu/all                        whole menu\n"
    "/menu/home                       this page\n"
    "</pre>\n"
    "</body></html>\n";

const char pruiTestErrorPage[] =
    "<html><head><title>Flex Menus - ERROR</title></head><body>\n"
    "<b>Flex Menus Error - last command did not work</b><br>\n"
    "<a href=\"/menu/home\">Home</a>\n"
    "</body></html>\n";

FlexMenuSession *PRUI_TestChannel::activeSession = nullptr;

namespace {

uint32_t g_activeHandle = 0;
uint32_t g_lastHandle = 0x1000;

// Handles of the active session: never 0, 1 or 2 (those numbers are commands).
uint32_t newHandle()
{
    if (++g_lastHandle <= 2)
        g_lastHandle = 0x1000;
    return g_lastHandle;
}

struct Reply {
    bool redirect = false;
    qvTools::string target;
    qvTools::string body;
};

void redirectTo(Reply &reply, const char *format, uint32_t value)
{
    reply.redirect = true;
    reply.target.format(format, value);
}

// Runs one XML command; the body is its document, empty when it failed.
void run(FlexMenuSession *s, int cmd, const char *text, Reply &reply)
{
    XMLReportInfo report;
    s->commandXML(cmd, text, report);
    reply.body = report.errorFlag ? "" : report.writer.output.c_str();
}

// True when the whole path matched the format's conversions (sscanf with a trailing %n).
bool matches(const char *path, const char *format, uint32_t *first, uint32_t *second)
{
    int used = -1;
    int n = second != nullptr ? sscanf(path, format, first, second, &used) : sscanf(path, format, first, &used);
    return n == (second != nullptr ? 2 : 1) && used >= 0 && path[used] == '\0';
}

} // namespace

PRUI_TestChannel::PRUI_TestChannel(const char *name, vantor_resource_t *resource)
    : PRUI_PacketChannel(name, resource, kindSocket), request_(new char[requestSize])
{
    request_[0] = '\0';
    freeQueue_.append(new PRUI_TestPacket);
}

PRUI_TestChannel::~PRUI_TestChannel() { delete[] request_; }

void PRUI_TestChannel::endActiveSession()
{
    delete activeSession;
    activeSession = nullptr;
    g_activeHandle = 0;
}

void PRUI_TestChannel::processPacket(PRUI_PacketInterface *packet)
{
    size_t held = strnlen(request_, requestSize - 1);
    size_t got = strnlen(packet->getDataPointer(), (size_t)packet->getMaxDataSize());
    size_t take = got < requestSize - 1 - held ? got : requestSize - 1 - held;
    memcpy(request_ + held, packet->getDataPointer(), take);
    request_[held + take] = '\0';
    bool full = held + take >= (size_t)requestSize - 1;
    if (strstr(request_, "\r\n\r\n") == nullptr && !full) {
        freeQueue_.append(packet);
        return;
    }

    Reply reply;
    char path[101] = "";
    if (strstr(request_, "\r\n\r\n") == nullptr) {
        // a request longer than the channel keeps: refused with the error page
        reply.body = pruiTestErrorPage;
    } else if (strncmp(request_, "GET /", 5) == 0) {
        const char *p = request_ + 5;
        size_t n = strcspn(p, " \r");
        if (p[n] == ' ' || p[n] == '\r') {
            n = n > 100 ? 100 : n;
            memcpy(path, p, n);
            path[n] = '\0';
        }
    }

    uint32_t number = 0, element = 0;
    FlexMenuSession *active = activeSession;
    char text[24];
    if (reply.body.length() > 0) {
        // decided above
    } else if (matches(path, "menu/sessionId=%x/elementId=0x%x%n", &number, &element) ||
               matches(path, "menu/sessionId=%x/elementId=%d%n", &number, &element)) {
        bool hex = strstr(path, "elementId=0x") != nullptr;
        if (active != nullptr && number == g_activeHandle) {
            snprintf(text, sizeof text, hex ? "0x%0x" : "%d", element);
            run(active, fmcXmlElement, text, reply);
        } else {
            reply.body = pruiTestErrorPage;
        }
    } else if (matches(path, "menu/sessionId=%x%n", &number, nullptr)) {
        if (active != nullptr && number == g_activeHandle) {
            run(active, fmcXmlMenu, "", reply);
        } else if (number == 0) {
            endActiveSession();
            activeSession = new FlexMenuSession(flexMenuLoopback, 0);
            g_activeHandle = newHandle();
            redirectTo(reply, "/menu/sessionId=0x%x", g_activeHandle);
        } else if (number == 1 && active != nullptr) {
            active->commit();
            redirectTo(reply, "/menu/sessionId=0x%x", g_activeHandle);
        } else if (number == 2 && active != nullptr) {
            endActiveSession();
            reply.redirect = true;
            reply.target = "/menu/home";
        } else {
            reply.body = pruiTestErrorPage;
        }
    } else if (strcmp(path, "menu/home") == 0) {
        reply.body = pruiTestHomePage;
    } else if (strcmp(path, "menu/top") == 0 || strcmp(path, "menu/all") == 0) {
        bool top = strcmp(path, "menu/top") == 0;
        if (active != nullptr) {
            redirectTo(reply, top ? "/menu/sessionId=0x%x/elementId=0x0" : "/menu/sessionId=0x%x", g_activeHandle);
        } else {
            FlexMenuSession temporary(flexMenuLoopback, 0);
            run(&temporary, top ? fmcXmlElement : fmcXmlMenu, top ? "0x0" : "", reply);
        }
    } else {
        reply.redirect = true;
        reply.target = "/menu/home";
    }

    qvTools::string out;
    if (reply.redirect) {
        out.format(
            "HTTP/1.1 301 Resource Moved\r\nLocation: %s\r\nCache-Control: no-cache\r\nContent-Length: "
            "0\r\nPragma: no-cache\r\n\r\n",
            reply.target.c_str());
    } else {
        out.format("HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nPragma: no-cache\r\n\r\n",
                   reply.body.length());
        out += reply.body;
    }
    // A reply the packet cannot hold: the error page instead.
    if (out.length() > packet->getMaxDataSize()) {
        out = "";
        out.format("HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-Length: %d\r\nPragma: no-cache\r\n\r\n%s",
                   (int)strlen(pruiTestErrorPage), pruiTestErrorPage);
    }
    packet->clear();
    memcpy(packet->getDataPointer(), out.c_str(), (size_t)out.length());
    packet->completeBlock(out.length());
    request_[0] = '\0';
    replyQueue_.append(packet);
}
