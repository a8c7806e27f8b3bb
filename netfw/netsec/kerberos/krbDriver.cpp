// The read-only device "/krb/": "krb5.conf" and "krb5.keytab" as the data manager holds them,
// each open a snapshot of its own.
#include <string.h>

#include "dmKeys55.h"
#include "dmLib.h"
#include "iosLib.h"
#include "krbLib.h"

namespace {

struct KrbOpenFile {
    char *data;
    int length;
    int position;
};

DEV_HDR g_device;
int g_driver = -1;

int krbOpen(DEV_HDR *, const char *name, int, int)
{
    char *buffer = new char[KRB_FILE_MAX + 1];
    if (buffer == nullptr)
        return -1;
    memset(buffer, 0, KRB_FILE_MAX + 1);
    int length = 0;
    if (name != nullptr && strcmp(name, "krb5.conf") == 0) {
        int r = dmGetString(mirlKeyKrbConfigFile, buffer, KRB_FILE_MAX, 0);
        if (r < 0) {
            delete[] buffer;
            return r;
        }
        length = (int)strlen(buffer);
    } else if (name != nullptr && strcmp(name, "krb5.keytab") == 0) {
        length = dmGetUniCode(mirlKeyKrbKeytabFile, (unsigned char *)buffer, KRB_FILE_MAX, 0);
        if (length < 0) {
            delete[] buffer;
            return length;
        }
    }
    KrbOpenFile *f = new KrbOpenFile{buffer, length, 0};
    if (f == nullptr) {
        delete[] buffer;
        return -1;
    }
    return (int)(intptr_t)f;
}

int krbClose(int value)
{
    KrbOpenFile *f = (KrbOpenFile *)(intptr_t)value;
    if (f == nullptr)
        return -1;
    delete[] f->data;
    delete f;
    return 0;
}

int krbRead(int value, char *buffer, int count)
{
    KrbOpenFile *f = (KrbOpenFile *)(intptr_t)value;
    if (f == nullptr || buffer == nullptr || count < 1)
        return -1;
    if (f->position >= f->length)
        return 0;
    int n = f->length - f->position < count ? f->length - f->position : count;
    memcpy(buffer, f->data + f->position, (size_t)n);
    f->position += n;
    return n;
}

int krbIoctl(int value, int code, int argument)
{
    KrbOpenFile *f = (KrbOpenFile *)(intptr_t)value;
    if (f == nullptr)
        return -1;
    switch (code) {
    case 1: return f->length - f->position; // bytes left
    case 7: // seek: within the file
        f->position = argument < 0 ? 0 : argument > f->length ? f->length : argument;
        return 0;
    case 8: return f->position;
    case 38: return f->position; // file status: no size or time to report
    default: return -1;
    }
}

} // namespace

extern "C" int krbDriverInit(void)
{
    if (g_driver >= 0)
        return 0;
    g_driver = iosDrvInstall(nullptr, nullptr, krbOpen, krbClose, krbRead, nullptr, krbIoctl);
    if (g_driver < 0)
        return g_driver;
    return iosDevAdd(&g_device, "/krb/", g_driver);
}
