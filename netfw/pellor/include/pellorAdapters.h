/* The adapters the cloud REST client and its payloads use: the debug sink, the application
 * variables (product data and settings), the security variables and the interface variables,
 * the product tables and the country and language lookup. */
#ifndef PELLOR_ADAPTERS_H
#define PELLOR_ADAPTERS_H

#include <stdint.h>

class CAllocMgr;

/* The debug output sink of REST clients and debug commands: every operation does nothing. */
class TelnetDebug {
public:
    void sprintfAndSend(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void sendData(const char *text);
    void sendBinaryData(const unsigned char *data, int length);
};

/* A text held on the heap. */
class CLocString {
public:
    CLocString() = default;
    ~CLocString();
    CLocString(const CLocString &) = delete;
    CLocString &operator=(const CLocString &) = delete;
    /* Replaces the text by a copy (null clears it). */
    void set(const char *text);
    const char *get() const { return text_; }

private:
    char *text_ = nullptr;
};

enum AppVariableStringType {
    ePellorWebServicesEnabled = 1,
    ePellorUseProxySettings = 5,
    ePellorUserSubscribed = 6,
    ePellorProxyServer = 7,
    ePellorProxyServerPort = 8,
    ePellorProxyUsername = 9,
    ePellorProxyPassword = 10,
    ePellorCloudServer = 11,
    ePellorCloudCertValidation = 12,
    ePellorSipCertValidation = 13,
    ePellorXMMPversion = 14,
    ePellorXMMPserverHostName = 15,
    ePellorXMMPserverDomainName = 16,
    ePellorXMMPserverNodeName = 17,
    ePellorXMMPprinterNodeName = 18,
    ePellorXMMPqdmResourceName = 19,
    ePellorXMMPtcpPortsQty = 20,
    ePellorXMMPtcpPort1 = 21,
    ePellorXMMPtcpPort2 = 22,
    ePellorXMMPtcpPort3 = 23,
    ePellorXMMPtcpPort4 = 24,
    ePellorPrevIppJobID = 27,
};

/* The numbered application variables. Index 9 and 10 (proxy user name and password) are texts
 * of the string form below. */
class IAppVariable {
public:
    int get(unsigned long index, unsigned long *out);
    int get(unsigned long index, unsigned short type, unsigned short size, unsigned char *buffer);
    int set(unsigned long index, uint32_t value);
    int set(unsigned long index, uint16_t offset, uint16_t length, const unsigned char *data);
    /* Label and value of a setting (the proxy password shows as stars); -1 for types
     * without a value. */
    int getStringValues(unsigned long, AppVariableStringType type, CLocString &label, CLocString &value);
    int getVariableName(int type, CLocString &name);
};

class CAppVariableManager {
public:
    static IAppVariable *appVar;
};
IAppVariable *getIAppVarCIO_Intf(void);
IAppVariable *get_PellorIntf(void);
IAppVariable *get_secIntf(void);

/* The security variables: nothing is stored. */
class CSecVars {
public:
    int get(uint32_t key, uint32_t index, uint32_t length, unsigned char *buffer);
    int set(uint32_t key, uint16_t index, uint16_t length, const unsigned char *data);
};

enum eCIOVARSEnum { eCIOTcpIpState = 0, eCIOInterfaceAddress = 1 };
class CIOVars {
public:
    int get(eCIOVARSEnum index, unsigned long *out);
    int get(eCIOVARSEnum index, unsigned short, unsigned short size, unsigned char *buffer);
};

/* The value as decimal text (the buffer holds at least 12 bytes); the terminating zero. */
char *itoa(int32_t value, char *buffer);

/* A PML text object (the 2-byte symbol-set prefix removed) into a zeroed buffer; 0 or -1. */
int getPMLStringValue(const uint32_t *oid, int oidLength, char *buffer, int size);
/* The cloud model number, the registration credential and the registration domain. */
void loadProductCloudData(char *modelNumber, unsigned modelNumberSize, char *regKey, unsigned regKeySize,
                          char *regDomain, unsigned regDomainSize);
const char *getProductNumber(void);
const char *getCloudRegistrationDomain(void);
/* The printer's country name (static text) and language code ("en", "zh-cn"); 0 or -1. */
int PellorGetCurrentCountry(const char **out);
int PellorGetCurrentLanguage(char *buffer, int size);
enum xdg_convertEnum { eXdgNoConvert = 0 };
/* Kind 0: the language in a 6-byte pool block; kind 1: the country name. 0 or -1. */
int XDG_get(CAllocMgr *pool, unsigned long kind, unsigned long, char **out, unsigned long *length,
            xdg_convertEnum convert);
bool areWeOptedIn(void);
/* Decodes Base64 text in place (at most max bytes); the decoder's result. */
int secUtils_decodeBase64(char *text, unsigned length, unsigned max, int flags);
enum eIstartupSystemFeature_t { eStartupFeatureXmpp = 3 };
int StartupSystemFetchFeature(eIstartupSystemFeature_t feature, void *out);
void subscribe_to_registration_complete_event(void (*callback)(int));
extern void (*reg_complete_event_cb)(int);

/* The country table: two-letter code and name, in search order. */
struct QdmCountryName {
    const char *code;
    const char *name;
};
extern const QdmCountryName qdmCountryNameMap[];
extern const int qdmCountryNameCount;

#endif
