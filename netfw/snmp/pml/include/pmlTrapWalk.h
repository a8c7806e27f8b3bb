/* The objects of one of the printer's trap datagrams (outside input, at most 512 bytes), one
 * at a time, with what the card makes of the two objects it knows: the engine error bit mask
 * (PML 1.4.1.2.1) and the printer alert (1.6.2, the Printer MIB alert entry). It does no input
 * or output and keeps no state. */
#ifndef PML_TRAP_WALK_H
#define PML_TRAP_WALK_H

#include <stdint.h>

#include "pmlCodec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PML_TRAP_MAX_DATAGRAM 512

enum { PML_TRAP_OTHER = 0, PML_TRAP_ENGINE_MASK = 1, PML_TRAP_PRINTER_ALERT = 2 };

/* The printer alert's six fields. */
typedef struct PmlPrinterAlert {
    uint16_t index, severity, group;
    uint32_t groupIndex;
    uint16_t location, code;
} PmlPrinterAlert;

typedef struct PmlTrapObject {
    PmlRequest record; /* the object: id, type and value (a buffer of the walk's) */
    int kind; /* PML_TRAP_* */
    /* PML_TRAP_ENGINE_MASK: the mask when its value holds 1 to 4 bytes (maskValid 1) */
    uint32_t mask;
    int maskValid;
    /* PML_TRAP_PRINTER_ALERT: the fields when its value holds the six numbers (alertValid 1) */
    PmlPrinterAlert alert;
    int alertValid;
    /* The object alone as a trap datagram: the first one as it came, a later one led by 0x07. */
    const uint8_t *single;
    int singleLength;
} PmlTrapObject;

/* The card's own trap objects. */
extern const uint32_t pmlTrapAlertOid[3]; /* 1.6.2 */
extern const uint32_t pmlTrapEngineOid[5]; /* 1.4.1.2.1 */

/* Calls visit for each object of the datagram, in order, until one does not decode, its
 * outcome is above 2, visit answers non-zero or the datagram ends. Objects the printer marked
 * as failed (type PML_ERROR_CODE) are visited too. Returns the objects visited. */
int pmlTrapWalk(const uint8_t *datagram, int length, int (*visit)(const PmlTrapObject *object, void *cookie),
                void *cookie);

#ifdef __cplusplus
}
#endif
#endif
