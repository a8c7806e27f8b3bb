// The security event log: the ring of queued audit texts, their delivery by the syslog task
// to the printer's event log and the syslog server, the start-up announcement, and the
// handling of the events the printer posts to the card.
#include "securityEventLog.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <expat.h>

#include "dmKeys34.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "httpClient.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "syslogInternal.h"
#include "syslogLine.h"
#include "tcpSyslog.h"
#include "vslTaskLib.h"

constexpr LmSource kLog = {LM_MODULE_SYSLOG, LM_LOCATION_SYSLOG, __FILE__, 0};

uint32_t isPrinterLoggingEnabled, isPrinterLoggingDisabled, cccStatus, isSecondaryAvailableForLogging;

namespace {

constexpr char kDataPipe[] = "/pipe/securityevent/data", kRespPipe[] = "/pipe/securityevent/resp";
constexpr char kEventLogPath[] = "/qv/device/eventlog?update=xml";
constexpr char kPostFormat[] =
    "POST %s HTTP/1.1\r\n%sHOST: %s\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE:text/xml; "
    "charset=UTF-8\r\nConnection: close\r\n\r\n%s";
constexpr char kEventFormat[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n  <event>\r\n    <priority>%d</priority>\r\n "
    "   <message>%s</message>\r\n  </event>\r\n";
struct EventSlot {
    int32_t severity;
    char text[SECURITY_EVENT_TEXT];
    uint32_t used;
    EventSlot *next;
};
EventSlot securityEventQueue[SECURITY_EVENT_SLOTS];
EventSlot *pEventQueue, *pWriteEventQueue, *pReadEventQueue;
SEM_ID semSecurityEventWrite, semSecurityEventRead;
uint32_t securityEventPostURLCheck, securityEventPostURLPresent, isSecurityEventQueuePipeInit;
int securityEventEwsRead = -1;

bool printerPort(uint32_t *port) { return qvDataGet(cKeyXip2PrinterWebPort, QV_DATA_UINT32, port, 4) >= 0; }

bool eventsAccepted() { return isPrinterLoggingEnabled == 1 && isPrinterLoggingDisabled == 0; }

// Text for an XML element: control bytes escaped, then &, < and > as entities.
void xmlText(char *out, size_t size, const char *text)
{
    char plain[SECURITY_EVENT_TEXT * 4];
    syslogEscape(plain, sizeof plain, text, SECURITY_EVENT_TEXT);
    size_t n = 0;
    for (const char *p = plain; *p != '\0'; p++) {
        const char *e = *p == '&' ? "&amp;" : *p == '<' ? "&lt;" : *p == '>' ? "&gt;" : nullptr;
        size_t l = e != nullptr ? strlen(e) : 1;
        if (n + l + 1 > size)
            break;
        if (e != nullptr)
            memcpy(out + n, e, l);
        else
            out[n] = *p;
        n += l;
    }
    out[n] = '\0';
}

// ---- the printer's reply: the character data of "status" is kept, not evaluated
struct ReplyParse {
    bool inStatus;
    char status[65];
    size_t length;
};
void XMLCALL replyStart(void *data, const XML_Char *name, const XML_Char **)
{
    ((ReplyParse *)data)->inStatus = strcmp(name, "status") == 0;
}
void XMLCALL replyEnd(void *data, const XML_Char *) { ((ReplyParse *)data)->inStatus = false; }
void XMLCALL replyText(void *data, const XML_Char *text, int length)
{
    ReplyParse *p = (ReplyParse *)data;
    for (int i = 0; p->inStatus && i < length && p->length < sizeof p->status - 1; i++)
        p->status[p->length++] = text[i];
    p->status[p->length] = '\0';
}

void writeStatus(int status)
{
    int fd = open(kRespPipe, O_WRONLY, 0);
    if (fd < 0)
        return;
    // A status nobody read yet must not block the syslog task: a full pipe drops the word.
    ioctl(fd, PIPE_FIONBIO, 1);
    uint32_t word = (uint32_t)status;
    write(fd, &word, sizeof word);
    close(fd);
}

} // namespace

extern "C" {

int securityEventPipeCreate(void)
{
    if (isSecurityEventQueuePipeInit & 1)
        return 0;
    if (pipeDevCreate(kDataPipe, 30, SYSLOG_PIPE_RECORD) < 0 || pipeDevCreate(kRespPipe, 1, SYSLOG_PIPE_RECORD) < 0)
        return -1;
    securityEventEwsRead = open(kRespPipe, O_RDONLY, 0);
    isSecurityEventQueuePipeInit |= 1;
    return securityEventEwsRead < 0 ? -1 : 0;
}

int securityEventQueueInit(void)
{
    if (isSecurityEventQueuePipeInit & 2)
        return 0;
    for (int i = 0; i < SECURITY_EVENT_SLOTS; i++) {
        securityEventQueue[i].severity = -1;
        securityEventQueue[i].text[0] = '\0';
        securityEventQueue[i].used = 0;
        securityEventQueue[i].next = &securityEventQueue[(i + 1) % SECURITY_EVENT_SLOTS];
    }
    pEventQueue = pWriteEventQueue = pReadEventQueue = &securityEventQueue[0];
    semSecurityEventWrite = semMCreate(13);
    semSecurityEventRead = semMCreate(13);
    isSecurityEventQueuePipeInit |= 2;
    return semSecurityEventWrite != nullptr && semSecurityEventRead != nullptr ? 0 : -1;
}

int securityEventLog(int, int severity, const char *format, ...)
{
    if (isPrinterLoggingEnabled != 1 || semSecurityEventWrite == nullptr || format == nullptr)
        return 0;
    if (severity < 0)
        severity = 0;
    if (severity > 7)
        severity = 7;
    int result = 0;
    semTake(semSecurityEventWrite, -1);
    EventSlot *slot = pWriteEventQueue;
    if (!slot->used) {
        va_list args;
        va_start(args, format);
        vsnprintf(slot->text, sizeof slot->text, format, args);
        va_end(args);
        slot->severity = severity;
        slot->used = 1;
        pWriteEventQueue = slot->next;
        if (dmSetUint32(mirlKeySyslogSecurityEvent, 1, 0) < 0)
            result = -1;
    }
    semGive(semSecurityEventWrite);
    return result;
}

int securityEventLogInSyslogContext(void)
{
    semTake(semSecurityEventRead, -1);
    for (int i = 0; i < SECURITY_EVENT_SLOTS; i++) {
        EventSlot *slot = pReadEventQueue;
        if (!slot->used)
            break;
        if (isPrinterLoggingEnabled == 1) {
            // The printer's event log is posted to only while its port is known; the syslog
            // server gets every event.
            uint32_t port = 0;
            bool withPort = printerPort(&port);
            if (withPort && !securityEventPostURLPresent && isSecondaryServer() && verifySecurityEventPostURL() == 0) {
                securityEventPostURLCheck = 1;
                securityEventPostURLPresent = 1;
            }
            if (withPort && securityEventPostURLPresent) {
                isSecondaryAvailableForLogging = 1;
                postSecurityEvent(slot->severity, slot->text);
            }
            TcpSyslog::tcpSyslogFormat(0, 35 + (slot->severity & 7), slot->text, nullptr, nullptr, nullptr, nullptr, 1);
            if (isPrinterLoggingDisabled && strstr(slot->text, "CCC logging stopped") != nullptr) {
                isPrinterLoggingDisabled = 0;
                isPrinterLoggingEnabled = 0;
            }
        }
        slot->used = 0;
        slot->severity = -1;
        memset(slot->text, 0, sizeof slot->text);
        pReadEventQueue = slot->next;
    }
    semGive(semSecurityEventRead);
    semGive(semSyslogFormat);
    return 0;
}

int verifySecurityEventPostURL(void)
{
    uint32_t port = 0;
    if (!printerPort(&port))
        return -1;
    HttpClient_s client;
    if (httpClientConn(&client, "127.0.0.1", (int)port) < 0)
        return -1;
    httpClientSetLang(&client, 20);
    int status = -1;
    if (httpClientHead(&client, kEventLogPath) >= 0)
        status = httpClientWaitForResponse(&client, 30000, nullptr);
    httpClientClose(&client);
    return status == 200 ? 0 : -1;
}

int postSecurityEvent(int severity, const char *text)
{
    uint32_t port = 0;
    if (!printerPort(&port) || text == nullptr)
        return -1;
    size_t textSize = strlen(text) * 5 + 1;
    size_t bodySize = sizeof kEventFormat + textSize + 5;
    char *escaped = (char *)qvOSMalloc(textSize);
    char *body = (char *)qvOSMalloc(bodySize);
    char *reply = (char *)qvOSMalloc(4096);
    ReplyParse *status = (ReplyParse *)qvOSMalloc(sizeof(ReplyParse));
    int result = -1;
    if (escaped == nullptr || body == nullptr || reply == nullptr || status == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "postSecurityEvent(): malloc(xmlDoc or xmlReplyData or status) failed\n");
    } else {
        xmlText(escaped, textSize, text);
        snprintf(body, bodySize, kEventFormat, severity, escaped);
        memset(reply, 0, 4096);
        memset(status, 0, sizeof *status);
        HttpClient_s client;
        if (httpClientConn(&client, "127.0.0.1", (int)port) >= 0) {
            httpClientSetLang(&client, 20);
            if (httpClientPost(&client, kPostFormat, "", kEventLogPath, body, "127.0.0.1") >= 0 &&
                httpClientWaitForResponse(&client, 30000, reply) == 200) {
                reply[4095] = '\0';
                const char *xml = strstr(reply, "<?xml");
                if (xml != nullptr) {
                    XML_Parser parser = XML_ParserCreate("UTF-8");
                    if (parser != nullptr) {
                        XML_SetUserData(parser, status);
                        XML_SetElementHandler(parser, replyStart, replyEnd);
                        XML_SetCharacterDataHandler(parser, replyText);
                        if (XML_Parse(parser, xml, (int)strlen(xml), 1) == XML_STATUS_OK)
                            result = 0;
                        XML_ParserFree(parser);
                    }
                }
            }
            httpClientClose(&client);
        }
    }
    qvOSFree(escaped);
    qvOSFree(body);
    qvOSFree(reply);
    qvOSFree(status);
    return result;
}

int securityEventLogDuringBootup(void)
{
    bool secondary = false;
    for (int i = 0; i < 10 && !secondary; i++) {
        secondary = isSecondaryServer() != 0;
        if (!secondary && i < 9)
            taskDelay(20 * sysClkRateGet());
    }
    char ccc[64], netvora[64];
    snprintf(ccc, sizeof ccc, "%s %s", "CCC logging started;", "outcome=success");
    snprintf(netvora, sizeof netvora, "%s %s", "Netvora logging started;", "outcome=success");
    if (verifySecurityEventPostURL() == 0 && postSecurityEvent(5, ccc) == 0 && postSecurityEvent(5, netvora) == 0)
        isSecondaryAvailableForLogging = 1;
    TcpSyslog::tcpSyslogFormat(0, 40, ccc, nullptr, nullptr, nullptr, nullptr, 1);
    return TcpSyslog::tcpSyslogFormat(0, 40, netvora, nullptr, nullptr, nullptr, nullptr, 1);
}

void securityEventEwsCallback(int status) { writeStatus(status); }

int securityEventEwsLog(int, int number, const char *text)
{
    uint32_t protocol = dmGetUint32Or(mirlKeySyslogProtocol, 17, 0);
    return TcpSyslog::tcpSyslogFormat(0, number, text, nullptr, nullptr, nullptr,
                                      protocol == 6 ? securityEventEwsCallback : nullptr, 1);
}

int securityEventLogFilePutHandler(const char *body, int count, char *reply, int size)
{
    static char message[SECURITY_EVENT_TEXT];
    int priority = 0;
    int status = SEC_EVT_SUCCESS;
    if (count < 1 || count > SECURITY_EVENT_BODY)
        status = SEC_EVT_ERROR;
    else if (TcpSyslog::isSyslogConfigured() != 0)
        status = SEC_EVT_NOT_CONFIGURED;
    else
        status = securityEventParse(body, count, &priority, message);
    bool handedOver = false;
    if (status == SEC_EVT_SUCCESS && eventsAccepted()) {
        securityEventEwsLog(0, 35 + priority, message);
        handedOver = true;
    }
    if (dmGetUint32Or(mirlKeySyslogProtocol, 17, 0) != 6)
        return securityEventAnswer(eventsAccepted() ? status : -1, reply, size);
    if (status != SEC_EVT_SUCCESS)
        writeStatus(status);
    else if (!handedOver)
        writeStatus(SEC_EVT_SUCCESS);
    return -1;
}

int securityEventReadStatus(int ticks)
{
    if (securityEventEwsRead < 0)
        return -2;
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(securityEventEwsRead, &reads);
    struct timeval limit = {ticks / 100, (ticks % 100) * 10000};
    if (qvSelect(securityEventEwsRead + 1, &reads, nullptr, nullptr, ticks < 0 ? nullptr : &limit) <= 0)
        return -2;
    char record[SYSLOG_PIPE_RECORD];
    int n = (int)read(securityEventEwsRead, record, sizeof record);
    if (n < 4)
        return -2;
    uint32_t word = 0;
    memcpy(&word, record, 4);
    return (int)word;
}

int securityEventRespDescriptor(void) { return securityEventEwsRead; }

int securityEventStatusWaiting(void)
{
    if (securityEventEwsRead < 0)
        return 0;
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(securityEventEwsRead, &reads);
    struct timeval now = {0, 0};
    return qvSelect(securityEventEwsRead + 1, &reads, nullptr, nullptr, &now) > 0 ? 1 : 0;
}

int securityEventPipeAnswer(char *reply, int size)
{
    int status = securityEventReadStatus(0);
    return securityEventAnswer(eventsAccepted() ? (status < 0 ? SEC_EVT_ERROR : status) : -1, reply, size);
}

void securityEventDrainStatus(void)
{
    while (securityEventReadStatus(0) != -2)
        ;
}

} // extern "C"
