/*
 * One IPP print service as the IPP task sees it: its index and paths, the supported values the
 * job rules check, the media tables, the job list and the service URIs.
 *
 * Built so far: construction with its defaults, the media object and the job list (no
 * attribute fetch and no web-service client yet), and getUri. The supported lists stay empty
 * until the attributes are fetched; whoever fills them owns the strings in them (malloc), which
 * the destructor frees. Everything runs on the IPP task; nothing here locks.
 */
#ifndef IPP_PRINTER_H
#define IPP_PRINTER_H

#include <stdint.h>

#include "ippApp.h"
#include "ippMedia.h"

class IppJob;
class IppFax;
class IppOperation;

// The address on which a client reached the service: the family of the local address (1 IPv4,
// 2 IPv6) and the text the client used, an address (IPv6 in brackets) and the request path.
struct clientAddress {
    uint8_t family;
    char local[128];
    char client[131];
};
static_assert(sizeof(clientAddress) == 260, "a client address record is 260 bytes");

typedef Vector<IppJob *> IppJobVector;

enum eIppPrinterState : int32_t { eIppPrinterIdle = 3, eIppPrinterProcessing = 4, eIppPrinterStopped = 5 };

struct IppResolutionSupp {
    int32_t crossFeed;
    int32_t feed;
    int32_t units; // 3 dots per inch
};

class IppPrinter {
public:
    static constexpr int ipp_max_job_vector_size = 10;
    static constexpr int cUriEntries = 8;
    static constexpr int cUriSize = 1024;
    static constexpr int cAlerts = 16;

    IppPrinter(IppApp &application, uint32_t index, uint32_t sourceSelector);
    virtual ~IppPrinter();
    virtual eIppPrinterState getState() { return state; }
    virtual void changeState(eIppPrinterState s) { state = s; }

    // The IPv4 URI of the last getUri with an address.
    const char *getUri() const { return uriTable[0].uri; }
    // The service URI that contains the client's text, or null.
    const char *getUri(const clientAddress *address);
    uint32_t getIndex() const { return index; }
    // 1 when IPP jobs get the PJL job-accounting header; 0 off; below 0 still unknown. A probe
    // of the printer's job objects that fails counts the state up, so it is tried twice.
    int checkJobAccounting();
    // The web service's version allows custom sizes (1.1 and up).
    bool customSizesAllowed() const { return wsVersionMajor >= 2 || (wsVersionMajor == 1 && wsVersionMinor != 0); }
    void dump(int) {}

    // The job list, in creation order.
    IppJob *getFirstJob() const;
    IppJob *getJob(uint32_t jobId) const;
    IppJob *getJob(const char *jobUri) const;
    // Jobs still to be printed or being printed.
    int getQueuedJobCount() const;
    // The backplane reports a job's state: to the job of that backplane job id, if any.
    void handleJobStateChange(uint32_t bpJobId, uint32_t jobState, uint32_t extra);
    // Aborts the job when it is in the list.
    void abortJobWithCheck(IppJob *job);
    // Admits and creates or continues the operation's job: 0 with the job in *job, or a
    // negative code with the IPP status in the operation (-5 busy, -8 not found, -9 bad
    // request, -11 not possible or time-out, -12 the operation's job is not served yet), or the
    // failure of the job's own start.
    int isJobAllowed(IppOperation &operation, IppJob **job);
    // Adds a job that started: evicts the oldest finished job when the list holds 10 or more.
    // 0, or -1 when the list is full (the job is not added).
    int addJob(IppJob *job);

    IppApp &application;
    IppFax *fax = nullptr; // the fax-out service; not owned
    IppJobVector *pJobVector = nullptr;
    uint32_t index;
    uint32_t sourceSelector; // 1 the printer's web service, 0 PML
    IppBitmap descriptionSet{}, defaultsSet{}, supportedSet{};
    uint32_t backplaneState = 0;
    char hostName[33];
    struct {
        uint8_t valid;
        char uri[cUriSize];
    } uriTable[cUriEntries];
    char printerDeviceId[1024];
    eIppPrinterState state = eIppPrinterIdle;
    int32_t jobAccounting = -2;
    uint32_t eojSupport = 0;
    uint32_t startTick = 0;
    uint32_t multipleOperationTimeOut = 120;
    uint8_t wsVersionMajor = 0, wsVersionMinor = 0;
    IppMedia *pMedia = nullptr;

    // Supported values (media as rows of the media tables; strings malloc'd, owned here).
    Vector<uint32_t> *pMediaSupp = nullptr;
    Vector<uint32_t> *pMediaTypeSupp = nullptr;
    Vector<char *> *pOutputBinSupp = nullptr;
    Vector<uint32_t> *pFinishingsSupp = nullptr;
    Vector<char *> *pPrintScalingSupp = nullptr;
    Vector<char *> *pIdentifyActionsSupp = nullptr;
    Vector<char *> *pSidesSupp = nullptr;
    Vector<char *> *pMediaSource = nullptr;
    Vector<char *> *pMediaSourcePellor = nullptr; // the printer's own tray names
    Vector<char *> *pDocFormatSupp = nullptr;
    Vector<char *> *pPdfVerSupp = nullptr;
    Vector<char *> *pPrinterStateReasons = nullptr;

    uint32_t copiesSuppUpper = 32000;
    int32_t orientationSupp[5] = {3, 4, 5, 6, 7};
    int32_t printQualitySupp[3] = {0, 0, 0};
    IppResolutionSupp resolutionSupp[3] = {};
    int32_t resolutionDefault[3] = {-1, -1, -1};
    char colorModeSupp[4][64] = {};
    uint32_t pdfKOctetsSuppUpper = 250000;
    int32_t colorSupported = -1;
    char holePunchingModel[256] = {};
    uint32_t landscapePreferred = 7;
    int32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
    uint32_t alerts[cAlerts][9] = {};
    uint32_t priorityMode = 0;
    uint32_t configChangeTime = 0, stateChangeTime = 0;
    uint8_t configChangeDateTime[11] = {}, stateChangeDateTime[11] = {};

private:
    // Creates and starts the job of Print-Job, Print-URI or Create-Job.
    int startNewJob(IppOperation &operation, IppJob **job);
    IppPrinter(const IppPrinter &) = delete;
    IppPrinter &operator=(const IppPrinter &) = delete;
};

// Frees the strings of a list and the list.
void ippFreeStringVector(Vector<char *> *list);
// Appends a copy of the text; 0, or -1 when it could not be kept.
int ippAppendString(Vector<char *> *list, const char *text);

#endif
