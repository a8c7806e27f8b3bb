// Operation 4: the board EEPROM and the memory module's SPD.
#include "korvidOps.h"

namespace {

constexpr uint32_t kSpdTarget = 1;

// One request of the visit's record; true when the device answered.
bool eepromRequest(KorvidMenu &m, KorvidEeprom &r, uint32_t target, uint32_t operation, uint32_t address)
{
    r.target = target;
    r.operation = operation;
    r.address = address;
    r.status = 0;
    dev_ioctl(m.s.fd, KORVID_EEPROM, &r, sizeof r);
    return r.status != 0;
}

} // namespace

int korvid_op_eeprom(KorvidMenu &m)
{
    KorvidEeprom r = {m.s.index, 0, 0, 0, 0, 0};
    int value = 0; // a write's value, asked of the operator (0 until typed)
    bool spd = false;
    int choice = 0;
    int address = 0;
    for (;;) {
        out_printf(
            "0 - read\n1 - write\n2 - dump all locations\n3 - erase eeprom (write -1 to all locations)\n"
            "99 - return to prev menu\n");
        prompt_dec("\nEnter choice -> ", &choice);
        if (choice == 99 || dialogue_stopped())
            return MENU_NEXT;
        if (choice == 0 || choice == 1) {
            prompt_dec("Enter address (in dec) -> ", &address);
            if (choice == 1) {
                prompt_dec("Enter value to write (in dec) -> ", &value);
                r.value = uint32_t(value);
            }
            if (!eepromRequest(m, r, m.s.index, uint32_t(choice), uint32_t(address)))
                out_printf("Error.  Failed to communicate with EEPROM\n");
            else if (choice == 0)
                out_printf("Value read: %d\n", int(r.value));
        } else if (choice == 2) {
            for (uint32_t a = 0; a < 14; ++a) {
                if (!eepromRequest(m, r, m.s.index, 0, a)) {
                    out_printf("EEPROM failed communications!\n");
                    break;
                }
                if (a == 0 && r.value == 0xFF) {
                    out_printf("EEPROM not programmed\n");
                    break;
                }
                if (a == 4 && r.value == 0xFF)
                    spd = true;
                out_printf("EEPROM addr %02d : %02d (0x%02X)\n", int(a), int(r.value), r.value);
            }
            for (uint32_t a = 0; spd && a < 128; ++a) {
                if (!eepromRequest(m, r, kSpdTarget, 0, a)) {
                    out_printf("SPD failed communications!\n");
                    break;
                }
                out_printf("SPD addr %02d : %02d (0x%02X)\n", int(a), int(r.value), r.value);
            }
        } else if (choice == 3) {
            for (uint32_t a = 0; a < 128; ++a) {
                r.value = 0xFF;
                eepromRequest(m, r, m.s.index, 1, a);
            }
        }
    }
}
