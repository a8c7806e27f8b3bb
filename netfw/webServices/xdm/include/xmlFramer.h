// The XML framer: a streaming writer of the device-management documents, fed by events and
// checked for their order. Output is one heap string (freed with free).
#ifndef XML_FRAMER_H
#define XML_FRAMER_H

#include <stdint.h>

enum XmlfEventName : int {
    XMLF_PI = 0,
    XMLF_ELEMENT = 1,
    XMLF_START = 2,
    XMLF_START_OPEN = 3,
    XMLF_CLOSE_START = 4,
    XMLF_END = 5,
    XMLF_ATTR = 6,
    XMLF_TEXT = 7,
    XMLF_COMMENT = 8,
    XMLF_XMLNS = 9,
};

const uint32_t XMLF_NO_NS = 0xFFFFFFFFu;
const int XMLF_MAX_SESSIONS = 5;

// One row of a static event table; a table ends with a row whose event is negative.
struct xmlFramerRequest {
    int event;
    uint32_t nsIndex;
    const char *name;
    const char *value;
};

// One replayable event with its own copies of the texts.
class xmlFramerInstruction {
public:
    explicit xmlFramerInstruction(const xmlFramerRequest &request);
    xmlFramerInstruction(int event, uint32_t nsIndex, const char *name, const char *value);
    ~xmlFramerInstruction();
    xmlFramerInstruction(const xmlFramerInstruction &) = delete;
    xmlFramerInstruction &operator=(const xmlFramerInstruction &) = delete;

    char *name;
    char *value;
    int event;
    uint32_t nsIndex;
};

class xmlfSession;

// Owns one document (outside the handle table).
class xmlFramer {
public:
    xmlFramer();
    xmlFramer(const char *const *prefixes, int count);
    ~xmlFramer();
    xmlFramer(const xmlFramer &) = delete;
    xmlFramer &operator=(const xmlFramer &) = delete;

    int xmlfEvent(int event, uint32_t nsIndex, const char *name, const char *value);
    int xmlfEvent(int event, const char *name, const char *value);
    int xmlfEvent(const xmlFramerInstruction &instruction);
    // The finished document, or null (error 9 keeps the document open).
    char *xmlfEnd();
    uint32_t getXmlfError() const;
    int isNamespace(const char *prefix) const;
    int addNamespace(const char *prefix);

private:
    xmlfSession *session;
};

extern "C" {
int xmlfInit(void);
int xmlfStart(const char *const *prefixes, int count);
int xmlfEvent(int id, int event, uint32_t nsIndex, const char *name, const char *value);
char *xmlfEnd(int id);
int xmlfAbort(int id);
uint32_t getXmlfError(int id);
int isNamespace(int id, const char *prefix);
int addNamespace(int id, const char *prefix);
}

// A heap copy of a text (freed with free), or null.
char *xmlfCopyText(const char *text);

// Live documents of both front ends (diagnostics).
int xmlfTotalSessions(void);
// Occupied slots of the handle table.
int xmlfOpenSessions(void);

#endif
