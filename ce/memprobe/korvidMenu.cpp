// The ASIC interface operations menu: the driver opened, an ASIC selected, sixteen operations
// on it. The short operations (list, debug levels, GPIO and the PCIe ones) are here; the
// others have a file each.
#include "korvidOps.h"

namespace {

constexpr const char *kMenu =
    "\n KORVID interface Operations Menu:\n 1 - Display ASIC list\n 2 - Set debug levels\n"
    " 3 - sleep operations (CE only)\n 4 - EEPROM access\n 5 - setup memory controller\n"
    " 6 - copyblock memory test\n 7 - processor memory test\n 8 - copyblock pattern operation\n"
    " 9 - dump target memory\n 10 - loop reading HSM\n 11 - access GPIOs\n"
    " 12 - dump pcie info (config reads)\n 13 - display all pcie devices\n"
    " 14 - perform config write\n 15 - dump ostrel image(s)\n 16 - compare filesystem image\n"
    "99 - return\n";

int listAsics(KorvidMenu &m)
{
    for (uint32_t i = 0; i < m.s.count; ++i) {
        const KorvidAsic &a = m.s.list.asic[i];
        out_printf("%d) Board: %s rev %XASIC: %s rev %c.%d %d Mhz Mem: %d MB, phys=0x%08X memerr=%d\n", int(i),
                   asic_board_name(a.kind, a.boardId), a.boardRev == -1 ? 0u : uint32_t(a.boardRev),
                   asic_kind_name(a.kind), int(char(a.revLetter)), int(a.revNumber), int(a.clockMhz), a.memMb, a.phys,
                   int(a.memError));
    }
    return MENU_NEXT;
}

int debugLevels(KorvidMenu &m)
{
    prompt_dec("Enter general debug level -> ", &m.debug.general);
    prompt_dec("Enter ISR debug level -> ", &m.debug.isr);
    prompt_dec("Enter entry/exit debug level -> ", &m.debug.entryExit);
    prompt_dec("Enter queue debug level -> ", &m.debug.queue);
    KorvidDebug r = m.debug;
    dev_ioctl(m.s.fd, KORVID_DEBUG, &r, sizeof r);
    return MENU_NEXT;
}

int gpio(KorvidMenu &m)
{
    prompt_dec("mode (1=write, 0=read) -> ", &m.gpioMode);
    prompt_dec("bit to access -> ", &m.gpioBit);
    if (m.gpioMode != 0)
        prompt_dec("value to write ->", &m.gpioValue);
    KorvidGpio r = {m.s.index, m.gpioMode, m.gpioBit, m.gpioValue};
    dev_ioctl(m.s.fd, KORVID_GPIO, &r, sizeof r);
    if (m.gpioMode == 0)
        out_printf("value is %d\n", r.value);
    return MENU_NEXT;
}

void askFunction(KorvidMenu &m)
{
    prompt_dec("bus -> ", &m.bus);
    prompt_dec("slot -> ", &m.slot);
    prompt_dec("func -> ", &m.func);
}

int pcieInfo(KorvidMenu &m)
{
    askFunction(m);
    KorvidPciRead r = {};
    r.bus = uint32_t(m.bus);
    r.device = uint32_t(m.slot);
    r.function = uint32_t(m.func);
    dev_ioctl(m.s.fd, KORVID_PCI_READ, &r, sizeof r);
    for (uint32_t i = 0; i < 16; ++i)
        out_printf("%d %d %d : offset 0x%08X = 0x%08X\n", m.bus, m.slot, m.func, i * 4, r.config[i]);
    return MENU_NEXT;
}

int configWrite(KorvidMenu &m)
{
    askFunction(m);
    prompt_hex("offset -> ", &m.offset);
    prompt_hex("value -> ", &m.value);
    KorvidPciWrite r = {m.bus, m.slot, m.func, m.offset, m.value};
    dev_ioctl(m.s.fd, KORVID_PCI_WRITE, &r, sizeof r);
    return MENU_NEXT;
}

} // namespace

KorvidAccess KorvidMenu::access(uint32_t domain, uint32_t operation, uint32_t address, uint32_t word) const
{
    KorvidAccess r = korvid_access(s.index, domain, operation, address);
    r.word = word;
    dev_ioctl(s.fd, KORVID_ACCESS, &r, sizeof r);
    return r;
}

int korvidmenu(int channel)
{
    KorvidMenu m;
    m.channel = channel;
    if (!korvid_open(&m.s))
        return 0;
    korvid_select(&m.s);
    int choice = 0;
    auto show = [] { out_printf("%s", kMenu); };
    auto act = [&m](int c) {
        switch (c) {
        case 1: return listAsics(m);
        case 2: return debugLevels(m);
        case 3: return korvid_op_sleep(m);
        case 4: return korvid_op_eeprom(m);
        case 5: return korvid_op_mem_setup(m);
        case 6: return korvid_op_cb_test(m);
        case 7: return korvid_op_cpu_test(m);
        case 8: return korvid_op_cb_pattern(m);
        case 9: return korvid_op_target_dump(m);
        case 10: return korvid_op_hsm_loop(m);
        case 11: return gpio(m);
        case 12: return pcieInfo(m);
        case 13: pcilist(m.s.fd); return MENU_NEXT;
        case 14: return configWrite(m);
        case 15: return korvid_op_ostrel(m);
        case 16: return korvid_op_compare(m);
        default: return MENU_INVALID;
        }
    };
    int r = menu_loop(&choice, show, act);
    dev_close(m.s.fd);
    return r;
}
