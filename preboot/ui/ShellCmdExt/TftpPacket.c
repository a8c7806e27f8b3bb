/* The packet check of tftp and its ring. */
#include <string.h>

#include "TftpPacket.h"

EFI_STATUS TftpRxInit(TFTP_RX *Rx, UINT8 *Ring, UINT32 RingSize)
{
    memset(Rx, 0, sizeof *Rx);
    if (!Ring || RingSize < 2)
        return EFI_INVALID_PARAMETER;
    Rx->Ring = Ring;
    Rx->Size = RingSize;
    Rx->Expected = 1;
    return EFI_SUCCESS;
}

UINT32 TftpRingUsed(const TFTP_RX *Rx) { return Rx->Size ? (Rx->Tail + Rx->Size - Rx->Head) % Rx->Size : 0; }

static EFI_STATUS append(TFTP_RX *Rx, const UINT8 *Data, UINTN Length)
{
    if (Length > (UINTN)(Rx->Size - 1 - TftpRingUsed(Rx)))
        return EFI_BUFFER_TOO_SMALL;
    UINTN first = Rx->Size - Rx->Tail;
    if (first > Length)
        first = Length;
    memcpy(Rx->Ring + Rx->Tail, Data, first);
    memcpy(Rx->Ring, Data + first, Length - first);
    Rx->Tail = (UINT32)((Rx->Tail + Length) % Rx->Size);
    Rx->Total += Length;
    return EFI_SUCCESS;
}

EFI_STATUS TftpAccept(TFTP_RX *Rx, const VOID *Packet, UINTN Length)
{
    const UINT8 *p = Packet;
    if (!Rx->Ring || !p || Length < 4)
        return EFI_SUCCESS;
    UINT16 op = (UINT16)(p[0] << 8 | p[1]);
    if (op == 3) {
        UINT16 block = (UINT16)(p[2] << 8 | p[3]);
        if (block != (UINT16)Rx->Expected)
            return EFI_SUCCESS;
        EFI_STATUS s = append(Rx, p + 4, Length - 4);
        if (!EFI_ERROR(s))
            Rx->Expected = (UINT16)(Rx->Expected + 1); /* 65535 is followed by 0 */
        return s;
    }
    if (op == 8 && Length >= 10) {
        UINT64 block = 0;
        for (UINTN i = 2; i < 10; ++i)
            block = block << 8 | p[i];
        if (block != Rx->Expected)
            return EFI_SUCCESS;
        EFI_STATUS s = append(Rx, p + 10, Length - 10);
        if (!EFI_ERROR(s))
            Rx->Expected = block + 1;
        return s;
    }
    return EFI_SUCCESS;
}

UINT32 TftpRingTake(TFTP_RX *Rx, UINT8 *Out, UINT32 Max)
{
    UINT32 n = TftpRingUsed(Rx);
    if (n > Max)
        n = Max;
    UINT32 first = Rx->Size - Rx->Head;
    if (first > n)
        first = n;
    memcpy(Out, Rx->Ring + Rx->Head, first);
    memcpy(Out + first, Rx->Ring, n - first);
    if (n)
        Rx->Head = (Rx->Head + n) % Rx->Size;
    return n;
}

EFI_STATUS TftpParseIpv4(const CHAR16 *Text, UINT8 Address[4])
{
    if (!Text)
        return EFI_INVALID_PARAMETER;
    for (UINTN part = 0; part < 4; ++part) {
        UINT32 v = 0;
        for (; *Text >= u'0' && *Text <= u'9'; ++Text) {
            v = v * 10 + (UINT32)(*Text - u'0');
            if (v > 255)
                return EFI_INVALID_PARAMETER;
        }
        Address[part] = (UINT8)v;
        if (part < 3) {
            if (*Text != u'.')
                return EFI_INVALID_PARAMETER;
            ++Text;
        }
    }
    if (*Text == u'.')
        ++Text; /* a single dot after the fourth part */
    return *Text ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}
