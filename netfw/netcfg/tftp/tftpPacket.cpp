// TFTP packets and netascii: bounded reads of what the server sent, the client's packets. No
// platform calls.
#include <string.h>

#include <initializer_list>

#include "zvTftpLib.h"

namespace {

// Builds and reads TFTP packets and converts netascii, working only on buffers the caller gives.
// Builders return the packet's length, or 0 when it does not fit or a needed pointer is null, and
// write nothing in that case. The reader checks lengths before it touches a field. Decoding keeps
// its only state in the caller's NetasciiIn, which must be passed on from block to block and
// finished once after the last.
constexpr size_t kFileMax = 513, kMessageMax = 511;

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
void put16(uint8_t *p, uint32_t v)
{
    // High byte first, as on the wire, whatever the processor's byte order; bits above 16 are
    // dropped.
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

const char *const kErrors[] = {
    "Undefined error code",   "File not found",      "Access violation",    "Disk full or allocation exceeded",
    "Illegal TFTP operation", "Unknown transfer ID", "File already exists", "No such user"};

} // namespace

extern "C" {

size_t tftpRequestBuild(uint8_t *out, size_t size, int opcode, const char *file, const char *mode)
{
    if (out == nullptr || file == nullptr || mode == nullptr)
        return 0;
    // A name over 513 characters is cut, not refused; the mode is taken whole.
    size_t f = strnlen(file, kFileMax), m = strlen(mode);
    size_t n = 2 + f + 1 + m + 1;
    if (n > size)
        return 0;
    put16(out, (uint32_t)opcode);
    memcpy(out + 2, file, f);
    out[2 + f] = 0;
    memcpy(out + 3 + f, mode, m);
    out[3 + f + m] = 0;
    return n;
}

size_t tftpAckBuild(uint8_t out[4], uint16_t block)
{
    put16(out, TFTP_ACK);
    put16(out + 2, block);
    return 4;
}

size_t tftpErrorBuild(uint8_t *out, size_t size, int code, const char *message)
{
    if (out == nullptr)
        return 0;
    if (message == nullptr)
        message = "";
    // 511 characters with the four header bytes and the NUL make 516 bytes, the size of a full
    // DATA packet.
    size_t m = strnlen(message, kMessageMax);
    if (m + 5 > size)
        return 0;
    put16(out, TFTP_ERROR);
    put16(out + 2, (uint32_t)code);
    memcpy(out + 4, message, m);
    out[4 + m] = 0;
    return m + 5;
}

int tftpPacketRead(const uint8_t *d, size_t n, TftpPacket *p)
{
    if (p == nullptr)
        return -1;
    // Cleared first, so that a refused datagram leaves zeros and not an earlier packet's fields.
    memset(p, 0, sizeof *p);
    if (d == nullptr || n < 4)
        return -1;
    p->opcode = be16(d);
    p->block = be16(d + 2);
    switch (p->opcode) {
    case TFTP_DATA:
        if (n > TFTP_PACKET_MAX)
            return -1;
        // Points into the datagram without copying, so the payload is valid only as long as the
        // caller's buffer is.
        p->data = d + 4;
        p->length = n - 4;
        return 0;
    case TFTP_ACK: return 0;
    case TFTP_ERROR: {
        // The sender may have left out the NUL, so the search stops at the datagram's end.
        size_t m = strnlen((const char *)d + 4, n - 4);
        if (m > sizeof p->message - 1)
            m = sizeof p->message - 1;
        memcpy(p->message, d + 4, m);
        p->message[m] = '\0';
        return 0;
    }
    // Opcode and block were already filled in above and are wiped again for an unknown opcode.
    default: memset(p, 0, sizeof *p); return -1;
    }
}

const char *tftpModeWire(const char *mode)
{
    if (mode == nullptr)
        return nullptr;
    for (const char *m : {"ascii", "netascii"})
        if (strcmp(mode, m) == 0)
            return "netascii";
    for (const char *m : {"binary", "image", "octet"})
        if (strcmp(mode, m) == 0)
            return "octet";
    return nullptr;
}

const char *tftpErrorText(int code) { return code >= 0 && code < 8 ? kErrors[code] : nullptr; }

int tftpErrorCode(int error)
{
    if (error == 0x300002 || error == 0x380003 || error == 0x29000D)
        return 1;
    return error >= 0 && error < 8 ? error : 0;
}

// A CR is held until the next byte decides: LF makes it a LF, NUL a lone CR, anything else a CR
// and that byte. The output can be one byte longer than the input, when a CR held from the last
// block comes out before n plain bytes.
size_t netasciiDecode(NetasciiIn *s, const uint8_t *in, size_t n, uint8_t *out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = in[i];
        if (s->heldCr) {
            s->heldCr = 0;
            if (c == '\n') {
                out[o++] = '\n';
                continue;
            }
            out[o++] = '\r';
            if (c == 0)
                continue;
        }
        // Also reached by a byte that has just released a held CR: "\r\r\n" gives a CR, holds the
        // second one and ends as CR LF.
        if (c == '\r') {
            s->heldCr = 1;
            continue;
        }
        out[o++] = c;
    }
    return o;
}

// Call after the last block, when no byte can follow: a CR still held belongs to the file.
size_t netasciiFinish(NetasciiIn *s, uint8_t *out)
{
    if (!s->heldCr)
        return 0;
    s->heldCr = 0;
    out[0] = '\r';
    return 1;
}

size_t netasciiEncodeByte(uint8_t c, uint8_t out[2])
{
    if (c == '\n') {
        out[0] = '\r';
        out[1] = '\n';
        return 2;
    }
    if (c == '\r') {
        out[0] = '\r';
        out[1] = 0;
        return 2;
    }
    out[0] = c;
    return 1;
}

} // extern "C"
