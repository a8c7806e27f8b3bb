// Fuzz target: the bytes as a series of datagrams to the write server (a length byte, a sender
// byte, then the datagram), and as a service-admin packet; the receiver never writes past its
// buffer or counts more than it holds.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "EbootTftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<UINT8> buffer(4096);
    TFTP_RECEIVER rx;
    TftpReceiverInit(&rx, buffer.data(), buffer.size());
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = (size_t)data[at] * 4;
        UINT32 from = data[at + 1] & 1;
        at += 2;
        if (n > size - at)
            n = size - at;
        std::vector<UINT8> d(data + at, data + at + n); // exactly the datagram
        at += n;
        TFTP_REPLY reply;
        TftpReceiveCompleteHandler(&rx, from, 7, d.data(), d.size(), &reply);
        if (reply.Length > sizeof reply.Bytes || rx.Received > buffer.size())
            abort();
    }
    NK_NET_RECORD net;
    std::vector<UINT8> whole(data, data + size);
    EbootSvcAdmin(whole.data(), whole.size(), &net);
    return 0;
}
