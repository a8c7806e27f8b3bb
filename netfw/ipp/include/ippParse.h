/*
 * The IPP request parser's core on a plain buffer: the body arrives in pieces of any size;
 * each piece is joined to the unparsed rest, and the parse resumes where it stopped. An
 * attribute is parsed only when all of it and the octet after it are in the buffer, so a body
 * fed an octet at a time gives what the whole body gives.
 *
 * Results: the IPP header, the request record (the values the operations use), the supplied
 * and requested attribute bits, and the bytes after the end-of-attributes tag (the document).
 * A malformed body turns the state to refusing with the status its error response carries
 * (0x0400 bad request, 0x0409 value too long, 0x0500 no memory); the caller drains the rest of
 * the body and answers when it has ended (responseDue).
 *
 * Bounds: names to 255 octets; values to the table row's largest length (0x0409); a
 * collection holds 10 members and nests 3 levels; at most 16 "overrides"; a value whose syntax
 * does not fit the attribute's storage is refused (0x0400). "print-uri-cookie" values become
 * one "Cookie: " header, joined with "; ", without CR, LF or other control characters.
 *
 * No platform calls but the log and the heap; one task uses one parser.
 */
#ifndef IPP_PARSE_H
#define IPP_PARSE_H

#include <stdint.h>

#include "eventDispatch.h"

const uint16_t cIppStatusBadRequest = 0x0400;
const uint16_t cIppStatusValueTooLong = 0x0409;
const uint16_t cIppStatusInternalError = 0x0500;

enum eIppRequestState : int32_t {
    eIppReqRefusing = 1,
    eIppReqCreated = 2,
    eIppReqReading = 3,
    eIppReqDataFromPipe = 4,
    eIppReqDataInBuffer = 5,
};

const int cIppColMembers = 10;
const int cIppColDepth = 3;
const int cIppMaxOverrides = 16;
// "Cookie: ", up to 4095 octets of values and room for the "; " between up to 65 of them.
const int cIppCookieHeaderSize = 4104 + 128;

struct ipp_col_struct;

struct ipp_col_member_struct {
    char name[256];
    uint32_t valueTag; // 0: empty member
    union {
        int32_t integer;
        int32_t range[10][2];
        char text[1024];
        ipp_col_struct *collection;
    } value;
};

struct ipp_col_struct {
    char name[256];
    uint32_t count;
    ipp_col_struct *parent;
    ipp_col_member_struct member[cIppColMembers];
};

struct name_t {
    uint32_t length;
    uint32_t reserved;
    char language[64];
    char text[256]; // length octets, not NUL-terminated by the store
};

struct ipp_rangeofinteger_t {
    int32_t lower;
    int32_t upper;
};

struct IppResolution {
    int32_t x;
    int32_t y;
    uint8_t units;
};

// The values the operations use; strings are NUL-terminated.
struct IppRequestRecord {
    char attributesCharset[64];
    char attributesNaturalLanguage[64];
    int32_t jobId, limit, copies, jobImpressions, firstIndex;
    char jobUri[1024], printerUri[1024], documentUri[1024];
    char message[128];
    name_t requestingUserName, jobName, documentName;
    char documentFormat[32];
    uint32_t ippAttributeFidelity, myJobs, lastDocument, pdfFitToPage, marginsPreApplied, confirmationSheetPrint;
    char whichJobs[64], compression[64], printScaling[64], media[64], mediaType[64], mediaSource[64], outputBin[64],
        sides[64], outputMode[64], printColorMode[64], printContentOptimize[64], multipleDocumentHandling[64];
    int32_t orientationRequested, printQuality;
    IppResolution resolution; // printer-resolution or pclm-source-resolution, the later one
    ipp_col_struct *mediaCol, *destinationUris;
    char printUriUserName[256], printUriPassword[256], priorityPrintAuthCookie[256];
};

class IppParseCore {
public:
    IppParseCore();
    ~IppParseCore();

    // One piece of the body (copied); a length of 0 ends the body. Returns the state.
    int feed(const uint8_t *data, int length);
    int state() const { return state_; }
    // Refusing, and the body has ended: the error response with responseStatus() is due.
    bool responseDue() const { return state_ == eIppReqRefusing && ended_; }
    uint16_t responseStatus() const { return responseStatus_; }
    // An allocation failed: IPP stops for good.
    bool fatal() const { return fatal_; }
    bool ended() const { return ended_; }

    // The bytes after the end-of-attributes tag that are still in the buffer.
    const uint8_t *rest(int *length) const;
    // The cookie header (null when none); the caller then owns it (free()).
    char *takeCookieHeader();

    // The attribute table row of a name, or -1; requested: the lookup of a requested name.
    static int ipp_Lookup_Attrib(const char *name, int length, bool requested);

    uint8_t versionMajor = 0, versionMinor = 0;
    uint32_t operationId = 0;
    uint32_t requestId = 0;
    bool headerRead = false;
    IppRequestRecord rec;
    uint32_t supplied[15];
    uint32_t requested[15];
    uint8_t requestedGroups = 0;
    Vector<int32_t> finishings;
    Vector<ipp_rangeofinteger_t> pageRanges;
    Vector<char *> identifyActions;
    Vector<char *> jobMandatoryAttributes;
    Vector<ipp_col_struct *> overrides;
    // The values of "destination-uris" after its first, which is the one kept: each is parsed
    // and dropped.
    uint32_t furtherDestinationUris = 0;

private:
    enum Step { cDone, cMore, cRefused };
    void parse();
    Step parseGroups();
    Step parseAttribute(bool skip, bool &groupEnds);
    Step parseValue(int row, uint8_t tag, const uint8_t *value, int length);
    Step store(int row, uint8_t tag, const uint8_t *value, int length, const uint8_t *language, int languageLength);
    Step storeMember(uint8_t tag, const uint8_t *value, int length);
    Step appendCookie(const uint8_t *value, int length);
    void setBits(int row, bool requestedSet);
    void refuse(uint16_t status);
    void allocationFailed();
    bool available(int need) const { return length_ - offset_ >= need; }
    uint8_t at(int k) const { return buffer_[offset_ + k]; }
    static void freeCollection(ipp_col_struct *c);
    IppParseCore(const IppParseCore &) = delete;
    IppParseCore &operator=(const IppParseCore &) = delete;

    uint8_t *buffer_ = nullptr;
    int length_ = 0;
    int offset_ = 0;
    bool ended_ = false;
    bool fatal_ = false;
    int32_t state_ = eIppReqReading;
    uint16_t parseStatus_ = 0;
    uint16_t responseStatus_ = 0;
    bool firstGroupRead_ = false;
    uint8_t groupTag_ = 0; // the group being parsed, 0 between groups
    uint8_t firstValueTag_ = 0;
    char name_[256];
    int row_ = -1; // the current attribute's row
    ipp_col_struct *collection_ = nullptr;
    ipp_col_struct *droppedDestination_ = nullptr; // the further value being parsed
    int depth_ = 0;
    int rangeIndex_ = 0;
    int cookieLength_ = 0;
    char *cookie_ = nullptr;
    int cookieUsed_ = 0;
};

#endif
