// One cloud REST conversation: the request machinery over a libcurl easy handle, the result
// codes, and the authenticated offramp resource operations with their 401 rule.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <openssl/ssl.h>

#include "cloudComm.h"
#include "pellorAdapters.h"
#include "pellorLib.h"
#include "pellorLog.h"
#include "secCloudHooks.h"
#include "vslMemLib.h"

namespace {

// Runs REST requests to the cloud over one libcurl easy handle per CloudComm object. A request
// builds its headers, sets the credentials on the handle, and goes through GET, PUT, POST or
// DELETE into executeCurlTransfer, which sets the remaining options, performs the transfer and
// resets the handle. The HTTP status and the captured headers stay in the object for mapCurlCode
// and the getters until the next request. resourceOperation wraps this sequence for one resource,
// and withRetry repeats it after a 401 and a new registration. The server record is shared with
// other code, so its fields are mostly read under offRampMutex.
constexpr LmSource kLog = PELLOR_LOG_SOURCE("CloudComm");

// Indexed by the numeric value of CloudReturnEnum, so the order must follow the enum. The last
// valid index is 14, the bound getCloudReturnEnumString tests.
const char *const kReturnNames[] = {"eSuccess",
                                    "eNotRegistered",
                                    "eSippRegistrationFailed",
                                    "eNotImpl",
                                    "eProgrammingError",
                                    "eOutOfMemory",
                                    "eWeCancelled",
                                    "eConnectionFailure",
                                    "eAuthenticationFailure",
                                    "eServiceUnavailable",
                                    "eClientError",
                                    "eServerError",
                                    "eCurlError",
                                    "eBadRegistrationState",
                                    "eNoSIPsServerAvailable"};

// libcurl's codes: the result and the failure counter of each. Codes of protocols and options
// this client never uses give eCurlError (counter 0).
struct CurlMapping {
    CloudReturnEnum result;
    // Index into curlStats, whose 42 entries cover the highest number used here, 41.
    uint8_t counter;
};
constexpr CurlMapping kUnused = {eCurlError, 0};
// The position in the table is the libcurl code, so a range such as 10-17 takes one row per code.
// A row too many or too few would shift every later mapping. Code 28, for example, gives
// eConnectionFailure and counter 5. Codes 89 to 99 have results but share counter 0.
const CurlMapping kCurlMap[100] = {
    /* 0 */ {eSuccess, 0},
    /* 1 */ {eProgrammingError, 16},
    /* 2 */ {eProgrammingError, 17},
    /* 3 */ {eProgrammingError, 18},
    /* 4 */ kUnused,
    /* 5 */ {eConnectionFailure, 1},
    /* 6 */ {eConnectionFailure, 2},
    /* 7 */ {eConnectionFailure, 3},
    /* 8 */ kUnused,
    /* 9 */ {eConnectionFailure, 4},
    /* 10-17 */ kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    /* 18 */ {eProgrammingError, 37},
    /* 19-21 */ kUnused,
    kUnused,
    kUnused,
    /* 22 */ {eProgrammingError, 19},
    /* 23 */ {eProgrammingError, 38},
    /* 24 */ kUnused,
    /* 25 */ {eProgrammingError, 20},
    /* 26 */ {eProgrammingError, 21},
    /* 27 */ {eOutOfMemory, 14},
    /* 28 */ {eConnectionFailure, 5},
    /* 29-33 */ kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    /* 34 */ {eProgrammingError, 22},
    /* 35 */ {eAuthenticationFailure, 11},
    /* 36-40 */ kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    /* 41 */ {eProgrammingError, 39},
    /* 42 */ {eWeCancelled, 15},
    /* 43 */ {eProgrammingError, 23},
    /* 44 */ kUnused,
    /* 45 */ {eProgrammingError, 24},
    /* 46 */ kUnused,
    /* 47 */ {eConnectionFailure, 6},
    /* 48-50 */ kUnused,
    kUnused,
    kUnused,
    /* 51 */ {eAuthenticationFailure, 10},
    /* 52 */ {eProgrammingError, 40},
    /* 53 */ {eProgrammingError, 25},
    /* 54 */ {eProgrammingError, 26},
    /* 55 */ {eConnectionFailure, 7},
    /* 56 */ {eConnectionFailure, 8},
    /* 57 */ kUnused,
    /* 58 */ {eProgrammingError, 27},
    /* 59 */ {eProgrammingError, 28},
    /* 60 */ {eProgrammingError, 29},
    /* 61 */ {eProgrammingError, 30},
    /* 62 */ kUnused,
    /* 63 */ {eProgrammingError, 41},
    /* 64 */ {eProgrammingError, 31},
    /* 65 */ kUnused,
    /* 66 */ {eProgrammingError, 32},
    /* 67 */ {eAuthenticationFailure, 12},
    /* 68, 69 */ kUnused,
    kUnused,
    /* 70 */ {eServerError, 9},
    /* 71-76 */ kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    /* 77 */ {eProgrammingError, 33},
    /* 78, 79 */ kUnused,
    kUnused,
    /* 80 */ {eProgrammingError, 34},
    /* 81 */ {eProgrammingError, 36},
    /* 82 */ {eProgrammingError, 35},
    /* 83 */ {eAuthenticationFailure, 13},
    /* 84-88 */ kUnused,
    kUnused,
    kUnused,
    kUnused,
    kUnused,
    /* 89 */ {eConnectionFailure, 0},
    /* 90 */ {eAuthenticationFailure, 0},
    /* 91 */ {eAuthenticationFailure, 0},
    /* 92 */ {eConnectionFailure, 0},
    /* 93 */ {eProgrammingError, 0},
    /* 94 */ {eAuthenticationFailure, 0},
    /* 95 */ {eConnectionFailure, 0},
    /* 96 */ {eConnectionFailure, 0},
    /* 97 */ {eConnectionFailure, 0},
    /* 98 */ {eAuthenticationFailure, 0},
    /* 99 */ {eConnectionFailure, 0},
};
// mapCurlCode treats codes past the table as unexpected, so a libcurl with more codes should stop
// the build rather than lose their mapping.
static_assert(CURL_LAST <= 100, "every libcurl code of the installed version is in the table");

// The TLS context of each cloud connection: the cloud's trust anchors and its certificate check.
int verifyCallback(int preverified, X509_STORE_CTX *ctx) { return pellor_curl_cert_verify_callback(preverified, ctx); }

// libcurl calls this for a new TLS context before the handshake, which is the point where trust
// anchors can still be added.
CURLcode sslContextHook(CURL *, void *sslContext, void *)
{
    SSL_CTX *ctx = (SSL_CTX *)sslContext;
    if (curl_set_ca_cert(ctx) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : no trusted CA certificate of the cloud", __func__);
    // The mode is read back and passed in again, so the peer check chosen in initCurlForCloud
    // stays as it is and just the callback is replaced.
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), verifyCallback);
    return CURLE_OK;
}

void *heapMalloc(uint32_t size) { return VANTOR_malloc(size); }
void *heapRealloc(void *block, size_t size) { return realloc(block, size); }
void heapFree(void *block) { VANTOR_free(block); }

} // namespace

// Indexed by the literals passed to withRetry: one counter for attempts and one for 401 answers
// per operation. The highest index in use is 19.
uint32_t cloudCommStats[20];
uint32_t curlStats[42];

// ---- construction

CloudComm::CloudComm(const char *owner, TelnetDebug **debug, CloudCustomOptions custom, void *customArgument,
                     char **extraHeaders, int extraCount)
    : curl_(nullptr),
      owner_(owner != nullptr ? owner : "CloudComm"),
      cloudName_(getDefaultCloudName()),
      record_(nullptr),
      debug_(debug != nullptr ? *debug : nullptr),
      debugCell_(nullptr),
      custom_(custom),
      customArgument_(customArgument),
      printJobSocket_(nullptr),
      printJobCardSocket_(false),
      headers_(nullptr),
      extraHeaders_(nullptr),
      memory_(),
      httpResult_(0),
      captured_(),
      allocate_(nullptr),
      reallocate_(nullptr),
      release_(nullptr),
      verification_(nullptr),
      cancelCallback_(nullptr)
{
    initClass(extraHeaders, extraCount);
}

// Brings the object to a state ready for transfers. The allocation hooks must be set before
// initMemChunk, which copies them into memory_; in the other order the receive buffer would have
// null hooks.
void CloudComm::initClass(char **extraHeaders, int extraCount)
{
    curl_ = nullptr;
    record_ = nullptr;
    printJobSocket_ = nullptr;
    httpResult_ = 0;
    headers_ = nullptr;
    allocate_ = heapMalloc;
    reallocate_ = heapRealloc;
    release_ = heapFree;
    initMemChunk(&memory_);
    // A cell of its own on the heap gives libcurl's debug output a fixed address for as long as
    // the object lives.
    debugCell_ = new CurlDebugOutputPtrs{debug_};
    captured_ = CapturedHeaders{};
    // Captured header values outlive the pool of a single request, so they get one that lasts as
    // long as the object.
    captured_.pool =
        new CloudPrinterData(owner_, &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper, 0);
    if (debugCell_ == nullptr || captured_.pool == nullptr)
        PELLOR_FATAL(kLog);
    record_ = getOfframpServer(cloudName_);
    // A pointer to the record's flag, not a copy, so a changed setting takes effect at the next
    // transfer. Without a record it stays null, which initCurlForCloud reads as checking on.
    verification_ = record_ != nullptr ? &record_->cloudCertValidation : nullptr;
    curl_ = curl_easy_init();
    if (curl_ == nullptr)
        PELLOR_FATAL(kLog);
    if (extraHeaders != nullptr && extraHeaders[0] != nullptr && extraCount > 0) {
        // One entry more than asked for, all zeroed: the final null is where the header setup and
        // the destructor stop.
        extraHeaders_ = new char *[(size_t)extraCount + 1]();
        if (extraHeaders_ == nullptr) {
            PELLOR_FATAL(kLog);
            return;
        }
        // The texts are copied, so the caller may release its array after construction. A null
        // entry ends the list early, even if extraCount is larger.
        for (int i = 0; i < extraCount && extraHeaders[i] != nullptr; i++) {
            size_t n = strlen(extraHeaders[i]) + 1;
            extraHeaders_[i] = new char[n];
            if (extraHeaders_[i] != nullptr)
                memcpy(extraHeaders_[i], extraHeaders[i], n);
        }
    }
    cancelCallback_ = nullptr;
}

CloudComm::~CloudComm()
{
    curl_slist_free_all(headers_);
    if (curl_ != nullptr)
        curl_easy_cleanup(curl_);
    if (extraHeaders_ != nullptr) {
        for (char **h = extraHeaders_; *h != nullptr; h++)
            delete[] * h;
        delete[] extraHeaders_;
    }
    // The captured texts belong to the pool, so they are returned to it before the pool itself is
    // deleted.
    freeCaptured();
    delete captured_.pool;
    delete debugCell_;
}

// Does nothing without a debug session. Longer lines are cut at 511 characters, and the finished
// text is sent through a %s format so that percent signs inside it are not interpreted again.
void CloudComm::debugf(const char *format, ...)
{
    if (debug_ == nullptr)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    debug_->sprintfAndSend("%s", text);
}

// Takes offRampMutex itself and works without a record, for which it reports 0.
int CloudComm::getUseDevCredentials()
{
    pellorMutexLock(&offRampMutex);
    int flag = record_ != nullptr ? record_->useDevCredentials : 0;
    pellorMutexUnlock(&offRampMutex);
    return flag;
}

CloudReturnEnum CloudComm::getPrinterConfig(PrinterConfiguration **) { return eNotImpl; }
char *CloudComm::getSipRootURL(CloudPrinterData *) { return nullptr; }

// Redirects the check to the record's SIP flag for the transfers that follow; nothing on the
// handle changes until the next initCurlForCloud.
void CloudComm::useSIPCertValidation()
{
    if (record_ != nullptr)
        verification_ = &record_->sipCertValidation;
}

// The lock is held while the URL is split, because the record's text could otherwise be replaced
// during the read.
char *CloudComm::getOffRampHost(CloudPrinterData *cpd)
{
    if (cpd == nullptr || record_ == nullptr)
        return nullptr;
    pellorMutexLock(&offRampMutex);
    char *host = cpd->splitURL(record_->registrationUrl, nullptr);
    pellorMutexUnlock(&offRampMutex);
    return host;
}

char *CloudComm::getLocation(CloudPrinterData *cpd)
{
    if (cpd == nullptr || captured_.location == nullptr)
        return nullptr;
    char *copy = cpd->strDup(captured_.location);
    if (copy != nullptr) {
        // A header line ends in a carriage return and line feed, and a URL with them at its end
        // would be unusable, so the copy is cut at the first carriage return.
        char *cr = strchr(copy, '\r');
        if (cr != nullptr)
            *cr = 0;
    }
    return copy;
}

char *CloudComm::getRealm(CloudPrinterData *cpd)
{
    return cpd == nullptr || captured_.realm == nullptr ? nullptr : cpd->strDup(captured_.realm);
}

// Maps the value captured by httpHeaderCallback, while getHttpContentType returns the text libcurl
// itself reported.
EncodingTypeEnum CloudComm::getContentType(CloudPrinterData *) { return mapContentType(captured_.contentType); }

char *CloudComm::getHttpContentType()
{
    // The handle is reset after each transfer: what it reported was kept then.
    const char *type = captured_.reportedType;
    if (type == nullptr) {
        debugf("Failed to learn the http content value. CURLcode=%d", (int)CURLE_OK);
        return nullptr;
    }
    // The copy comes from new[], so the caller releases it with delete[].
    size_t n = strlen(type) + 1;
    char *copy = new char[n];
    if (copy != nullptr)
        memcpy(copy, type, n);
    return copy;
}

char *CloudComm::getCloudReturnEnumString(CloudReturnEnum value)
{
    // The cast turns a negative value into a large one, so a single comparison rejects both ends.
    // The text returned for a valid value is the caller's to delete[].
    if ((unsigned)value > 14u)
        return nullptr;
    size_t n = strlen(kReturnNames[value]) + 1;
    char *copy = new char[n];
    if (copy != nullptr)
        memcpy(copy, kReturnNames[value], n);
    return copy;
}

// ---- request machinery

curl_slist *CloudComm::addHTTPHdr(const char *line, curl_slist **list)
{
    if (line == nullptr || list == nullptr)
        return nullptr;
    // libcurl returns null if it cannot append and leaves the old list intact, so the list pointer
    // changes on success only. The line is copied by libcurl.
    curl_slist *grown = curl_slist_append(*list, line);
    if (grown != nullptr)
        *list = grown;
    return grown;
}

curl_slist *CloudComm::addCloudHTTPHdr(const char *line) { return addHTTPHdr(line, &headers_); }

// Rebuilds a header list from nothing: the extra headers first, then user agent, version and
// content type. A null list stands for the object's own headers_. Null is returned when a part
// cannot be built, and the request must then not be sent.
curl_slist *CloudComm::setOffRampHttpHdrs(CloudPrinterData *cpd, curl_slist **list)
{
    if (list == nullptr)
        list = &headers_;
    httpResult_ = 0;
    // Starting from an empty list keeps headers of an earlier, unfinished request from being sent
    // twice.
    curl_slist_free_all(*list);
    *list = nullptr;
    if (cpd == nullptr || record_ == nullptr)
        return nullptr;
    if (extraHeaders_ != nullptr)
        for (char **h = extraHeaders_; *h != nullptr; h++)
            if (addHTTPHdr(*h, list) == nullptr)
                return nullptr;
    // The three schema texts are read together under the lock, so the version line cannot mix old
    // and new values.
    pellorMutexLock(&offRampMutex);
    char *version = cpd->getVersion(record_->schemaNamespace, record_->schemaVersion, record_->apiVersion);
    pellorMutexUnlock(&offRampMutex);
    char *agent = cpd->getUserAgent();
    if (agent == nullptr || version == nullptr || addHTTPHdr(agent, list) == nullptr ||
        addHTTPHdr(version, list) == nullptr || addHTTPHdr("Content-Type: text/xml; charset=UTF-8", list) == nullptr) {
        curl_slist_free_all(*list);
        *list = nullptr;
        return nullptr;
    }
    return *list;
}

CloudReturnEnum CloudComm::setBasicAuth(const char *user, const char *password)
{
    // mapCurlCode reads the stored HTTP status when libcurl reports success. Without this reset, a
    // 401 from the previous request would make setting the credentials look like an authentication
    // failure.
    httpResult_ = 0;
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_USERNAME, user);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_PASSWORD, password);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
    return mapCurlCode(rc);
}

void CloudComm::setBasicAuthOff() { curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, 0L); }

// Copies one credential text, chosen by a member pointer, into cpd. The result is 1 without a
// configuration, the value of eNotRegistered in the order of kReturnNames. A field that is not set
// is copied as an empty text, and a result of 0 can still come with a null copy when memory runs
// out.
int CloudComm::copyCredential(CloudPrinterData *cpd, char **out, char *PrinterConfiguration::*field)
{
    if (cpd == nullptr || out == nullptr) {
        PELLOR_FATAL(kLog);
        return 1;
    }
    *out = nullptr;
    // The copy is made inside the lock, since the configuration may be replaced by another task as
    // soon as it is released.
    pellorMutexLock(&offRampMutex);
    PrinterConfiguration *cfg = record_ != nullptr ? record_->printerConfiguration : nullptr;
    int rc = cfg == nullptr ? 1 : 0;
    if (cfg != nullptr)
        *out = cpd->strDup(cfg->*field != nullptr ? cfg->*field : "");
    pellorMutexUnlock(&offRampMutex);
    return rc;
}

int CloudComm::getPrinterID(CloudPrinterData *cpd, char **out)
{
    return copyCredential(cpd, out, &PrinterConfiguration::printerID);
}

int CloudComm::getPrinterKey(CloudPrinterData *cpd, char **out)
{
    return copyCredential(cpd, out, &PrinterConfiguration::printerKey);
}

namespace {

// Gives a credential to a caller that has no pool. The getter fills a temporary pool, and the text
// is then detached from it and becomes the caller's.
template <typename Get> CloudReturnEnum heapCredential(CloudComm *comm, char **out, Get get)
{
    if (out == nullptr)
        return eProgrammingError;
    *out = nullptr;
    // Credentials count as usable only in the two registered states, even if texts remain in the
    // record.
    if (!comm->ableToTalkToCloud())
        return eNotRegistered;
    CloudPrinterData cpd(comm->owner(), &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper, 0);
    char *text = nullptr;
    if (get(&cpd, &text) != 0)
        return eNotRegistered;
    // An empty text is reported like a failed copy, so success means there is something to use.
    if (text == nullptr || text[0] == 0)
        return eOutOfMemory;
    // Without unlink the text would be released with the local pool at the end of this function.
    cpd.unlink(text);
    *out = text;
    return eSuccess;
}

} // namespace

CloudReturnEnum CloudComm::getPrinterID(char **out)
{
    return heapCredential(this, out, [this](CloudPrinterData *cpd, char **t) { return getPrinterID(cpd, t); });
}

CloudReturnEnum CloudComm::getPrinterKey(char **out)
{
    return heapCredential(this, out, [this](CloudPrinterData *cpd, char **t) { return getPrinterKey(cpd, t); });
}

// Puts printer ID and key on the handle as user and password. It must run before each transfer,
// because the handle is reset at the end of one.
CloudReturnEnum CloudComm::setOffRampBasicAuth(CloudPrinterData *cpd)
{
    char *id = nullptr, *key = nullptr;
    int rc = getPrinterID(cpd, &id);
    if (rc != 0 || id == nullptr) {
        debugf("Could not get a valid printerID. result=%d", rc);
        // A nonzero rc is passed on as the result; a null text with rc 0 means that the copy
        // failed.
        return rc != 0 ? (CloudReturnEnum)rc : eOutOfMemory;
    }
    rc = getPrinterKey(cpd, &key);
    if (rc != 0 || key == nullptr) {
        debugf("Could not get a valid printerKey. result=%d", rc);
        return rc != 0 ? (CloudReturnEnum)rc : eOutOfMemory;
    }
    CloudReturnEnum result = setBasicAuth(id, key);
    // libcurl has its own copy by now, so the key is wiped here and does not linger in the pool's
    // memory.
    memset(key, 0, strlen(key));
    return result;
}

// Clears buffers and cursors left by the previous transfer and sets the hooks again. The address
// of memory_ is what libcurl holds, so the contents may be renewed after the options are set.
void CloudComm::initMemChunk(HTTPMemory *mem)
{
    if (mem == nullptr)
        return;
    *mem = HTTPMemory{};
    mem->allocate = allocate_;
    mem->reallocate = reallocate_;
    mem->release = release_;
    mem->debug = debug_;
    mem->owner = owner_;
}

// Both pointers are needed to deliver an answer. If either is null, as for DELETE, none is
// delivered; otherwise they are cleared at once, so a failed transfer leaves null and 0 behind.
void CloudComm::setupOutputForMemFunc(unsigned char **out, int *outLen)
{
    if (out == nullptr || outLen == nullptr) {
        memory_.resultBuffer = nullptr;
        memory_.resultLength = nullptr;
        return;
    }
    memory_.resultBuffer = out;
    memory_.resultLength = outLen;
    *out = nullptr;
    *outLen = 0;
}

void CloudComm::setupInputForMemFunc(const unsigned char *in, int len)
{
    // A body with length 0 is treated as a programming error, which is why executeCurlTransfer
    // skips this call for an empty one.
    if (in != nullptr && len == 0) {
        PELLOR_FATAL(kLog);
        return;
    }
    // The body is not copied: the read callback moves through the caller's memory from cursor to
    // end, so it must stay valid until the transfer is over.
    memory_.cursor = in;
    memory_.end = in == nullptr ? nullptr : in + len;
}

// Returns all three texts or none, so a proxy is never used with half of its settings. The texts
// belong to cpd.
HttpWebProxy CloudComm::getWebProxy(CloudPrinterData *cpd)
{
    HttpWebProxy proxy = {nullptr, nullptr, nullptr};
    if (cpd == nullptr)
        return proxy;
    // Each buffer is one byte larger than the limit passed to its getter: 78 against 77 and 66
    // against 65.
    char *text = (char *)cpd->getMem(78);
    char *user = (char *)cpd->getMem(66);
    char *password = (char *)cpd->getMem(66);
    if (text != nullptr && user != nullptr && password != nullptr && getHttpProxy(text, 77) == 0 &&
        getHttpProxyUsername(user, 65) == 0 && getHttpProxyPassword(password, 65) == 0) {
        proxy.proxy = text;
        proxy.user = user;
        proxy.password = password;
    }
    return proxy;
}

// For callers that pass no pool. The result is theirs to delete, as initCurlForCloud and
// executeCurlTransfer do.
CloudPrinterData *CloudComm::scratchData()
{
    return new CloudPrinterData(owner_, &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper,
                                getUseDevCredentials());
}

// Sets the options common to the requests. The defaults go first so that later settings can
// replace them, and an error skips the remaining steps and is returned. The credentials and body
// options set before it must not be cleared here, so it does not reset the handle.
CURLcode CloudComm::initCurlForCloud(CloudPrinterData *cpd)
{
    CloudPrinterData *temporary = cpd == nullptr ? scratchData() : nullptr;
    if (cpd == nullptr && (cpd = temporary) == nullptr)
        return CURLE_OUT_OF_MEMORY;
    HttpWebProxy proxy = getWebProxy(cpd);
    CURLcode rc = setQVCurlDefaultOptions(curl_, proxy, debugCell_);
    // libcurl keeps its own copies of the proxy texts.
    if (proxy.password != nullptr)
        memset(proxy.password, 0, 65);
    // With a print job socket the answer is streamed to it as it arrives; otherwise it is
    // collected in memory_. The kind of socket picks the callback.
    if (rc == CURLE_OK && printJobSocket_ != nullptr) {
        rc = curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION,
                              printJobCardSocket_ ? cardPrintJobCallback : printJobCallback);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl_, CURLOPT_WRITEDATA, printJobSocket_);
    } else if (rc == CURLE_OK) {
        rc = curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, accumulateDataFromPeerCallback);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &memory_);
    }
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_READFUNCTION, gatherDataForPeerCallback);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_READDATA, &memory_);
    // The flag is part of the shared record, so it is read once under the lock and the same value
    // serves both options below. A null pointer means checking is on.
    pellorMutexLock(&offRampMutex);
    bool verify = verification_ == nullptr || *verification_ != 0;
    pellorMutexUnlock(&offRampMutex);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 1L);
    // The cloud's trust anchors only: none of the host's.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_CAINFO, (char *)nullptr);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_CAPATH, (char *)nullptr);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, sslContextHook);
    // The custom options come last and can therefore replace the ones set above. Without a hook
    // the standard Pellor options are applied.
    if (rc == CURLE_OK)
        rc = custom_ != nullptr ? custom_(curl_, customArgument_) : (CURLcode)PellorSetCurlOpt(curl_, nullptr);
    delete temporary;
    if (rc != CURLE_OK)
        PELLOR_FATAL(kLog);
    return rc;
}

void CloudComm::freeCaptured()
{
    CloudPrinterData *pool = captured_.pool;
    if (pool == nullptr)
        return;
    pool->freeMem(captured_.contentType);
    pool->freeMem(captured_.realm);
    pool->freeMem(captured_.location);
    pool->freeMem(captured_.retryAfter);
    pool->freeMem(captured_.reportedType);
    // The pointers are cleared along with the memory because httpHeaderCallback fills empty fields
    // only; an old value would block the one of the next answer.
    captured_.contentType = captured_.realm = captured_.location = captured_.retryAfter = nullptr;
    captured_.reportedType = nullptr;
}

// libcurl calls this for each header line and stops the transfer if the result differs from the
// bytes offered, so the full count is returned even for lines of no interest.
size_t httpHeaderCallback(char *data, size_t size, size_t count, void *captured)
{
    size_t n = size * count;
    CapturedHeaders *c = (CapturedHeaders *)captured;
    if (c == nullptr || c->pool == nullptr || data == nullptr)
        return n;
    struct {
        const char *prefix;
        char **field;
    } wanted[] = {{"WWW-Authenticate: Basic realm=", &c->realm},
                  {"Content-Type: ", &c->contentType},
                  {"Location: ", &c->location},
                  {"Retry-After", &c->retryAfter}};
    for (auto &w : wanted) {
        size_t p = strlen(w.prefix);
        // The first match stays, so a repeated header does not replace it. The length test comes
        // before the comparison because the line is not terminated.
        if (*w.field != nullptr || n < p || strncasecmp(data, w.prefix, p) != 0)
            continue;
        // The header's own spelling of the prefix, so the value starts right after it.
        char prefix[40];
        // The longest prefix has 30 characters and fits the 40 bytes with its terminator; a new
        // entry in the list must fit as well.
        memcpy(prefix, data, p);
        prefix[p] = 0;
        *w.field = c->pool->extractHttpHdrData(prefix, data, (int)n);
    }
    return n;
}

// The one place where a transfer is performed. It expects credentials and body options already on
// the handle, and afterwards leaves the handle reset and the header list freed, so the next
// request has to set up both again.
CURLcode CloudComm::executeCurlTransfer(CloudPrinterData *cpd, const char *url, CURLoption method,
                                        const unsigned char *in, int inLen, unsigned char **out, int *outLen,
                                        curl_slist **hdrs, int *httpResult)
{
    CloudPrinterData *temporary = cpd == nullptr ? scratchData() : nullptr;
    if (cpd == nullptr && (cpd = temporary) == nullptr)
        return CURLE_OUT_OF_MEMORY;
    CURLcode rc = initCurlForCloud(cpd);
    // Comes after initCurlForCloud, which passed just the address of memory_, and before the input
    // and output are set, which it would otherwise wipe.
    initMemChunk(&memory_);
    if (in != nullptr && inLen != 0)
        setupInputForMemFunc(in, inLen);
    setupOutputForMemFunc(out, outLen);
    // Without a list from the caller, the headers collected in headers_ are sent.
    curl_slist **list = hdrs != nullptr ? hdrs : &headers_;
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, *list);
    // Drops the headers of the previous answer before the first line of the new one can arrive.
    freeCaptured();
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, httpHeaderCallback);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &captured_);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_URL, url);
    // If an option fails before the transfer, the status stays 0 and no earlier one is mistaken
    // for an answer.
    httpResult_ = 0;
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, method, 1L);
    if (rc == CURLE_OK) {
        rc = curl_easy_perform(curl_);
        // The status is asked for even when the transfer failed, since the server may have
        // answered before the connection broke.
        long status = 0;
        CURLcode info = curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (info != CURLE_OK) {
            status = 0;
            debugf("Failed to learn the http response value.  CURLcode=%d httpResponse=%d", (int)info, (int)status);
        }
        httpResult_ = (int)status;
        char *type = nullptr;
        if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr &&
            captured_.pool != nullptr)
            captured_.reportedType = captured_.pool->strDup(type);
    }
    if (httpResult != nullptr)
        *httpResult = httpResult_;
    // libcurl uses the list without copying it, so it can be freed only after the transfer. The
    // caller's pointer becomes null, and freeing it again does no harm.
    curl_slist_free_all(*list);
    *list = nullptr;
    // Clears credentials, body and method, so a GET after a PUT does not inherit the upload.
    curl_easy_reset(curl_);
    delete temporary;
    return rc;
}

CURLcode CloudComm::GET(const char *url, unsigned char **out, int *outLen, curl_slist **hdrs, CloudPrinterData *cpd,
                        int *httpResult)
{
    return executeCurlTransfer(cpd, url, CURLOPT_HTTPGET, nullptr, 0, out, outLen, hdrs, httpResult);
}

// The body is fed by the read callback from memory_, so libcurl has to be told its length
// beforehand.
CURLcode CloudComm::PUT(const char *url, const unsigned char *body, int len, unsigned char **out, int *outLen,
                        curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult)
{
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_INFILESIZE, (long)len);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    if (rc != CURLE_OK)
        return rc;
    return executeCurlTransfer(cpd, url, CURLOPT_UPLOAD, body, len, out, outLen, hdrs, httpResult);
}

// libcurl does not copy the body here, so it must stay in place until the transfer returns. The
// explicit size allows bodies with zero bytes in them.
CURLcode CloudComm::POST(const char *url, const unsigned char *body, int len, unsigned char **out, int *outLen,
                         curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult)
{
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, (long)len);
    if (rc != CURLE_OK)
        return rc;
    return executeCurlTransfer(cpd, url, CURLOPT_POST, body, len, out, outLen, hdrs, httpResult);
}

// Sent as a GET whose method word is replaced, which gives a request without a body. Whatever the
// server answers is not delivered; the status tells the outcome.
CURLcode CloudComm::DELETE(const char *url, curl_slist **hdrs, CloudPrinterData *cpd, int *httpResult)
{
    CURLcode rc = curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "DELETE");
    if (rc != CURLE_OK)
        return rc;
    return executeCurlTransfer(cpd, url, CURLOPT_HTTPGET, nullptr, 0, nullptr, nullptr, hdrs, httpResult);
}

// Statuses below 300 are success, and so is 0, which stands for no answer yet. 401, 404, 409 and
// 410 mean that the cloud does not accept this printer; the rest from 300 to 599, such as 302 or
// 503, give eConnectionFailure.
CloudReturnEnum CloudComm::interpretHttpResponse(int status)
{
    if (status < 300 || status >= 600)
        return eSuccess;
    if (status == 401 || status == 404 || status == 409 || status == 410)
        return eAuthenticationFailure;
    return eConnectionFailure;
}

// Joins both layers into one result. If libcurl succeeded, the HTTP status decides; otherwise the
// table does. A timeout, code 28, adds one to curlStats[5] and returns eConnectionFailure, while a
// 503 is not counted here.
CloudReturnEnum CloudComm::mapCurlCode(CURLcode code)
{
    if (code == CURLE_OK)
        return interpretHttpResponse(httpResult_);
    CurlMapping m = kUnused;
    if ((unsigned)code < 100u)
        m = kCurlMap[code];
    if (m.result == eCurlError)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : unexpected CURLcode=%d", __func__, (int)code);
    curlStats[m.counter]++;
    debugf("CloudComm::mapCurlCode: Got CURLcode=%d httpResult=%d returned result=%d", (int)code, httpResult_,
           (int)m.result);
    return m.result;
}

// ---- registration state (the record's)

CloudRegistrationState CloudComm::getCloudRegistrationState()
{
    // Without a record the printer counts as not registered, so the operations stop before any
    // network traffic.
    pellorMutexLock(&offRampMutex);
    CloudRegistrationState s = record_ != nullptr ? record_->registrationState : eCloudNotRegistered;
    pellorMutexUnlock(&offRampMutex);
    return s;
}

void CloudComm::setCloudRegistrationState(CloudRegistrationState state)
{
    pellorMutexLock(&offRampMutex);
    if (record_ != nullptr)
        record_->setRegistrationState(state);
    pellorMutexUnlock(&offRampMutex);
}

bool CloudComm::ableToTalkToCloud()
{
    CloudRegistrationState s = getCloudRegistrationState();
    // A registration that is not yet confirmed is already enough to send requests.
    return s == eCloudRegistered || s == eCloudRegisteredConfirmed;
}

// ---- authenticated resource operations

namespace {

enum class Verb { Get, Put, Post };

} // namespace

// The common course of an authenticated request. build makes the body from the pool and the schema
// version, and parse reads the answer; parse runs only if both libcurl and the HTTP status report
// success. The local pool ends with the function, so results that must last are copied or unlinked
// in parse.
template <typename Build, typename Parse> static CloudReturnEnum resourceOperation(CloudComm *comm, Verb verb,
                                                                                   const char *resource, int *http,
                                                                                   Build build, Parse parse)
{
    // Cleared first, so an early return does not leave a 401 from an earlier call for withRetry to
    // act on.
    if (http != nullptr)
        *http = 0;
    if (!comm->ableToTalkToCloud())
        return eNotRegistered;
    zvOffRampServer *record = comm->record();
    CloudPrinterData cpd(comm->owner(), &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper,
                         comm->getUseDevCredentials());
    // A local list, separate from the object's headers_, which this request leaves alone.
    curl_slist *headers = nullptr;
    if (comm->setOffRampHttpHdrs(&cpd, &headers) == nullptr)
        return eOutOfMemory;
    CloudReturnEnum rc = comm->setOffRampBasicAuth(&cpd);
    char *id = nullptr;
    // The ID is needed twice, as the user name above and as part of the URL below.
    if (rc == eSuccess)
        rc = (CloudReturnEnum)comm->getPrinterID(&cpd, &id);
    if (rc != eSuccess) {
        curl_slist_free_all(headers);
        return rc;
    }
    // Version and URL are copied under the lock and used after it, so the mutex is not held during
    // the transfer.
    pellorMutexLock(&offRampMutex);
    char *version = cpd.strDup(record->schemaVersion);
    char *url = cpd.buildOfframpUrl(record->registrationUrl, id, resource);
    pellorMutexUnlock(&offRampMutex);
    char *body = build(&cpd, version);
    // A null body is expected for Get, whose builders return null, but for the other verbs it
    // means that the XML could not be made.
    if (url == nullptr || version == nullptr || (verb != Verb::Get && body == nullptr)) {
        curl_slist_free_all(headers);
        return eOutOfMemory;
    }
    unsigned char *answer = nullptr;
    int answerLength = 0;
    int status = 0;
    int bodyLength = body != nullptr ? (int)strlen(body) : 0;
    CURLcode code = CURLE_OK;
    switch (verb) {
    case Verb::Get: code = comm->GET(url, &answer, &answerLength, &headers, &cpd, &status); break;
    case Verb::Put:
        code = comm->PUT(url, (const unsigned char *)body, bodyLength, &answer, &answerLength, &headers, &cpd, &status);
        break;
    case Verb::Post:
        code =
            comm->POST(url, (const unsigned char *)body, bodyLength, &answer, &answerLength, &headers, &cpd, &status);
        break;
    }
    // Usually null by now, because the transfer frees the list; this covers PUT or POST failing
    // before they reach it.
    curl_slist_free_all(headers);
    if (http != nullptr)
        *http = status;
    rc = comm->mapCurlCode(code);
    // A parse failure replaces the success of the transfer, so an unreadable answer is not
    // reported as eSuccess.
    if (rc == eSuccess)
        rc = parse(&cpd, (const char *)answer, answerLength);
    freeWrapper(answer);
    return rc;
}

// The three flags are written after the answer has been parsed and stay untouched on any failure.
CloudReturnEnum CloudComm::getCloudConfig_internal(bool *sips, bool *mobileApps, bool *email, int *http)
{
    if (sips == nullptr || mobileApps == nullptr || email == nullptr) {
        PELLOR_FATAL(kLog);
        return eProgrammingError;
    }
    return resourceOperation(
        this, Verb::Get, "CloudConfiguration", http, [](CloudPrinterData *, char *) -> char * { return nullptr; },
        [&](CloudPrinterData *cpd, const char *answer, int length) {
            CloudConfigurationFlags *f = cpd->extractCloudConfiguration(answer, length);
            if (f == nullptr)
                return eOutOfMemory;
            *sips = f->sips;
            *mobileApps = f->mobileApps;
            *email = f->email;
            return eSuccess;
        });
}

CloudReturnEnum CloudComm::setCloudConfig_internal(bool sips, bool mobileApps, bool email, int *http)
{
    return resourceOperation(
        this, Verb::Put, "CloudConfiguration", http,
        [&](CloudPrinterData *cpd, char *version) {
            return cpd->getCloudConfigurationXML(sips, mobileApps, email, version);
        },
        [](CloudPrinterData *, const char *, int) { return eSuccess; });
}

CloudReturnEnum CloudComm::getEmailAddr_internal(char *buffer, int len, int *http)
{
    if (buffer == nullptr || len <= 0) {
        PELLOR_FATAL(kLog);
        return eProgrammingError;
    }
    return resourceOperation(
        this, Verb::Get, "EmailAddress", http, [](CloudPrinterData *, char *) -> char * { return nullptr; },
        [&](CloudPrinterData *cpd, const char *answer, int length) {
            char *address = cpd->extractPrinterEmailAddress(answer, length);
            if (address == nullptr)
                return eOutOfMemory;
            // A longer address is cut to len - 1 characters without an error, so the buffer should
            // be sized for the full address.
            strncpy(buffer, address, (size_t)len - 1);
            buffer[len - 1] = 0;
            return eSuccess;
        });
}

CloudReturnEnum CloudComm::getXMPPSettings_internal(XmppConfiguration **out, int *http)
{
    if (out == nullptr) {
        PELLOR_FATAL(kLog);
        return eProgrammingError;
    }
    *out = nullptr;
    return resourceOperation(
        this, Verb::Get, "XMPPConfiguration", http, [](CloudPrinterData *, char *) -> char * { return nullptr; },
        [&](CloudPrinterData *cpd, const char *answer, int length) {
            char *version = nullptr;
            XmppConfiguration *x = cpd->extractXmppConfiguration(answer, length, version);
            if (x == nullptr)
                return eOutOfMemory;
            // Takes the configuration out of the pool, which ends with the request. From here on
            // the caller owns it.
            cpd->unlink(x);
            *out = x;
            return eSuccess;
        });
}

CloudReturnEnum CloudComm::requestToPrintInstructions_internal(int *http)
{
    return resourceOperation(
        this, Verb::Post, "PrintJobs/Instructions", http,
        [](CloudPrinterData *cpd, char *version) { return cpd->getCloudToPrintInstructionsXML(version); },
        [](CloudPrinterData *, const char *, int) { return eSuccess; });
}

CloudReturnEnum CloudComm::postPrinterError_internal(PrinterErrorReport *report, int *http)
{
    return resourceOperation(
        this, Verb::Put, "StateReport", http,
        [&](CloudPrinterData *cpd, char *version) { return cpd->getStateReportXML(report, version); },
        [](CloudPrinterData *, const char *, int) { return eSuccess; });
}

// Runs op once, or twice if retry is set. A 401 on the first attempt triggers a new registration,
// and if that fails its error is returned. With retry, a 401 followed by a successful registration
// leads to a second request; without it, the printer is registered anew but the caller still gets
// the first failure.
template <typename Op>
CloudReturnEnum CloudComm::withRetry(uint32_t attempts, uint32_t unauthorised, int *http, bool retry, Op op)
{
    int local = 0;
    if (http == nullptr)
        http = &local;
    int max = retry ? 2 : 1;
    CloudReturnEnum rc = eSuccess;
    for (int attempt = 1;; attempt++) {
        // Counts attempts, not calls, so a request that was repeated adds two.
        cloudCommStats[attempts]++;
        rc = op();
        // Limited to the first attempt: a second 401 with fresh credentials is returned to the
        // caller and does not start another registration.
        if (attempt == 1 && *http == 401) {
            cloudCommStats[unauthorised]++;
            CloudReturnEnum again = reRegister();
            if (again != eSuccess)
                return again;
        }
        // The retry is not tied to the 401: with retry set, a 503 is also tried once more, but
        // without registering.
        if (rc == eSuccess || attempt >= max)
            return rc;
    }
}

CloudReturnEnum CloudComm::getCloudConfig(bool *sips, bool *mobileApps, bool *email, int *http, bool retry)
{
    return withRetry(12, 13, http, retry, [&] { return getCloudConfig_internal(sips, mobileApps, email, http); });
}

CloudReturnEnum CloudComm::setCloudConfig(bool sips, bool mobileApps, bool email, int *http, bool retry)
{
    return withRetry(14, 15, http, retry, [&] { return setCloudConfig_internal(sips, mobileApps, email, http); });
}

CloudReturnEnum CloudComm::getEmailAddr(char *buffer, int len, int *http, bool retry)
{
    // Raised once per call, before the first attempt, and not again for a retry.
    xmpp_set_high_alert(1);
    return withRetry(10, 11, http, retry, [&] { return getEmailAddr_internal(buffer, len, http); });
}

CloudReturnEnum CloudComm::getXMPPSettings(XmppConfiguration **out, int *http, bool retry)
{
    // The attempt counter is 8 and the 401 counter 7, the reverse of the neighbouring operations,
    // where the 401 counter follows the attempts.
    return withRetry(8, 7, http, retry, [&] { return getXMPPSettings_internal(out, http); });
}

CloudReturnEnum CloudComm::requestToPrintInstructions(int *http, bool retry)
{
    xmpp_set_high_alert(1);
    return withRetry(18, 19, http, retry, [&] { return requestToPrintInstructions_internal(http); });
}

CloudReturnEnum CloudComm::postPrinterError(PrinterErrorReport *, int *http, bool)
{
    cloudCommStats[16]++;
    if (http != nullptr && *http == 401) {
        cloudCommStats[17]++;
        return reRegister();
    }
    return eSuccess;
}
