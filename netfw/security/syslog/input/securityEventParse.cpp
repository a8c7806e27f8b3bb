// What the printer posts to the card's event log: the bounded parse of its body and the
// answer documents. Platform-free (the XML parser only).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <expat.h>

#include "securityEventParse.h"

namespace {

constexpr char kAnswerFormat[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n   <response>\r\n     <status>%s</status>\r\n   </response>";

const struct {
    int code;
    char name[64];
} statusMsg[] = {{0, "SUCCESS"},
                 {1, "ERROR_ERROR"},
                 {2, "ERROR_INVALID_XML_FILE"},
                 {3, "ERROR_INVALID_LENGTH"},
                 {4, "ERROR_UNKNOWN_PRIORITY"},
                 {5, "ERROR_SYSLOG_FAILED_TO_CONNECT"},
                 {6, "ERROR_SYSLOG_FAILED_TO_DELIVER"},
                 {7, "ERROR_SYSLOG_SERVER_NOT_CONFIGURED"}};
const char loggingMsg[] = "ERROR_LOGGING_DISABLED";

// ---- a posted event
enum Element { kNone = 0, kEvent = 1, kPriority = 2, kMessage = 3 };
struct EventParse {
    int element;
    int depth;
    char priority[24];
    size_t priorityLength;
    bool priorityTooLong, sawPriority, sawMessage;
    int priorityValue; // -1 until a priority element has ended with a number of 0 to 7
    char *message;
    size_t messageLength; // may pass the buffer: then refused
    int error;
};
void XMLCALL eventStart(void *data, const XML_Char *name, const XML_Char **)
{
    EventParse *p = (EventParse *)data;
    static const char *const kNames[] = {"none", "event", "priority", "message"};
    p->depth++;
    for (int i = 0; i < 4; i++)
        if (strcmp(name, kNames[i]) == 0) {
            p->element = i;
            if (i == kPriority) {
                p->sawPriority = true;
                p->priorityLength = 0;
            } else if (i == kMessage) {
                p->sawMessage = true;
                p->messageLength = 0;
            }
        }
}
void XMLCALL eventText(void *data, const XML_Char *text, int length)
{
    EventParse *p = (EventParse *)data;
    for (int i = 0; i < length; i++) {
        if (p->element == kPriority) {
            if (p->priorityLength < sizeof p->priority - 1)
                p->priority[p->priorityLength++] = text[i];
            else
                p->priorityTooLong = true;
        } else if (p->element == kMessage) {
            if (p->messageLength < SECURITY_EVENT_TEXT - 1)
                p->message[p->messageLength] = text[i];
            p->messageLength++;
        }
    }
}
void XMLCALL eventEnd(void *data, const XML_Char *name)
{
    EventParse *p = (EventParse *)data;
    p->depth--;
    if (strcmp(name, "priority") == 0 && p->element == kPriority) {
        p->priority[p->priorityLength] = '\0';
        char *end = nullptr;
        long v = strtol(p->priority, &end, 10);
        if (p->priorityTooLong || end == p->priority || v < 0 || v > 7)
            p->error = SEC_EVT_UNKNOWN_PRIORITY;
        else
            p->priorityValue = (int)v;
        p->element = kEvent;
    } else if (strcmp(name, "message") == 0 && p->element == kMessage) {
        if (p->messageLength < 1 || p->messageLength > SECURITY_EVENT_TEXT - 1) {
            p->error = SEC_EVT_INVALID_LENGTH;
            p->message[0] = '\0';
        } else {
            p->message[p->messageLength] = '\0';
        }
        p->element = kEvent;
    } else if (strcmp(name, "event") == 0) {
        p->element = kNone;
    }
}

} // namespace

extern "C" {

const char *securityEventStatusName(int status)
{
    for (const auto &s : statusMsg)
        if (s.code == status)
            return s.name;
    return status == -1 ? loggingMsg : statusMsg[1].name;
}

int securityEventAnswer(int status, char *reply, int size)
{
    int n = snprintf(reply, (size_t)size, kAnswerFormat, securityEventStatusName(status));
    return n < size ? n : size - 1;
}

int securityEventParse(const char *body, int count, int *priority, char *message)
{
    if (body == nullptr || count < 1 || count > SECURITY_EVENT_BODY)
        return SEC_EVT_ERROR;
    EventParse p;
    memset(&p, 0, sizeof p);
    p.message = message;
    p.error = -1;
    p.priorityValue = -1;
    message[0] = '\0';
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr)
        return SEC_EVT_ERROR;
    XML_SetUserData(parser, &p);
    XML_SetElementHandler(parser, eventStart, eventEnd);
    XML_SetCharacterDataHandler(parser, eventText);
    bool parsed = XML_Parse(parser, body, count, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!parsed)
        return SEC_EVT_INVALID_XML;
    if (p.error != -1)
        return p.error;
    // A document without a priority or a message has nothing to send.
    if (!p.sawPriority || p.priorityValue < 0)
        return SEC_EVT_UNKNOWN_PRIORITY;
    if (!p.sawMessage)
        return SEC_EVT_INVALID_LENGTH;
    *priority = p.priorityValue;
    return SEC_EVT_SUCCESS;
}

} // extern "C"
