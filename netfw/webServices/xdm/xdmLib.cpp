// The device-management library: exceptions, the calls' response tickets, the services
// registry and the entry points.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>

#include "dmLib.h"
#include "xdmInternal.h"

const char kXdmFatalInternal[] = "Fatal XDM internal error.  Session unable to complete.";
const char kXdmOtherConfig[] =
    "Unable to configure device.  Other configuration in process. Retry configuration later.";

namespace {

const size_t kFieldMax = 255;

std::vector<char> boundedCopy(const char *text)
{
    std::vector<char> out;
    if (text == nullptr)
        return out;
    size_t n = strnlen(text, kFieldMax);
    out.assign(text, text + n);
    out.push_back('\0');
    return out;
}

std::vector<xmlFramerInstruction *> *respTicketHeader = nullptr;
std::vector<xmlFramerInstruction *> *respTicketFooter = nullptr;
std::once_flag g_eventListsOnce;

void buildEventLists()
{
    static const xmlFramerRequest header[] = {{XMLF_START_OPEN, 1, "SetIntent", nullptr},
                                              {XMLF_ATTR, XMLF_NO_NS, "xmlns", DEVICE_DEFS[15]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[0], DEVICE_DEFS[1]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[2], DEVICE_DEFS[3]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[4], DEVICE_DEFS[5]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[6], DEVICE_DEFS[7]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[8], DEVICE_DEFS[9]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[10], DEVICE_DEFS[11]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[12], DEVICE_DEFS[13]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[14], DEVICE_DEFS[15]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[16], DEVICE_DEFS[17]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[18], DEVICE_DEFS[19]},
                                              {XMLF_XMLNS, XMLF_NO_NS, DEVICE_DEFS[20], DEVICE_DEFS[21]},
                                              {XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr},
                                              {XMLF_START, XMLF_NO_NS, "ixasc:GroupCapabilities", nullptr},
                                              {-1, 0, nullptr, nullptr}};
    static const xmlFramerRequest footer[] = {
        {XMLF_END, XMLF_NO_NS, nullptr, nullptr}, {XMLF_END, XMLF_NO_NS, nullptr, nullptr}, {-1, 0, nullptr, nullptr}};
    respTicketHeader = new std::vector<xmlFramerInstruction *>;
    respTicketFooter = new std::vector<xmlFramerInstruction *>;
    for (const xmlFramerRequest *r = header; r->event >= 0; ++r)
        respTicketHeader->push_back(new xmlFramerInstruction(*r));
    for (const xmlFramerRequest *r = footer; r->event >= 0; ++r)
        respTicketFooter->push_back(new xmlFramerInstruction(*r));
}

} // namespace

// ---- exceptions

XdmMgr::~XdmMgr() { delete details; }

int XdmMgr::createException(const char *text, ExceptionType type)
{
    if (exceptionType != XDM_EXC_NONE)
        return 0;
    exceptionType = type;
    message = text;
    delete details;
    details = nullptr;
    return 1;
}

void XdmMgr::addExceptionDetails(const char *name, const char *value)
{
    if (details == nullptr) {
        details = new std::vector<ResponseTableEntry>;
        details->reserve(200);
        details->push_back(ResponseTableEntry{boundedCopy("dd:ExceptionDetails"), {}, 0});
    }
    details->push_back(ResponseTableEntry{boundedCopy(name), boundedCopy(value), 1});
}

char *XdmMgr::getErrorMsg() const
{
    if (exceptionType == XDM_EXC_FATAL)
        return xmlfCopyText(message);
    return const_cast<char *>(message);
}

int XdmMgr::setTMKey(TransactionManager *s, tmSessionObject_t *request)
{
    if (s == nullptr) {
        createException(kXdmOtherConfig, XDM_EXC_FATAL);
        return -1;
    }
    if (request->index > 0 &&
        (request->multiBit == 0 || static_cast<int>(request->index) >= dmNumObjects(request->key))) {
        createException("DataValidationError", XDM_EXC_DATA);
        return -1;
    }
    int r = s->tmSet(request);
    if (static_cast<uint32_t>(r) == TM_E_ROLE_READ || static_cast<uint32_t>(r) == TM_E_ROLE_WRITE) {
        createException("InvalidUserPrivileges", XDM_EXC_DATA);
        return r;
    }
    if (r < 0) {
        createException("DataValidationError", XDM_EXC_DATA);
        return r;
    }
    ++request->index;
    return r;
}

int XdmMgr::getMapEntryFromTag(const char *text, const mgrMapEntry *map, uint32_t entries)
{
    for (uint32_t i = 0; text != nullptr && i < entries; ++i)
        if (strcmp(map[i].name, text) == 0)
            return static_cast<int>(i);
    createException("InvalidValue", XDM_EXC_DATA);
    addExceptionDetails("dd:UnknownElementValue", text);
    return -1;
}

// ---- calls

XdmLibCall::XdmLibCall(eUserRole r) : role(r)
{
    body.reserve(200);
    framer = new xmlFramer(xdmNamespaces, XDM_NAMESPACES);
    if (framer->getXmlfError() == 0xFFFFFFFFu)
        createException(kXdmFatalInternal, XDM_EXC_FATAL);
    std::call_once(g_eventListsOnce, buildEventLists);
}

XdmLibCall::~XdmLibCall()
{
    for (xmlFramerInstruction *i : body)
        delete i;
    delete framer;
}

void XdmLibCall::buildResponseRequestEntry(int event, uint32_t ns, const char *name, const char *value)
{
    std::vector<char> n = boundedCopy(name), v = boundedCopy(value);
    const char *vp = v.empty() || v[0] == '\0' ? nullptr : v.data();
    body.push_back(new xmlFramerInstruction(event, ns, n.empty() ? nullptr : n.data(), vp));
}

void XdmLibCall::openResponseTicket() { addToResponseTicket(*respTicketHeader); }

void XdmLibCall::addToResponseTicket(const std::vector<xmlFramerInstruction *> &events)
{
    for (const xmlFramerInstruction *i : events)
        framer->xmlfEvent(*i);
}

char *XdmLibCall::closeResponseTicket()
{
    addToResponseTicket(body);
    addToResponseTicket(*respTicketFooter);
    return framer->xmlfEnd();
}

char *XdmLibCall::closeDeviceTicket() { return framer->xmlfEnd(); }

void XdmLibCall::buildTicket(const responseTableRequest *requests, int count)
{
    std::vector<uint32_t> levels;
    levels.reserve(200);
    for (int i = 0; i < count; ++i) {
        const responseTableRequest &r = requests[i];
        while (!levels.empty() && r.level <= levels.back()) {
            buildResponseRequestEntry(XMLF_END, XMLF_NO_NS, nullptr, nullptr);
            levels.pop_back();
        }
        if (i + 1 == count || requests[i + 1].level <= r.level) {
            buildResponseRequestEntry(XMLF_ELEMENT, XMLF_NO_NS, r.name, r.value);
            continue;
        }
        if (r.value == nullptr || r.value[0] == '\0') {
            buildResponseRequestEntry(XMLF_START, XMLF_NO_NS, r.name, nullptr);
        } else {
            buildResponseRequestEntry(XMLF_START_OPEN, XMLF_NO_NS, r.name, nullptr);
            buildResponseRequestEntry(XMLF_ATTR, XMLF_NO_NS, "name", r.value);
            buildResponseRequestEntry(XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr);
        }
        levels.push_back(r.level);
    }
    while (!levels.empty()) {
        buildResponseRequestEntry(XMLF_END, XMLF_NO_NS, nullptr, nullptr);
        levels.pop_back();
    }
}

void XdmLibCall::frameResults(const xdmLibResultDetails &d)
{
    std::vector<responseTableRequest> rows;
    rows.push_back({"ixasc:Group", d.group, 1});
    rows.push_back({"ixasi:Results", nullptr, 2});
    rows.push_back({"Result", d.result, 3});
    if (d.result == nullptr || strcmp(d.result, "Success") != 0) {
        rows.push_back({"FailureDetails", nullptr, 3});
        rows.push_back({"Description", d.description, 4});
        rows.push_back({"KnownFailures", d.knownFailures, 4});
        if (d.details != nullptr)
            for (const ResponseTableEntry &e : *d.details)
                rows.push_back({e.name.data(), e.value.empty() ? nullptr : e.value.data(), e.level + 4});
    }
    buildTicket(rows.data(), static_cast<int>(rows.size()));
}

int XdmLibCall::getMapEntryFromMgr(uint32_t number, const mgrMapEntry *map, uint32_t entries)
{
    for (uint32_t i = 0; i < entries; ++i)
        if (map[i].value == number)
            return static_cast<int>(i);
    return -1;
}

// ---- services registry: one caller at a time (the service's task); the lock keeps a
// second caller safe.

namespace {
std::mutex g_servicesLock;
// Made at the first use: the firmware runs no destructor of a static object.
std::vector<xdmLibService *> &services()
{
    static std::vector<xdmLibService *> *list = new std::vector<xdmLibService *>;
    return *list;
}

void copyField(char *to, const char *from, size_t size)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}
} // namespace

std::vector<xdmLibService *> *ServicesMgr::getServicesVector() { return &services(); }

int ServicesMgr::registerService(const xdmLibService *s)
{
    if (s == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(g_servicesLock);
    for (xdmLibService *r : services())
        if (strncmp(r->serviceId, s->serviceId, sizeof r->serviceId) == 0)
            return -1;
    xdmLibService *c = new xdmLibService;
    copyField(c->serviceId, s->serviceId, sizeof c->serviceId);
    copyField(c->serviceUrn, s->serviceUrn, sizeof c->serviceUrn);
    copyField(c->name, s->name, sizeof c->name);
    copyField(c->version, s->version, sizeof c->version);
    copyField(c->type, s->type, sizeof c->type);
    copyField(c->locationUri, s->locationUri, sizeof c->locationUri);
    copyField(c->descriptionUri, s->descriptionUri, sizeof c->descriptionUri);
    copyField(c->supportUri, s->supportUri, sizeof c->supportUri);
    copyField(c->state, s->state, sizeof c->state);
    copyField(c->entryPointUri, s->entryPointUri, sizeof c->entryPointUri);
    copyField(c->wsdlUri, s->wsdlUri, sizeof c->wsdlUri);
    services().push_back(c);
    return 0;
}

int ServicesMgr::unregisterService(const char *id)
{
    if (id == nullptr)
        return -1;
    std::lock_guard<std::mutex> hold(g_servicesLock);
    for (auto it = services().begin(); it != services().end(); ++it)
        if (strncmp((*it)->serviceId, id, sizeof(*it)->serviceId) == 0) {
            delete *it;
            services().erase(it);
            return 0;
        }
    return -1;
}

const xdmLibService *ServicesMgr::getRegisteredService(const char *id)
{
    std::lock_guard<std::mutex> hold(g_servicesLock);
    for (xdmLibService *r : services())
        if (id != nullptr && strncmp(r->serviceId, id, sizeof r->serviceId) == 0)
            return r;
    return nullptr;
}

void ServicesMgr::clear()
{
    std::lock_guard<std::mutex> hold(g_servicesLock);
    for (xdmLibService *r : services())
        delete r;
    services().clear();
}

// ---- entry points

namespace {
std::mutex g_libLock; // one request at a time over the shared table and scratch records
TicketMgr *g_ticketMgr = nullptr;
} // namespace

TicketMgr *XdmLib::intentTicketMgr()
{
    if (g_ticketMgr == nullptr)
        g_ticketMgr = new TicketMgr;
    return g_ticketMgr;
}

int XdmLib::get(eUserRole role, int path, char **answer)
{
    std::lock_guard<std::mutex> hold(g_libLock);
    *answer = nullptr;
    XdmLibGet call(role);
    intentTicketMgr()->buildDeviceTicket(path, &call, ServicesMgr::getServicesVector());
    if (call.exceptionType != XDM_EXC_NONE) {
        // A data exception leaves an unfinished ticket: the caller sees the failure.
        *answer = call.getResponseException();
        return -1;
    }
    *answer = call.getResponseTicket();
    return 0;
}

int XdmLib::set(eUserRole role, int responseWanted, const char *ticket, char **answer, XdmLibSet *given)
{
    std::lock_guard<std::mutex> hold(g_libLock);
    *answer = nullptr;
    std::unique_ptr<XdmLibSet> own;
    if (given == nullptr)
        own.reset(new XdmLibSet(role));
    XdmLibSet *call = given != nullptr ? given : own.get();
    if (call->getResponseException() == nullptr)
        intentTicketMgr()->processIntentTicket(ticket, call);
    if (call->getResponseException() != nullptr) {
        *answer = xmlfCopyText(call->getResponseException());
        return -1;
    }
    if (responseWanted != 0)
        *answer = call->getResponseTicket();
    return 0;
}

extern "C" {

int xdmLibInit(void) { return 0; }
int xdmLibActv(void) { return 0; }
int xdmLibGet(eUserRole role, int path, char **answer) { return XdmLib::get(role, path, answer); }
int xdmLibSet(eUserRole role, int responseWanted, const char *ticket, char **answer)
{
    return XdmLib::set(role, responseWanted, ticket, answer);
}
int xdmLibRegisterService(const xdmLibService *service) { return ServicesMgr::registerService(service); }
int xdmLibUnregisterService(const char *serviceId) { return ServicesMgr::unregisterService(serviceId); }

} // extern "C"
