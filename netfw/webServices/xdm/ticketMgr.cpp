// The ticket manager: intent tickets read with expat against the tag table, device tickets
// written by walking the table's rows.
#include <expat.h>
#include <string.h>

#include <mutex>

#include "xdmInternal.h"

// Runs tickets in both directions over one shared list of tag records. For an intent ticket,
// expat's callbacks look up each tag, keep the open ones on a stack and pass the row's handler
// codes to the set call, whose failure stops the parser. For a device ticket the rows are walked
// in table order, their levels giving the nesting, and the get call's handlers decide what is
// kept, skipped or repeated. The records carry state between runs, so both directions reset them
// first.
std::vector<TagProcessInstruction *> *TicketMgr::setTagVector = nullptr;
// Indexed by the path number 1 to 6; slot 0 is no valid path.
const char *const TicketMgr::xdmTag[7] = {nullptr,        "xdm:Information", "xdm:Configuration", "xdm:Metrics",
                                          "xdm:Services", "xdm:Status",      "xdm:Device"};
// True between the start and end tags of ipsec:KerberosAuthentication; selects the Kerberos row
// for dd:EncryptionMethod.
bool TicketMgr::KerbParentTag = false;
bool TicketMgr::manualConfigTag = false;
bool TicketMgr::ipAddressStartTag = false;

namespace {

const char kFatalParse[] = "Fatal error during parsing.  Check intent ticket.";
const char kUnknownError[] = "Unknown error occurred during ticket processing.";
// Limit on open elements: with 200 on the stack, the next start tag fails the ticket.
const size_t kMaxDepth = 200;
// Held while the shared tag list is built or freed, not while it is read.
std::mutex g_tagVectorLock;

// A row may name no handler or the do-nothing one; the walk treats both alike.
bool isNullGet(GetHandler h) { return h == nullptr || h == &XdmLibGet::nullGetHandler; }
bool isNullFrame(FrameHandler h) { return h == nullptr || h == &XdmLibGet::nullFrameHandler; }

// expat calls plain functions, so these three turn the user pointer set by XML_SetUserData back
// into the manager.
void XMLCALL onStart(void *user, const XML_Char *name, const XML_Char **atts)
{
    static_cast<TicketMgr *>(user)->startElement(name, atts);
}
void XMLCALL onEnd(void *user, const XML_Char *name) { static_cast<TicketMgr *>(user)->endElement(name); }
void XMLCALL onText(void *user, const XML_Char *text, int length)
{
    static_cast<TicketMgr *>(user)->charHandler(text, length);
}

} // namespace

// The first manager builds the shared list from the constant table; a later one finds it in place
// and only clears the parse flags.
TicketMgr::TicketMgr()
{
    std::lock_guard<std::mutex> hold(g_tagVectorLock);
    if (setTagVector == nullptr) {
        setTagVector = new std::vector<TagProcessInstruction *>;
        setTagVector->reserve(200);
        for (const xdmLibRequest *r = XDM_LIB_TAGS; r->tag != nullptr; ++r) {
            TagProcessInstruction *t = new TagProcessInstruction;
            t->row = r;
            // The record is a copy, so values changed during a run leave the constant table row
            // untouched.
            t->record = TagRecord{
                r->tag, r->map,   r->mapEntries, r->setObject, {r->key, r->keyType, nullptr, 0, r->listFlag, 0, 0},
                0,      r->level, r->getObject,  r->atts,      r->valueLength};
            setTagVector->push_back(t);
        }
    }
    KerbParentTag = manualConfigTag = ipAddressStartTag = false;
    processing.reserve(200);
}

// Frees the records together with the list, so pointers from findTag must not outlive this.
// Clearing the pointer lets the next constructor build the list anew.
TicketMgr::~TicketMgr()
{
    std::lock_guard<std::mutex> hold(g_tagVectorLock);
    if (setTagVector != nullptr) {
        for (TagProcessInstruction *t : *setTagVector)
            delete t;
        delete setTagVector;
        setTagVector = nullptr;
    }
}

// Searches in table order, so the first row wins when a tag occurs twice. The result belongs to
// the shared list.
TagProcessInstruction *TicketMgr::findTag(const char *tag)
{
    if (tag == nullptr || setTagVector == nullptr)
        return nullptr;
    for (TagProcessInstruction *t : *setTagVector)
        if (strcmp(t->record.tag, tag) == 0)
            return t;
    return nullptr;
}

TagProcessInstruction *TicketMgr::addTagToStack(const char *tag)
{
    TagProcessInstruction *t = findTag(tag);
    if (t == nullptr)
        return nullptr;
    processing.push_back(t);
    ++depth;
    return t;
}

// Pops only when the innermost open element has this tag; otherwise the stack stays as it is and
// null reports the mismatch.
TagProcessInstruction *TicketMgr::removeTagFromStack(const char *tag)
{
    if (depth <= 0 || processing.empty() || strcmp(processing.back()->record.tag, tag) != 0)
        return nullptr;
    TagProcessInstruction *t = processing.back();
    processing.pop_back();
    --depth;
    return t;
}

void TicketMgr::resetSet()
{
    for (TagProcessInstruction *t : *setTagVector) {
        t->record.object.value = nullptr;
        t->clearDataObject();
    }
    depth = 0;
    parser = nullptr;
    processing.clear();
}

void TicketMgr::resetGet()
{
    for (TagProcessInstruction *t : *setTagVector) {
        t->record.object.value = nullptr;
        t->clearDataObject();
    }
    TagProcessInstruction *rule = findTag("ipsec:PolicyRule");
    if (rule != nullptr)
        rule->record.object.index = 1;
}

// True if there is a character other than tab, line feed and carriage return. A space counts, so "
// " gives true, while "\n\t" and an empty run give false.
bool TicketMgr::isPrintable(const char *text, int length)
{
    for (int i = 0; i < length; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
            return true;
    return false;
}

// Leaves its result in the set call's status and returns nothing. The set call must stay alive
// until this returns, because the callbacks work on it.
void TicketMgr::processIntentTicket(const char *ticket, XdmLibSet *set)
{
    resetSet();
    setCall = set;
    if (ticket == nullptr) {
        set->setCallStatus(kFatalParse);
        return;
    }
    XML_Parser p = XML_ParserCreate(nullptr);
    if (p == nullptr) {
        set->setCallStatus(kFatalParse);
        return;
    }
    // Kept in the member so that the element and text methods can stop the parse.
    parser = p;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, onStart, onEnd);
    XML_SetCharacterDataHandler(p, onText);
    size_t length = strlen(ticket);
    // The whole ticket goes in as one final piece. expat takes an int length, so a longer text is
    // capped at the largest int.
    if (XML_Parse(p, ticket, static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length), 1) == XML_STATUS_ERROR) {
        // An aborted parse was stopped by one of the methods below, after a failure had set its
        // status; the general message must not replace that.
        if (XML_GetErrorCode(p) != XML_ERROR_ABORTED)
            set->setCallStatus(kFatalParse);
    } else {
        XML_ParsingStatus status;
        XML_GetParsingStatus(p, &status);
        if (status.parsing == XML_SUSPENDED)
            set->setCallStatus(kUnknownError);
    }
    XML_ParserFree(p);
    parser = nullptr;
    processing.clear();
    depth = 0;
}

void TicketMgr::startElement(const char *name, const char **atts)
{
    // expat can still deliver a callback after the parser was stopped, so a failed ticket is left
    // alone here.
    if (setCall->failed())
        return;
    if (strcmp(name, "ipsec:KerberosAuthentication") == 0)
        KerbParentTag = true;
    // The same tag has its own row below Kerberos. endElement makes the same change, otherwise the
    // name would not match the top of the stack.
    if (KerbParentTag && strcmp(name, "dd:EncryptionMethod") == 0)
        name = "dd:KerbEncryptionMethod";
    if (strcmp(name, "ipsec:ManualConfig") == 0)
        manualConfigTag = true;
    if (manualConfigTag && strcmp(name, "dd:IPAddressStart") == 0)
        ipAddressStartTag = true;
    TagProcessInstruction *t = nullptr;
    if (processing.size() >= kMaxDepth)
        setCall->setCallStatus(kUnknownError);
    else if ((t = addTagToStack(name)) == nullptr)
        setCall->setCallStatus("UnknownElements", "dd:UnknownElementName", name);
    else {
        // Cleared before the start handler, so nothing gathered for an earlier element reaches
        // this one.
        setCall->collected.clear();
        setCall->handleStart(t->row->start, &t->record, atts);
    }
    if (setCall->failed())
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

// expat may deliver one element's text in several calls, without a terminator; length gives the
// size of this piece.
void TicketMgr::charHandler(const char *text, int length)
{
    if (setCall->failed() || processing.empty())
        return;
    TagProcessInstruction *t = processing.back();
    if (isPrintable(text, length))
        setCall->handleText(t->row->text, text, length, &t->record);
    else if (t->row->text != S_NONE)
        setCall->setCallStatus(kUnknownError);
    if (setCall->failed())
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

void TicketMgr::endElement(const char *name)
{
    if (setCall->failed())
        return;
    // Done before the flag can be cleared below: the inner end tag still needs the name under
    // which it was pushed.
    if (KerbParentTag && strcmp(name, "dd:EncryptionMethod") == 0)
        name = "dd:KerbEncryptionMethod";
    if (strcmp(name, "ipsec:KerberosAuthentication") == 0)
        KerbParentTag = false;
    TagProcessInstruction *t = removeTagFromStack(name);
    if (t == nullptr)
        setCall->setCallStatus(kUnknownError);
    else
        setCall->handleEnd(t->row->end, &t->record);
    if (setCall->failed())
        XML_StopParser(static_cast<XML_Parser>(parser), XML_FALSE);
}

void TicketMgr::buildDeviceTicket(int path, XdmLibGet *get, std::vector<xdmLibService *> *services)
{
    getCall = get;
    resetGet();
    get->setServices(services);
    // The get call may have failed already when it was made, for example without a session; then
    // nothing is written.
    if (get->exceptionType != XDM_EXC_NONE) {
        getCall = nullptr;
        return;
    }
    // Makes the first row written carry the namespace declarations.
    firstElement = true;
    if (path < 1 || path > 6)
        get->createException("Invalid path.", XDM_EXC_FATAL);
    else
        buildTicketEntries(xdmTag[path]);
    getCall = nullptr;
}

// Writes the row named tag and the rows below it. Handlers can name another tag in next, which is
// then walked by recursion. An unknown tag writes nothing.
void TicketMgr::buildTicketEntries(const char *tag)
{
    XdmLibGet *get = getCall;
    std::vector<uint32_t> levels;
    levels.reserve(200);
    char next[256] = "";
    std::vector<TagProcessInstruction *> &rows = *setTagVector;
    size_t i = 0;
    while (i < rows.size() && strcmp(rows[i]->record.tag, tag) != 0)
        ++i;
    if (i == rows.size())
        return;
    // The walk ends before the first later row at this level or above. With levels 1, 2, 3, 3, 2
    // and a start at the second row, it covers the second to fourth.
    const uint32_t rootLevel = rows[i]->record.level;
    for (;;) {
        TagProcessInstruction *t = rows[i];
        bool last = i + 1 >= rows.size() || rows[i + 1]->record.level <= rootLevel;
        // Closes elements that cannot contain this row. With levels 1, 2, 3 open and a row of
        // level 2, the 3 and the 2 are closed.
        while (!levels.empty() && t->record.level <= levels.back()) {
            get->closeElement();
            levels.pop_back();
        }
        if (get->exceptionType != XDM_EXC_NONE)
            break;
        if (isNullGet(t->row->get) && isNullFrame(t->row->frame) && last)
            break;
        levels.push_back(t->record.level);
        // Remembers where the row's events begin, so its start tag can be taken back if the
        // handler has nothing to report.
        const size_t mark = get->body.size();
        if (firstElement) {
            get->addNamespaces(t->record.tag, DEVICE_DEFS);
            firstElement = false;
        } else if (!isNullFrame(t->row->frame)) {
            (get->*(t->row->frame))(&t->record);
        } else {
            get->buildResponseRequestEntry(XMLF_START, XMLF_NO_NS, t->record.tag, nullptr);
        }
        bool skipSubtree = false;
        if (get->exceptionType == XDM_EXC_NONE) {
            next[0] = '\0';
            // A write-only row has no get handler: it never shows.
            int r = t->row->get != nullptr ? (get->*(t->row->get))(&t->record, next) : 0;
            // 0 takes back this element but still visits the rows below it; -4 skips those rows
            // too.
            if (r == 0 || r == -4) {
                get->dropEventsFrom(mark);
                levels.pop_back();
                skipSubtree = r == -4;
            } else if (r != -1 && next[0] != '\0') {
                // With -3 the element is closed first, so what follows becomes its sibling; with
                // -2 it goes inside.
                if (r == -3) {
                    get->closeElement();
                    levels.pop_back();
                }
                TagProcessInstruction *saved = t;
                char sub[256];
                memcpy(sub, next, sizeof sub);
                // The first pass runs unasked, because the handler has just named an item; from
                // then on the cursors in the get call decide.
                do {
                    buildTicketEntries(sub);
                } while (get->exceptionType == XDM_EXC_NONE && get->moreIterations(&saved->record));
            }
        }
        if (skipSubtree) {
            while (i + 1 < rows.size() && rows[i + 1]->record.level > t->record.level &&
                   rows[i + 1]->record.level > rootLevel)
                ++i;
            // Skipping moved the position, so the end of the walk must be worked out again.
            last = i + 1 >= rows.size() || rows[i + 1]->record.level <= rootLevel;
        }
        if (last || get->exceptionType != XDM_EXC_NONE)
            break;
        ++i;
    }
    // After an exception the open elements stay unclosed, as the event list is no longer a
    // complete ticket.
    if (get->exceptionType == XDM_EXC_NONE)
        while (!levels.empty()) {
            get->closeElement();
            levels.pop_back();
        }
}
