// The client of the printer's own web service (printerWebServicesClient.h).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "dmKeys01.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "printerWebServicesClient.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"

// Fetches data from the printer's web service over loopback HTTP and picks chosen elements out of
// the XML answer. A caller registers names or paths with parseElement; processRequest builds a
// SOAP envelope in wsTicket, posts it with curl and feeds the received chunks to expat, whose
// callbacks hang the text on the registered elements for getElement to read. Derived clients
// supply the paths or their own envelope. Memory mode 1 uses malloc, other modes a pool per client
// that is emptied in one go. ippWsAvailable is shared by the clients and makes them wait while the
// service starts.
struct wsPoolBlock {
    char *base;
    // Counts the bytes handed out together with the 4-byte length in front of each allocation.
    uint32_t used;
    // Set once 4 bytes or fewer are left, since the length field alone would use them up.
    bool full;
    uint32_t size;
    wsPoolBlock *next;
};

namespace {

const LmSource kLog = {LM_MODULE_WEB_SERVICES, LM_LOCATION_PRINTER_WS, "printerWsClient.cpp", 0};

constexpr int kVectorStart = 45;
constexpr int kVectorGrowth = 5;
constexpr uint32_t kPoolBlock = 8192;
constexpr long kReceiveBuffer = 10000;
constexpr const char *kLoopback = "127.0.0.1";

// Ends inside the open Action element: the action URI and its end tag must be the next pieces
// appended.
const char kEnvelopeOpen[] =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header>"
    "<a:Action s:mustUnderstand=\"1\">";
const char kTransferGet[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Get";
const char kTransferPut[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Put";
// Left open like the envelope start; the caller appends the URI text and the end tag.
const char kResourceOpen[] =
    "<h:ResourceURI xmlns:h=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" "
    "xmlns=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char kGetMessageId[] = "urn:uuid:063ba004-bc15-49ac-a8f2-314909671564";
const char kCertMessageId[] = "urn:uuid:6f543e92-4f95-43f9-b812-a2491cd321d3";
const char kCertPath[] = "/schemas/qvimaging/con/service/private/netvoracertificatemanagement/2011/08/01";
const char kDictionaryPath[] = "/schemas/qvimaging/con/dictionaries/1.0/";

const char kWsdPrint[] = "http://127.0.0.1:7628/WSDPrint";

// ---- the shared pool

wsPoolBlock *wsCustomMem; // the pool of direct callers of wsMalloc
// One lock for the shared pool and the per-client pools alike.
std::mutex g_poolLock;
// Each pool-mode client has a pool of its own: its reset reclaims only its own nodes and parser
// memory. The parser's allocations go to the pool of the client whose call runs on the thread.
thread_local wsPoolBlock **t_pool;

// Points t_pool at a client's pool for one scope and then restores the former value, so uses can
// nest. An expat call made without it would take its memory from wsCustomMem.
struct PoolUse {
    wsPoolBlock **previous;
    explicit PoolUse(wsPoolBlock **pool) : previous(t_pool) { t_pool = pool; }
    ~PoolUse() { t_pool = previous; }
    PoolUse(const PoolUse &) = delete;
    PoolUse &operator=(const PoolUse &) = delete;
};

// The new block is not linked anywhere; the caller does that while holding g_poolLock.
wsPoolBlock *newBlock(uint32_t size)
{
    wsPoolBlock *b = (wsPoolBlock *)malloc(sizeof(wsPoolBlock));
    char *base = (char *)malloc(size);
    if (b == nullptr || base == nullptr) {
        free(b);
        free(base);
        return nullptr;
    }
    *b = {base, 0, false, size, nullptr};
    return b;
}

// An allocation from block b under the fill rule, or null when it has no room.
void *takeFrom(wsPoolBlock *b, uint32_t n)
{
    // This is 4, not 0, when n is already a multiple of 4, and the test on fill below then skips
    // the padding. For n = 10 it is 2, so 12 is recorded and 16 bytes are used; for n = 8 it is 4,
    // so 8 is recorded and 12 bytes are used.
    uint32_t fill = 4 - (n % 4);
    uint32_t room = b->size - b->used;
    // An exact fit is refused too: at least one byte stays free in the block.
    if (b->full || room <= n + 4)
        return nullptr;
    // Padding is dropped when the room is too short for it. At most 3 bytes then remain, which
    // marks the block full, so no later allocation starts at an unaligned offset.
    uint32_t recorded = (fill < 4 && room > n + 4 + fill) ? n + fill : n;
    char *at = b->base + b->used;
    // wsRealloc reads this length back from the 4 bytes before the pointer it is given.
    memcpy(at, &recorded, 4);
    b->used += recorded + 4;
    if (b->size - b->used <= 4)
        b->full = true;
    return at + 4;
}

// Empties a pool: its first block kept for the next allocations, the others freed (all of them
// when whole).
void poolReset(wsPoolBlock **pool, bool whole)
{
    std::lock_guard<std::mutex> l(g_poolLock);
    wsPoolBlock *first = *pool;
    if (first == nullptr)
        return;
    // Pointers into the pool are dead after this, those into the kept first block as well, because
    // its space is handed out again from the start.
    wsPoolBlock *b = whole ? first : first->next;
    while (b != nullptr) {
        wsPoolBlock *next = b->next;
        free(b->base);
        free(b);
        b = next;
    }
    if (whole) {
        *pool = nullptr;
        return;
    }
    first->used = 0;
    first->full = false;
    first->next = nullptr;
}

void *poolTake(wsPoolBlock **pool, size_t size)
{
    // Keeps the sums with the length field and the padding inside 32 bits.
    if (size > 0x7fffff00u)
        return nullptr;
    uint32_t n = (uint32_t)size;
    std::lock_guard<std::mutex> l(g_poolLock);
    // Holds the address of the link to fill, which is the pool variable itself at first, so an
    // empty pool needs no case of its own.
    wsPoolBlock **last = pool;
    // Every block is tried again, not just the newest, so a small request can still use room that
    // a larger one left behind.
    for (wsPoolBlock *b = *pool; b != nullptr; b = b->next) {
        if (void *p = takeFrom(b, n))
            return p;
        last = &b->next;
    }
    // A request too large for a standard block gets one cut to its size: 10000 bytes lead to a
    // block of 10008, of which 10004 are used, and the 4 left over mark it full.
    wsPoolBlock *b = newBlock(n + 4 > kPoolBlock ? n + 8 : kPoolBlock);
    if (b == nullptr)
        return nullptr;
    *last = b;
    return takeFrom(b, n);
}

// Hands expat's allocations to the pool; t_pool decides which one, because these callbacks carry
// no client argument.
const XML_Memory_Handling_Suite kPoolSuite = {wsMalloc, wsRealloc, wsFree};

// Whether node n holds the name.
bool same(const wsNode *n, const char *name) { return n != nullptr && strcmp(n->value, name) == 0; }

} // namespace

// Creates the first block only if there is none. wsMalloc also works without this call, as
// poolTake adds a first block when it finds the pool empty.
void wsMemInit(void)
{
    std::lock_guard<std::mutex> l(g_poolLock);
    if (wsCustomMem == nullptr)
        wsCustomMem = newBlock(kPoolBlock);
}

void wsMemReset(void) { poolReset(&wsCustomMem, false); }

void *wsMalloc(size_t size) { return poolTake(t_pool != nullptr ? t_pool : &wsCustomMem, size); }

void *wsRealloc(void *block, size_t size)
{
    if (block == nullptr)
        return wsMalloc(size);
    uint32_t recorded;
    memcpy(&recorded, (char *)block - 4, 4);
    // The recorded size includes padding: a block asked for with 10 bytes records 12, so growing
    // it to 11 returns the same pointer. An equal size already moves to a new block.
    if (recorded > size)
        return block;
    void *p = wsMalloc(size);
    // recorded is at most size here, so the copy fits. The old block stays occupied until its pool
    // is reset.
    if (p != nullptr)
        memcpy(p, block, recorded);
    return p;
}

// Single blocks are not given back; poolReset reclaims them together.
void wsFree(void *) {}

// ---- the client

volatile int PrinterWebServicesClient::ippWsAvailable = 0;

PrinterWebServicesClient::PrinterWebServicesClient(const char *endPoint, const char *resourceUri, uint32_t mode,
                                                   int size)
    : ticketSize(size > 4 ? size : 4), memoryMode(mode)
{
    errorString[0] = '\0';
    wsTicket = (char *)calloc((size_t)ticketSize, 1);
    pSvcEndPoint = strdup(endPoint != nullptr ? endPoint : "");
    pResUri = (char *)calloc(256, 1);
    if (wsTicket == nullptr || pSvcEndPoint == nullptr || pResUri == nullptr)
        printf("[%s:%d] ERROR : Not able to Allocate Memory\n", "PrinterWebServicesClient", __LINE__);
    // A resource URI that does not fit is refused: a cut one would name another resource.
    if (pResUri != nullptr && resourceUri != nullptr) {
        // pResUri holds 255 characters and the terminator. uriFits stays false for the life of the
        // object, and processRequest then sends nothing.
        if (strlen(resourceUri) > 255)
            uriFits = false;
        else
            strcpy(pResUri, resourceUri);
    }
    curlHandle = curl_easy_init();
    if (curlHandle == nullptr)
        printf("[%s:%d] ERROR : Not able to create curl Handle\n", "PrinterWebServicesClient", __LINE__);
    // The vector and its item array come from the heap in both memory modes, so they outlive a
    // pool reset.
    elements = (wsElementVector *)calloc(1, sizeof(wsElementVector));
    if (elements != nullptr) {
        elements->items = (element **)calloc(kVectorStart, sizeof(element *));
        // A capacity of 0 after a failed allocation lets parseElement try again, since realloc of
        // a null pointer allocates.
        elements->capacity = elements->items != nullptr ? kVectorStart : 0;
    }
    createParser();
    if (parser == nullptr)
        printf("[%s:%d] ERROR : Not able to create expat parser\n", "PrinterWebServicesClient", __LINE__);
}

PrinterWebServicesClient::~PrinterWebServicesClient()
{
    // In pool mode the parser lies in the pool, so it has to be freed before poolReset at the end
    // releases the blocks.
    if (parser != nullptr) {
        PoolUse use(&pool);
        XML_ParserFree(parser);
    }
    clearElements();
    if (elements != nullptr)
        free(elements->items);
    free(elements);
    free(pSvcEndPoint);
    free(pResUri);
    free(wsTicket);
    if (curlHandle != nullptr)
        curl_easy_cleanup(curlHandle);
    // Freed after the curl handle, which refers to the list through CURLOPT_HTTPHEADER.
    if (headerList != nullptr)
        curl_slist_free_all(headerList);
    poolReset(&pool, true);
}

void PrinterWebServicesClient::createParser()
{
    PoolUse use(&pool);
    // Both calls create a parser without namespace processing, so the callbacks see names with
    // their prefixes, just as the answer spells them.
    parser = memoryMode == 1 ? XML_ParserCreate(nullptr) : XML_ParserCreate_MM(nullptr, &kPoolSuite, nullptr);
}

void *PrinterWebServicesClient::allocate(size_t size) { return memoryMode == 1 ? malloc(size) : poolTake(&pool, size); }

void PrinterWebServicesClient::release(void *block)
{
    // In pool mode this does nothing; a null block is fine in either mode, which the failure paths
    // rely on.
    if (memoryMode == 1)
        free(block);
}

char *PrinterWebServicesClient::copyText(const char *text, size_t length)
{
    // expat's text is not null-terminated, so the copy goes by length and adds the terminator.
    char *s = (char *)allocate(length + 1);
    if (s != nullptr) {
        memcpy(s, text, length);
        s[length] = '\0';
    }
    return s;
}

void PrinterWebServicesClient::freeList(wsNode *list)
{
    if (memoryMode != 1)
        return;
    while (list != nullptr) {
        wsNode *next = list->next;
        free(list->value);
        free(list);
        list = next;
    }
}

// For lists detached with getElementAndReset, which belong to the caller; in pool mode the pool's
// reset reclaims them instead.
void PrinterWebServicesClient::deleteElemValue(wsNode *list) { freeList(list); }

void PrinterWebServicesClient::freeElement(element *e)
{
    if (memoryMode != 1 || e == nullptr)
        return;
    freeList(e->namePath);
    freeList(e->values);
    free(e);
}

void PrinterWebServicesClient::clearElements()
{
    if (elements == nullptr)
        return;
    for (int k = 0; k < elements->count; k++)
        freeElement(elements->items[k]);
    // The item array and its capacity are kept for the next registrations.
    elements->count = 0;
}

// Compares addresses only and does not read through e, so it also works for a pointer whose
// element is gone.
bool PrinterWebServicesClient::inVector(const element *e) const
{
    for (int k = 0; elements != nullptr && k < elements->count; k++)
        if (elements->items[k] == e)
            return true;
    return false;
}

// Registers one name, or a path cut at the separator into a doubly linked chain of names.
// "wprt:Storage^wprt:StorageEntry^wprt:Name" becomes three nodes, and the position of the match
// later moves along next and prev. The element stays owned by this client.
element *PrinterWebServicesClient::parseElement(const char *path, int isPath, char separator)
{
    if (elements == nullptr || path == nullptr)
        return nullptr;
    if (elements->count >= kMaxElements) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Reached max vector limit size = %d", elements->count);
        return nullptr;
    }
    // Grows in steps of 5, from 45 to 50, 55 and so on, until kMaxElements stops it.
    if (elements->count == elements->capacity) {
        element **grown =
            (element **)realloc(elements->items, sizeof(element *) * (size_t)(elements->capacity + kVectorGrowth));
        if (grown == nullptr)
            return nullptr;
        elements->items = grown;
        elements->capacity += kVectorGrowth;
    }
    element *e = (element *)allocate(sizeof(element));
    if (e == nullptr)
        return nullptr;
    memset(e, 0, sizeof *e);
    e->isPath = isPath != 0 ? (uint8_t)(isPath & 0xff) : 0;
    // A path without its separator is one name, matched as a single name.
    if (isPath != 0 && strchr(path, separator) == nullptr)
        e->isPath = 0;
    wsNode *last = nullptr;
    const char *from = path;
    for (;;) {
        const char *to = e->isPath != 0 ? strchr(from, separator) : nullptr;
        size_t length = to != nullptr ? (size_t)(to - from) : strlen(from);
        wsNode *n = (wsNode *)allocate(sizeof(wsNode));
        char *name = copyText(from, length);
        // Either allocation may have failed, so both are released; freeElement then frees the
        // nodes already linked.
        if (n == nullptr || name == nullptr) {
            release(n);
            release(name);
            e->values = nullptr;
            freeElement(e);
            return nullptr;
        }
        *n = {name, nullptr, last};
        if (last != nullptr)
            last->next = n;
        else
            e->namePath = n;
        last = n;
        if (to == nullptr)
            break;
        from = to + 1;
    }
    // Entered only when the chain is complete, so a failure above leaves the registered elements
    // as they were.
    elements->items[elements->count++] = e;
    return e;
}

void PrinterWebServicesClient::wsStartElement(const char *name, const char **)
{
    // Offers the start tag to the registered elements in order. A path that expects this name
    // moves one step on and the loop continues; the first complete match ends it, so elements
    // registered later do not see this tag.
    for (int k = 0; k < elements->count; k++) {
        element *e = elements->items[k];
        if (e->closed)
            continue;
        bool match = false;
        if (e->isPath != 0) {
            // position is the next name expected, and null stands for the first one. For A^B^C the
            // start of A sets it to B, the start of B sets it to C, and the start of C completes
            // the match.
            wsNode *at = e->position != nullptr ? e->position : e->namePath;
            if (same(at, name)) {
                if (at->next == nullptr)
                    match = true;
                else {
                    e->position = at->next;
                    continue;
                }
            } else if (e->valueSeen && same(at->next, name)) {
                // After a value the end tags have moved position back, so a repeated element is
                // found one node further on. In A^B^C, after the end of C position is B, and
                // another C matches through this branch; after the end of B it is A, and another B
                // leads back in.
                e->position = at->next;
                if (at->next->next == nullptr)
                    match = true;
                else
                    continue;
            }
        } else {
            match = same(e->namePath, name);
        }
        if (match) {
            currentElement = e;
            // Tells wsCharData to open a new value node instead of extending the last one.
            e->matchState = 0;
            return;
        }
    }
}

void PrinterWebServicesClient::wsCharData(const char *text, int length)
{
    element *e = currentElement;
    if (e == nullptr || !inVector(e) || length < 0)
        return;
    // expat may deliver one text in several calls. The first call after a match adds a node to the
    // list and later ones extend it: "12", "&" and "3" end up as the single value "12&3".
    if (e->values == nullptr || e->matchState == 0) {
        wsNode *n = (wsNode *)allocate(sizeof(wsNode));
        char *value = copyText(text, (size_t)length);
        if (n == nullptr || value == nullptr) {
            release(n);
            release(value);
            return;
        }
        *n = {value, nullptr, nullptr};
        if (e->values == nullptr)
            e->values = n;
        else {
            wsNode *last = e->values;
            while (last->next != nullptr)
                last = last->next;
            last->next = n;
            n->prev = last;
        }
    } else {
        wsNode *last = e->values;
        while (last->next != nullptr)
            last = last->next;
        size_t old = strlen(last->value);
        // The joined text is built in new memory and replaces the old only when that succeeded; in
        // pool mode the old text keeps its space until the reset.
        char *joined = (char *)allocate(old + (size_t)length + 1);
        if (joined == nullptr)
            return;
        memcpy(joined, last->value, old);
        memcpy(joined + old, text, (size_t)length);
        joined[old + (size_t)length] = '\0';
        release(last->value);
        last->value = joined;
    }
    e->matchState = 1;
    // Enables the branch for repeated elements in wsStartElement.
    if (e->isPath != 0)
        e->valueSeen = 1;
}

void PrinterWebServicesClient::wsEndElement(const char *name)
{
    // While an element is being collected the next end tag finishes it; the tag's name is not
    // compared.
    if (currentElement != nullptr && inVector(currentElement)) {
        element *e = currentElement;
        // A single name is closed after its first occurrence and ignores later ones until its
        // state is cleared. A path steps back one node instead, ready for a sibling.
        if (e->isPath == 0)
            e->closed = 1;
        else {
            if (e->position != nullptr)
                e->position = e->position->prev;
            e->matchState = 2;
        }
        currentElement = nullptr;
        return;
    }
    currentElement = nullptr;
    for (int k = 0; k < elements->count; k++) {
        element *e = elements->items[k];
        if (e->closed)
            continue;
        // The end of a path's outermost element closes the path, so values come from the first
        // such element only. The end of an inner element moves position to its parent name.
        if (same(e->namePath, name))
            e->closed = 1;
        else if (e->position != nullptr && same(e->position, name))
            e->position = e->position->prev;
    }
}

// expat calls plain functions, so these forwarders turn the user data set in parseInit back into
// the client.
void PrinterWebServicesClient::expatStartElement(void *client, const char *name, const char **attributes)
{
    ((PrinterWebServicesClient *)client)->wsStartElement(name, attributes);
}
void PrinterWebServicesClient::expatEndElement(void *client, const char *name)
{
    ((PrinterWebServicesClient *)client)->wsEndElement(name);
}
void PrinterWebServicesClient::expatCharData(void *client, const char *text, int length)
{
    ((PrinterWebServicesClient *)client)->wsCharData(text, length);
}
void PrinterWebServicesClient::expatComment(void *client, const char *text)
{
    ((PrinterWebServicesClient *)client)->wsComment(text);
}
void PrinterWebServicesClient::expatProcessInstr(void *client, const char *target, const char *data)
{
    ((PrinterWebServicesClient *)client)->wsProcessInstr(target, data);
}

void PrinterWebServicesClient::parseTicket(parseState state, const char *data, int length)
{
    if (parser == nullptr)
        return;
    switch (state) {
    case parseInit:
        // The handlers are set on each parseInit because a new or reset parser has none.
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, expatStartElement, expatEndElement);
        XML_SetCharacterDataHandler(parser, expatCharData);
        XML_SetCommentHandler(parser, expatComment);
        XML_SetProcessingInstructionHandler(parser, expatProcessInstr);
        break;
    case parseData: {
        PoolUse use(&pool);
        XML_Parse(parser, data, length, 0);
        break;
    }
    case parseFinish: {
        PoolUse use(&pool);
        // An empty last chunk with the final flag tells expat that the document is complete.
        XML_Parse(parser, "", 0, 1);
        break;
    }
    }
}

size_t PrinterWebServicesClient::curlData(const char *data, size_t length)
{
    // The receive buffer bounds a chunk well below the parser's int.
    parseTicket(parseData, data, (int)length);
    // curl takes any other count as a write error and breaks off the transfer, so the full length
    // is reported back.
    return length;
}

size_t PrinterWebServicesClient::curlCallBack(char *data, size_t size, size_t count, void *client)
{
    return ((PrinterWebServicesClient *)client)->curlData(data, size * count);
}

// Prepares a retry: the registered elements stay, but their values and match state go, or the text
// of the failed attempt would stand before that of the next one.
void PrinterWebServicesClient::restartParse()
{
    for (int k = 0; k < elements->count; k++) {
        element *e = elements->items[k];
        freeList(e->values);
        e->values = nullptr;
        e->position = nullptr;
        e->valueSeen = e->closed = 0;
        e->matchState = 0;
    }
    currentElement = nullptr;
    if (parser != nullptr) {
        PoolUse use(&pool);
        // The reset also drops the handlers and the user data, hence the parseInit afterwards.
        XML_ParserReset(parser, nullptr);
    }
    parseTicket(parseInit, nullptr, 0);
}

// Looks for an element's names one after another in the given path and accepts the first element
// whose last name ends exactly at the path's end. One character is skipped behind each name,
// whatever it is, so the separator need not be known.
element *PrinterWebServicesClient::findElement(const char *path) const
{
    if (path == nullptr || elements == nullptr)
        return nullptr;
    size_t total = strlen(path);
    for (int k = 0; k < elements->count; k++) {
        element *e = elements->items[k];
        const char *rest = path;
        bool found = true;
        for (wsNode *n = e->namePath; n != nullptr; n = n->next) {
            const char *at = strstr(rest, n->value);
            if (at == nullptr) {
                found = false;
                break;
            }
            rest = at + strlen(n->value);
            if (*rest != '\0')
                rest++;
        }
        if (found && rest == path + total)
            return e;
    }
    return nullptr;
}

wsNode *PrinterWebServicesClient::getElement(const char *path, char)
{
    element *e = findElement(path);
    // The list still belongs to the element: it goes when parsing restarts, on reset or with the
    // client.
    return e != nullptr ? e->values : nullptr;
}

// Passes the values to the caller, who frees them with deleteElemValue in mode 1. With closed
// cleared, a single name can match once more.
wsNode *PrinterWebServicesClient::getElementAndReset(const char *path, char)
{
    element *e = findElement(path);
    if (e == nullptr)
        return nullptr;
    // Detached with its match state, also when it matched nothing, so the next occurrence of
    // its path starts afresh.
    wsNode *values = e->values;
    e->values = e->position = nullptr;
    e->valueSeen = e->closed = 0;
    e->matchState = 0;
    return values;
}

void PrinterWebServicesClient::reset()
{
    // The elements and the parser may lie in the pool, so both are given up before poolReset. The
    // caller's registrations are gone afterwards.
    clearElements();
    processed = 0;
    currentElement = nullptr;
    if (parser != nullptr) {
        PoolUse use(&pool);
        XML_ParserFree(parser);
    }
    parser = nullptr;
    poolReset(&pool, false);
    createParser();
    if (parser == nullptr)
        printf("[%s:%d] ERROR : Not able to create expat parser\n", "reset", __LINE__);
}

void PrinterWebServicesClient::reInitCurlHandle()
{
    if (curlHandle != nullptr)
        curl_easy_cleanup(curlHandle);
    // The new handle needs no setup here, as sendWsTicket sets its options on each call.
    curlHandle = curl_easy_init();
}

void PrinterWebServicesClient::setErrorString(const char *text)
{
    snprintf(errorString, sizeof errorString, "%s", text != nullptr ? text : "");
}

void PrinterWebServicesClient::ticketClear()
{
    ticketLength = 0;
    ticketFits = true;
    if (wsTicket != nullptr)
        wsTicket[0] = '\0';
}

// Once a piece does not fit, ticketFits stays false and later pieces are refused too, so a builder
// can append everything and test once at the end. With a size of 2048 and 2040 bytes in use, 7
// more characters fit and 8 do not.
bool PrinterWebServicesClient::ticketAppend(const char *text)
{
    size_t n = strlen(text);
    if (!ticketFits || wsTicket == nullptr || (size_t)ticketLength + n + 1 > (size_t)ticketSize) {
        ticketFits = false;
        return false;
    }
    // Copies the terminator along, so the buffer is a valid string after each step.
    memcpy(wsTicket + ticketLength, text, n + 1);
    ticketLength += (int)n;
    return true;
}

// Escapes what element text needs; quotes pass unchanged, so it does not suit attribute values.
bool PrinterWebServicesClient::ticketAppendEscaped(const char *text)
{
    char piece[2] = {0, 0};
    for (const char *c = text; *c != '\0' && ticketFits; c++) {
        switch (*c) {
        case '&': ticketAppend("&amp;"); break;
        case '<': ticketAppend("&lt;"); break;
        case '>': ticketAppend("&gt;"); break;
        default: piece[0] = *c; ticketAppend(piece);
        }
    }
    return ticketFits;
}

bool PrinterWebServicesClient::ticketOpenEnvelope()
{
    ticketClear();
    return ticketAppend(kEnvelopeOpen);
}

// Expects the Action element, and ResourceURI where used, to be closed already; only the address
// is escaped, the message id goes in as it is.
bool PrinterWebServicesClient::ticketCloseHeader(const char *messageId, const char *to)
{
    ticketAppend("<a:MessageID>");
    ticketAppend(messageId);
    ticketAppend("</a:MessageID><a:ReplyTo><a:Address>");
    ticketAppend(kAnonymous);
    ticketAppend("</a:Address></a:ReplyTo><a:To s:mustUnderstand=\"1\">");
    ticketAppendEscaped(to);
    return ticketAppend("</a:To></s:Header>");
}

int PrinterWebServicesClient::getWsTicket()
{
    ticketOpenEnvelope();
    ticketAppend(kTransferGet);
    ticketAppend("</a:Action>");
    ticketAppend(kResourceOpen);
    ticketAppendEscaped(pResUri);
    ticketAppend("</h:ResourceURI>");
    ticketCloseHeader(kGetMessageId, pSvcEndPoint);
    ticketAppend("<s:Body></s:Body></s:Envelope>");
    return ticketFits ? 0 : -1;
}

namespace {

// Only the loopback: the admin credential never leaves the card, redirected or not.
int onlyLoopback(void *, char *primaryIp, char *, int, int)
{
    // curl calls this once the connection stands and before the request goes out, for redirect
    // targets too; the abort value ends the transfer there.
    return strcmp(primaryIp, kLoopback) == 0 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// Decides what is worth another try. Status 0 means that no HTTP answer came in, and 404 is
// retried as well, while a complete answer with a status such as 401 or 500 is taken as final.
bool failedAttempt(int result, long status)
{
    return result == CURLE_COULDNT_CONNECT || result == CURLE_PARTIAL_FILE || result == CURLE_SSL_CONNECT_ERROR ||
           status == 404 || status == 0;
}

} // namespace

int PrinterWebServicesClient::performOnce()
{
    // curl reports success for a 404 too, as it judges only the transfer, so the HTTP status is
    // fetched separately.
    int result = (int)curl_easy_perform(curlHandle);
    long status = 0;
    curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &status);
    httpResponse = (int32_t)status;
    return result;
}

int PrinterWebServicesClient::sendWsTicket()
{
    httpResponse = 0;
    if (curlHandle == nullptr || wsTicket == nullptr)
        return CURLE_FAILED_INIT;
    char password[17] = "";
    if (dmGetString(mirlKeyTcpConfigPasswdAdmin, password, sizeof password, 0) == -1) {
        printf("[%s:%d] dmGetString(mirlKeyTcpConfigPasswdAdmin) failed, errno = %d\n", "sendWsTicket", __LINE__,
               errnoGet());
        // A failed read does not stop the request; it goes out with an empty password.
        password[0] = '\0';
    }
    password[sizeof password - 1] = '\0';
    // Built on the first send, reused by later ones and freed in the destructor.
    if (headerList == nullptr)
        headerList = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    curl_easy_setopt(curlHandle, CURLOPT_URL, pSvcEndPoint);
    curl_easy_setopt(curlHandle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curlHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(curlHandle, CURLOPT_PREREQFUNCTION, onlyLoopback);
    curl_easy_setopt(curlHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curlHandle, CURLOPT_POST, 1L);
    // curl keeps the pointer and does not copy the data, so wsTicket must stay unchanged until the
    // last retry is over.
    curl_easy_setopt(curlHandle, CURLOPT_POSTFIELDS, wsTicket);
    curl_easy_setopt(curlHandle, CURLOPT_POSTFIELDSIZE, (long)strlen(wsTicket));
    curl_easy_setopt(curlHandle, CURLOPT_WRITEFUNCTION, curlCallBack);
    curl_easy_setopt(curlHandle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curlHandle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curlHandle, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // stallSeconds. There is no limit on the total time, so a slow but steady answer can finish.
    curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curlHandle, CURLOPT_LOW_SPEED_TIME, (long)stallSeconds);
    curl_easy_setopt(curlHandle, CURLOPT_CONNECTTIMEOUT, 50L);
    curl_easy_setopt(curlHandle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curlHandle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curlHandle, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curlHandle, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
    curl_easy_setopt(curlHandle, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(curlHandle, CURLOPT_PASSWORD, password);
    int result = performOnce();
    for (int retries = 0; failedAttempt(result, httpResponse) && retries < retryCount; retries++) {
        // taskDelay counts ticks, so this is 10 seconds before a retry, with 2 more after it; the
        // second wait comes even when the retry succeeded.
        taskDelay(10 * sysClkRateGet());
        restartParse();
        result = performOnce();
        taskDelay(2 * sysClkRateGet());
    }
    // curl holds its own copy of the password, so that one is replaced as well as the local
    // buffer.
    memset(password, 0, sizeof password);
    curl_easy_setopt(curlHandle, CURLOPT_PASSWORD, "");
    // Only with logErrors set does a failed send reach errorCode; otherwise it shows in the return
    // value and httpResponse alone.
    if (logErrors != 0 && (result != 0 || httpResponse != 200)) {
        errorCode = -1;
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "Problem in Private Web-Services.pResUri = %s, pSvcEndPoint= %s res:%d httpResponse:%d", pResUri,
                  pSvcEndPoint, result, (int)httpResponse);
    }
    // Set after failed sends too; processRequest takes it back for a client that does not wait for
    // the start.
    ippWsAvailable = 2;
    lastSendTick = tickGet();
    return result;
}

void PrinterWebServicesClient::processRequest()
{
    // Kept from before the send. If a client with waitForStart false finds 0 here and its send
    // fails, the value returns from 2 to 0, and the next waiting client still gets its start wait.
    const int gate = ippWsAvailable;
    // The first waiting client marks the start with 1 and sleeps 30 seconds; others that come
    // meanwhile check every 10 seconds until the value changes.
    if (waitForStart && ippWsAvailable == 0) {
        ippWsAvailable = 1;
        taskDelay(30 * sysClkRateGet());
    } else if (waitForStart) {
        while (ippWsAvailable == 1)
            taskDelay(10 * sysClkRateGet());
    }
    if (processed)
        return;
    errorCode = 0;
    setErrorString("");
    // Must come before the send, because curl feeds the parser during the transfer.
    parseTicket(parseInit, nullptr, 0);
    // A request that does not fit its buffer, or a resource URI that did not fit, is not sent.
    if (!uriFits || getWsTicket() != 0) {
        errorCode = -1;
        setErrorString("request does not fit");
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Private Web-Services request to %s does not fit %d bytes",
                  pSvcEndPoint, ticketSize);
    } else if (sendWsTicket() != 0 && !waitForStart) {
        ippWsAvailable = gate;
    }
    parseTicket(parseFinish, nullptr, 0);
    // Also set after a failure, so getElement does not send the request again on its own; reset
    // clears it.
    processed = 1;
}

void PrinterWebServicesClient::showElements()
{
    if (!processed)
        processRequest();
    printf("\n\n\n");
}

// ---- the resource clients

namespace {

// The prefixes belong to the names, so a path matches only if the answer uses the same prefixes.
// The character ^ separates the steps and does not occur in XML names.
const char *const kConfigurationPaths[] = {
    "wprt:Finishings^wprt:CollationSupported",
    "wprt:Finishings^wprt:JobOffsetSupported",
    "wprt:Finishings^wprt:DuplexerInstalled",
    "wprt:Finishings^wprt:StaplerInstalled",
    "wprt:Finishings^wprt:HolePunchInstalled",
    "wprt:Storage^wprt:StorageEntry^wprt:Name",
    "wprt:Storage^wprt:StorageEntry^wprt:Type",
    "wprt:Storage^wprt:StorageEntry^wprt:Size",
    "wprt:Storage^wprt:StorageEntry^wprt:Free",
    "wprt:Storage^wprt:StorageEntry^wprt:Removed",
    "wprt:Storage^wprt:StorageEntry^qvprt:Modes^qvprt:Mode",
    "wprt:Storage^wprt:StorageEntry^qvprt:Available",
    "wprt:Storage^wprt:StorageEntry^qvprt:Encryptions^qvprt:Encryption",
    "wprt:Storage^wprt:StorageEntry^qvprt:Password^qvprt:Alphanumeric",
    "wprt:Storage^wprt:StorageEntry^qvprt:Password^qvprt:MaxLength",
    "wprt:Storage^wprt:StorageEntry^qvprt:Password^qvprt:MinLength",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Name",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Type",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Color",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Level",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Model",
    "wprt:Consumables^wprt:ConsumableEntry^wprt:Removed",
    "wprt:InputBins^wprt:InputBinEntry^wprt:Name",
    "wprt:InputBins^wprt:InputBinEntry^wprt:FeedDirection",
    "wprt:InputBins^wprt:InputBinEntry^wprt:MediaSize",
    "wprt:InputBins^wprt:InputBinEntry^wprt:MediaType",
    "wprt:InputBins^wprt:InputBinEntry^wprt:Capacity",
    "wprt:InputBins^wprt:InputBinEntry^wprt:Level",
    "wprt:OutputBins^wprt:OutputBinEntry^wprt:Name",
    "wprt:OutputBins^wprt:OutputBinEntry^qvprt:Model",
};
const char *const kCapabilityPaths[] = {
    "wprt:DocumentProcessing^wprt:MediaSizeName^wprt:AllowedValue",
    "wprt:DocumentProcessing^wprt:Resolution^wprt:AllowedValue^wprt:Width",
    "wprt:DocumentProcessing^wprt:Resolution^wprt:AllowedValue^wprt:Height",
    "wprt:DocumentProcessing^wprt:Sides^wprt:AllowedValue",
    "wprt:DocumentProcessing^wprt:PrintQuality^wprt:AllowedValue",
    "wprt:DocumentValues^wprt:DocumentDescription^wprt:Format^wprt:AllowedValue",
};
const char *const kStatusPaths[] = {
    "wprt:StatusSummary^wprt:PrinterState",
    "wprt:StatusSummary^wprt:PrinterPrimaryStateReason",
    "wprt:PrinterStateReasons^wprt:PrinterStateReason",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Id",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Time",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:DeviceConditionName",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Severity",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Component^wprt:Name",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Component^wprt:Group",
};

// Gives the client a heap copy of its own, freed in its destructor; null becomes an empty string.
char *copyOrEmpty(const char *text) { return strdup(text != nullptr ? text : ""); }

} // namespace

WSPrintResourceClient::WSPrintResourceClient(const char *resourceUri, const char *const *list, int count)
    : PrinterWebServicesClient(kWsdPrint, resourceUri, 1, 2048), paths(list), pathCount(count)
{}
void WSPrintResourceClient::processRequest()
{
    // Registers the paths once, with the first request; a second pass would add duplicate
    // elements.
    if (!elementsRegistered) {
        for (int k = 0; k < pathCount; k++)
            parseElement(paths[k], 1, '^');
        elementsRegistered = true;
    }
    PrinterWebServicesClient::processRequest();
}
void WSPrintResourceClient::getDataBase()
{
    if (!processed)
        processRequest();
}
wsNode *WSPrintResourceClient::getElement(const char *path, char separator)
{
    // The first read sends the request, so a caller can ask for values right after construction.
    getDataBase();
    return PrinterWebServicesClient::getElement(path, separator);
}

WSPrinterConfiguration::WSPrinterConfiguration()
    : WSPrintResourceClient("urn:qv:imaging:con:service:WSDPrint:WSDPrintService:PrinterConfiguration",
                            kConfigurationPaths, (int)(sizeof kConfigurationPaths / sizeof kConfigurationPaths[0]))
{}
WSPrintCapability::WSPrintCapability()
    : WSPrintResourceClient("urn:qv:imaging:con:service:WSDPrint:WSDPrintService:PrinterCapabilities", kCapabilityPaths,
                            (int)(sizeof kCapabilityPaths / sizeof kCapabilityPaths[0]))
{}
WSPrintPrinterStatus::WSPrintPrinterStatus()
    : WSPrintResourceClient("urn:qv:imaging:con:service:WSDPrint:WSDPrintService:PrinterStatus", kStatusPaths,
                            (int)(sizeof kStatusPaths / sizeof kStatusPaths[0]))
{}

void ResultRequestClient::processRequest()
{
    if (!elementsRegistered) {
        // Registered as a single name, so the first Result element in the answer is the one kept,
        // at whatever depth it stands.
        parseElement("Result", 0, '^');
        elementsRegistered = true;
    }
    PrinterWebServicesClient::processRequest();
}
wsNode *ResultRequestClient::getElement(const char *path, char separator)
{
    if (!processed)
        processRequest();
    return PrinterWebServicesClient::getElement(path, separator);
}

// The resource URI does not go into this request, whose operation is named in the Action header;
// it serves the error log. Certificate and envelope together must fit in 15360 bytes, or nothing
// is sent.
PrintServiceCertificateMgmt::PrintServiceCertificateMgmt(const char *cert, const char *serverUri)
    : ResultRequestClient("http://127.0.0.1:7628/netvoracertificatemanagement",
                          "urn:qv:imaging:con:service:netvoracertificatemanagement:VerifySSLServerCertificateReques", 1,
                          15360),
      certificate(copyOrEmpty(cert)),
      uri(copyOrEmpty(serverUri))
{}
PrintServiceCertificateMgmt::~PrintServiceCertificateMgmt()
{
    free(certificate);
    free(uri);
}
int PrintServiceCertificateMgmt::getWsTicket()
{
    ticketOpenEnvelope();
    ticketAppend(WS_VENDOR_NS_BASE);
    ticketAppend(kCertPath);
    ticketAppend("/VerifySSLServerCertificate</a:Action>");
    // This address is header text only; the connection goes to the endpoint given to the
    // constructor.
    ticketCloseHeader(kCertMessageId, "http://localhost:7628/netvoracertificatemanagement");
    ticketAppend(
        "<s:Body xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><VerifySSLServerCertificateRequest xmlns=\"");
    ticketAppend(WS_VENDOR_NS_BASE);
    ticketAppend(kCertPath);
    ticketAppend("\"><Certificates><Certificate>");
    // Both caller strings are escaped here, since they stand as plain text inside the request's
    // XML.
    ticketAppendEscaped(certificate != nullptr ? certificate : "");
    ticketAppend("</Certificate></Certificates><URI xmlns=\"");
    ticketAppend(WS_VENDOR_NS_BASE);
    ticketAppend(kDictionaryPath);
    ticketAppend("\">");
    ticketAppendEscaped(uri != nullptr ? uri : "");
    ticketAppend("</URI></VerifySSLServerCertificateRequest></s:Body></s:Envelope>");
    return ticketFits ? 0 : -1;
}

zvDataContract::zvDataContract(const char *text)
    : ResultRequestClient("http://127.0.0.1:7628/netvora", "urn:qv:imaging:con:service:netvora:NetvoraService", 1,
                          15360),
      body(copyOrEmpty(text))
{}
zvDataContract::~zvDataContract() { free(body); }
int zvDataContract::getWsTicket()
{
    ticketOpenEnvelope();
    ticketAppend(kTransferPut);
    ticketAppend("</a:Action>");
    ticketAppend(kResourceOpen);
    ticketAppend("urn:qv:imaging:con:service:netvora:NetvoraService</h:ResourceURI>");
    ticketCloseHeader(kGetMessageId, "http://localhost:7628/netvora");
    ticketAppend("<s:Body>");
    // Appended without escaping because it is XML itself; the caller must pass a well-formed
    // fragment.
    ticketAppend(body != nullptr ? body : "");
    ticketAppend("</s:Body></s:Envelope>");
    return ticketFits ? 0 : -1;
}

// ---- entries for the other subsystems

extern "C" int putPkcsCertRequest(const char *pkcs7Pem, void *argument)
{
    // argument is read as a C string holding the server's URI, and null gives an empty URI
    // element.
    PrintServiceCertificateMgmt client(pkcs7Pem, (const char *)argument);
    // A TLS handshake waits on the answer: no start wait for the service.
    client.waitForStart = false;
    // Sends the request, so waitForStart has to be set before this line.
    wsNode *result = client.getElement("Result", '^');
    // The smallest int marks a failure of the exchange itself, apart from the decimal number the
    // service returns. The result list belongs to client, so it is read before the function ends.
    if (client.errorCode != 0 || result == nullptr || result->value == nullptr)
        return (int)0x80000000u;
    return (int)strtol(result->value, nullptr, 10);
}

int putDataContractRequest(const char *body)
{
    if (body == nullptr)
        return -1;
    zvDataContract client(body);
    // If each attempt fails, the ten retries add 120 seconds of delay to the time the transfers
    // take.
    client.retryCount = 10;
    // The return value depends on this: without it a failed send would leave errorCode at 0.
    client.logErrors = 1;
    client.processRequest();
    return client.errorCode;
}
