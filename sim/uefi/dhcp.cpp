// The DHCP4 service binding of the NICs: children whose operations are not served (the NIC's
// address comes from its configuration).
#include <list>

#include "UefiLoadFile.h"
#include "UefiNet.h"
#include "coreInternal.h"
#include "tcpInternal.h"

namespace uefisim {
namespace {

// Publishes a DHCP4 service binding per attached NIC and manages the child protocol instances made
// through it. dhcpAttachNic allocates a binding and records it in g_bindings; createChild accepts
// only a binding from that list and puts a new child in g_children, where destroyChild looks it up
// again. The child's own operations are stubs that report EFI_UNSUPPORTED. Both lists own their
// heap objects, which dhcpReset frees together.
EFI_GUID kDhcpSbGuid = EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID kDhcpGuid = EFI_DHCP4_PROTOCOL_GUID;

struct DhcpChild {
    EFI_DHCP4_PROTOCOL proto; // first
    EFI_SERVICE_BINDING_PROTOCOL *sb;
    EFI_HANDLE handle;
};

std::list<EFI_SERVICE_BINDING_PROTOCOL *> g_bindings;
std::list<DhcpChild *> g_children;

EFI_STATUS EFIAPI modeData(EFI_DHCP4_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI configure(EFI_DHCP4_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI start(EFI_DHCP4_PROTOCOL *, EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI renew(EFI_DHCP4_PROTOCOL *, BOOLEAN, EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI release(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI stop(EFI_DHCP4_PROTOCOL *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI build(EFI_DHCP4_PROTOCOL *, VOID *, UINT32, UINT8 *, UINT32, VOID *, VOID **)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI transmitReceive(EFI_DHCP4_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI parse(EFI_DHCP4_PROTOCOL *, VOID *, UINT32 *, VOID *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI createChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child)
{
    bool known = false;
    // This is compared by address with the recorded bindings, so an unknown pointer is refused
    // without being read.
    for (auto *b : g_bindings)
        known = known || b == This;
    if (!known || !Child)
        return EFI_INVALID_PARAMETER;
    auto *c = new DhcpChild;
    c->proto = {modeData, configure, start, renew, release, stop, build, transmitReceive, parse};
    c->sb = This;
    // Working on a copy leaves the caller's handle untouched if the install fails. A null handle
    // asks for a new one; any other gets the protocol added to it.
    EFI_HANDLE h = *Child;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &kDhcpGuid, EFI_NATIVE_INTERFACE, &c->proto);
    if (EFI_ERROR(s)) {
        delete c;
        return s;
    }
    c->handle = h;
    g_children.push_back(c);
    *Child = h;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI destroyChild(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child)
{
    // A child matches only with the binding that made it, so one NIC's binding cannot destroy
    // another's child.
    for (DhcpChild *c : g_children)
        if (c->handle == Child && c->sb == This) {
            EFI_STATUS s = gBS->UninstallProtocolInterface(Child, &kDhcpGuid, &c->proto);
            // If the uninstall is refused, the child stays listed and allocated, because its
            // interface is still published.
            if (EFI_ERROR(s))
                return s;
            // This changes the list inside its own loop, which works only because the function
            // returns before the iterator advances.
            g_children.remove(c);
            delete c;
            return EFI_SUCCESS;
        }
    return EFI_INVALID_PARAMETER;
}

} // namespace

EFI_STATUS dhcpAttachNic(EFI_HANDLE Handle)
{
    auto *sb = new EFI_SERVICE_BINDING_PROTOCOL{createChild, destroyChild};
    EFI_STATUS s = gBS->InstallProtocolInterface(&Handle, &kDhcpSbGuid, EFI_NATIVE_INTERFACE, sb);
    if (EFI_ERROR(s)) {
        delete sb;
        return s;
    }
    g_bindings.push_back(sb);
    return EFI_SUCCESS;
}

// Frees the objects without uninstalling their protocols, so it must run only once nobody will use
// the published interfaces again.
void dhcpReset()
{
    for (auto *c : g_children)
        delete c;
    for (auto *b : g_bindings)
        delete b;
    g_children.clear();
    g_bindings.clear();
}

size_t dhcpChildren() { return g_children.size(); }

} // namespace uefisim
