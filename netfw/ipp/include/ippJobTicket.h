/*
 * The job ticket: the job-template values of a job request in the words the printer's PJL
 * understands, checked by the setters against what the printer supports, and the PJL job
 * header and trailer built from them.
 *
 * Text that goes into a PJL line between double quotes (the fax user name and dial string) is
 * refused when it holds a double quote, CR, LF or another control character, or when it does
 * not fit its field. GetPJLBuffer never writes past its buffer and never cuts a header: a header
 * that does not fit gives 0 characters. Only the IPP task uses a ticket.
 */
#ifndef IPP_JOB_TICKET_H
#define IPP_JOB_TICKET_H

#include <stdint.h>

#include "eventDispatch.h"
#include "ippParse.h"

class IppPrinter;
class IppFax;

class IppJobTicket {
public:
    static constexpr int cOverrides = 16;
    static constexpr int cOverrideRanges = 10;

    struct PageOverride {
        ipp_rangeofinteger_t ranges[cOverrideRanges]; // lower bound 0: empty
        int32_t mediaSizeX, mediaSizeY;
        char mediaSource[64];
        const char *mediaType;
        const char *paper;
        char customPaper[128];
    };

    struct IppJobTicketStruct {
        int32_t copies;
        int32_t sides;
        int32_t binding;
        int32_t orientation;
        int32_t colorMode;
        const char *paper;
        const char *mediaType;
        int32_t printQuality;
        int32_t resolution;
        char mediaSource[64];
        int32_t fidelity;
        char jobName[100];
        Vector<ipp_rangeofinteger_t> *pageRanges;
        Vector<uint32_t> *finishings;
        int32_t collate;
        int32_t marginLeft, marginRight, marginTop, marginBottom;
        char outputBin[64];
        char customPaper[128];
        int32_t jobImpressions;
        char printScaling[64];
        int32_t documentFormat;
        int32_t mediaSizeX, mediaSizeY;
        int32_t fax;
        char faxNumber[64];
        int32_t faxConfirmation;
        char userName[256];
        int32_t mustHonorSize, mustHonorType, mustHonorSource;
        PageOverride overrides[cOverrides];
        int32_t overrideMode;
    };

    explicit IppJobTicket(IppPrinter &printer);
    IppJobTicket(IppPrinter &printer, IppJobTicket *other);
    virtual ~IppJobTicket();
    // False when the record could not be allocated.
    bool ready() const { return ticket != nullptr; }

    int SetMediaSize(const char *name, int32_t x, int32_t y, int override);
    int setCustomMediaSize(const char *name, int32_t x, int32_t y, int override);
    int SetMediaType(const char *keyword, int override);
    int SetMediaSource(const char *keyword, int override);
    int SetMediaCol(const ipp_col_struct *collection, int override);
    int SetOverrides(const Vector<ipp_col_struct *> &list);
    int SetPageOverrides(const ipp_col_member_struct &pages, int override);
    int SetPageRanges(const Vector<ipp_rangeofinteger_t> &ranges);
    int SetFinishings(const Vector<int32_t> &values);
    void SetOutputBin(const char *keyword);
    void SetPrintScaling(const char *keyword);
    int SetDestUris(const ipp_col_struct *collection);
    int SetJobMandatoryAttr(const Vector<char *> &names, uint32_t jobTemplateMask);
    // The fax user name (at most 255 characters, nothing a PJL line cannot quote): 0, or -1.
    int SetUserName(const char *text, int length);

    const char *GetCollatedCopies() const;
    const char *GetColorModel() const;
    const char *GetSides() const;
    int32_t GetPrinterResolution() const;

    // Mode 2 the trailer, any other mode the header; the characters written (0 when it does not
    // fit). The whole buffer is cleared first.
    int GetPJLBuffer(char *buffer, int size, int mode);
    // Merges a later document's ticket: 0, -9, -12 or -13.
    int validateJobTickets(IppJobTicketStruct *other);
    void dump(int) {}

    // Text a PJL line can carry between double quotes.
    static bool pjlQuotable(const char *text, int length);

    IppPrinter &printer;
    IppFax *fax;
    IppJobTicketStruct *ticket;
    uint32_t suppliedJobTemplate = 0;

private:
    void setDefaults();
    const char **paperTarget(int override);
    IppJobTicket(const IppJobTicket &) = delete;
    IppJobTicket &operator=(const IppJobTicket &) = delete;
};

#endif
