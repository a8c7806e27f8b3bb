#include "EbootTftp.h"

#include <string.h>

#include "KsDebug.h"
#include "PbLib.h"

static UINT16 be16(const UINT8 *p) { return (UINT16)(p[0] << 8 | p[1]); }

static VOID ack(TFTP_REPLY *r, UINT16 Block)
{
    r->Bytes[0] = 0;
    r->Bytes[1] = TFTP_OPCODE_ACK;
    r->Bytes[2] = (UINT8)(Block >> 8);
    r->Bytes[3] = (UINT8)Block;
    r->Length = 4;
}

static VOID error(TFTP_REPLY *r, UINT16 Code, const CHAR8 *Text)
{
    UINTN n = PbAsciiLen(Text);
    r->Bytes[0] = 0;
    r->Bytes[1] = TFTP_OPCODE_ERROR;
    r->Bytes[2] = (UINT8)(Code >> 8);
    r->Bytes[3] = (UINT8)Code;
    memcpy(r->Bytes + 4, Text, n + 1);
    r->Length = 4 + n + 1;
}

VOID TftpReceiverInit(TFTP_RECEIVER *Rx, UINT8 *Buffer, UINT64 BufferSize)
{
    memset(Rx, 0, sizeof *Rx);
    Rx->Buffer = Buffer;
    Rx->BufferSize = BufferSize;
}

static TFTP_ACTION protocolError(VOID)
{
    KsDebug(KS_ERROR, "Protocol error, let server retry");
    return TftpIgnore;
}

static TFTP_ACTION finish(TFTP_RECEIVER *Rx, EFI_STATUS Status)
{
    Rx->Finished = TRUE;
    Rx->Result = Status;
    return TftpDone;
}

TFTP_ACTION TftpReceiveCompleteHandler(TFTP_RECEIVER *Rx, UINT32 Address, UINT16 Port, const UINT8 *Data, UINTN Length,
                                       TFTP_REPLY *Reply)
{
    Reply->Length = 0;
    if (Rx->Finished)
        return TftpIgnore;
    if (!Data || Length < 2)
        return protocolError();
    BOOLEAN fromHost = Rx->Bound && Address == Rx->HostAddress && Port == Rx->HostPort;
    switch (be16(Data)) {
    case TFTP_OPCODE_WRQ:
        KsDebug(KS_NET, "TftpReceiveCompleteHandler EFI_MTFTP4_OPCODE_WRQ");
        if (!Rx->Bound) {
            Rx->Bound = TRUE;
            Rx->HostAddress = Address;
            Rx->HostPort = Port;
            Rx->Block = 0;
            ack(Reply, 0);
            return TftpBindHost;
        }
        if (!fromHost) {
            /* another host: told so, the bound transfer goes on */
            error(Reply, 3, "Busy with another transfer");
            return TftpSendReply;
        }
        return protocolError();
    case TFTP_OPCODE_DATA: {
        if (!fromHost) {
            if (!Rx->Bound)
                return protocolError();
            error(Reply, 5, "Unknown transfer ID");
            return TftpSendReply;
        }
        if (Length < 4)
            return protocolError();
        UINT16 block = be16(Data + 2);
        UINT16 next = (UINT16)(Rx->Block + 1);
        UINTN bytes = Length - 4;
        if (block != next) {
            KsDebug(KS_NET, "Received seq num %u, expected %u", block, next);
            if (block == Rx->Block) {
                KsDebug(KS_NET, "Re-acking previous block");
                ack(Reply, block);
                return TftpSendReply;
            }
            return TftpIgnore;
        }
        if (!Rx->BlockSize) {
            if (bytes < EBOOT_MIN_BLOCK)
                return protocolError();
            Rx->BlockSize = (UINT32)bytes;
        }
        if (bytes > Rx->BlockSize)
            return protocolError();
        if (bytes > Rx->BufferSize - Rx->Received) {
            PbPrint("Image too large for eboot download, buffer size must be increased\n");
            error(Reply, 3, "Image too large");
            return finish(Rx, EFI_OUT_OF_RESOURCES);
        }
        memcpy(Rx->Buffer + Rx->Received, Data + 4, bytes);
        Rx->Received += bytes;
        Rx->Block = block;
        ack(Reply, block);
        if (bytes < Rx->BlockSize) {
            KsDebug(KS_NET, "Found last block (size is %u bytes)", (UINT32)bytes);
            return finish(Rx, EFI_SUCCESS);
        }
        return TftpSendReply;
    }
    case TFTP_OPCODE_ERROR:
        KsDebug(KS_NET, "TftpReceiveCompleteHandler EFI_MTFTP4_OPCODE_ERROR");
        /* only the bound host ends its own transfer */
        if (!fromHost)
            return TftpIgnore;
        return finish(Rx, EFI_ABORTED);
    default:
        KsDebug(KS_ERROR, "TftpReceiveCompleteHandler unsupported opcode (%x)", be16(Data));
        return protocolError();
    }
}

VOID EbootBuildBootMe(UINT8 Frame[EBOOT_BOOTME_SIZE], const UINT8 Mac[6], const UINT8 Address[4], UINT8 Sequence)
{
    memset(Frame, 0, EBOOT_BOOTME_SIZE);
    memcpy(Frame, "EDBG", 4);
    Frame[4] = 0xFF;
    Frame[5] = 1;
    Frame[6] = Sequence;
    Frame[7] = 0;
    Frame[8] = 3;
    Frame[9] = 5;
    memcpy(Frame + 10, Mac, 6);
    memcpy(Frame + 16, Address, 4);
    memcpy(Frame + 20, PV_BOOT_ARG_PLATFORM, sizeof PV_BOOT_ARG_PLATFORM);
    PbFormat((CHAR8 *)Frame + 37, 16, "%s%u", PV_BOOT_ARG_PLATFORM, (UINT32)(Mac[4] * 256u + Mac[5]));
    Frame[54] = 0x30;
    Frame[55] = 2;
    Frame[56] = 0x01;
    Frame[57] = 0x00;
    Frame[58] = 0x02;
    Frame[59] = 0x00;
    Frame[60] = 0x03;
    Frame[61] = 0xD4;
    Frame[62] = 0x03;
    Frame[63] = 0xD5;
}

SVC_RESULT EbootSvcAdmin(const UINT8 *Data, UINTN Length, NK_NET_RECORD *Net)
{
    if (!Data || Length < 8 || Data[4] != 0xFF)
        return SvcKeepWaiting;
    UINT8 cmd = Data[7];
    if (cmd == 2 || cmd == 3) {
        PbPrint(cmd == 2 ? "Got the jump command\n" : "Got KITL config data\n");
        memcpy(Net, Data, Length < sizeof *Net ? Length : sizeof *Net);
        return SvcJump;
    }
    PbPrint("EDBG_SVC_ADMIN flags:0x%02x, Cmd:%02x\n", Data[5], cmd);
    return SvcOther;
}
