// Generic devices: one built-in descriptor context and three routines (the standard input,
// output and error devices of the task library).
#include <stdio.h>
#include <string.h>

#include <new>

#include "vslTaskLib.h"
#include "vxwDevice.h"

namespace {

class GenericIfaceDevice : public VxwDevice {
public:
    GenericIfaceDevice(const char *name, GENERIC_IO readRoutine, GENERIC_IO writeRoutine,
                       GENERIC_CONTROL controlRoutine)
        : VxwDevice(name),
          context(this),
          readRoutine(readRoutine),
          writeRoutine(writeRoutine),
          controlRoutine(controlRoutine),
          creator(taskIdSelf())
    {
        snprintf(creatorName, sizeof creatorName, "%s", taskName(0));
    }

    VxwDeviceContext *open(const char *, int, int) override { return &context; }

    int close(VxwDeviceContext *) override { return 0; }

    int read(VxwDeviceContext *, unsigned char *buffer, unsigned int length) override
    {
        return readRoutine == nullptr ? -1 : readRoutine(buffer, (int)length);
    }

    int write(VxwDeviceContext *, const unsigned char *buffer, unsigned int length) override
    {
        return writeRoutine == nullptr ? -1 : writeRoutine((void *)buffer, (int)length);
    }

    int ioctl(VxwDeviceContext *, int code, int argument) override
    {
        if (code == SEL_FIOSELECT)
            return 1; // always ready
        return controlRoutine == nullptr ? -1 : controlRoutine(code, argument);
    }

    VxwDeviceContext context;
    GENERIC_IO readRoutine;
    GENERIC_IO writeRoutine;
    GENERIC_CONTROL controlRoutine;
    int creator;
    char creatorName[25];
};

} // namespace

extern "C" int GenericIfaceDeviceInit(const char *name, GENERIC_IO readRoutine, GENERIC_IO writeRoutine,
                                      GENERIC_CONTROL controlRoutine)
{
    if (name == nullptr)
        return -1;
    GenericIfaceDevice *device = new (std::nothrow) GenericIfaceDevice(name, readRoutine, writeRoutine, controlRoutine);
    return device == nullptr ? -1 : 0;
}
