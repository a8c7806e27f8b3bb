/*
 * The fax-out service's printer description ("/ipp/faxout"): fixed values (image/urf, 200 dpi,
 * the "tel" scheme, the margins), what the printer's fax-out web service ("/IPPFaxOut") says and
 * six of the printer's PML objects. Which values are filled follows three capability sets.
 *
 * The web-service request and the PML reads (up to 15 s each) run once, in a task of their own,
 * so a silent printer never holds up the IPP task: until they are over the fax-out answers carry
 * the fixed values only; `update` takes the read values in on the IPP task once they are there.
 * The notification handler's setters and everything else run on the IPP task.
 */
#ifndef IPP_FAX_H
#define IPP_FAX_H

#include <stdint.h>

#include "ippApp.h"
#include "ippPrinter.h"

class FaxServiceIpp;
struct wsNode;
struct IppFaxReadings;

class IppFax {
public:
    // inTask: the reads run in a task of their own (else here, before the constructor returns).
    IppFax(IppApp &application, IppPrinter &printer, bool inTask = true);
    virtual ~IppFax();

    // Takes the read values in once the reads are over (IPP task): true when they are in.
    bool update();

    // PML access for the reads: get only (any other access does nothing and returns 0); a
    // result below 1 is returned and nothing kept, else the builder gets the value and 0.
    typedef void (*PmlBuilder)(const uint32_t *oid, int type, const uint8_t *value, void *argument);
    static int ippFaxPmlAccess(const uint32_t *oid, int count, int access, int type, uint32_t timeout,
                               PmlBuilder builder, void *argument);

    // The PML values (as read: a 4-byte integer, or 256 bytes of text with its 2-byte
    // symbol-set prefix).
    void buildFaxSupp(const uint8_t *value);
    void buildOrientDef(const uint8_t *value);
    void buildMediaDef(const uint8_t *value);
    void buildConfSheetPrintDef(const uint8_t *value);
    void buildPrinterOrg(const uint8_t *value);
    void buildFaxModemNum(const uint8_t *value);
    // The web service's values (the element's value list).
    void buildUrfSupp(const wsNode *n);
    void buildColorSupp(const wsNode *n);
    void buildOrientSupp(const wsNode *n);
    void buildFaxMediaSupp(const wsNode *n);
    void buildModemInfo(const wsNode *n);
    void buildModemName(const wsNode *n);
    void buildMulDesUriSupp() { multipleDestinationUrisSupported = false; }
    void buildDocFormatSupp(const wsNode *n);

    // The notification handler's setters.
    void setPrinterOrg(const char *text);
    void setOrientationDef(const char *text);
    void setPrinterStateRea(const char *text);
    void setModemNumber(const char *number);
    void setMediaDefault(const char *sizeName);
    void setModemStatus(const char *text);

    IppApp &application;
    IppPrinter &printer;
    IppBitmap printerSet{}, defaultsSet{}, supportedSet{};
    Vector<char *> *pUrfSupp = nullptr;
    char documentFormatDefault[32] = {};
    Vector<char *> *pDocFormatSupp = nullptr;
    char documentFormatPrefered[32] = {};
    int32_t orientationDefault = 0;
    int32_t orientationSupp[5] = {};
    int32_t copiesDefault = 0;
    uint32_t copiesSuppUpper = 0;
    int32_t resolutionDefault[3] = {-1, -1, -1};
    IppResolutionSupp resolutionSupp[3] = {};
    Vector<char *> *pPrinterStateReasons = nullptr;
    int32_t mediaDefault = 0; // a row of the size table
    Vector<uint32_t> *pMediaSupp = nullptr;
    char faxLogUri[1024] = {};
    uint32_t organizationLength = 0;
    char organization[256] = {};
    uint32_t confirmationSheetDefault = 0;
    bool multipleDestinationUrisSupported = false;
    char modemInfo[256] = {};
    char modemName[64] = {};
    char modemNumber[1024] = "tel:";
    char modemStatus[256] = {};
    char destinationUriSchemes[1024] = {};
    int32_t printQualityDefault = 0;
    int32_t printQualitySupp[3] = {};
    int32_t colorSupported = 0;
    int32_t marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;

    // The six PML objects.
    static const uint32_t pml_ipp_fax_supp_oid[6];
    static const uint32_t pml_orie_req_def_oid[5];
    static const uint32_t pml_media_default_oid[5];
    static const uint32_t pml_conf_sheet_print_def_oid[5];
    static const uint32_t pml_company_name_oid[6];
    static const uint32_t pml_fax_number_oid[6];

private:
    void fixedValues();
    void applyService(FaxServiceIpp &service);
    IppFaxReadings *readings_ = nullptr;
    bool updated_ = false;
    IppFax(const IppFax &) = delete;
    IppFax &operator=(const IppFax &) = delete;
};

#endif
