// The client of the printer's own web service on 127.0.0.1:7628: a SOAP 1.2 request posted with
// libcurl, the reply parsed by expat as it streams in, and for each wanted element path
// registered beforehand the character data found under it as a chain of `wsNode` values.
// Subclasses choose the endpoint, the resource and the paths. Clients are used by one task.
//
// Platform calls: taskDelay and sysClkRateGet (the start gate and the retry gaps run on the
// card's clock), tickGet (the end of the last post), dmGetString (the administrator password
// of the Basic credential "admin:<password>").
#ifndef PRINTER_WEB_SERVICES_CLIENT_H
#define PRINTER_WEB_SERVICES_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <curl/curl.h>
#include <expat.h>

// One name of a path, or one captured value.
struct wsNode {
    char *value;
    wsNode *next;
    wsNode *prev;
};

// One registered wanted element.
struct element {
    wsNode *namePath;
    wsNode *position;
    wsNode *values;
    uint8_t isPath;
    uint8_t valueSeen;
    uint8_t closed;
    int32_t matchState;
};

// The registered elements in registration order: room for 45, grows by 5, at most 500.
struct wsElementVector {
    element **items;
    int count;
    int capacity;
};

// Parse memory of the pool-mode clients (memory mode other than 1): each client has a pool of
// its own, which its reset empties; wsMalloc called from a client's parse takes from that
// client's pool, else from the pool of direct callers (wsMemReset empties that one).
struct wsPoolBlock;
void wsMemInit(void);
void wsMemReset(void);
void *wsMalloc(size_t size);
void *wsRealloc(void *block, size_t size);
void wsFree(void *block);

class PrinterWebServicesClient {
public:
    enum parseState { parseInit = 0, parseData = 1, parseFinish = 2 };

    static constexpr int kMaxElements = 500;

    // 0: no request since start; 1: the first one waits its 30 s; 2: a post has completed.
    static volatile int ippWsAvailable;

    PrinterWebServicesClient(const char *endPoint, const char *resourceUri, uint32_t memoryMode, int ticketSize);
    virtual ~PrinterWebServicesClient();
    PrinterWebServicesClient(const PrinterWebServicesClient &) = delete;
    PrinterWebServicesClient &operator=(const PrinterWebServicesClient &) = delete;

    virtual size_t curlData(const char *data, size_t length);
    virtual void wsStartElement(const char *name, const char **attributes);
    virtual void wsEndElement(const char *name);
    virtual void wsCharData(const char *text, int length);
    virtual void wsComment(const char *) {}
    virtual void wsProcessInstr(const char *, const char *) {}
    // Formats the request into the ticket buffer: 0, or -1 when it does not fit.
    virtual int getWsTicket();
    virtual void processRequest();
    virtual void parseTicket(parseState state, const char *data, int length);
    virtual wsNode *getElement(const char *path, char separator);
    virtual void reset();

    // Registers a wanted element: a single name (isPath 0) or names split at separator.
    // Null when the table is full.
    element *parseElement(const char *path, int isPath, char separator);
    // The value list of the first element matching path, detached (the caller owns it).
    wsNode *getElementAndReset(const char *path, char separator);
    void deleteElemValue(wsNode *list);
    void reInitCurlHandle();
    bool isCacheExpired() { return true; }
    void setErrorString(const char *text);
    // Posts the ticket; the libcurl result of the last attempt (0: the transfer completed).
    int sendWsTicket();
    void showElements();

    int32_t retryCount = 0;
    // A transfer that moves less than a byte a second for this long ends (failed).
    uint32_t stallSeconds = 270;
    // False for a request that an answer to a client waits on: it goes out at once, without the
    // start's wait for the service (a failed one leaves that wait as it was).
    bool waitForStart = true;
    uint32_t logErrors = 0;
    int32_t errorCode = 0;
    int32_t httpResponse = 0;
    uint32_t lastSendTick = 0;
    char errorString[256];

    int elementCount() const { return elements->count; }

protected:
    // Appends text to the ticket; false once it does not fit (the ticket is then unusable).
    bool ticketAppend(const char *text);
    // Appends text as XML character data (& < > escaped).
    bool ticketAppendEscaped(const char *text);
    void ticketClear();
    // The envelope and the header up to the action's text: "<s:Envelope ...><s:Header><a:Action
    // s:mustUnderstand=\"1\">".
    bool ticketOpenEnvelope();
    // The message id, the anonymous reply address and the destination of the header.
    bool ticketCloseHeader(const char *messageId, const char *to);

    char *wsTicket;
    int ticketSize;
    int ticketLength = 0;
    bool ticketFits = true;
    char *pSvcEndPoint;
    char *pResUri;
    bool uriFits = true;
    uint8_t processed = 0;

private:
    static size_t curlCallBack(char *data, size_t size, size_t count, void *client);
    static void expatStartElement(void *client, const char *name, const char **attributes);
    static void expatEndElement(void *client, const char *name);
    static void expatCharData(void *client, const char *text, int length);
    static void expatComment(void *client, const char *text);
    static void expatProcessInstr(void *client, const char *target, const char *data);

    void *allocate(size_t size);
    char *copyText(const char *text, size_t length);
    void release(void *block);
    void freeList(wsNode *list);
    void freeElement(element *e);
    void clearElements();
    // Forgets what the last attempt captured and starts a fresh parse (a retried attempt's
    // reply is a document of its own).
    void restartParse();
    void createParser();
    bool inVector(const element *e) const;
    // The first registered element matching the path, or null.
    element *findElement(const char *path) const;
    int performOnce();

    XML_Parser parser = nullptr;
    element *currentElement = nullptr;
    CURL *curlHandle = nullptr;
    wsElementVector *elements = nullptr;
    curl_slist *headerList = nullptr;
    uint32_t memoryMode;
    wsPoolBlock *pool = nullptr; // memory mode other than 1: the nodes and the parser's memory
};

// A WS-Transfer Get client of one resource of "/WSDPrint": its paths registered at the first run.
class WSPrintResourceClient : public PrinterWebServicesClient {
public:
    WSPrintResourceClient(const char *resourceUri, const char *const *paths, int pathCount);
    void processRequest() override;
    wsNode *getElement(const char *path, char separator) override;
    void getDataBase();

private:
    bool elementsRegistered = false;
    const char *const *paths;
    int pathCount;
};

// The printer's configuration, capabilities and status.
class WSPrinterConfiguration : public WSPrintResourceClient {
public:
    WSPrinterConfiguration();
};

class WSPrintCapability : public WSPrintResourceClient {
public:
    WSPrintCapability();
};

class WSPrintPrinterStatus : public WSPrintResourceClient {
public:
    WSPrintPrinterStatus();
};

// A request whose answer is its "Result" (registered at the first run).
class ResultRequestClient : public PrinterWebServicesClient {
public:
    using PrinterWebServicesClient::PrinterWebServicesClient;
    void processRequest() override;
    wsNode *getElement(const char *path, char separator) override;

private:
    bool elementsRegistered = false;
};

// VerifySSLServerCertificate of a PEM chain for a server's URI; the answer's "Result".
class PrintServiceCertificateMgmt : public ResultRequestClient {
public:
    PrintServiceCertificateMgmt(const char *certificate, const char *uri);
    ~PrintServiceCertificateMgmt() override;
    int getWsTicket() override;

private:
    char *certificate;
    char *uri;
};

// The WS-Transfer Put of a body to "/netvora"; the answer's "Result".
class zvDataContract : public ResultRequestClient {
public:
    explicit zvDataContract(const char *body);
    ~zvDataContract() override;
    int getWsTicket() override;

private:
    char *body;
};

// 0 or -1: the body put to the printer's "/netvora" service (up to 11 attempts).
int putDataContractRequest(const char *body);

#endif
