/* The platform's IPv4 network services as the preboot modules use them: service bindings, UDP4
   and the MTFTP4 client. The stand-in serves one network interface per attached NIC
   (UefiSimAttachNic) over the host's sockets, in whatever network namespace the process runs.
   - Service binding CreateChild makes a child handle carrying the protocol; DestroyChild ends it.
   - UDP4 Configure with UseDefaultAddress gives EFI_NO_MAPPING until the NIC's address is
     configured (the NIC's configuration time on the virtual clock); null data unconfigures.
     GetModeData fills the configuration (the station address once configured) and the IPv4 mode
     (IsConfigured), and the SNP mode's CurrentAddress (the NIC's MAC) when SnpModeData is given.
     Poll services the interface and takes 1 ms of virtual time. Configure binds a host socket
     to the station port (any address, broadcasts allowed); a remote address or port in the
     configuration drops datagrams from elsewhere. Transmit sends at once (to the session's
     destination, else the configured remote) and completes the token before it returns;
     Receive queues a token that Poll completes with one datagram of at most 65,535 bytes (one
     fragment; the receiver signals RecycleSignal when done with it). Token events are
     signalled on completion; Cancel(null) ends every queued token with EFI_ABORTED. Groups and
     Routes are not served (EFI_UNSUPPORTED).
   - MTFTP4 Configure needs a configured address when UseDefaultSetting is set (EFI_NO_MAPPING
     otherwise). WriteFile with a null token event is blocking: a write request in octet mode to
     the server's port (69 by default), 512-byte blocks, each retransmitted after TimeoutValue
     seconds (default 3) up to TryCount times (default 3). It returns EFI_SUCCESS when the last
     block is acknowledged, EFI_TFTP_ERROR when the server answers with an error packet,
     EFI_TIMEOUT when it stops answering, EFI_DEVICE_ERROR when the socket fails. The waits are
     real time: the server is a real process. Reset is Configure(null).
     ReadFile with a null token event is blocking too: a read request with the token's options
     (an option answer from the server is acknowledged with block 0 and its "blksize" is used),
     block numbers wrapping from 65535 to 0, each block acknowledged; a short block ends the
     transfer. CheckPacket (EFI_MTFTP4_CHECK_PACKET), when given, sees every option answer and
     every new data packet (opcode in network order first); an error from it aborts the transfer
     with that status (an error packet goes to the server). Data goes into Buffer when one is
     given (EFI_BUFFER_TOO_SMALL once it is full, BufferSize then telling the bytes so far);
     without one only CheckPacket sees it. BufferSize ends as the bytes received.
     GetInfo sends a read request with the options and hands back (pool memory, the caller frees
     it) the server's first answer: its option answer, or a first data packet when it takes no
     options; the transfer is then broken off. An error packet is EFI_TFTP_ERROR. */
#ifndef UEFI_NET_H
#define UEFI_NET_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_UDP4_SERVICE_BINDING_PROTOCOL_GUID {0x83F01464, 0x99BD, 0x45E5, {0xB3, 0x83, 0xAF, 0x63, 0x05, 0xD8, 0xE9, 0xE6}}
#define EFI_UDP4_PROTOCOL_GUID {0x3AD9DF29, 0x4501, 0x478D, {0xB1, 0xF8, 0x7F, 0x7F, 0xE7, 0x0E, 0x50, 0xF3}}
#define EFI_MTFTP4_SERVICE_BINDING_PROTOCOL_GUID {0x2FE800BE, 0x8F01, 0x4AA6, {0x94, 0x6B, 0xD7, 0x13, 0x88, 0xE1, 0x83, 0x3F}}
#define EFI_MTFTP4_PROTOCOL_GUID {0x78247C57, 0x63DB, 0x4708, {0x99, 0xC2, 0xA8, 0xB4, 0xA9, 0xA6, 0x1F, 0x6B}}
// clang-format on

typedef struct {
    UINT8 Addr[4];
} EFI_IPv4_ADDRESS;

typedef union {
    UINT32 Addr[4];
    EFI_IPv4_ADDRESS v4;
    UINT8 Bytes[16];
} EFI_IP_ADDRESS;

typedef struct _EFI_SERVICE_BINDING_PROTOCOL EFI_SERVICE_BINDING_PROTOCOL;
struct _EFI_SERVICE_BINDING_PROTOCOL {
    EFI_STATUS(EFIAPI *CreateChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *ChildHandle);
    EFI_STATUS(EFIAPI *DestroyChild)(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE ChildHandle);
};

/* ---- UDP4 ---- */
typedef struct {
    BOOLEAN AcceptBroadcast;
    BOOLEAN AcceptPromiscuous;
    BOOLEAN AcceptAnyPort;
    BOOLEAN AllowDuplicatePort;
    UINT8 TypeOfService;
    UINT8 TimeToLive;
    BOOLEAN DoNotFragment;
    UINT32 ReceiveTimeout;
    UINT32 TransmitTimeout;
    BOOLEAN UseDefaultAddress;
    EFI_IPv4_ADDRESS StationAddress;
    EFI_IPv4_ADDRESS SubnetMask;
    UINT16 StationPort;
    EFI_IPv4_ADDRESS RemoteAddress;
    UINT16 RemotePort;
} EFI_UDP4_CONFIG_DATA;

typedef struct {
    UINT32 FragmentLength;
    VOID *FragmentBuffer;
} EFI_UDP4_FRAGMENT_DATA;

typedef struct {
    EFI_IPv4_ADDRESS SourceAddress;
    UINT16 SourcePort;
    EFI_IPv4_ADDRESS DestinationAddress;
    UINT16 DestinationPort;
} EFI_UDP4_SESSION_DATA;

typedef struct {
    EFI_TIME TimeStamp;
    EFI_EVENT RecycleSignal;
    EFI_UDP4_SESSION_DATA UdpSession;
    UINT32 DataLength;
    UINT32 FragmentCount;
    EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
} EFI_UDP4_RECEIVE_DATA;

typedef struct {
    EFI_UDP4_SESSION_DATA *UdpSessionData;
    EFI_IPv4_ADDRESS *GatewayAddress;
    UINT32 DataLength;
    UINT32 FragmentCount;
    EFI_UDP4_FRAGMENT_DATA FragmentTable[1];
} EFI_UDP4_TRANSMIT_DATA;

typedef struct {
    EFI_EVENT Event;
    EFI_STATUS Status;
    union {
        EFI_UDP4_RECEIVE_DATA *RxData;
        EFI_UDP4_TRANSMIT_DATA *TxData;
    } Packet;
} EFI_UDP4_COMPLETION_TOKEN;

/* The IPv4 layer's mode, as far as the modules read it. */
typedef struct {
    BOOLEAN IsStarted;
    UINT32 MaxPacketSize;
    BOOLEAN IsConfigured;
    EFI_IPv4_ADDRESS StationAddress;
    EFI_IPv4_ADDRESS SubnetMask;
} EFI_IP4_MODE_DATA;

typedef struct _EFI_UDP4_PROTOCOL EFI_UDP4_PROTOCOL;
struct _EFI_UDP4_PROTOCOL {
    EFI_STATUS(EFIAPI *GetModeData)
    (EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *Udp4ConfigData, EFI_IP4_MODE_DATA *Ip4ModeData, VOID *MnpConfigData,
     VOID *SnpModeData);
    EFI_STATUS(EFIAPI *Configure)(EFI_UDP4_PROTOCOL *This, EFI_UDP4_CONFIG_DATA *UdpConfigData);
    EFI_STATUS(EFIAPI *Groups)(EFI_UDP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *MulticastAddress);
    EFI_STATUS(EFIAPI *Routes)
    (EFI_UDP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
     EFI_IPv4_ADDRESS *GatewayAddress);
    EFI_STATUS(EFIAPI *Transmit)(EFI_UDP4_PROTOCOL *This, VOID *Token);
    EFI_STATUS(EFIAPI *Receive)(EFI_UDP4_PROTOCOL *This, VOID *Token);
    EFI_STATUS(EFIAPI *Cancel)(EFI_UDP4_PROTOCOL *This, VOID *Token);
    EFI_STATUS(EFIAPI *Poll)(EFI_UDP4_PROTOCOL *This);
};

/* ---- MTFTP4 ---- */
typedef struct {
    BOOLEAN UseDefaultSetting;
    EFI_IPv4_ADDRESS StationIp;
    EFI_IPv4_ADDRESS SubnetMask;
    UINT16 LocalPort;
    EFI_IPv4_ADDRESS GatewayIp;
    EFI_IPv4_ADDRESS ServerIp;
    UINT16 InitialServerPort;
    UINT16 TryCount;
    UINT16 TimeoutValue;
} EFI_MTFTP4_CONFIG_DATA;

typedef struct {
    UINT8 *OptionStr;
    UINT8 *ValueStr;
} EFI_MTFTP4_OPTION;

typedef struct _EFI_MTFTP4_PROTOCOL EFI_MTFTP4_PROTOCOL;

typedef struct {
    EFI_STATUS Status;
    EFI_EVENT Event; /* null: the call blocks */
    VOID *OverrideData;
    UINT8 *Filename;
    UINT8 *ModeStr; /* null: "octet" */
    UINT32 OptionCount;
    EFI_MTFTP4_OPTION *OptionList;
    UINT64 BufferSize;
    VOID *Buffer;
    VOID *Context;
    VOID *CheckPacket;
    VOID *TimeoutCallback;
    VOID *PacketNeeded;
} EFI_MTFTP4_TOKEN;

/* Called for every packet ReadFile accepts; an error aborts the transfer. */
typedef EFI_STATUS(EFIAPI *EFI_MTFTP4_CHECK_PACKET)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token,
                                                    UINT16 PacketLen, VOID *Packet);

struct _EFI_MTFTP4_PROTOCOL {
    EFI_STATUS(EFIAPI *GetModeData)(EFI_MTFTP4_PROTOCOL *This, VOID *ModeData);
    EFI_STATUS(EFIAPI *Configure)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_CONFIG_DATA *MtftpConfigData);
    EFI_STATUS(EFIAPI *GetInfo)
    (EFI_MTFTP4_PROTOCOL *This, VOID *OverrideData, UINT8 *Filename, UINT8 *ModeStr, UINT8 OptionCount,
     EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength, VOID **Packet);
    EFI_STATUS(EFIAPI *ParseOptions)
    (EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLen, VOID *Packet, UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList);
    EFI_STATUS(EFIAPI *ReadFile)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
    EFI_STATUS(EFIAPI *WriteFile)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
    EFI_STATUS(EFIAPI *ReadDirectory)(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token);
    EFI_STATUS(EFIAPI *Poll)(EFI_MTFTP4_PROTOCOL *This);
};

/* ---- IPv4 (ICMP only) ----
   The IPv4 service binding's children carry EFI_IP4_PROTOCOL for ICMP (DefaultProtocol 1) over a
   host ping socket (SOCK_DGRAM, IPPROTO_ICMP: the namespace's net.ipv4.ping_group_range must admit
   the process's group). Only echo requests are sent; the host replaces the echo identifier with
   the socket's, which the stand-in binds to the identifier of the request, so replies carry it.
   - Configure: another protocol than 1 is EFI_UNSUPPORTED; UseDefaultAddress gives EFI_NO_MAPPING
     until the NIC's address is configured; null data unconfigures (queued tokens end EFI_ABORTED).
   - GetModeData: IsStarted, IsConfigured, the station address and mask once configured.
   - Transmit: one ICMP echo request (at least 8 bytes, type 8) to the token's destination, sent at
     once; the token completes before the call returns (EFI_SUCCESS, or EFI_DEVICE_ERROR when the host
     refuses it, as for an address without a route). Other ICMP messages: EFI_UNSUPPORTED.
   - Receive queues a token; Poll completes it with one echo reply: Header is a 20-byte IPv4
     header (protocol 1, the received time to live, source and destination), the ICMP message in
     one fragment. The receiver signals RecycleSignal when done with it. Poll takes 1 ms of
     virtual time.
   - Cancel(null) ends every queued receive with EFI_ABORTED; Cancel of a completed transmit token
     is EFI_NOT_FOUND. Groups and Routes: EFI_UNSUPPORTED. */

// clang-format off
#define EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID {0xC51711E7, 0xB4BF, 0x404A, {0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4}}
#define EFI_IP4_PROTOCOL_GUID {0x41D94CD2, 0x35B6, 0x455A, {0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD}}
// clang-format on

typedef struct {
    UINT8 DefaultProtocol;
    BOOLEAN AcceptAnyProtocol;
    BOOLEAN AcceptIcmpErrors;
    BOOLEAN AcceptBroadcast;
    BOOLEAN AcceptPromiscuous;
    BOOLEAN UseDefaultAddress;
    EFI_IPv4_ADDRESS StationAddress;
    EFI_IPv4_ADDRESS SubnetMask;
    UINT8 TypeOfService;
    UINT8 TimeToLive;
    BOOLEAN DoNotFragment;
    BOOLEAN RawData;
    UINT32 ReceiveTimeout;
    UINT32 TransmitTimeout;
} EFI_IP4_CONFIG_DATA;

#pragma pack(1)
typedef struct {
    UINT8 HeaderLengthVersion; /* header length in 32-bit words (low 4 bits), version 4 */
    UINT8 TypeOfService;
    UINT16 TotalLength;
    UINT16 Identification;
    UINT16 Fragmentation;
    UINT8 TimeToLive;
    UINT8 Protocol;
    UINT16 Checksum;
    EFI_IPv4_ADDRESS SourceAddress;
    EFI_IPv4_ADDRESS DestinationAddress;
} EFI_IP4_HEADER;
#pragma pack()

typedef struct {
    UINT32 FragmentLength;
    VOID *FragmentBuffer;
} EFI_IP4_FRAGMENT_DATA;

typedef struct {
    EFI_TIME TimeStamp;
    EFI_EVENT RecycleSignal;
    UINT32 HeaderLength;
    EFI_IP4_HEADER *Header;
    UINT32 OptionsLength;
    VOID *Options;
    UINT32 DataLength;
    UINT32 FragmentCount;
    EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_RECEIVE_DATA;

typedef struct {
    EFI_IPv4_ADDRESS DestinationAddress;
    VOID *OverrideData;
    UINT32 OptionsLength;
    VOID *OptionsBuffer;
    UINT32 TotalDataLength;
    UINT32 FragmentCount;
    EFI_IP4_FRAGMENT_DATA FragmentTable[1];
} EFI_IP4_TRANSMIT_DATA;

typedef struct {
    EFI_EVENT Event;
    EFI_STATUS Status;
    union {
        EFI_IP4_RECEIVE_DATA *RxData;
        EFI_IP4_TRANSMIT_DATA *TxData;
    } Packet;
} EFI_IP4_COMPLETION_TOKEN;

typedef struct _EFI_IP4_PROTOCOL EFI_IP4_PROTOCOL;
struct _EFI_IP4_PROTOCOL {
    EFI_STATUS(EFIAPI *GetModeData)
    (EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Ip4ModeData, VOID *MnpConfigData, VOID *SnpModeData);
    EFI_STATUS(EFIAPI *Configure)(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *IpConfigData);
    EFI_STATUS(EFIAPI *Groups)(EFI_IP4_PROTOCOL *This, BOOLEAN JoinFlag, EFI_IPv4_ADDRESS *GroupAddress);
    EFI_STATUS(EFIAPI *Routes)
    (EFI_IP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
     EFI_IPv4_ADDRESS *GatewayAddress);
    EFI_STATUS(EFIAPI *Transmit)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
    EFI_STATUS(EFIAPI *Receive)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
    EFI_STATUS(EFIAPI *Cancel)(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token);
    EFI_STATUS(EFIAPI *Poll)(EFI_IP4_PROTOCOL *This);
};

#ifdef __cplusplus
}
#endif

#endif
