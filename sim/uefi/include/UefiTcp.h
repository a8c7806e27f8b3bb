/* The platform's TCP4 service as the preboot modules use it. Every attached NIC
   (UefiSimAttachNic) also carries the TCP4 service binding; children are served over the
   host's sockets, in whatever network namespace the process runs.
   - Configure with a passive access point listens on the station address and port (the NIC's
     address with UseDefaultAddress, EFI_NO_MAPPING until it is configured on the virtual clock;
     EFI_ACCESS_DENIED when the port is taken; port 0: the host chooses one, which the
     configuration then names; MaxSynBackLog is the listen backlog). With an active access point
     Configure binds the station address; Connect queues its token and Poll completes it once the
     host connected (state Established, the station port then named) or with
     EFI_CONNECTION_REFUSED, EFI_TIMEOUT or EFI_NO_RESPONSE.
     Configure(null) resets the instance: its sockets close (a listener refuses new peers from
     then on) and every queued token ends with EFI_ABORTED.
   - Accept queues a listen token; Poll completes it when a peer has connected, with
     NewChildHandle a new child carrying TCP4 in state Established, whose configuration names
     the connection's station and remote address and port. Such a child is destroyed through the
     binding like any other.
   - Receive queues a token; Poll completes the oldest with the bytes at hand (at least one, at
     most DataLength, spread over the fragments; DataLength and the fragment lengths tell what
     arrived). A peer that closed: EFI_CONNECTION_FIN for this and every later receive; a reset
     connection: EFI_CONNECTION_RESET.
   - Transmit queues a token; Poll sends and completes it when every byte was taken by the host.
   - Close sends what is queued for up to 5 s of host time, shuts the connection (a reset with
     AbortOnClose) and completes the close token before it returns; queued receives end with
     EFI_ABORTED.
   - Cancel(token) ends that queued token, Cancel(null) every one, with EFI_ABORTED.
   - Poll services every TCP4 instance of every NIC: when nothing was ready it waits up to 1 ms of
     host time for a socket; it always takes 1 ms of virtual time. Completions are signalled after
     the servicing, from Poll, so a notification may queue, cancel or close freely.
   - GetModeData gives the state, the configuration (the station address once configured) and
     the IPv4 mode (IsConfigured from the NIC's configuration time). */
#ifndef UEFI_TCP_H
#define UEFI_TCP_H

#include "UefiNet.h"

#ifdef __cplusplus
extern "C" {
#endif

// clang-format off
#define EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID {0x00720665, 0x67EB, 0x4A99, {0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9}}
#define EFI_TCP4_PROTOCOL_GUID {0x65530BC7, 0xA359, 0x410F, {0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62}}
// clang-format on

#define EFI_CONNECTION_FIN EFIERR(104)
#define EFI_CONNECTION_RESET EFIERR(105)
#define EFI_CONNECTION_REFUSED EFIERR(106)

typedef enum {
    Tcp4StateClosed = 0,
    Tcp4StateListen,
    Tcp4StateSynSent,
    Tcp4StateSynReceived,
    Tcp4StateEstablished,
    Tcp4StateFinWait1,
    Tcp4StateFinWait2,
    Tcp4StateClosing,
    Tcp4StateTimeWait,
    Tcp4StateCloseWait,
    Tcp4StateLastAck
} EFI_TCP4_CONNECTION_STATE;

typedef struct {
    BOOLEAN UseDefaultAddress;
    EFI_IPv4_ADDRESS StationAddress;
    EFI_IPv4_ADDRESS SubnetMask;
    UINT16 StationPort;
    EFI_IPv4_ADDRESS RemoteAddress;
    UINT16 RemotePort;
    BOOLEAN ActiveFlag;
} EFI_TCP4_ACCESS_POINT;

typedef struct {
    UINT32 ReceiveBufferSize;
    UINT32 SendBufferSize;
    UINT32 MaxSynBackLog;
    UINT32 ConnectionTimeout;
    UINT32 DataRetries;
    UINT32 FinTimeout;
    UINT32 TimeWaitTimeout;
    UINT32 KeepAliveProbes;
    UINT32 KeepAliveTime;
    UINT32 KeepAliveInterval;
    BOOLEAN EnableNagle;
    BOOLEAN EnableTimeStamp;
    BOOLEAN EnableWindowScaling;
    BOOLEAN EnableSelectiveAck;
    BOOLEAN EnablePathMtuDiscovery;
} EFI_TCP4_OPTION;

typedef struct {
    UINT8 TypeOfService;
    UINT8 TimeToLive;
    EFI_TCP4_ACCESS_POINT AccessPoint;
    EFI_TCP4_OPTION *ControlOption;
} EFI_TCP4_CONFIG_DATA;

typedef struct {
    EFI_EVENT Event;
    EFI_STATUS Status;
} EFI_TCP4_COMPLETION_TOKEN;

typedef struct {
    EFI_TCP4_COMPLETION_TOKEN CompletionToken;
} EFI_TCP4_CONNECTION_TOKEN;

typedef struct {
    EFI_TCP4_COMPLETION_TOKEN CompletionToken;
    EFI_HANDLE NewChildHandle;
} EFI_TCP4_LISTEN_TOKEN;

typedef struct {
    UINT32 FragmentLength;
    VOID *FragmentBuffer;
} EFI_TCP4_FRAGMENT_DATA;

typedef struct {
    BOOLEAN UrgentFlag;
    UINT32 DataLength;
    UINT32 FragmentCount;
    EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_RECEIVE_DATA;

typedef struct {
    BOOLEAN Push;
    BOOLEAN Urgent;
    UINT32 DataLength;
    UINT32 FragmentCount;
    EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
} EFI_TCP4_TRANSMIT_DATA;

typedef struct {
    EFI_TCP4_COMPLETION_TOKEN CompletionToken;
    union {
        EFI_TCP4_RECEIVE_DATA *RxData;
        EFI_TCP4_TRANSMIT_DATA *TxData;
    } Packet;
} EFI_TCP4_IO_TOKEN;

typedef struct {
    EFI_TCP4_COMPLETION_TOKEN CompletionToken;
    BOOLEAN AbortOnClose;
} EFI_TCP4_CLOSE_TOKEN;

typedef struct _EFI_TCP4_PROTOCOL EFI_TCP4_PROTOCOL;
struct _EFI_TCP4_PROTOCOL {
    EFI_STATUS(EFIAPI *GetModeData)
    (EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_STATE *Tcp4State, EFI_TCP4_CONFIG_DATA *Tcp4ConfigData,
     EFI_IP4_MODE_DATA *Ip4ModeData, VOID *MnpConfigData, VOID *SnpModeData);
    EFI_STATUS(EFIAPI *Configure)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONFIG_DATA *TcpConfigData);
    EFI_STATUS(EFIAPI *Routes)
    (EFI_TCP4_PROTOCOL *This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS *SubnetAddress, EFI_IPv4_ADDRESS *SubnetMask,
     EFI_IPv4_ADDRESS *GatewayAddress);
    EFI_STATUS(EFIAPI *Connect)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CONNECTION_TOKEN *ConnectionToken);
    EFI_STATUS(EFIAPI *Accept)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_LISTEN_TOKEN *ListenToken);
    EFI_STATUS(EFIAPI *Transmit)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
    EFI_STATUS(EFIAPI *Receive)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_IO_TOKEN *Token);
    EFI_STATUS(EFIAPI *Close)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_CLOSE_TOKEN *CloseToken);
    EFI_STATUS(EFIAPI *Cancel)(EFI_TCP4_PROTOCOL *This, EFI_TCP4_COMPLETION_TOKEN *Token);
    EFI_STATUS(EFIAPI *Poll)(EFI_TCP4_PROTOCOL *This);
};

#ifdef __cplusplus
}
#endif

#endif
