/* The qvUtil family: validators and predicates of the line-command language, the console and
 * the web pages, and the text form of every configuration value (qvUtilGetStrValue,
 * qvUtilSetStrValue) read and written inside a caller's transaction session.
 * Functions that answer text in a static buffer keep one buffer per task: the text stays
 * valid until the same task calls the function again. */
#ifndef QV_UTIL_LIB_H
#define QV_UTIL_LIB_H

#include <stdint.h>

#include "valLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the text conversion. */
#define QVU_OK 0
#define QVU_READ_ONLY 1
#define QVU_DM_GET_ERROR ((int)0x80000001u)
#define QVU_OUT_OF_RANGE ((int)0x8000000Bu)
#define QVU_INVALID_LENGTH ((int)0x80000015u)

/* Value kinds (qvDataGetType). */
enum {
    QVU_KIND_UINT32 = 0,
    QVU_KIND_TEXT = 1,
    QVU_KIND_STRUCT = 2,
    QVU_KIND_UNICODE = 3,
    QVU_KIND_IPADDR = 4,
    QVU_KIND_FLAG = 5
};

/* One row of the line-command table. */
typedef struct CommandLineEntry {
    const char *name;
    uint32_t code;
    uint32_t key;
    uint32_t advanced;
    const char *label;
    const char *values;
    int32_t implicitValue;
    uint32_t flags;
    uint32_t interfaceMask;
    const char *example;
    uint32_t section;
} CommandLineEntry;

/* ---- validators and predicates */
int validateIPv4AddressRange(const char *text);
int qvUtilTcpIsDhcpErrorCode(int code);
int qvUtilTcpValidateSubnetMask(uint32_t mask);
uint32_t qvUtilTcpIpNetmask(uint32_t hostOrderAddress);
int qvUtilTcpValidateIP2(uint32_t address, uint32_t mask, uint32_t gateway);
int qvUtilTcpValidateIPforAcl(uint32_t address, uint32_t mask);
int qvUtilTcpValidateIP(const char *text);
int qvUtilTcpValidateDomainName(const char *text);
int qvUtilTcpValidatePassword(const char *text);
int qvUtilIsNumeric(int signAllowed, int hexAllowed, const char *text);
unsigned char *qvUtilTcpMacStringToStruct(char *text);
char *qvUtilTcpGetUpTime(void);
/* The card's interface name from the portability API's interface list, its unit written as 0
 * (at most 64 bytes); 0, or 0x80000001 for a null buffer or when the stack has no interface
 * of the card's name. */
uint32_t qvUtilTcpGetFpDev(char *buffer);
int qvUtilTcpValidateHost(uint32_t address);
void qvUtilTcpInitTrapHost(TcpTrapWork *work, int slot);
int qvUtilTcpReadOnly(int restricted, const CommandLineEntry *row, int interfaceSelector, int administrator);
int qvUtilIsICMPv4TimestampRequestConfig(void);
uint32_t qvUtilTcpClientIpAddress(void *socketResource);
int qvUtilIsLPDPrint(void);
int qvUtilIsFTPPrint(void);
int qvUtilIs9100Print(void);
int qvUtilIsIPPPrint(void);
int qvUtilIsSmtpPrint(void);
int qvUtilIsTCPPrint(void);
int qvUtilIsTCP(void);
int qvUtilIsFpCapable(int interfaceType);
int qvUtilIsWLAN(void);
int qvUtilIsEthernet(void);
int qvUtilIsTokenRing(void);
int qvUtilIsSenwell(int port);
int qvUtilIsPrintCapableAtPort(int port);
int qvUtilTcpGetPorts(void);
int qvUtilIsPrintCapable(void);
int qvUtilTcpCheckPort(int port);
int qvUtilIsLLC(void);
int qvUtilIsATK(void);
int qvUtilIsIPX(void);
int qvUtilIsEX(void);
int qvUtilIsUSB(void);
int qvUtilIsMultiFunction(void);
int qvUtilIsRPTRPrint(void);
int qvUtilIsQSPrint(void);
int qvUtilIsDirectPrintMode(void);

/* ---- value text conversion */
int qvDataGetType(uint32_t key);
int tmSetValue(void *session, uint32_t key, const void *value, int length, int index, int flag);
int tmGetValue(void *session, uint32_t key, void *buffer, int length, int index, int flag);
int qvUtilSetStrValue(void *session, uint32_t key, const char *text, int length, int index);
int qvUtilGetStrValue(void *session, uint32_t key, char *buffer, int length, int index);
int qvUtilStrTcpConfigInit(void *session, int operation, char *text, int length, int index);
/* The firmware-upgrade command value (set only). */
int qvUtilStrTcpTftpUpgrade(void *session, int operation, char *text, int length, int index);
int qvUtilStrTcpSyslogFacility(void *session, int operation, char *text, int length, int index);
int qvUtilStrTcpUsbDesiredMode(void *session, int operation, char *text, int length, int index);
int qvUtilStrLinkType(void *session, int operation, char *text, int length, int index);
int qvUtilStrTcpPdlMask(void *session, int operation, char *text, int length, int index);
int qvUtilStrNwCfgFrame(void *session, int operation, char *text, int length, int index);
int qvUtilConvertHex(const char *text, unsigned char *bytes, int count);
char *qvUtilStrErr(int status);
int qvUtilTcpConfigBy(char *buffer, int length);
char *qvUtilTcpMacString(int which);
char *qvUtilTcpGetMAC(void);
char *telnetGetTMValueMacAddr(const unsigned char *record);
int qvUtilDisplayDUID(void *session, void *console);
int qvUtilGetSuStackState(void *session, uint32_t key, uint32_t *value);
int qvUtilChangeSuStackState(void *session, uint32_t key, uint32_t value);
int getDeviceExecutionMode(void);
int getDebugExecutionMode(void);
int lmcSemOn(const char *taskName);
int lmcFdOn(const char *taskName);
int lmcMemOn(const char *taskName);

#ifdef __cplusplus
}
#endif

#endif
