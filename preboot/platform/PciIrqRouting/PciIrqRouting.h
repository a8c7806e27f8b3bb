/* PciIrqRouting: on the ready-to-boot event, the "$PIR" table placed at 0xF0010 and every PCI
   device with an interrupt pin and no line given an IRQ (PIRQ routing, its line register, and
   the IRQ level-triggered and unmasked in the 8259s). */
#ifndef PCI_IRQ_ROUTING_H
#define PCI_IRQ_ROUTING_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCI_IRQ_MAX_BRIDGES 32

EFI_STATUS PciIrqRoutingInstall(VOID);
/* One pass as the event runs it (EFI_NOT_FOUND when a protocol it needs is missing). */
EFI_STATUS PciIrqRoutingPass(VOID);

#ifdef __cplusplus
}
#endif

#endif
