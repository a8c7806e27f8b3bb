// The ASIC interface operations menu's state and its operations, one file each. Internal to
// this folder.
#pragma once

#include "ceMemprobe.h"
#include "korvid.h"

// One call of korvidmenu: the open driver, its list and the selected entry, and the answers of
// the operations, kept from one visit of an operation to the next.
struct KorvidMenu {
    KorvidSession s;
    int channel = 0;
    KorvidDebug debug = {};
    int sleepChoice = 0;
    int gpioMode = 0, gpioBit = 0, gpioValue = 0;
    int bus = 0, slot = 0, func = 0;
    uint32_t offset = 0, value = 0;
    int eepromChoice = 0;
    int zeroAfter = 0;
    uint32_t testSize = 0;
    int testType = 0;
    int cbOperation = 0, cbPattern = 0, cbBlocks = 0, cbLoops = 0;
    uint32_t cbStart = 0, cbLength = 0;
    uint32_t dumpAddress = 0;
    int dumpCount = 0, dumpSize = 0;
    int imageChoice = 0;
    char name[1024] = "";
    uint32_t compareBase = 0;
    const KorvidAsic &asic() const { return s.list.asic[s.index]; }
    // One indirect access of the selected entry; the record as the driver left it.
    KorvidAccess access(uint32_t domain, uint32_t operation, uint32_t address, uint32_t word = 0) const;
};

// Each operation returns MENU_NEXT to go on with the menu, or the menu's result (0 or 1) to
// leave it (the device is then closed by the menu).
int korvid_op_sleep(KorvidMenu &m);
int korvid_op_eeprom(KorvidMenu &m);
int korvid_op_mem_setup(KorvidMenu &m);
int korvid_op_cb_test(KorvidMenu &m);
int korvid_op_cpu_test(KorvidMenu &m);
int korvid_op_cb_pattern(KorvidMenu &m);
int korvid_op_target_dump(KorvidMenu &m);
int korvid_op_hsm_loop(KorvidMenu &m);
int korvid_op_ostrel(KorvidMenu &m);
int korvid_op_compare(KorvidMenu &m);

// The time and rate lines of a whole-memory dump of total bytes between two time stamps.
void korvid_print_rate(uint32_t total, xfertime start, xfertime end);
