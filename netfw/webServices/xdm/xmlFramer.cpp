// The XML framer: documents grow in a chain of 512-byte links; a refused event is rolled back.
#include "xmlFramer.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

// Builds an XML document from a sequence of events and hands it back as one malloc'd string. A
// session holds the output chain, a stack of open element names and a list of namespace prefixes.
// An event is checked against that state, then appended to the chain, and the end event takes its
// tag name from the stack. The finished text can be taken once a root has been written and the
// stack is empty. Two front ends share this session type: an object that owns one session, and C
// functions that reach sessions by number through a mutex-guarded slot table.
char *xmlfCopyText(const char *text)
{
    // Null stays null instead of becoming an empty string, so an absent name or value can still be
    // told from an empty one by the event check.
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    char *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr)
        memcpy(copy, text, n + 1);
    return copy;
}

namespace {

const uint32_t kLinkSize = 512;
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct bufferLink {
    bufferLink *next = nullptr;
    uint32_t capacity = kLinkSize;
    // Bytes used without the terminator, so it never exceeds capacity - 1, which is 511 here.
    uint32_t length = 0;
    char *text = nullptr;

    // Deleting a link also deletes every link after it. Cut a link off from its predecessor before
    // deleting it, or the predecessor keeps a dangling next.
    ~bufferLink()
    {
        free(text);
        delete next;
    }
    static bufferLink *make()
    {
        bufferLink *link = new bufferLink;
        if (link == nullptr)
            return nullptr;
        link->text = static_cast<char *>(malloc(link->capacity));
        if (link->text == nullptr) {
            delete link;
            return nullptr;
        }
        link->text[0] = '\0';
        return link;
    }
};

struct xmlfNode {
    xmlfNode *next = nullptr;
    char *text = nullptr;
    ~xmlfNode() { free(text); }
};

// Singly linked list of copied texts; the stack pushes and pops at the tail.
struct xmlfList {
    uint32_t count = 0;
    xmlfNode *head = nullptr;
    xmlfNode *tail = nullptr;

    ~xmlfList()
    {
        while (head != nullptr) {
            xmlfNode *n = head->next;
            delete head;
            head = n;
        }
    }
    // Stores its own copy of the text, so the caller may free its string afterwards. On failure
    // the list is unchanged.
    bool push_back(const char *text)
    {
        xmlfNode *node = new xmlfNode;
        if (node == nullptr)
            return false;
        node->text = xmlfCopyText(text);
        if (node->text == nullptr) {
            delete node;
            return false;
        }
        if (tail != nullptr)
            tail->next = node;
        else
            head = node;
        tail = node;
        ++count;
        return true;
    }
    // The index check also keeps the walk inside the list. A null result means there is no such
    // entry, which the event code treats as a name without prefix.
    const char *at(uint32_t index) const
    {
        if (index >= count)
            return nullptr;
        xmlfNode *n = head;
        while (index-- > 0)
            n = n->next;
        return n->text;
    }
    const char *top() const { return tail != nullptr ? tail->text : nullptr; }
    // The list is singly linked, so removing the tail means walking from the head to the node
    // before it. The popped text is freed; a pointer from top() is dead after this.
    void pop()
    {
        if (count == 0)
            return;
        if (head == tail) {
            delete head;
            head = tail = nullptr;
        } else {
            xmlfNode *n = head;
            while (n->next != tail)
                n = n->next;
            delete tail;
            tail = n;
            n->next = nullptr;
        }
        --count;
    }
};

// Counts live sessions of both front ends. It is atomic because objects create and destroy
// sessions without taking the slot lock.
std::atomic<int> g_totalSessions{0};

} // namespace

class xmlfSession {
public:
    xmlfSession(const char *const *prefixes, int count, bool defaultList);
    ~xmlfSession();

    int xmlfEvent(int event, uint32_t nsIndex, const char *name, const char *value);
    char *end();
    // Holds the code of the latest failure; a successful event does not reset it, so consult it
    // after a call has failed.
    uint32_t error() const { return errorCode; }
    int isNamespace(const char *prefix) const;
    int addNamespace(const char *prefix);
    bool ok() const { return first != nullptr; }

private:
    int addToXmlBuf(const char *text);
    int addEscaped(const char *text);
    int indent();
    const char *getNamespace(uint32_t index) const { return namespaces.at(index); }
    char *concatBuf() const;

    bool tagOpen = false;
    // Set by the first element and never cleared. Together with an empty stack it means the root
    // is complete.
    bool rootStarted = false;
    // True when an end event has been written since the last start event; it decides whether the
    // next end tag gets its own line.
    bool afterEnd = false;
    xmlfList stack;
    xmlfList namespaces;
    bufferLink *first = nullptr;
    bufferLink *last = nullptr;
    uint32_t errorCode = 0;
};

xmlfSession::xmlfSession(const char *const *prefixes, int count, bool defaultList)
{
    ++g_totalSessions;
    if (defaultList) {
        namespaces.push_back("xml");
    } else {
        // Null entries are skipped and take no index: {"a", null, "b"} puts "b" at index 1, not 2.
        for (int i = 0; prefixes != nullptr && i < count; ++i)
            if (prefixes[i] != nullptr)
                namespaces.push_back(prefixes[i]);
    }
    first = last = bufferLink::make();
    if (first != nullptr)
        addToXmlBuf(kDeclaration);
}

xmlfSession::~xmlfSession()
{
    delete first;
    --g_totalSessions;
}

// Appends text, spilling into new links as needed. With an empty 512-byte link, 600 characters are
// split into 511 here and 89 in the next. If a link can't be allocated, the part already copied
// stays in the chain, and xmlfEvent cuts it off again.
int xmlfSession::addToXmlBuf(const char *text)
{
    if (text == nullptr || last == nullptr)
        return -1;
    size_t rest = strlen(text);
    for (;;) {
        // One byte is held back for the terminator. A full link gives room 0, copies nothing and
        // goes on to a new link.
        size_t room = last->capacity - last->length - 1;
        size_t n = rest < room ? rest : room;
        memcpy(last->text + last->length, text, n);
        last->length += static_cast<uint32_t>(n);
        last->text[last->length] = '\0';
        text += n;
        rest -= n;
        // Tested before allocating, so text that exactly fills a link does not leave an empty one
        // behind it.
        if (rest == 0)
            return 1;
        bufferLink *link = bufferLink::make();
        if (link == nullptr)
            return -1;
        last->next = link;
        last = link;
    }
}

// Text and attribute values: markup characters and quotes as entities.
int xmlfSession::addEscaped(const char *text)
{
    // The second byte stays zero, which makes a single ordinary character a string that
    // addToXmlBuf can take.
    char piece[2] = {0, 0};
    for (const char *p = text; *p != '\0'; ++p) {
        const char *out;
        switch (*p) {
        case '<': out = "&lt;"; break;
        case '>': out = "&gt;"; break;
        case '&': out = "&amp;"; break;
        case '"': out = "&quot;"; break;
        case '\'': out = "&apos;"; break;
        default:
            piece[0] = *p;
            out = piece;
            break;
        }
        if (addToXmlBuf(out) < 0)
            return -1;
    }
    return 1;
}

// One tab per open element. Start events call this before pushing and end events after popping, so
// both tags of an element land at the same depth.
int xmlfSession::indent()
{
    if (addToXmlBuf("\n") < 0)
        return -1;
    for (uint32_t i = 0; i < stack.count; ++i)
        if (addToXmlBuf("\t") < 0)
            return -1;
    return 1;
}

// Returns the position of the first match, the same number xmlfEvent takes as nsIndex, or -1 if
// the prefix is unknown.
int xmlfSession::isNamespace(const char *prefix) const
{
    if (prefix == nullptr)
        return -1;
    int i = 0;
    for (xmlfNode *n = namespaces.head; n != nullptr; n = n->next, ++i)
        if (strcmp(n->text, prefix) == 0)
            return i;
    return -1;
}

int xmlfSession::addNamespace(const char *prefix)
{
    if (prefix == nullptr)
        return -1;
    // A known prefix keeps its index and is not added twice. New ones go to the tail, so indexes
    // already handed out stay valid.
    int i = isNamespace(prefix);
    if (i >= 0)
        return i;
    if (!namespaces.push_back(prefix))
        return -1;
    return static_cast<int>(namespaces.count) - 1;
}

// Runs in four steps: check the arguments, build the written name, write the event if the current
// state allows it, and roll back on failure. Returns 1 on success and -1 otherwise.
int xmlfSession::xmlfEvent(int event, uint32_t nsIndex, const char *name, const char *value)
{
    // This must come before the tables below, which are indexed by the event code. This exit
    // leaves errorCode as it was.
    if (event < XMLF_PI || event > XMLF_XMLNS || first == nullptr)
        return -1;
    // Both tables follow the numeric order of the event codes, so a new or moved code needs its
    // entry changed in each.
    static const bool needsName[] = {true, true, true, true, false, false, true, false, false, true};
    static const bool needsValue[] = {true, true, false, false, false, false, true, true, true, true};
    if ((needsName[event] && name == nullptr) || (needsValue[event] && value == nullptr)) {
        errorCode = 7;
        return -1;
    }

    // Remembers the end of the output. Since last is the tail, whatever this event adds lies after
    // markLength in this link or in links behind it.
    bufferLink *markLink = last;
    uint32_t markLength = last->length;

    // The written name: prefixed, "xmlns:" or as given.
    char *written = nullptr;
    if (needsName[event]) {
        const char *prefix = nullptr;
        if (event == XMLF_ELEMENT || event == XMLF_START_OPEN || event == XMLF_ATTR)
            prefix = getNamespace(nsIndex);
        else if (event == XMLF_XMLNS)
            prefix = "xmlns";
        // Counts the prefix plus its colon. For "soap" and "Body", pl is 5 and nl is 4, so 10
        // bytes hold "soap:Body" and the terminator; the colon goes to index 4 and the name starts
        // at 5.
        size_t pl = prefix != nullptr ? strlen(prefix) + 1 : 0;
        size_t nl = strlen(name);
        written = static_cast<char *>(malloc(pl + nl + 1));
        if (written == nullptr) {
            errorCode = 10;
            return -1;
        }
        if (prefix != nullptr) {
            memcpy(written, prefix, pl - 1);
            written[pl - 1] = ':';
        }
        memcpy(written + pl, name, nl + 1);
    }

    int refused = 0; // error code of an order fault
    int r = 1;
    bool pushed = false;
    switch (event) {
    case XMLF_PI:
        if (rootStarted)
            refused = 3;
        else if (addToXmlBuf("\n<?") < 0 || addToXmlBuf(written) < 0 || addToXmlBuf(" ") < 0 ||
                 addToXmlBuf(value) < 0 || addToXmlBuf("?>") < 0)
            r = -1;
        break;
    case XMLF_ELEMENT:
        // An element can't begin inside an unfinished start tag, nor after the root is complete,
        // since a document has one root.
        if (tagOpen || (rootStarted && stack.count == 0))
            refused = 2;
        else if (indent() < 0 || addToXmlBuf("<") < 0 || addToXmlBuf(written) < 0 || addToXmlBuf(">") < 0 ||
                 addEscaped(value) < 0 || addToXmlBuf("</") < 0 || addToXmlBuf(written) < 0 || addToXmlBuf(">") < 0)
            r = -1;
        else
            rootStarted = true;
        break;
    case XMLF_START:
    case XMLF_START_OPEN:
        if (tagOpen || (rootStarted && stack.count == 0))
            refused = 2;
        else if (indent() < 0 || addToXmlBuf("<") < 0 || addToXmlBuf(written) < 0 ||
                 (event == XMLF_START && addToXmlBuf(">") < 0) || !(pushed = stack.push_back(written)))
            r = -1;
        else {
            tagOpen = event == XMLF_START_OPEN;
            rootStarted = true;
            afterEnd = false;
        }
        break;
    case XMLF_CLOSE_START:
        if (!tagOpen)
            refused = 6;
        else if (addToXmlBuf(">") < 0)
            r = -1;
        else
            tagOpen = false;
        break;
    case XMLF_END:
        if (stack.count == 0) {
            refused = 6;
        } else if (tagOpen) {
            // Nothing followed the open start tag, so the element closes itself and its name is
            // not written again.
            if (addToXmlBuf("/>") < 0)
                r = -1;
            else {
                stack.pop();
                tagOpen = false;
                afterEnd = true;
            }
        } else {
            // Copied first because pop frees the node's text. The pop must precede indent(), which
            // counts the stack, so that the end tag lines up with its start tag.
            char *top = xmlfCopyText(stack.top());
            stack.pop();
            // Without an earlier end event since the last start, the end tag stays on the same
            // line, as in <a>text</a>, so no whitespace is added to the text.
            if (top == nullptr || (afterEnd && indent() < 0) || addToXmlBuf("</") < 0 || addToXmlBuf(top) < 0 ||
                addToXmlBuf(">") < 0) {
                r = -1;
                if (top != nullptr)
                    stack.push_back(top);
            } else {
                afterEnd = true;
            }
            free(top);
        }
        break;
    case XMLF_ATTR:
    case XMLF_XMLNS:
        // Attributes and namespace declarations belong inside a start tag, so they must come
        // between the open-start event and the event that closes the tag.
        if (!tagOpen)
            refused = 1;
        else if (addToXmlBuf(" ") < 0 || addToXmlBuf(written) < 0 || addToXmlBuf("=\"") < 0 || addEscaped(value) < 0 ||
                 addToXmlBuf("\"") < 0)
            r = -1;
        break;
    case XMLF_TEXT:
        if (tagOpen || stack.count == 0)
            refused = 4;
        else if (addEscaped(value) < 0)
            r = -1;
        break;
    case XMLF_COMMENT:
        if (tagOpen)
            refused = 5;
        else if (addToXmlBuf("\n<!-- ") < 0 || addToXmlBuf(value) < 0 || addToXmlBuf(" -->") < 0)
            r = -1;
        break;
    }
    free(written);
    if (refused != 0 || r < 0) {
        errorCode = refused != 0 ? static_cast<uint32_t>(refused) : 10u;
        if (r < 0 && pushed)
            stack.pop();
        // Drops the links added by this event and cuts the marked link back to its old length. For
        // a refused event nothing was written, and these steps change nothing.
        delete markLink->next;
        markLink->next = nullptr;
        markLink->length = markLength;
        markLink->text[markLength] = '\0';
        last = markLink;
        return -1;
    }
    return 1;
}

char *xmlfSession::concatBuf() const
{
    // Sums the lengths first, so the result needs one allocation. The chain is left intact and the
    // caller owns the copy.
    size_t total = 0;
    for (bufferLink *l = first; l != nullptr; l = l->next)
        total += l->length;
    char *out = static_cast<char *>(malloc(total + 1));
    if (out == nullptr)
        return nullptr;
    size_t at = 0;
    for (bufferLink *l = first; l != nullptr; l = l->next) {
        memcpy(out + at, l->text, l->length);
        at += l->length;
    }
    out[at] = '\0';
    return out;
}

// Null with error 9 while the document is unfinished (it stays open).
char *xmlfSession::end()
{
    // Covers both open elements and a document that has no root yet.
    if (stack.count != 0 || !rootStarted) {
        errorCode = 9;
        return nullptr;
    }
    char *out = concatBuf();
    if (out == nullptr)
        errorCode = 10;
    return out;
}

// --- the object front end ---

xmlFramerInstruction::xmlFramerInstruction(int e, uint32_t ns, const char *n, const char *v)
    : name(xmlfCopyText(n)), value(xmlfCopyText(v)), event(e), nsIndex(ns)
{}

xmlFramerInstruction::xmlFramerInstruction(const xmlFramerRequest &request)
    : xmlFramerInstruction(request.event, request.nsIndex, request.name, request.value)
{}

xmlFramerInstruction::~xmlFramerInstruction()
{
    free(name);
    free(value);
}

xmlFramer::xmlFramer() : session(new xmlfSession(nullptr, 0, true)) {}

xmlFramer::xmlFramer(const char *const *prefixes, int count) : session(new xmlfSession(prefixes, count, false)) {}

xmlFramer::~xmlFramer() { delete session; }

int xmlFramer::xmlfEvent(int event, uint32_t nsIndex, const char *name, const char *value)
{
    return session != nullptr ? session->xmlfEvent(event, nsIndex, name, value) : -1;
}

int xmlFramer::xmlfEvent(int event, const char *name, const char *value)
{
    return xmlfEvent(event, XMLF_NO_NS, name, value);
}

int xmlFramer::xmlfEvent(const xmlFramerInstruction &i) { return xmlfEvent(i.event, i.nsIndex, i.name, i.value); }

char *xmlFramer::xmlfEnd()
{
    if (session == nullptr)
        return nullptr;
    char *out = session->end();
    // Error 9 keeps the session, so the caller can send the missing events and try again. Any
    // other outcome, including a failed allocation, ends the session, and later calls on this
    // object return their no-session values.
    if (out == nullptr && session->error() == 9)
        return nullptr;
    delete session;
    session = nullptr;
    return out;
}

// All bits set means there is no session, as distinct from 0, which means no error has been
// recorded.
uint32_t xmlFramer::getXmlfError() const { return session != nullptr ? session->error() : 0xFFFFFFFFu; }

int xmlFramer::isNamespace(const char *prefix) const { return session != nullptr ? session->isNamespace(prefix) : -1; }

int xmlFramer::addNamespace(const char *prefix) { return session != nullptr ? session->addNamespace(prefix) : -1; }

// --- the handle interface: five slots; a slot is used by one task at a time ---

namespace {

std::mutex g_slotLock;
// A null entry marks a free slot, and the index is the handle given to the caller. Changes to this
// table and to numCSessions are made under g_slotLock.
xmlfSession *sessions[XMLF_MAX_SESSIONS];
int numCSessions = 0;

xmlfSession *getSessionByID(int id)
{
    std::lock_guard<std::mutex> hold(g_slotLock);
    if (id < 0 || id >= XMLF_MAX_SESSIONS)
        return nullptr;
    return sessions[id];
}

int addSession(const char *const *prefixes, int count)
{
    std::lock_guard<std::mutex> hold(g_slotLock);
    if (numCSessions >= XMLF_MAX_SESSIONS)
        return -1;
    for (int i = 0; i < XMLF_MAX_SESSIONS; ++i) {
        if (sessions[i] != nullptr)
            continue;
        // Without a prefix array the session starts with the default list, which holds "xml" at
        // index 0.
        xmlfSession *s = new xmlfSession(prefixes, count, prefixes == nullptr);
        if (s == nullptr || !s->ok()) {
            delete s;
            return -1;
        }
        sessions[i] = s;
        ++numCSessions;
        return i;
    }
    return -1;
}

int deleteSession(int id)
{
    xmlfSession *s = nullptr;
    {
        // The slot is emptied under the lock, but the session is destroyed after it is released,
        // so freeing a long chain does not hold up other tasks. A second call for the same id
        // finds null and returns -1, unless the slot has been reused.
        std::lock_guard<std::mutex> hold(g_slotLock);
        if (id < 0 || id >= XMLF_MAX_SESSIONS || sessions[id] == nullptr)
            return -1;
        s = sessions[id];
        sessions[id] = nullptr;
        --numCSessions;
    }
    delete s;
    return 1;
}

} // namespace

extern "C" {

int xmlfInit(void) { return 0; }

int xmlfStart(const char *const *prefixes, int count) { return addSession(prefixes, count); }

int xmlfEvent(int id, int event, uint32_t nsIndex, const char *name, const char *value)
{
    xmlfSession *s = getSessionByID(id);
    return s != nullptr ? s->xmlfEvent(event, nsIndex, name, value) : -1;
}

char *xmlfEnd(int id)
{
    xmlfSession *s = getSessionByID(id);
    if (s == nullptr)
        return nullptr;
    char *out = s->end();
    if (out == nullptr && s->error() == 9)
        return nullptr;
    // Frees the slot, after which the same number may be given to a new session. An unfinished
    // document returns earlier and keeps its slot.
    deleteSession(id);
    return out;
}

// Discards the document in whatever state it is, open elements included.
int xmlfAbort(int id) { return deleteSession(id); }

uint32_t getXmlfError(int id)
{
    xmlfSession *s = getSessionByID(id);
    return s != nullptr ? s->error() : 0xFFFFFFFFu;
}

int isNamespace(int id, const char *prefix)
{
    xmlfSession *s = getSessionByID(id);
    return s != nullptr ? s->isNamespace(prefix) : -1;
}

int addNamespace(int id, const char *prefix)
{
    xmlfSession *s = getSessionByID(id);
    return s != nullptr ? s->addNamespace(prefix) : -1;
}

} // extern "C"

// Includes sessions owned by objects, whereas xmlfOpenSessions counts occupied slots.
int xmlfTotalSessions(void) { return g_totalSessions; }

int xmlfOpenSessions(void)
{
    std::lock_guard<std::mutex> hold(g_slotLock);
    return numCSessions;
}
