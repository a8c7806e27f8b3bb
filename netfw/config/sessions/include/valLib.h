/* Value validators and interface predicates of the configuration store: the tcp family (web
 * pages, SNMP, the address clients) and the tcpMgr family (the TCP/IP manager's parameter
 * descriptions and rules). Address words are in network order as inet_addr returns them;
 * tcpIpNetmask takes and gives host order. Booleans are 1 or 0. */
#ifndef VAL_LIB_H
#define VAL_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* errno left by the MAC text conversion. */
#define S_val_MAC_BAD_LENGTH 0x3190001
#define S_val_MAC_BAD_DIGIT 0x3190002
/* tcpMgrValidateDomainName: a label of 64 characters or more. */
#define VAL_LABEL_TOO_LONG 0x80000015u

/* The trap destinations that one console visit or configuration file collects. */
typedef struct TcpTrapHost {
    uint32_t address; /* 0: slot free */
    char community[36];
    uint32_t port;
} TcpTrapHost;
typedef struct TcpTrapWork {
    uint32_t authenticationTrap;
    char community[36];
    TcpTrapHost hosts[4];
    uint32_t spare;
    uint8_t rest[512];
} TcpTrapWork;
#ifdef __cplusplus
static_assert(sizeof(TcpTrapWork) == 732, "trap work record");
#endif

/* ---- tcp family */
int tcpValidateSubnetMask(uint32_t mask);
uint32_t tcpIpNetmask(uint32_t hostOrderAddress);
int tcpValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway);
int tcpValidateIPforAcl(uint32_t address, uint32_t mask);
int tcpValidateIP(const char *text);
int tcpValidateHostName(const char *text);
int tcpValidateDomainName(const char *text);
int urlParse(char *text, char **scheme, int *schemeLength, char **host, int *hostLength, char **port, int *portLength,
             char **path, int *pathLength);
int urlValidate(const char *text);
int smtpServerIdValidate(const char *text);
int tcpValidatePassword(const char *text);
int isNumeric(int signAllowed, int hexAllowed, const char *text);
unsigned char *tcpMacStringToStruct(char *text);
int tcpValidateSrcMAC(const unsigned char *address, const unsigned char *other);
int tcpValidateDstMAC(const unsigned char *address);
int tcpDefaultHostName(char *buffer, int size);
int tcpGetFpDev(char *buffer);
int tcpGetMACAddr(unsigned char *buffer);
char *tcpGetUpTime(void);
void tcpInitTrapHost(TcpTrapWork *work, int slot);
int tcpSetStatusWarnX(uint32_t key, uint32_t code, uint32_t address);
int tcpIsDhcpErrorCode(int code);
int isTcpUserConfigured(void);
int isLPDPrint(void);
int isFTPPrint(void);
int is9100Print(void);
int isIPPPrint(void);
int isSmtpPrint(void);
int isTCPPrint(void);
int isLLC(void);
int isATK(void);
int isIPX(void);
/* The transport bits of the protocol word (0x8809000d) and its factory value, which
 * getDefaultTransportSettings returns. */
#define SU_DEFAULT_TRANSPORT 0xAA000028u
#define SU_PROTO_NOV 0x02u
#define SU_PROTO_DLC 0x04u
#define SU_PROTO_TCP 0x08u
#define SU_PROTO_ATK 0x10u
#define SU_PROTO_IPV6 0x20u
uint32_t getDefaultTransportSettings(void);
int isQSPrint(void);
int isRPTRPrint(void);
int isDirectPrintMode(void);
int isEX(void);
int isUSB(void);
int isEthernet(void);
int isTokenRing(void);
int isWLAN(void);
int isMultiFunction(void);
int isWebScan(void);
int isSenwell(int port);
int isPrintCapableAtPort(int port);
int tcpGetPorts(void);
int isPrintCapable(void);
int tcpCheckPort(int port);
int isFpCapable(int interfaceType);
int isTCP(void);
int isWirelessDirectActive(void);
/* The network stack's buffers (netStackPool.h). _netMalloc: size bytes from the system pool
 * (the tuple's block in the word before them), null when none; _netFree takes back only what
 * _netMalloc gave (anything else is refused with an error report). mHdrClGet: a data-pool
 * block marked as a packet's first. bcopy_to_mbufs: a copy of the buffer as a packet chain
 * across data clusters, or null (error report, errno ENOBUFS) when the pool cannot hold all of
 * it; the offset and the copy width are not used. */
struct M_BLK;
void *_netMalloc(int size, int type, int canWait);
void _netFree(void *data);
struct M_BLK *mHdrClGet(int canWait, int type, int size, int bestFit);
struct M_BLK *bcopy_to_mbufs(const char *buffer, int totalLength, int offset, void *interface, int width);
int usrNetIfConfig(const char *deviceName, int unit, const char *addressText, const char *hostName, int mask);
int setIPAddress(int configType, const char *addressText, const char *maskText);

/* ---- tcpMgr family */
int tcpMgrValidateSubnetMask(uint32_t mask);
uint32_t tcpMgrIpNetmask(uint32_t hostOrderAddress);
int tcpMgrValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway);
int tcpMgrValidateIPforAcl(uint32_t address, uint32_t mask);
int tcpMgrValidateIP(const char *text);
int tcpMgrValidateHostName(const char *text);
int tcpMgrValidateDomainName(const char *text);
int tcpMgrUrlParse(char *text, char **scheme, int *schemeLength, char **host, int *hostLength, char **port,
                   int *portLength, char **path, int *pathLength);
int tcpMgrValidateUrl(const char *text);
int tcpMgrValidateSmtpServerId(const char *text);
int tcpMgrValidatePassword(const char *text);
int tcpMgrDefaultHostName(char *buffer, int size);

/* The character-class test of the security services (secCert.h, netfw_security): -1 when the
 * text holds none of the class's refused characters, else the position (from 1) of the first.
 * Class 0: < > ! $ ( ) { } [ ] # \ " '; class 2: outside 0x20 to 0x7E but tab, line feed and
 * carriage return; class 3: ( ) < > @ , ; : " / [ ] ? = { } and the blank; class 4: < > ! $ { }
 * # \ " ' & ? % ; : /. Another class refuses nothing. */
int validateXSS(const char *text, int mode);

#ifdef __cplusplus
}
#endif

#endif
