// Handle database, protocol interfaces, the driver model and the system table.
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <list>
#include <set>

#include "coreInternal.h"

namespace uefisim {

EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID kBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
EFI_GUID kDiskIoGuid = EFI_DISK_IO_PROTOCOL_GUID;
EFI_GUID kSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
EFI_GUID kTextOutGuid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
EFI_GUID kTextInGuid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
EFI_GUID kFileInfoGuid = EFI_FILE_INFO_ID;
EFI_GUID kFsInfoGuid = EFI_FILE_SYSTEM_INFO_ID;
EFI_GUID kFsLabelGuid = EFI_FILE_SYSTEM_VOLUME_LABEL_ID;

namespace {

const UINT32 kHandleMagic = 0x6C646E68; // "hndl"

struct OpenEntry {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    UINT32 attributes;
    UINT32 count;
};

struct ProtocolEntry {
    EFI_GUID guid;
    void *iface;
    std::vector<OpenEntry> opens;
};

struct Handle {
    UINT32 magic = kHandleMagic;
    std::list<ProtocolEntry> protocols;
};

std::list<Handle *> g_handles; // in creation order
std::set<Handle *> g_live;
EFI_HANDLE g_coreImage;
std::vector<EFI_CONFIGURATION_TABLE> g_configTables;

EFI_SYSTEM_TABLE g_st;
EFI_BOOT_SERVICES g_bs;
EFI_RUNTIME_SERVICES g_rt;
bool g_started;

Handle *asHandle(EFI_HANDLE h)
{
    Handle *p = static_cast<Handle *>(h);
    return (p && g_live.count(p)) ? p : nullptr;
}

ProtocolEntry *findProtocol(Handle *h, const EFI_GUID *g)
{
    for (auto &p : h->protocols)
        if (guidEq(&p.guid, g))
            return &p;
    return nullptr;
}

Handle *createHandle()
{
    Handle *h = new Handle;
    g_handles.push_back(h);
    g_live.insert(h);
    return h;
}

void destroyHandle(Handle *h)
{
    g_live.erase(h);
    g_handles.remove(h);
    registrationsDropHandle(h);
    delete h;
}

std::vector<Handle *> handlesSnapshot() { return std::vector<Handle *>(g_handles.begin(), g_handles.end()); }

EFI_DEVICE_PATH_PROTOCOL *devicePathOf(Handle *h)
{
    ProtocolEntry *p = findProtocol(h, &kDevicePathGuid);
    return p ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(p->iface) : nullptr;
}

// ---- Protocol interfaces ----

EFI_STATUS EFIAPI installProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                           VOID *Interface)
{
    if (!Handle || !Protocol || Type != EFI_NATIVE_INTERFACE)
        return EFI_INVALID_PARAMETER;
    struct Handle *h = nullptr;
    if (*Handle) {
        h = asHandle(*Handle);
        if (!h)
            return EFI_INVALID_PARAMETER;
        if (findProtocol(h, Protocol))
            return EFI_INVALID_PARAMETER;
    } else {
        h = createHandle();
    }
    ProtocolEntry e;
    e.guid = *Protocol;
    e.iface = Interface;
    h->protocols.push_back(e);
    *Handle = h;
    notifyProtocolInstalled(Protocol, h);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI disconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE);
EFI_STATUS EFIAPI connectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN);

// Disconnects every driver that holds the protocol by driver; then drops the weaker opens.
// Returns false when something still holds it.
bool releaseProtocol(Handle *h, ProtocolEntry *p)
{
    for (int round = 0; round < 64; ++round) {
        EFI_HANDLE agent = nullptr;
        for (auto &o : p->opens)
            if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
                agent = o.agent;
                break;
            }
        if (!agent)
            break;
        if (EFI_ERROR(disconnectController(h, agent, nullptr)))
            break;
        p = findProtocol(h, &p->guid);
        if (!p)
            return true;
    }
    bool held = false;
    for (auto &o : p->opens)
        if (o.attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE))
            held = true;
    if (held)
        return false;
    p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                  [](const OpenEntry &o) {
                                      return (o.attributes &
                                              (EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL |
                                               EFI_OPEN_PROTOCOL_TEST_PROTOCOL)) != 0;
                                  }),
                   p->opens.end());
    return p->opens.empty();
}

EFI_STATUS EFIAPI uninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface)
{
    struct Handle *h = asHandle(Handle);
    if (!h || !Protocol)
        return EFI_INVALID_PARAMETER;
    ProtocolEntry *p = findProtocol(h, Protocol);
    if (!p || p->iface != Interface)
        return EFI_NOT_FOUND;
    if (!releaseProtocol(h, p)) {
        connectController(h, nullptr, nullptr, TRUE);
        return EFI_ACCESS_DENIED;
    }
    p = findProtocol(h, Protocol);
    if (p)
        h->protocols.remove_if([&](const ProtocolEntry &e) { return &e == p; });
    if (h->protocols.empty())
        destroyHandle(h);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI reinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                             VOID *NewInterface)
{
    struct Handle *h = asHandle(Handle);
    if (!h || !Protocol)
        return EFI_INVALID_PARAMETER;
    ProtocolEntry *p = findProtocol(h, Protocol);
    if (!p || p->iface != OldInterface)
        return EFI_NOT_FOUND;
    if (!releaseProtocol(h, p)) {
        connectController(h, nullptr, nullptr, TRUE);
        return EFI_ACCESS_DENIED;
    }
    p = findProtocol(h, Protocol);
    if (!p)
        return EFI_NOT_FOUND;
    p->iface = NewInterface;
    notifyProtocolInstalled(Protocol, h);
    connectController(h, nullptr, nullptr, TRUE);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI openProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                               EFI_HANDLE Controller, UINT32 Attributes)
{
    if (!Protocol)
        return EFI_INVALID_PARAMETER;
    if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && !Interface)
        return EFI_INVALID_PARAMETER;
    struct Handle *h = asHandle(Handle);
    if (!h)
        return EFI_INVALID_PARAMETER;
    switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
        if (!asHandle(Agent) || !asHandle(Controller) || Controller == Handle)
            return EFI_INVALID_PARAMETER;
        break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (!asHandle(Agent) || !asHandle(Controller))
            return EFI_INVALID_PARAMETER;
        break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
        if (!asHandle(Agent))
            return EFI_INVALID_PARAMETER;
        break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    default: return EFI_INVALID_PARAMETER;
    }
    ProtocolEntry *p = findProtocol(h, Protocol);
    if (!p) {
        if (Interface && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
            *Interface = nullptr;
        return EFI_UNSUPPORTED;
    }
    bool wantDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    bool wantExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
    if (wantDriver || wantExclusive) {
        bool disconnect = false;
        for (auto &o : p->opens) {
            bool sameAgent = o.agent == Agent;
            if (o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) {
                if (sameAgent && wantDriver) {
                    *Interface = p->iface;
                    return EFI_ALREADY_STARTED;
                }
                return EFI_ACCESS_DENIED;
            }
            if (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) {
                if (sameAgent) {
                    *Interface = p->iface;
                    return EFI_ALREADY_STARTED;
                }
                if (!wantExclusive)
                    return EFI_ACCESS_DENIED;
                disconnect = true;
            }
        }
        if (disconnect) {
            for (int round = 0; round < 64; ++round) {
                EFI_HANDLE other = nullptr;
                for (auto &o : p->opens)
                    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent != Agent)
                        other = o.agent;
                if (!other)
                    break;
                if (EFI_ERROR(disconnectController(h, other, nullptr)))
                    return EFI_ACCESS_DENIED;
                p = findProtocol(h, Protocol);
                if (!p)
                    return EFI_UNSUPPORTED;
            }
        }
    }
    if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
        return EFI_SUCCESS;
    *Interface = p->iface;
    for (auto &o : p->opens)
        if (o.agent == Agent && o.controller == Controller && o.attributes == Attributes) {
            o.count++;
            return EFI_SUCCESS;
        }
    p->opens.push_back({Agent, Controller, Attributes, 1});
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI closeProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller)
{
    struct Handle *h = asHandle(Handle);
    if (!h || !Protocol || !asHandle(Agent) || (Controller && !asHandle(Controller)))
        return EFI_INVALID_PARAMETER;
    ProtocolEntry *p = findProtocol(h, Protocol);
    if (!p)
        return EFI_NOT_FOUND;
    size_t before = p->opens.size();
    p->opens.erase(std::remove_if(p->opens.begin(), p->opens.end(),
                                  [&](const OpenEntry &o) { return o.agent == Agent && o.controller == Controller; }),
                   p->opens.end());
    return p->opens.size() == before ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI handleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface)
{
    return openProtocol(Handle, Protocol, Interface, g_coreImage, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI openProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount)
{
    struct Handle *h = asHandle(Handle);
    if (!h || !Protocol || !EntryBuffer || !EntryCount)
        return EFI_INVALID_PARAMETER;
    ProtocolEntry *p = findProtocol(h, Protocol);
    if (!p)
        return EFI_NOT_FOUND;
    size_t n = p->opens.size();
    VOID *buf = nullptr;
    EFI_STATUS s =
        allocatePool(EfiBootServicesData, (UINTN)(n ? n : 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &buf);
    if (EFI_ERROR(s))
        return EFI_OUT_OF_RESOURCES;
    auto *e = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(buf);
    for (size_t i = 0; i < n; ++i)
        e[i] = {p->opens[i].agent, p->opens[i].controller, p->opens[i].attributes, p->opens[i].count};
    *EntryBuffer = e;
    *EntryCount = (UINTN)n;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI protocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *Count)
{
    struct Handle *h = asHandle(Handle);
    if (!h || !ProtocolBuffer || !Count)
        return EFI_INVALID_PARAMETER;
    size_t n = h->protocols.size();
    VOID *buf = nullptr;
    if (EFI_ERROR(allocatePool(EfiBootServicesData, (UINTN)(n ? n : 1) * sizeof(EFI_GUID *), &buf)))
        return EFI_OUT_OF_RESOURCES;
    auto **g = static_cast<EFI_GUID **>(buf);
    size_t i = 0;
    for (auto &p : h->protocols)
        g[i++] = &p.guid;
    *ProtocolBuffer = g;
    *Count = (UINTN)n;
    return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> locate(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID *protocol, VOID *key, EFI_STATUS *status)
{
    std::vector<EFI_HANDLE> out;
    *status = EFI_SUCCESS;
    switch (type) {
    case AllHandles:
        for (auto *h : g_handles)
            out.push_back(h);
        break;
    case ByProtocol:
        if (!protocol) {
            *status = EFI_INVALID_PARAMETER;
            return out;
        }
        for (auto *h : g_handles)
            if (findProtocol(h, protocol))
                out.push_back(h);
        break;
    case ByRegisterNotify: {
        if (!registrationValid(key)) {
            *status = EFI_INVALID_PARAMETER;
            return out;
        }
        EFI_HANDLE h = registrationNext(key);
        if (h)
            out.push_back(h);
        break;
    }
    default: *status = EFI_INVALID_PARAMETER; return out;
    }
    if (out.empty())
        *status = EFI_NOT_FOUND;
    return out;
}

EFI_STATUS EFIAPI locateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                               UINTN *BufferSize, EFI_HANDLE *Buffer)
{
    if (!BufferSize)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s;
    std::vector<EFI_HANDLE> v = locate(SearchType, Protocol, SearchKey, &s);
    if (EFI_ERROR(s))
        return s;
    UINTN need = (UINTN)(v.size() * sizeof(EFI_HANDLE));
    if (*BufferSize < need) {
        *BufferSize = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Buffer)
        return EFI_INVALID_PARAMETER;
    *BufferSize = need;
    memcpy(Buffer, v.data(), need);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                     UINTN *NoHandles, EFI_HANDLE **Buffer)
{
    if (!NoHandles || !Buffer)
        return EFI_INVALID_PARAMETER;
    *NoHandles = 0;
    *Buffer = nullptr;
    EFI_STATUS s;
    std::vector<EFI_HANDLE> v = locate(SearchType, Protocol, SearchKey, &s);
    if (EFI_ERROR(s))
        return s;
    VOID *buf = nullptr;
    if (EFI_ERROR(allocatePool(EfiBootServicesData, (UINTN)(v.size() * sizeof(EFI_HANDLE)), &buf)))
        return EFI_OUT_OF_RESOURCES;
    memcpy(buf, v.data(), v.size() * sizeof(EFI_HANDLE));
    *Buffer = static_cast<EFI_HANDLE *>(buf);
    *NoHandles = (UINTN)v.size();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI locateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface)
{
    if (!Protocol || !Interface)
        return EFI_INVALID_PARAMETER;
    *Interface = nullptr;
    if (Registration) {
        if (!registrationValid(Registration))
            return EFI_INVALID_PARAMETER;
        Handle *h = asHandle(registrationNext(Registration));
        ProtocolEntry *p = h ? findProtocol(h, Protocol) : nullptr;
        if (!p)
            return EFI_NOT_FOUND;
        *Interface = p->iface;
        return EFI_SUCCESS;
    }
    for (auto *h : g_handles)
        if (ProtocolEntry *p = findProtocol(h, Protocol)) {
            *Interface = p->iface;
            return EFI_SUCCESS;
        }
    return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI locateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device)
{
    if (!Protocol || !DevicePath || !*DevicePath || !Device)
        return EFI_INVALID_PARAMETER;
    const UINT8 *want = reinterpret_cast<const UINT8 *>(*DevicePath);
    UINTN wantSize = dpSize(*DevicePath);
    Handle *best = nullptr;
    UINTN bestSize = 0;
    for (auto *h : g_handles) {
        if (!findProtocol(h, Protocol))
            continue;
        EFI_DEVICE_PATH_PROTOCOL *dp = devicePathOf(h);
        if (!dp)
            continue;
        UINTN sz = dpSize(dp);
        if (sz > wantSize || memcmp(dp, want, sz) != 0)
            continue;
        // the match must end on a node boundary of the path asked for
        const EFI_DEVICE_PATH_PROTOCOL *n = *DevicePath;
        UINTN at = 0;
        while (at < sz && !dpIsEnd(n)) {
            at += dpNodeLen(n);
            n = dpNext(n);
        }
        if (at != sz)
            continue;
        if (!best || sz > bestSize) {
            best = h;
            bestSize = sz;
        }
    }
    if (!best)
        return EFI_NOT_FOUND;
    *Device = best;
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(want) + bestSize);
    return EFI_SUCCESS;
}

bool devicePathTaken(EFI_DEVICE_PATH_PROTOCOL *dp)
{
    UINTN sz = dpSize(dp);
    for (auto *h : g_handles) {
        EFI_DEVICE_PATH_PROTOCOL *o = devicePathOf(h);
        if (o && dpSize(o) == sz && memcmp(o, dp, sz) == 0)
            return true;
    }
    return false;
}

EFI_STATUS EFIAPI installMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...)
{
    if (!Handle)
        return EFI_INVALID_PARAMETER;
    std::vector<std::pair<EFI_GUID *, VOID *>> pairs;
    va_list ap;
    va_start(ap, Handle);
    for (;;) {
        EFI_GUID *g = va_arg(ap, EFI_GUID *);
        if (!g)
            break;
        VOID *i = va_arg(ap, VOID *);
        pairs.push_back({g, i});
    }
    va_end(ap);
    for (auto &pr : pairs)
        if (guidEq(pr.first, &kDevicePathGuid) && pr.second &&
            devicePathTaken(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(pr.second)))
            return EFI_ALREADY_STARTED;
    EFI_TPL old = raiseTpl(TPL_NOTIFY);
    EFI_HANDLE h = *Handle;
    size_t done = 0;
    EFI_STATUS s = EFI_SUCCESS;
    for (; done < pairs.size(); ++done) {
        s = installProtocolInterface(&h, pairs[done].first, EFI_NATIVE_INTERFACE, pairs[done].second);
        if (EFI_ERROR(s))
            break;
    }
    if (EFI_ERROR(s)) {
        while (done-- > 0)
            uninstallProtocolInterface(h, pairs[done].first, pairs[done].second);
    } else {
        *Handle = h;
    }
    restoreTpl(old);
    return s;
}

EFI_STATUS EFIAPI uninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...)
{
    std::vector<std::pair<EFI_GUID *, VOID *>> pairs;
    va_list ap;
    va_start(ap, Handle);
    for (;;) {
        EFI_GUID *g = va_arg(ap, EFI_GUID *);
        if (!g)
            break;
        VOID *i = va_arg(ap, VOID *);
        pairs.push_back({g, i});
    }
    va_end(ap);
    size_t done = 0;
    EFI_STATUS s = EFI_SUCCESS;
    for (; done < pairs.size(); ++done) {
        s = uninstallProtocolInterface(Handle, pairs[done].first, pairs[done].second);
        if (EFI_ERROR(s))
            break;
    }
    if (EFI_ERROR(s)) {
        EFI_HANDLE h = asHandle(Handle) ? Handle : nullptr;
        while (done-- > 0)
            installProtocolInterface(&h, pairs[done].first, EFI_NATIVE_INTERFACE, pairs[done].second);
        return EFI_INVALID_PARAMETER;
    }
    return EFI_SUCCESS;
}

// ---- Driver model ----

std::vector<EFI_DRIVER_BINDING_PROTOCOL *> driversByVersion()
{
    std::vector<EFI_DRIVER_BINDING_PROTOCOL *> v;
    for (auto *h : g_handles)
        if (ProtocolEntry *p = findProtocol(h, &kDriverBindingGuid))
            v.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(p->iface));
    std::stable_sort(v.begin(), v.end(), [](auto *a, auto *b) { return a->Version > b->Version; });
    return v;
}

std::vector<EFI_HANDLE> childrenOf(Handle *h, EFI_HANDLE agent)
{
    std::vector<EFI_HANDLE> out;
    for (auto &p : h->protocols)
        for (auto &o : p.opens)
            if ((o.attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) && (!agent || o.agent == agent) &&
                std::find(out.begin(), out.end(), o.controller) == out.end())
                out.push_back(o.controller);
    return out;
}

int g_connectDepth;

EFI_STATUS EFIAPI connectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *Remaining, BOOLEAN Recursive)
{
    Handle *h = asHandle(Controller);
    if (!h)
        return EFI_INVALID_PARAMETER;
    if (g_connectDepth > 32)
        return EFI_DEVICE_ERROR;
    ++g_connectDepth;
    std::vector<EFI_DRIVER_BINDING_PROTOCOL *> order;
    if (DriverImageHandle)
        for (EFI_HANDLE *d = DriverImageHandle; *d; ++d)
            if (Handle *dh = asHandle(*d))
                if (ProtocolEntry *p = findProtocol(dh, &kDriverBindingGuid))
                    order.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(p->iface));
    for (auto *d : driversByVersion())
        if (std::find(order.begin(), order.end(), d) == order.end())
            order.push_back(d);
    std::vector<EFI_DRIVER_BINDING_PROTOCOL *> tried;
    bool started = false;
    for (bool again = true; again && asHandle(Controller);) {
        again = false;
        for (auto *d : order) {
            if (std::find(tried.begin(), tried.end(), d) != tried.end())
                continue;
            // the driver may have gone with an unloaded image
            bool live = false;
            for (auto *dd : driversByVersion())
                live |= dd == d;
            if (!live)
                continue;
            // after a start every driver not started yet is asked again: the started one may
            // have installed what another needs
            if (EFI_ERROR(d->Supported(d, Controller, Remaining)))
                continue;
            if (!EFI_ERROR(d->Start(d, Controller, Remaining))) {
                tried.push_back(d);
                started = true;
                again = true;
                break;
            }
        }
    }
    if (Recursive && asHandle(Controller))
        for (EFI_HANDLE c : childrenOf(h, nullptr))
            if (asHandle(c))
                connectController(c, nullptr, nullptr, TRUE);
    --g_connectDepth;
    // connected: a driver was started now, or one manages the controller already
    bool managed = false;
    if (asHandle(Controller))
        for (auto &p : h->protocols)
            for (auto &o : p.opens)
                managed |= (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
    return started || managed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI disconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle)
{
    Handle *h = asHandle(Controller);
    if (!h || (DriverImageHandle && !asHandle(DriverImageHandle)) || (ChildHandle && !asHandle(ChildHandle)))
        return EFI_INVALID_PARAMETER;
    std::vector<EFI_HANDLE> agents;
    for (auto &p : h->protocols)
        for (auto &o : p.opens)
            if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && (!DriverImageHandle || o.agent == DriverImageHandle) &&
                std::find(agents.begin(), agents.end(), o.agent) == agents.end())
                agents.push_back(o.agent);
    EFI_STATUS result = EFI_SUCCESS;
    for (EFI_HANDLE a : agents) {
        // an earlier Stop may have taken this driver off the controller already
        bool holds = false;
        for (auto &p : h->protocols)
            for (auto &o : p.opens)
                holds |= (o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && o.agent == a;
        if (!holds)
            continue;
        Handle *ah = asHandle(a);
        ProtocolEntry *bp = ah ? findProtocol(ah, &kDriverBindingGuid) : nullptr;
        if (!bp)
            continue;
        auto *drv = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(bp->iface);
        std::vector<EFI_HANDLE> kids = childrenOf(h, a);
        bool stopAll = true;
        if (ChildHandle) {
            // only the driver that made the child is asked, and only about that child
            if (std::find(kids.begin(), kids.end(), ChildHandle) == kids.end())
                continue;
            kids.assign(1, ChildHandle);
            stopAll = false;
        }
        EFI_STATUS s = EFI_SUCCESS;
        if (!kids.empty())
            s = drv->Stop(drv, Controller, (UINTN)kids.size(), kids.data());
        if (!EFI_ERROR(s) && asHandle(Controller)) {
            // with one child named, the driver lets go of the controller only with its last child
            if (stopAll || childrenOf(h, a).empty())
                s = drv->Stop(drv, Controller, 0, nullptr);
        }
        if (EFI_ERROR(s))
            result = s;
        if (!asHandle(Controller))
            break;
    }
    return result;
}

// ---- Miscellaneous boot services ----

EFI_STATUS EFIAPI installConfigurationTable(EFI_GUID *Guid, VOID *Table)
{
    if (!Guid)
        return EFI_INVALID_PARAMETER;
    for (size_t i = 0; i < g_configTables.size(); ++i)
        if (guidEq(&g_configTables[i].VendorGuid, Guid)) {
            if (Table)
                g_configTables[i].VendorTable = Table;
            else
                g_configTables.erase(g_configTables.begin() + (long)i);
            goto done;
        }
    if (!Table)
        return EFI_NOT_FOUND;
    g_configTables.push_back({*Guid, Table});
done:
    g_st.NumberOfTableEntries = (UINTN)g_configTables.size();
    g_st.ConfigurationTable = g_configTables.empty() ? nullptr : g_configTables.data();
    g_st.Hdr.CRC32 = 0;
    g_st.Hdr.CRC32 = crc32(&g_st, g_st.Hdr.HeaderSize);
    return EFI_SUCCESS;
}

UINT64 g_monotonic;
EFI_STATUS EFIAPI getNextMonotonicCount(UINT64 *Count)
{
    if (!Count)
        return EFI_INVALID_PARAMETER;
    *Count = g_monotonic++;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI exitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI calculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32)
{
    if (!Data || !Crc32 || DataSize == 0)
        return EFI_INVALID_PARAMETER;
    *Crc32 = crc32(Data, DataSize);
    return EFI_SUCCESS;
}

VOID EFIAPI copyMem(VOID *d, VOID *s, UINTN n) { memmove(d, s, n); }
VOID EFIAPI setMem(VOID *b, UINTN n, UINT8 v) { memset(b, v, n); }

void tableCrc(EFI_TABLE_HEADER *h)
{
    h->CRC32 = 0;
    h->CRC32 = crc32(h, h->HeaderSize);
}

} // namespace

bool handleValid(EFI_HANDLE h) { return asHandle(h) != nullptr; }

void closeAllOpensByAgent(EFI_HANDLE agent)
{
    for (auto *h : g_handles)
        for (auto &p : h->protocols)
            p.opens.erase(
                std::remove_if(p.opens.begin(), p.opens.end(), [&](const OpenEntry &o) { return o.agent == agent; }),
                p.opens.end());
}

EFI_HANDLE newHandleForCore() { return createHandle(); }

// ---- Device paths ----

UINTN dpNodeLen(const EFI_DEVICE_PATH_PROTOCOL *n) { return (UINTN)n->Length[0] | ((UINTN)n->Length[1] << 8); }
bool dpIsEnd(const EFI_DEVICE_PATH_PROTOCOL *n)
{
    return n->Type == END_DEVICE_PATH_TYPE && n->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}
const EFI_DEVICE_PATH_PROTOCOL *dpNext(const EFI_DEVICE_PATH_PROTOCOL *n)
{
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(n) + dpNodeLen(n));
}
UINTN dpSize(const EFI_DEVICE_PATH_PROTOCOL *p)
{
    UINTN s = 0;
    for (int i = 0; i < 256 && !dpIsEnd(p) && dpNodeLen(p) >= 4; ++i, p = dpNext(p))
        s += dpNodeLen(p);
    return s;
}
std::vector<UINT8> dpAppend(const EFI_DEVICE_PATH_PROTOCOL *p, const void *node, UINTN nodeLen)
{
    UINTN s = p ? dpSize(p) : 0;
    std::vector<UINT8> v(s + nodeLen + 4);
    if (s)
        memcpy(v.data(), p, s);
    memcpy(v.data() + s, node, nodeLen);
    UINT8 end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
    memcpy(v.data() + s + nodeLen, end, 4);
    return v;
}

std::string utf16ToUtf8(const CHAR16 *s)
{
    std::string out;
    for (; s && *s; ++s) {
        UINT32 c = *s;
        if (c < 0x80)
            out += (char)c;
        else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string &s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        UINT32 cp = c;
        size_t n = 1;
        if (c >= 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
        }
        out += (char16_t)cp;
        i += n;
    }
    return out;
}

} // namespace uefisim

using namespace uefisim;

EFI_SYSTEM_TABLE *UefiSimStart()
{
    if (g_started)
        UefiSimStop();
    g_started = true;
    memset(&g_bs, 0, sizeof g_bs);
    memset(&g_rt, 0, sizeof g_rt);
    memset(&g_st, 0, sizeof g_st);
    gST = &g_st;
    gBS = &g_bs;
    gRT = &g_rt;
    eventsReset();
    runtimeReset(); // fills g_rt's services

    g_bs.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    g_bs.Hdr.Revision = (2u << 16) | 10u;
    g_bs.Hdr.HeaderSize = sizeof g_bs;
    g_bs.RaiseTPL = raiseTpl;
    g_bs.RestoreTPL = restoreTpl;
    g_bs.AllocatePages = allocatePages;
    g_bs.FreePages = freePages;
    g_bs.GetMemoryMap = getMemoryMap;
    g_bs.AllocatePool = allocatePool;
    g_bs.FreePool = freePool;
    g_bs.CreateEvent = createEvent;
    g_bs.SetTimer = setTimer;
    g_bs.WaitForEvent = waitForEvent;
    g_bs.SignalEvent = signalEvent;
    g_bs.CloseEvent = closeEvent;
    g_bs.CheckEvent = checkEvent;
    g_bs.InstallProtocolInterface = installProtocolInterface;
    g_bs.ReinstallProtocolInterface = reinstallProtocolInterface;
    g_bs.UninstallProtocolInterface = uninstallProtocolInterface;
    g_bs.HandleProtocol = handleProtocol;
    g_bs.RegisterProtocolNotify = registerProtocolNotify;
    g_bs.LocateHandle = locateHandle;
    g_bs.LocateDevicePath = locateDevicePath;
    g_bs.InstallConfigurationTable = installConfigurationTable;
    g_bs.LoadImage = loadImage;
    g_bs.StartImage = startImage;
    g_bs.Exit = exitImage;
    g_bs.UnloadImage = unloadImage;
    g_bs.ExitBootServices = exitBootServices;
    g_bs.GetNextMonotonicCount = getNextMonotonicCount;
    g_bs.Stall = stall;
    g_bs.SetWatchdogTimer = setWatchdogTimer;
    g_bs.ConnectController = connectController;
    g_bs.DisconnectController = disconnectController;
    g_bs.OpenProtocol = openProtocol;
    g_bs.CloseProtocol = closeProtocol;
    g_bs.OpenProtocolInformation = openProtocolInformation;
    g_bs.ProtocolsPerHandle = protocolsPerHandle;
    g_bs.LocateHandleBuffer = locateHandleBuffer;
    g_bs.LocateProtocol = locateProtocol;
    g_bs.InstallMultipleProtocolInterfaces = installMultipleProtocolInterfaces;
    g_bs.UninstallMultipleProtocolInterfaces = uninstallMultipleProtocolInterfaces;
    g_bs.CalculateCrc32 = calculateCrc32;
    g_bs.CopyMem = copyMem;
    g_bs.SetMem = setMem;
    g_bs.CreateEventEx = createEventEx;
    tableCrc(&g_bs.Hdr);

    static CHAR16 vendor[] = u"Printer firmware UEFI stand-in";
    g_st.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    g_st.Hdr.Revision = (2u << 16) | 10u;
    g_st.Hdr.HeaderSize = sizeof g_st;
    g_st.FirmwareVendor = vendor;
    g_st.FirmwareRevision = 0x00010000;
    g_st.BootServices = &g_bs;
    g_st.RuntimeServices = &g_rt;

    static EFI_LOADED_IMAGE_PROTOCOL coreLoaded;
    memset(&coreLoaded, 0, sizeof coreLoaded);
    coreLoaded.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    coreLoaded.SystemTable = &g_st;
    coreLoaded.ImageCodeType = EfiBootServicesCode;
    coreLoaded.ImageDataType = EfiBootServicesData;
    EFI_HANDLE core = nullptr;
    installProtocolInterface(&core, &kLoadedImageGuid, EFI_NATIVE_INTERFACE, &coreLoaded);
    g_coreImage = core;
    consoleInit(&g_st);
    tableCrc(&g_st.Hdr);
    storageInit();
    fatInit();
    cpuReset();
    cryptoInit();
    dataHubInit();
    debugImageTableInit();
    collationInit();
    errorDisplayInit();
    diskManagementInit();
    timersInit();
    rngInit();
    hiiInit();
    shellReset();
    platformInit();
    return &g_st;
}

void UefiSimStop()
{
    if (!g_started)
        return;
    mpReset();
    platformReset();
    storageReset();
    netReset();
    shellReset();
    imagesReset();
    // Whatever is left (drivers' handles, the core's) goes with the boot.
    for (auto *h : handlesSnapshot())
        destroyHandle(h);
    g_configTables.clear();
    consoleReset();
    eventsReset();
    runtimeReset();
    memoryReset();
    g_coreImage = nullptr;
    g_started = false;
}

EFI_SYSTEM_TABLE *UefiSimSystemTable() { return g_started ? &g_st : nullptr; }
EFI_HANDLE UefiSimCoreImage() { return g_coreImage; }
