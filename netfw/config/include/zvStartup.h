/* The card's start: the start task and its sequence, the system objects of group 0x09, the
 * engine-NVRAM mirror of the network identity, the configuration task "zvconf" and the
 * module initialise and activate tables. */
#ifndef ZV_STARTUP_H
#define ZV_STARTUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- readiness keys (other modules' headers may name them too) */
#define ZV_KEY_BP_STATE 0x080B0003u /* the backplane state */
#define ZV_KEY_BP_PERIPH_CLASS 0x080B001Cu /* the peripheral class type */
#ifndef mirlKeyTcpConfigTCPIPState
#define mirlKeyTcpConfigTCPIPState 0x08011024u
#endif
#ifndef mirlKeyTcpConfigIP
#define mirlKeyTcpConfigIP 0xA0011001u
#endif
#ifndef cKeySdShutdownNotice
#define cKeySdShutdownNotice 0x080F0000u
#endif
#ifndef cKeySdShutdownAckCount
#define cKeySdShutdownAckCount 0x080F0001u
#endif

/* ---- system objects */
#ifndef cKeySuNOVState
#define cKeySuNOVState 0x08090001u
#endif
#ifndef cKeySuDLCState
#define cKeySuDLCState 0x08090002u
#endif
#ifndef cKeySuTCPState
#define cKeySuTCPState 0x08090003u
#endif
#ifndef cKeySuATKState
#define cKeySuATKState 0x08090004u
#endif
#ifndef cKeySuNOVStateAck
#define cKeySuNOVStateAck 0x08090005u
#endif
#ifndef cKeySuDLCStateAck
#define cKeySuDLCStateAck 0x08090006u
#endif
#ifndef cKeySuTCPStateAck
#define cKeySuTCPStateAck 0x08090007u
#endif
#ifndef cKeySuATKStateAck
#define cKeySuATKStateAck 0x08090008u
#endif
#ifndef cKeySuNOVStateProto
#define cKeySuNOVStateProto 0x08090009u
#endif
#ifndef cKeySuDLCStateProto
#define cKeySuDLCStateProto 0x0809000Au
#endif
#ifndef cKeySuTCPStateProto
#define cKeySuTCPStateProto 0x0809000Bu
#endif
#ifndef cKeySuATKStateProto
#define cKeySuATKStateProto 0x0809000Cu
#endif
#ifndef cKeySuProtoStateExt
#define cKeySuProtoStateExt 0x8809000Du
#endif
#ifndef cKeySuPartitionPtr
#define cKeySuPartitionPtr 0x0809000Eu
#endif
#ifndef cKeySuPartitionType
#define cKeySuPartitionType 0x0809000Fu
#endif
#ifndef cKeySuProtocols
#define cKeySuProtocols 0x08090010u
#endif
#ifndef cKeySuCardId
#define cKeySuCardId 0x08090011u
#endif
#ifndef cKeySuStartType
#define cKeySuStartType 0x08090012u
#endif
#ifndef cKeySuHwType
#define cKeySuHwType 0x08090013u
#endif
#ifndef mirlKeySuFwRev
#define mirlKeySuFwRev 0x18090014u
#endif
#ifndef cKeySuCardName
#define cKeySuCardName 0x18090015u
#endif
#ifndef mirlKeySuPartNum
#define mirlKeySuPartNum 0x18090016u
#endif
#ifndef mirlKeySuMfgId
#define mirlKeySuMfgId 0x18090017u
#endif
#ifndef cKeySuConnBits
#define cKeySuConnBits 0x08090018u
#endif
#ifndef cKeySuCardType
#define cKeySuCardType 0x18090019u
#endif
#ifndef cKeySuBIOSRev
#define cKeySuBIOSRev 0x1809001Au
#endif
#ifndef cKeySuMfgDate
#define cKeySuMfgDate 0x1809001Bu
#endif
#ifndef cKeySuTcpMSL
#define cKeySuTcpMSL 0x8809001Cu
#endif
#ifndef cKeySuInitComplete
#define cKeySuInitComplete 0x08090031u
#endif
#ifndef cKeySuCardServices1
#define cKeySuCardServices1 0x08090032u
#endif
#ifndef cKeySuCardServices2
#define cKeySuCardServices2 0x08090033u
#endif
#ifndef cKeySuCardServices3
#define cKeySuCardServices3 0x08090034u
#endif
#ifndef cKeySuIPv6State
#define cKeySuIPv6State 0x08090035u
#endif
#ifndef cKeySuIPv6StateAck
#define cKeySuIPv6StateAck 0x08090036u
#endif
#ifndef cKeySuIPv6StateProto
#define cKeySuIPv6StateProto 0x08090037u
#endif
#ifndef cKeySuProdName
#define cKeySuProdName 0x18090038u
#endif
#ifndef cKeySuPlatformVersion
#define cKeySuPlatformVersion 0x0809003Du
#endif
#ifndef cKeySuDeviceExecutionMode
#define cKeySuDeviceExecutionMode 0x0809003Eu

/* The IPP print package: 1 the device prints, 2 it does not (made by the IPP server). */
#define cKeyPkgPrintIpp 0x080900ECu
#endif
#ifndef cKeySuDeviceName
#define cKeySuDeviceName 0x1809003Fu
#endif
#ifndef cKeySuDebugExecMode
#define cKeySuDebugExecMode 0x88090040u
#endif
#ifndef cKeySuDebugMemOn
#define cKeySuDebugMemOn 0x98090041u
#endif
#ifndef cKeySuDebugMemShow
#define cKeySuDebugMemShow 0x08090042u
#endif
#ifndef cKeySuDebugFdShow
#define cKeySuDebugFdShow 0x08090043u
#endif
#ifndef cKeySuDebugSemShow
#define cKeySuDebugSemShow 0x08090044u
#endif
#ifndef cKeySuDebugType
#define cKeySuDebugType 0x88090045u
#endif
#ifndef cKeySuClientId
#define cKeySuClientId 0x910C000Cu
#endif
#ifndef cKeySuFactoryAddress
#define cKeySuFactoryAddress 0x900C000Du
#endif
#ifndef cKeySuMFPFeatures
#define cKeySuMFPFeatures 0x08400000u
#endif
#ifndef cKeySuMFPCtrl
#define cKeySuMFPCtrl 0x48400006u
#endif

#define SU_DEFAULT_TRANSPORT 0xAA000028u
#define SU_PROTO_NOV 0x02u
#define SU_PROTO_DLC 0x04u
#define SU_PROTO_TCP 0x08u
#define SU_PROTO_ATK 0x10u
#define SU_PROTO_IPV6 0x20u

/* ---- network configuration keys the engine NVRAM mirrors */
#define ZV_KEY_LINK_MODE 0x880C0A05u
#define ZV_KEY_MAC_IN_USE 0x900C0000u
#define ZV_KEY_SUBNET_MASK 0xA0011002u
#define ZV_KEY_GATEWAY 0xA0011003u
#define ZV_KEY_CONFIG_SOURCE 0x88011026u
#define ZV_KEY_CONFIG_METHOD 0x88011053u
#define ZV_KEY_DEFAULT_IP 0x88012018u
#define ZV_KEY_HOST_NAME 0x98011007u

/* The platform record of the card model. */
typedef struct SuPlatformRecord {
    char partNumber[8];
    char productName[24];
    int32_t cardId;
    uint16_t connBits;
    uint16_t zero;
} SuPlatformRecord;

/* System objects. */
int createSuObjects(uint32_t startType);
int initCardServ(void);
int createSuPersistObjects(void);
int createCfObjects(void);
int createSuNetCfgObjects(void);
uint32_t getDefaultTransportSettings(void);
void formatMfgInfo(const uint8_t *record, char *buffer, int readStatus);
void formatMfgDate(const uint8_t *record, char *buffer);
uint8_t *resetFpClientId(int regenerate);
void changeSuPartNum(const char *partNumber, const char *productName);
/* The record table walk of createSuObjects, on any table (ended by card id 0). */
void suPlatformLookup(const SuPlatformRecord *table, char *partNumber, char *productName, uint32_t *connBits);

/* Engine NVRAM. */
#define ZVK_NVRAM_RECORD_SIZE 116
int configStart(void);
int doZVKSaveRestore(void);
int doZVKSaveRestoreDeferred(void);
int jsrCheckCertFixup(void);
/* Steps 2 to 5 of the start-up decision for a card of this MAC address: 1 to restore; sets
 * the certificate fix-up and write-all flags. */
int jsrStartupDecision(const uint8_t *mac);
/* Whether all values are to be written once start-up is over. */
int jsrWriteAllPending(void);
int jsrWriteFormattedKeys(uint32_t mask);
int jsrNvramFormatIsValid(void);
uint8_t jsrCheckByte(const uint8_t *bytes, int length);
int ZVKRestore(void);
int ZVKSaveUpdate(void);
int zvConf(void);
/* The write window's end (the watchdog routine of the 900-second window). */
void jsrWriteWindowExpired(int unused);
/* Counters of engine-NVRAM writes: all, and those skipped after the window. */
void jsrWriteCounts(uint32_t *all, uint32_t *blocked);

/* Start sequence. */
enum { eALL = 0, eVUDE = 1, eKC2 = 2, eKC3 = 3, eNETSTACK = 4, eBPFDEVICES = 5, eFACILITIES = 6, eSUOBJECTS = 7 };
int zvStartup(void);
/* The card's orderly stop (the host's Ctrl-C): raises the shutdown notice, waits for its
 * acknowledgement (at most 5 s) and stops the persistence writer, which writes what is
 * pending. */
int zvShutdown(void);
int zvStart(void);
int zvStartJr(void);
/* Spawns a task (options 0) running an entry without arguments; the task id or -1. */
int zvSpawn(const char *name, int priority, int stackSize, int (*entry)(void));
int startKernelComponents(uint32_t selector);
int waitBPInit(void);
int waitIPConfig(void);
/* The seven handles made by selector 5. */
extern void *zvBpfDevices[7];

/* Module tables: entries and a terminating null. */
typedef int (*ZvAppEntry)(void);
extern ZvAppEntry zvInitializeAppTable[29];
extern ZvAppEntry zvActivateAppTable[58];
int zvRunAppTable(ZvAppEntry *table);

#ifdef __cplusplus
}
#endif
#endif
