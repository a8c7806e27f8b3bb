/* Builder and parser of the cloud's texts over one allocation pool: the request headers, the
 * offramp URLs, the XML documents and the extractors of the service's answers. Every text it
 * returns is a block of its pool and goes with the object unless unlinked. */
#ifndef CLOUD_PRINTER_DATA_H
#define CLOUD_PRINTER_DATA_H

#include <stdint.h>

#include "CAllocMgr.h"
#include "offRampServer.h"

class IAppVariable;

struct PrinterErrorReport {
    int application; /* 0 "printerRegistration", 1 "xmpp" */
    int state; /* 0 "connected", 1 "disconnected", 2 "retrying", 3 "error" */
    char *reason;
};

struct CloudConfigurationFlags {
    bool sips;
    bool mobileApps;
    bool email;
};

/* The statistics record that every cloud pool shares. */
extern AllocMgrMemStats cloudCAllocMgrMemStats;

class CloudPrinterData {
public:
    CloudPrinterData(const char *owner, AllocMgrMemStats *stats, uint32_t limit, AllocMgrAllocFunc allocate,
                     AllocMgrFreeFunc release, AllocMgrResizeFunc resize, int useDevCredentials);
    ~CloudPrinterData();
    CloudPrinterData(const CloudPrinterData &) = delete;
    CloudPrinterData &operator=(const CloudPrinterData &) = delete;

    /* Pool. */
    void *getMem(int size);
    void *getMem(int size, unsigned flags);
    char *strDup(const char *text);
    char *strCat(char *a, const char *b);
    void *realloc(void *block, int size);
    void freeMem(void *block);
    void freeAllMem();
    void unlink(char *block);
    void unlink(XmppConfiguration *record);
    void unlink(PrinterConfiguration *record);
    XmppConfiguration *cp(const XmppConfiguration *record);
    PrinterConfiguration *cp(const PrinterConfiguration *record);
    uint32_t blocksInUse() const { return pool_ == nullptr ? 0 : pool_->blocksInUse(); }

    /* Identity. */
    char *getModelNumber();
    char *getRegistrationDomain();
    char *getRegistrationKey();
    char *getModelName();
    char *getSerialNumber();
    char *getFWRevision();
    char *getFWVersion();
    char *getWiredMacAddrString();
    char *getCountryAndRegion();
    char *getLanguage();
    char *getUserAgent();
    char *getVersion(const char *ns, const char *schema, const char *api);
    char *getRegistrationUserName(const char *domain);

    /* URLs. */
    char *buildOfframpUrl(const char *base, const char *printerID, const char *resource);
    char *buildSessionTokenRequestURL(const char *host, const char *cloudID);
    char *splitURL(const char *url, char **path);

    /* Documents. */
    char *getPrinterIdentification(const char *domain, const char *version, const char *printerID);
    char *getCloudConfigurationXML(bool sips, bool mobileApps, bool email, const char *version);
    char *getStateReportXML(const PrinterErrorReport *report, const char *version);
    char *getCloudToPrintInstructionsXML(const char *version);
    char *getSessionSecretXML(const char *secret);
    char *tagValue(const char *name, const char *value);

    /* Answers (length-bounded: the text need not be terminated within its length). */
    PrinterConfiguration *extractPrinterConfiguration(const char *text, const char *version);
    XmppConfiguration *extractXmppConfiguration(const char *text, const char *version);
    CloudConfigurationFlags *extractCloudConfiguration(const char *text);
    char *extractPrinterEmailAddress(const char *text);
    char *extractSessionToken(const char *text);
    char *extractSessionSecret(const char *text);
    char *getTagValue(const char *text, const char *openTag);
    char *extractHttpHdrData(const char *prefix, const char *line);
    /* The same over a text of a known length. */
    PrinterConfiguration *extractPrinterConfiguration(const char *text, int length, const char *version);
    XmppConfiguration *extractXmppConfiguration(const char *text, int length, const char *version);
    CloudConfigurationFlags *extractCloudConfiguration(const char *text, int length);
    char *extractPrinterEmailAddress(const char *text, int length);
    char *extractSessionToken(const char *text, int length);
    char *extractSessionSecret(const char *text, int length);
    char *getTagValue(const char *text, int length, const char *openTag);
    char *extractHttpHdrData(const char *prefix, const char *line, int length);

private:
    void loadProductData();
    char *format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    char *valueBetween(const char *from, const char *end, const char *openTag, int limit);
    const char *registrationNamespace() const;

    CAllocMgr *pool_;
    IAppVariable *appVar_;
    char modelNumber_[64];
    char registrationDomain_[19];
    char registrationKey_[46];
    bool useDevCredentials_;
};

#endif
