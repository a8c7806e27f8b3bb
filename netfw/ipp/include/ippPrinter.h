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
class IppPrintUri;
class IppCreateJob;
class IppOperation;
class IppOpPrintJob;
class IppOpPrintUri;
class IppOpCreateJob;
class IppOpSendDocument;
class IppOpSendUri;
class IppZlvJob;
struct ipp_media_ready;
class PrintServiceIpp;
struct wsNode;

// The address on which a client reached the service: the family of the local address (1 IPv4,
// 2 IPv6) and the text the client used, an address (IPv6 in brackets) and the request path.
struct clientAddress {
    uint8_t family;
    char local[128];
    char client[131];
};
static_assert(sizeof(clientAddress) == 260, "a client address record is 260 bytes");

typedef Vector<IppJob *> IppJobVector;

// The printer attribute record of one Get-Printer-Attributes: the twelve requested words, and
// the values getAttributes writes for this request.
struct prnt_attrib_rsp {
    IppBitmap description, defaults, supported;
    char printerName[128];
    char printerLocation[128];
    char printerInfo[128];
    int32_t queuedJobCount;
    uint32_t printerUpTime; // seconds
    uint8_t printerCurrentTime[11];
};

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
    // 3 idle or 4 processing from the jobs and the backplane's job keys; adjusts a single
    // reason to match. The printer-state field itself is set by the callers.
    virtual eIppPrinterState getState();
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

    // Admission of the job operations: each passes the operation and its job out-parameter
    // (holding null) to isJobAllowed. 0 with the job stored; else a negative code with the
    // operation's status set.
    int printJob(IppOpPrintJob &op, IppJob **job);
    int printUri(IppOpPrintUri &op, IppPrintUri **job);
    int createJob(IppOpCreateJob &op, IppCreateJob **job);
    int sendDocument(IppOpSendDocument &op, IppCreateJob **job);
    int sendUri(IppOpSendUri &op, IppCreateJob **job);
    // The priority operations: Hold-New-Job and Release-New-Job set the printer's priority mode
    // (no job); the priority Print-Job and Print-URI make an IppZlvJob.
    int holdNewJob(IppOperation &op, IppJob **job);
    int releaseNewJob(IppOperation &op, IppJob **job);
    int zlvPrintJob(IppOperation &op, IppZlvJob **job);
    int zlvPrintUri(IppOperation &op, IppZlvJob **job);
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
    // Whether the job is on the list.
    bool hasJob(const IppJob *job) const;
    // Admits and creates or continues the operation's job: 0 with the job in *job, or a
    // negative code with the IPP status in the operation (-5 busy, -8 not found, -9 bad
    // request, -11 not possible or time-out, -12 the operation's job is not served yet), or the
    // failure of the job's own start.
    int isJobAllowed(IppOperation &operation, IppJob **job);
    // printer-state and printer-state-reasons from the backplane status keys: 0, or 0x0500
    // when the keys cannot be read or the state is none of 3, 4, 5.
    int getPrinterState(prnt_attrib_rsp &response);
    // The same from the printer web service's state names (null: none).
    int getPrinterState(prnt_attrib_rsp &response, const char *const *names, int count);
    // Replaces the reasons by the comma-separated names of the text.
    void setPrinterStateReasons(const char *names);
    // The text of alert entry k into the buffer (at most size - 1 characters): its length, or 0
    // for an empty entry.
    int getPrinterAlert(int k, char *buffer, int size);
    // Refills the alert table from the printer's alert objects.
    void buildPrinterAlert();
    const char *mapAlertCode(char *buffer, int k);
    const char *mapAlertGroup(char *buffer, int k);
    const char *mapAlertTrainingLevel(char *buffer, int k);
    const char *mapAlertSevLevel(char *buffer, int k);

    // getAttributes: refreshes the caches that the sets name from the printer and fills the
    // record's own values; 0, or 0x0500 when the state could not be derived.
    int getAttributes(const IppBitmap &description, const IppBitmap &defaults, const IppBitmap &supported,
                      prnt_attrib_rsp &response);

    // One PML read. Kinds: get, or a walk of get-next below the identifier. The callback gets
    // the value with its length (a string is NUL-terminated past its length). An object that
    // timed out is not asked again until the next getAttributes. Returns 0 after a get that
    // worked; else the failing result, or -1 when a walk left the subtree.
    typedef void (IppPrinter::*PmlCallback)(const uint8_t *value, int length, void *argument);
    static constexpr int cPmlGet = 1, cPmlWalk = 2;
    int ippPmlAccess(const uint32_t *oid, int count, int kind, int type, PmlCallback callback, void *argument);

    // Builders of the caches from PML and the fixed values (see getAttributes).
    void buildColorSupp();
    void buildMediaSourceSupp();
    void buildMediaTypeSupp();
    void buildOutputBinSupp();
    void buildFinishingsSupp();
    void buildFinishingsDef();
    void buildOutputBinDef();
    void buildDocFormatSupp();
    void buildPrintQualitySupp();
    void buildResolutionSupp();
    void buildResolutionDef();
    void buildOutputModeSupp();
    void buildOutputModeDef();

    // The printer's web service (source selector 1). setAttributesForWsParsing registers the
    // elements of the requested sets with the client and selects the resource; the builders
    // turn the value chains of their elements into the caches (a null chain changes nothing).
    void setAttributesForWsParsing(const IppBitmap &description, const IppBitmap &defaults, const IppBitmap &supported);
    void buildWsVersion(const wsNode *version);
    bool wsVersionAtLeast(int major, int minor) const
    {
        return wsVersionMajor > major || (wsVersionMajor == major && wsVersionMinor >= minor);
    }
    static int32_t getFinisherType(const char *keyword);
    static int32_t getPrintQualityEnum(const char *text);
    void buildPrinterDeviceId(const wsNode *n);
    void buildPrinterMakeAndModel(const wsNode *n);
    void buildPrinterUuid(const wsNode *n);
    void buildColorSupp(const wsNode *n);
    void buildPagesPerMin(const wsNode *n);
    void buildPagesPerMinDuplex(const wsNode *n);
    void buildDocFormatDef(const wsNode *n);
    void buildOrientationDef(const wsNode *n);
    void buildFinishingsDef(const wsNode *n);
    void buildSidesDef(const wsNode *n, const wsNode *edgeBinding);
    void buildMediaDef(const wsNode *n);
    void buildOutputBinDef(const wsNode *n);
    void buildResolutionDef(const wsNode *n);
    void buildPrintQualityDef(const wsNode *n);
    void buildPrntScalDef(const wsNode *n);
    void buildIdentActDef(const wsNode *n);
    void buildLandscapeOrientation(const wsNode *n);
    void buildOutputBinSupp(const wsNode *n);
    void buildMediaTypeSupp(const wsNode *n);
    void buildPrintQualitySupp(const wsNode *n);
    void buildResolutionSupp(const wsNode *n);
    void buildOutputModeSupp(const wsNode *n);
    void buildMarkerLevels(const wsNode *n);
    void buildMarkerLowLevels(const wsNode *n);
    void buildMarkerHighLevels(const wsNode *n);
    void buildMarkerNames(const wsNode *n);
    void buildMarkerTypes(const wsNode *n);
    void buildMarkerColors(const wsNode *n);
    void buildPdfVerSupp(const wsNode *n);
    void buildPrntScalSupp(const wsNode *n);
    void buildIdentActSupp(const wsNode *n);
    void buildPrinterFirmwareName(const wsNode *n);
    void buildPrinterFirmwareVersion(const wsNode *n);
    void buildPrinterFirmwareStringVersion(const wsNode *n);
    void buildUrfSupp(const wsNode *n);
    void buildFinishingsSupp(const wsNode *n, const wsNode *holePunchingModel);
    void buildDocFormatSupp(const wsNode *n);
    void buildMediaSourceSupp(const wsNode *n);
    // The nine chains: size name, top, bottom, right, left margin, feed direction, feed
    // orientation, X and Y dimension (the last four may be null).
    void buildMediaSupp(const wsNode *const chains[9]);
    // Ready media, trays and identify actions read several elements of the client.
    void buildMediaReady(PrintServiceIpp &client);
    void buildMediaColReady(PrintServiceIpp &client);
    void buildInputTray(PrintServiceIpp &client);
    void buildOutputTray(PrintServiceIpp &client);
    void buildIdentifyAction(const IppBitmap &supported);
    // Once at construction, from version 1.1: the trays' sizes and types, and the paper class.
    void buildMediaColDataBase();
    void buildPaperMax();
    // getAttributes with the web service: the client made ready (its version read once), the
    // value list of an element (the first look-up makes the request), the refresh itself.
    void prepareWsClient();
    const wsNode *wsElement(const char *path);
    void getWsAttributes(const IppBitmap &description, const IppBitmap &defaults, const IppBitmap &supported);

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
    // The printer object's own client; the service answered once (from then on a failed
    // refresh is not retried on the spot and the caches keep their values).
    PrintServiceIpp *pWsClient = nullptr;
    bool wsAnswered = false;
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

    // Caches of the other attributes (strings NUL-terminated; lists of malloc'd strings).
    char makeAndModel[256] = {};
    char printScalingDefault[64] = {};
    char identifyActionsDefault[64] = {};
    uint32_t pagesPerMinuteDuplex = 0;
    Vector<char *> *pPrinterFirmwareName = nullptr, *pPrinterFirmwareVersion = nullptr,
                   *pPrinterFirmwareStringVersion = nullptr;
    Vector<char *> *pPrinterInputTray = nullptr, *pPrinterOutputTray = nullptr;
    char printerUuid[9 + 256] = {};
    char mediaTypeDefault[64] = {};
    char sidesDefault[32] = {};
    char outputBinDefault[32] = {};
    char outputModeDefault[32] = {};
    char documentFormatDefault[64] = {};
    char markerMessage[16] = {};
    char saveJobPasswordType[16] = {};
    int32_t copiesDefault = 0;
    int32_t mediaDefault = 0; // a row of the size table
    int32_t printQualityDefault = 0;
    int32_t orientationDefault = 0;
    int32_t finishingsDefault = 0;
    uint32_t pagesPerMinute = 0, pagesPerMinuteColor = 0;
    uint32_t saveJobStorageAvailable = 0, jobPasswordSupported = 0, saveJobPasswordMinLength = 0;
    Vector<int32_t> *pMarkerLevels = nullptr, *pMarkerLowLevels = nullptr, *pMarkerHighLevels = nullptr;
    Vector<char *> *pMarkerNames = nullptr, *pMarkerTypes = nullptr, *pMarkerColors = nullptr;
    Vector<char *> *pUrfSupp = nullptr;
    Vector<char *> *pSaveDispositionSupp = nullptr, *pSaveJobStorageSupp = nullptr, *pSaveJobEncryptionSupp = nullptr;
    Vector<char *> *pAlertDescription = nullptr;
    uint8_t configChangeDateTime[11] = {}, stateChangeDateTime[11] = {};
    // The media loaded in the trays (malloc'd entries, owned here); only the printer's web
    // service reports them, so it stays null with the PML source.
    Vector<ipp_media_ready *> *pMediaReady = nullptr;

private:
    // PML callbacks: value and length as read, the argument passed through.
    void buildPrinterMakeAndModel(const uint8_t *v, int n, void *);
    void buildPrinterUuid(const uint8_t *v, int n, void *);
    void buildSaveJobPswdType(const uint8_t *v, int n, void *);
    void buildJobPswdSupp(const uint8_t *v, int n, void *);
    void buildSaveJobPswdMinLen(const uint8_t *v, int n, void *);
    void buildSaveJobStoreSupp(const uint8_t *v, int n, void *);
    void buildSaveDispSupp(const uint8_t *v, int n, void *);
    void buildSaveJobStoreAvail(const uint8_t *v, int n, void *);
    void buildSaveJobEncrySupp(const uint8_t *v, int n, void *);
    void buildCopiesDef(const uint8_t *v, int n, void *);
    void buildMediaDef(const uint8_t *v, int n, void *);
    void buildMediaTypeDef(const uint8_t *v, int n, void *);
    void buildPdfVerSupp(const uint8_t *v, int n, void *);
    void buildPrintQualityDef(const uint8_t *v, int n, void *);
    void buildMarkerLowLevels(const uint8_t *v, int n, void *);
    void buildMediaSupp(const uint8_t *v, int n, void *);
    void buildSidesDef(const uint8_t *v, int n, void *);
    void buildMarkerTypes(const uint8_t *v, int n, void *);
    void buildMarkerNames(const uint8_t *v, int n, void *);
    void buildMarkerLevels(const uint8_t *v, int n, void *);
    void buildMarkerColors(const uint8_t *v, int n, void *);
    void buildSidesSupp(const uint8_t *v, int n, void *);
    void buildOrientationDef(const uint8_t *v, int n, void *);
    void buildPrinterAlertDesc(const uint8_t *v, int n, void *);
    void buildAlertField(const uint8_t *v, int n, void *);
    void buildInteger(const uint8_t *v, int n, void *);
    void buildText(const uint8_t *v, int n, void *);
    // Objects that timed out in this getAttributes.
    struct TimedOut {
        uint32_t arcs[16];
        int count;
    } timedOut_[8];
    int timedOutCount_ = 0;
    // Creates and starts the job of Print-Job, Print-URI or Create-Job.
    int startNewJob(IppOperation &operation, IppJob **job, bool priority);
    // Priority mode as the admission sees it: the operation's priority field, else the
    // printer's web service; a service that no longer says "true" clears the flag.
    bool priorityModeOn(const IppOperation &operation);
    IppPrinter(const IppPrinter &) = delete;
    IppPrinter &operator=(const IppPrinter &) = delete;
};

// Frees the strings of a list and the list.
void ippFreeStringVector(Vector<char *> *list);
class IppRspEncoder;
class IppConnection;
// Writes the printer group of a Get-Printer-Attributes response for the connection: every
// attribute the record asks for, in its fixed order (nothing when it asks for none; the
// group's delimiter is the caller's).
void ipp_Bld_Supp_Prnt_Desc(IppRspEncoder &encoder, const IppConnection &connection, IppPrinter &printer,
                            const prnt_attrib_rsp &record);
// The fax-out service's part of the group, written before the printer's: each attribute when
// asked, from the fax object; it clears the bits of what it wrote and of what fax-out does not
// offer, so that the printer's part skips them.
void ipp_Bld_Supp_Fax_Desc(IppRspEncoder &encoder, const IppConnection &connection, IppFax &fax,
                           prnt_attrib_rsp &record);

// Frees the strings of a list and leaves it empty.
void ippClearStrings(Vector<char *> *list);
// Appends a copy of the text; 0, or -1 when it could not be kept.
int ippAppendString(Vector<char *> *list, const char *text);
// Appends each comma-separated part of the text (empty parts left out, parts cut to 255).
void ippAppendParts(Vector<char *> *list, const char *text);

#endif
