// Opening the ASIC interface driver as its menus do: the device, the version probe, the device
// list and the selection of one entry.
#include "ceMemprobe.h"
#include "korvid.h"

bool korvid_open(KorvidSession *s)
{
    s->fd = dev_open(KORVID_DEVICE, DEV_RDWR);
    if (s->fd < 0) {
        out_printf("Couldnt open %s\n", KORVID_DEVICE);
        return false;
    }
    KorvidVersion version = {};
    if (dev_ioctl(s->fd, KORVID_VERSION, &version, sizeof version) != 0) {
        out_printf("could not acquire version information from korvid driver!\n");
        dev_close(s->fd);
        s->fd = -1;
        return false;
    }
    s->list = {};
    if (dev_ioctl(s->fd, KORVID_DEVICES, &s->list, sizeof s->list) != 0) {
        out_printf("could not retrieve supported devices list from korvid driver!\n");
        dev_close(s->fd);
        s->fd = -1;
        return false;
    }
    s->count = s->list.count > KORVID_MAX_ASICS ? KORVID_MAX_ASICS : s->list.count;
    s->index = 0;
    return true;
}

void korvid_select(KorvidSession *s)
{
    s->index = 0;
    if (s->count < 2)
        return;
    out_printf("Compatible ASICs found:\n");
    for (uint32_t i = 0; i < s->count; ++i)
        out_printf("%d - %s\n", int(i), asic_kind_name(s->list.asic[i].kind));
    out_printf(" Enter Request -> ");
    int answer = 0;
    prompt_dec("\nEnter choice -> ", &answer);
    s->index = answer >= 0 && uint32_t(answer) < s->count ? uint32_t(answer) : 0;
}

KorvidAccess korvid_access(uint32_t index, uint32_t domain, uint32_t operation, uint32_t address)
{
    KorvidAccess r = {};
    r.index = index;
    r.domain = domain;
    r.operation = operation;
    r.address = address;
    return r;
}
