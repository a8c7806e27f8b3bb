// The TLS library's socket I/O object over the network stack's sockets (sockBio.h).
#include "sockBio.h"

#include <stdint.h>
#include <string.h>

#include "rtosKernel.h"
#include "sockLib.h"

namespace {

int descriptorOf(BIO *b) { return (int)(intptr_t)BIO_get_data(b); }

bool wouldBlock()
{
    int e = rtosKernel()->errnoGet();
    return e == RTOS_EWOULDBLOCK || e == RTOS_EAGAIN;
}

int sockWrite(BIO *b, const char *data, int length)
{
    BIO_clear_retry_flags(b);
    int n = rtosSend(descriptorOf(b), data, (size_t)length, 0);
    if (n < 0 && wouldBlock())
        BIO_set_retry_write(b);
    return n;
}

int sockRead(BIO *b, char *data, int length)
{
    BIO_clear_retry_flags(b);
    if (data == nullptr || length <= 0)
        return 0;
    int n = rtosRecv(descriptorOf(b), data, (size_t)length, 0);
    if (n < 0 && wouldBlock())
        BIO_set_retry_read(b);
    return n;
}

int sockPuts(BIO *b, const char *text) { return sockWrite(b, text, (int)strlen(text)); }

long sockCtrl(BIO *b, int command, long number, void *pointer)
{
    switch (command) {
    case BIO_C_SET_NBIO: return rtosKernel()->fdIoctl(descriptorOf(b), RTOS_FIONBIO, number != 0 ? 1 : 0) == 0 ? 1 : 0;
    case BIO_C_GET_FD:
        if (pointer != nullptr)
            *(int *)pointer = descriptorOf(b);
        return descriptorOf(b);
    case BIO_CTRL_GET_CLOSE: return BIO_NOCLOSE;
    case BIO_CTRL_SET_CLOSE: return number == BIO_NOCLOSE ? 1 : 0;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP: return 1;
    default: return 0;
    }
}

int sockCreate(BIO *b)
{
    BIO_set_init(b, 0);
    BIO_set_data(b, (void *)(intptr_t)-1);
    return 1;
}

BIO_METHOD *method()
{
    static BIO_METHOD *m = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_TYPE_SOCKET, "firmware socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, sockWrite);
            BIO_meth_set_read(made, sockRead);
            BIO_meth_set_puts(made, sockPuts);
            BIO_meth_set_ctrl(made, sockCtrl);
            BIO_meth_set_create(made, sockCreate);
        }
        return made;
    }();
    return m;
}

} // namespace

extern "C" BIO *BIO_new_socket(int descriptor, int closeFlag)
{
    if (descriptor < 0 || closeFlag != BIO_NOCLOSE || method() == nullptr)
        return nullptr;
    BIO *b = BIO_new(method());
    if (b == nullptr)
        return nullptr;
    BIO_set_data(b, (void *)(intptr_t)descriptor);
    BIO_set_init(b, 1);
    return b;
}
