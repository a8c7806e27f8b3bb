/* The card's HTTPS client of the cloud print service's offramp REST interface: one short-lived
 * object per operation, its request machinery over libcurl, the result codes and the
 * transport defaults of every cloud request. */
#ifndef CLOUD_COMM_H
#define CLOUD_COMM_H

#include <stdint.h>

#include <curl/curl.h>

#include "cloudPrinterData.h"
#include "offRampServer.h"
#include "xmppClient.h"

class TelnetDebug;

enum CloudReturnEnum {
    eSuccess = 0,
    eNotRegistered = 1,
    eSippRegistrationFailed = 2,
    eNotImpl = 3,
    eProgrammingError = 4,
    eOutOfMemory = 5,
    eWeCancelled = 6,
    eConnectionFailure = 7,
    eAuthenticationFailure = 8,
    eServiceUnavailable = 9,
    eClientError = 10,
    eServerError = 11,
    eCurlError = 12,
    eBadRegistrationState = 13,
    eNoSIPsServerAvailable = 14,
};

enum EncodingTypeEnum {
    eContentNone = 0,
    eContentTextPlain = 1,
    eContentTextHtml = 2,
    eContentTextXml = 3,
    eContentImageJpeg = 4,
    eContentImagePng = 5,
    eContentUnknown = 6,
};

typedef void *(*HttpAllocFunc)(uint32_t size);
typedef void *(*HttpReallocFunc)(void *block, size_t size);
typedef void (*HttpFreeFunc)(void *block);

/* The response collected in memory and the request body fed from memory. */
struct HTTPMemory {
    unsigned char *buffer;
    int length;
    unsigned char **resultBuffer;
    int *resultLength;
    HttpAllocFunc allocate;
    HttpReallocFunc reallocate;
    HttpFreeFunc release;
    const unsigned char *cursor;
    const unsigned char *end;
    TelnetDebug *debug;
    const char *owner;
};

struct HttpWebProxy {
    char *proxy; /* host:port */
    char *user;
    char *password;
};

struct CurlDebugOutputPtrs {
    TelnetDebug *debug;
};

/* The response headers captured from the last transfer. */
struct CapturedHeaders {
    CloudPrinterData *pool;
    char *contentType;
    char *realm;
    char *location;
    char *retryAfter;
    char *reportedType; /* the content type libcurl reported, kept over the handle's reset */
};

typedef CURLcode (*CloudCustomOptions)(CURL *curl, void *argument);

extern uint32_t cloudCommStats[20];
extern uint32_t curlStats[42];

class CloudComm {
public:
    CloudComm(const char *owner, TelnetDebug **debug, CloudCustomOptions custom, void *customArgument,
              char **extraHeaders, int extraCount);
    ~CloudComm();
    CloudComm(const CloudComm &) = delete;
    CloudComm &operator=(const CloudComm &) = delete;

    int getHttpResult() const { return httpResult_; }
    void clearHttpResult() { httpResult_ = 0; }
    int getUseDevCredentials();
    CloudReturnEnum getPrinterConfig(PrinterConfiguration **out);
    char *getSipRootURL(CloudPrinterData *cpd);
    void useSIPCertValidation();
    char *getOffRampHost(CloudPrinterData *cpd);
    char *getLocation(CloudPrinterData *cpd);
    char *getRealm(CloudPrinterData *cpd);
    EncodingTypeEnum getContentType(CloudPrinterData *cpd);
    /* A heap copy (delete[]) of the content type libcurl reports, or null. */
    char *getHttpContentType();
    /* Response bodies go to this socket (print-job mode) instead of memory: a host descriptor,
     * or a socket of the card's stack (cardSocket). */
    void setPrintJobSocket(int *socket, bool cardSocket = false)
    {
        printJobSocket_ = socket;
        printJobCardSocket_ = cardSocket;
    }
    static char *getCloudReturnEnumString(CloudReturnEnum value);

    curl_slist *setOffRampHttpHdrs(CloudPrinterData *cpd, curl_slist **list);
    curl_slist *addHTTPHdr(const char *line, curl_slist **list);
    curl_slist *addCloudHTTPHdr(const char *line);
    CloudReturnEnum setBasicAuth(const char *user, const char *password);
    void setBasicAuthOff();
    CloudReturnEnum setOffRampBasicAuth(CloudPrinterData *cpd);
    int getPrinterID(CloudPrinterData *cpd, char **out);
    int getPrinterKey(CloudPrinterData *cpd, char **out);
    /* Heap texts (freed by the caller with VANTOR_free). */
    CloudReturnEnum getPrinterID(char **out);
    CloudReturnEnum getPrinterKey(char **out);

    CURLcode GET(const char *url, unsigned char **out, int *outLen, curl_slist **hdrs, CloudPrinterData *cpd,
                 int *httpResult);
    CURLcode PUT(const char *url, const unsigned char *body, int len, unsigned char **out, int *outLen,
                 curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult);
    CURLcode POST(const char *url, const unsigned char *body, int len, unsigned char **out, int *outLen,
                  curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult);
    CURLcode DELETE(const char *url, curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult);
    CURLcode executeCurlTransfer(CloudPrinterData *cpd, const char *url, CURLoption method, const unsigned char *in,
                                 int inLen, unsigned char **out, int *outLen, curl_slist **hdrs, int *httpResult);
    CloudReturnEnum mapCurlCode(CURLcode code);
    static CloudReturnEnum interpretHttpResponse(int status);

    CloudReturnEnum getCloudConfig(bool *sips, bool *mobileApps, bool *email, int *http, bool retry);
    CloudReturnEnum setCloudConfig(bool sips, bool mobileApps, bool email, int *http, bool retry);
    CloudReturnEnum getEmailAddr(char *buffer, int len, int *http, bool retry);
    CloudReturnEnum getXMPPSettings(XmppConfiguration **out, int *http, bool retry);
    CloudReturnEnum requestToPrintInstructions(int *http, bool retry);
    CloudReturnEnum postPrinterError(PrinterErrorReport *report, int *http, bool retry);
    /* The document at url fetched into a connection to the card's raw print port
     * (127.0.0.1:9100); the stack's Basic credential goes only to the stack's own https host. */
    CloudReturnEnum printJob(const char *url);

    CloudReturnEnum getCloudConfig_internal(bool *sips, bool *mobileApps, bool *email, int *http);
    CloudReturnEnum setCloudConfig_internal(bool sips, bool mobileApps, bool email, int *http);
    CloudReturnEnum getEmailAddr_internal(char *buffer, int len, int *http);
    CloudReturnEnum getXMPPSettings_internal(XmppConfiguration **out, int *http);
    CloudReturnEnum requestToPrintInstructions_internal(int *http);
    CloudReturnEnum postPrinterError_internal(PrinterErrorReport *report, int *http);

    /* Registration (the registration flow's own): 0, or the failing step's result; 13 in a
     * state other than 0 and 3. */
    CloudReturnEnum registerWithCloud();
    CloudReturnEnum newCloudRegistration(CloudRegistrationState mode);
    CURLcode setupCloudRegistration(CloudRegistrationState mode, CloudPrinterData *cpd, char **body, int *bodyLen,
                                    curl_slist **hdrs);
    CloudReturnEnum reRegister();
    CloudReturnEnum deregister();
    bool ableToTalkToCloud();
    CloudRegistrationState getCloudRegistrationState();
    void setCloudRegistrationState(CloudRegistrationState state);

    /* The XMPP tunnel: established with the stored settings (1 unregistered or no settings,
     * 7 refused by the client), closed, and the record's tunnel state. */
    CloudReturnEnum establishXMPPTunnel();
    CloudReturnEnum closeXMPPTunnel();
    /* The stored settings replaced by a copy of cfg, and the tunnel opened again with them (1
     * unregistered, 4 no cfg, 5 no memory, 13 no settings stored). */
    CloudReturnEnum reEstablishXMPPTunnel(const XmppConfiguration *cfg);
    /* A heap copy of the stored settings (freeMem with VANTOR_free): 1, 13 none stored, 5. */
    CloudReturnEnum getXMPPConfiguration(XmppConfiguration **out);
    /* After registerWithCloud: polls each second until the tunnel confirms the registration (0)
     * or the registration is dropped (the tunnel unhealthy, or cancel non-zero): 6 cancelled,
     * 7 otherwise; 1 when not registered. */
    CloudReturnEnum waitForCloudToCompleteRegistration(int (*cancel)(void *, double, double, double, double));
    CloudConnectionState getCloudConnectionState();
    void setCloudConnectionState(CloudConnectionState state, unsigned short activePort);
    bool isCloudConnectionHealthy();

    /* Transport (per transfer). */
    CURLcode initCurlForCloud(CloudPrinterData *cpd);
    HttpWebProxy getWebProxy(CloudPrinterData *cpd);
    void initMemChunk(HTTPMemory *mem);
    void setupOutputForMemFunc(unsigned char **out, int *outLen);
    void setupInputForMemFunc(const unsigned char *in, int len);

    const char *owner() const { return owner_; }
    zvOffRampServer *record() const { return record_; }

private:
    void initClass(char **extraHeaders, int extraCount);
    void freeCaptured();
    void debugf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // A copy in cpd's pool of one credential of the record's printer configuration.
    int copyCredential(CloudPrinterData *cpd, char **out, char *PrinterConfiguration::*field);
    // A pool of its own for a transfer whose caller gave none (the caller deletes it).
    CloudPrinterData *scratchData();
    template <typename Op>
    CloudReturnEnum withRetry(uint32_t attempts, uint32_t unauthorised, int *http, bool retry, Op op);

    CURL *curl_;
    const char *owner_;
    const char *cloudName_;
    zvOffRampServer *record_;
    TelnetDebug *debug_;
    CurlDebugOutputPtrs *debugCell_;
    CloudCustomOptions custom_;
    void *customArgument_;
    int *printJobSocket_;
    bool printJobCardSocket_;
    curl_slist *headers_;
    char **extraHeaders_;
    HTTPMemory memory_;
    int httpResult_;
    CapturedHeaders captured_;
    HttpAllocFunc allocate_;
    HttpReallocFunc reallocate_;
    HttpFreeFunc release_;
    int *verification_;
    int (*cancelCallback_)(void *, double, double, double, double);
};

/* Debug entry: the stored printer key of the default cloud replaced by one the cloud refuses,
   so that the next authenticated request re-registers; 0, or 13 when no key was stored. */
int force401(void);

/* The XMPP client's state reports (its callback while a tunnel is established). */
void xmppConnectionStatusCallback(xmpp_connection_state_t state, unsigned short activePort);

/* The transport defaults, the proxy getters, the memory callbacks and the content types. */
CURLcode setQVCurlDefaultOptions(CURL *curl, HttpWebProxy proxy, CurlDebugOutputPtrs *debug);
int getHttpProxy(char *buffer, int size);
int getHttpProxyUsername(char *buffer, int size);
int getHttpProxyPassword(char *buffer, int size);
size_t accumulateDataFromPeerCallback(char *data, size_t size, size_t count, void *memory);
size_t gatherDataForPeerCallback(char *data, size_t size, size_t count, void *memory);
size_t printJobCallback(char *data, size_t size, size_t count, void *socket);
size_t cardPrintJobCallback(char *data, size_t size, size_t count, void *socket);
size_t httpHeaderCallback(char *data, size_t size, size_t count, void *captured);
int qvCurlDebugCallback(CURL *curl, curl_infotype type, char *data, size_t size, void *cell);
int useDefaultMemoryCallbacks(CURL *curl, HTTPMemory *mem, const unsigned char *in, int inLen, unsigned char **out,
                              int *outLen, TelnetDebug *debug);
EncodingTypeEnum mapContentType(const char *text);
const char *getContentTypeString(int value);
void printDebug(const char *prefix, const unsigned char *data, int size, CurlDebugOutputPtrs *cell);
/* The trace text of sent data: every credential header value ("Authorization:",
 * "Proxy-Authorization:") replaced by "<CENSORED>". A heap text (VANTOR_free), or null. */
char *censorSentHeaders(const char *data, int size);
/* A received body with the printer id and key values hidden. A heap text, or null. */
char *censorReceivedBody(const char *data, int size);

#endif
