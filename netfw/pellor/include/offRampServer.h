/* The shared cloud records, their lock, and the printer configuration that registration
 * returns, kept in the data store over a restart. */
#ifndef OFFRAMP_SERVER_H
#define OFFRAMP_SERVER_H

#include <stdint.h>

#include "vslSemLib.h"

class TelnetDebug;

enum CloudRegistrationState {
    eCloudNotRegistered = 0,
    eCloudRegistering = 1,
    eCloudRegistered = 2,
    eCloudReRegistering = 3,
    eCloudRegisteredConfirmed = 4,
    eCloudDeregistering = 5,
};

enum CloudConnectionState {
    eCloudDisconnected = 0,
    eCloudConnecting = 1,
    eCloudCommunicationError = 2,
    eCloudAuthenticationError = 3,
    eCloudConnected = 4,
};

struct XmppConfiguration {
    char *xmppVersion;
    char *serverHostName;
    char *serverDomainName;
    char *serverNodeName;
    char *printerNodeName;
    char *qdmResourceName;
    uint8_t portCount;
    uint16_t ports[4];
    uint32_t maxBackoffLimit;
    uint32_t whitespaceInterval;
    uint16_t activePort;
};

struct PrinterConfiguration {
    char *printerID;
    char *printerKey;
    XmppConfiguration *xmpp;
};

/* The firmware's recursive lock over two binary semaphores. */
#define PELLOR_MUTEX_MAGIC 0xdeadbeefu
#define PELLOR_MUTEX_RECURSIVE 32
struct PellorMutexAttr {
    int type;
};
struct PellorMutex {
    uint32_t magic;
    int type;
    SEM_ID field;
    SEM_ID lock;
    int count;
    int owner;
};
int pellorMutexInit(PellorMutex *m, const PellorMutexAttr *attr);
int pellorMutexLock(PellorMutex *m);
int pellorMutexUnlock(PellorMutex *m);
int pellorMutexDestroy(PellorMutex *m);

/* The lock over every cloud record; made by offRampRecordsInit. */
extern PellorMutex offRampMutex;

class zvOffRampServer {
public:
    zvOffRampServer();
    ~zvOffRampServer();
    zvOffRampServer(const zvOffRampServer &) = delete;
    zvOffRampServer &operator=(const zvOffRampServer &) = delete;

    const char *name;
    const char *description;
    const char *registrationUrl;
    const char *schemaNamespace;
    const char *schemaVersion;
    const char *apiVersion;
    const char *sipRootUrl;
    CloudRegistrationState registrationState;
    CloudConnectionState connectionState;
    int cloudCertValidation;
    int sipCertValidation;
    int useDevCredentials;
    PrinterConfiguration *printerConfiguration;

    /* Copies a row of the stack table into the record (the texts point into the table). */
    void loadStack(int row);
    /* Sets the registration state and mirrors it into cKeyPellorWebServiceStatus. */
    void setRegistrationState(CloudRegistrationState state);
    void setConnectionState(CloudConnectionState state);

private:
    void releaseOwnTexts();
    char *ownRegistrationUrl_ = nullptr;
    char *ownSipRootUrl_ = nullptr;
    char *ownApiVersion_ = nullptr;
    char *ownSchemaVersion_ = nullptr;
    char *ownSchemaNamespace_ = nullptr;
    friend int setCustomCloudURL(const char *);
    friend int setCustomSIPURL(const char *);
    friend int setDefaultAPIVersion(const char *);
    friend int setDefaultSchemaVersion(const char *);
    friend int setDefaultSchemaNamespace(const char *);
    friend int setCloudServerAddr(const char *);
};

constexpr int numberOfClouds = 1;
extern zvOffRampServer *offRamps[numberOfClouds];

/* Makes the lock and the records (once; the start-up rebuild runs in the record's
 * constructor); 0, or -1. offRampRecordsRelease destroys the records (tests). */
int offRampRecordsInit(void);
void offRampRecordsRelease(void);

const char *getCloudName(int i);
zvOffRampServer *getOfframpServer(const char *name);
const char *getDefaultCloudName(void);
int setDefaultCloudName(const char *name);
int setDefaultAPIVersion(const char *version);
int setDefaultSchemaVersion(const char *version);
/* The active settings' schema namespace text: a copy of text. */
int setDefaultSchemaNamespace(const char *text);
int setCustomCloudURL(const char *url);
int setCustomSIPURL(const char *url);
int setCustomCloudCertValidation(const char *name, int flag);
int setCustomSIPCertValidation(const char *name, int flag);
int setDevCredentialsUsage(const char *name, int flag);
int listClouds(int, const char **, TelnetDebug *debug);

int crStateToWSState(int state);
int wsStateToCRState(int status);
int ccStateToPellorCCState(int state);

int createPrinterConfiguration(PrinterConfiguration **out);
int savePrinterConfiguration(const PrinterConfiguration *cfg);
int clearPrinterConfiguration(void);
void dumpPrinterConfiguration(const PrinterConfiguration *cfg);
typedef void (*PellorFreeFunc)(void *block);
void freeMem(XmppConfiguration *record, PellorFreeFunc release);
void freeMem(PrinterConfiguration *record, PellorFreeFunc release);

#endif
