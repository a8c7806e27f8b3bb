// A firmware device whose descriptors read a fixed text and then its end.
#include <string.h>

#include "vxwDevice.h"

namespace {

struct SourceContext : VxwDeviceContext {
    explicit SourceContext(VxwDevice *device) : VxwDeviceContext(device) {}
    unsigned offset = 0;
};

class SourceDevice : public VxwDevice {
public:
    SourceDevice(const char *name, const char *data, unsigned length) : VxwDevice(name), data(data), length(length) {}
    VxwDeviceContext *open(const char *, int, int) override { return new SourceContext(this); }
    int close(VxwDeviceContext *context) override
    {
        delete context;
        return 0;
    }
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int want) override
    {
        SourceContext *c = static_cast<SourceContext *>(context);
        unsigned n = length - c->offset < want ? length - c->offset : want;
        memcpy(buffer, data + c->offset, n);
        c->offset += n;
        return (int)n;
    }

private:
    const char *data;
    unsigned length;
};

} // namespace

extern "C" void crcTestSourceCreate(const char *name, const char *data, unsigned length)
{
    new SourceDevice(name, data, length);
}
