/* Host side of the stand-in's network interfaces (see UefiNet.h for what the modules see). */
#ifndef UEFI_SIM_NET_H
#define UEFI_SIM_NET_H

#include "Uefi.h"

struct UefiSimNic {
    UINT8 Address[4]; /* the station address; the host must have it on an interface */
    UINT8 Mask[4];
    UINT64 ConfiguredAt; /* virtual time (100 ns) from which the address is configured; ~0: never */
    const char *ConfigFile = nullptr; /* where the permanent NIC IPv4 configuration is kept; null: nowhere */
    /* The interface's kind as an OS image loader tells it: a PCI controller (its handle then also
       carries PCI I/O of that vendor and device, network class, no BARs), or the ASIC's MAC (its
       device path is then the ASIC's "umac" child path instead of the MAC node). */
    UINT16 PciVendor = 0, PciDevice = 0;
    bool AsicMac = false;
};

/* Adds a network interface: a handle with the UDP4, MTFTP4, IPv4 and TCP4 service bindings (UefiTcp.h)
   and the NIC IPv4 configuration protocol (UefiLoader.h): interfaces are named "eth0", "eth1", ...
   in the order they are added; a record set with the permanent flag is written to ConfigFile (and
   read from it when the interface is added), a temporary one is kept in memory and removes the
   file, a null record clears both. The record set does not change the address the interface uses.
   Its MAC address is 02:00 followed by the four bytes of its station address; its device path is
   that address's MAC node (or the ASIC's "umac" path, see AsicMac). */
EFI_STATUS UefiSimAttachNic(const UefiSimNic &Nic, EFI_HANDLE *Handle);
/* Children made and not yet destroyed, over every interface. */
size_t UefiSimNetChildren();

#endif
