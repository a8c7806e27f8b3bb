// The IPP request parser's core: header, groups, attributes, values, storage and bits.
#include "ippParse.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "ippApp.h"

namespace {

enum : uint8_t {
    cTagOperation = 0x01,
    cTagJob = 0x02,
    cTagEnd = 0x03,
    cTagInteger = 0x21,
    cTagBoolean = 0x22,
    cTagEnum = 0x23,
    cTagResolution = 0x32,
    cTagRange = 0x33,
    cTagBegCollection = 0x34,
    cTagTextWithLanguage = 0x35,
    cTagNameWithLanguage = 0x36,
    cTagEndCollection = 0x37,
    cTagText = 0x41,
    cTagName = 0x42,
    cTagKeyword = 0x44,
    cTagUri = 0x45,
    cTagCharset = 0x47,
    cTagLanguage = 0x48,
    cTagMime = 0x49,
    cTagMemberName = 0x4A,
};

enum Kind {
    kNone,
    kString,
    kInt,
    kBool,
    kName,
    kResolution,
    kFinishings,
    kPageRanges,
    kList,
    kCollection,
    kOverrides,
    kCookie,
    kRequested
};

struct Slot {
    const char *name;
    Kind kind;
    int offset; // into the record
    int capacity; // string room, NUL included
    int list; // kList: 0 identify-actions, 1 job-mandatory-attributes
};

#define REC(field) (int)offsetof(IppRequestRecord, field)
#define STR(n, field)                                                   \
    {                                                                   \
        n, kString, REC(field), (int)sizeof(IppRequestRecord::field), 0 \
    }
const Slot kSlots[] = {
    STR("attributes-charset", attributesCharset),
    STR("attributes-natural-language", attributesNaturalLanguage),
    {"job-id", kInt, REC(jobId), 4, 0},
    {"limit", kInt, REC(limit), 4, 0},
    {"copies", kInt, REC(copies), 4, 0},
    {"job-impressions", kInt, REC(jobImpressions), 4, 0},
    {"first-index", kInt, REC(firstIndex), 4, 0},
    STR("job-uri", jobUri),
    STR("printer-uri", printerUri),
    STR("document-uri", documentUri),
    STR("message", message),
    {"requesting-user-name", kName, REC(requestingUserName), 0, 0},
    {"job-name", kName, REC(jobName), 0, 0},
    {"document-name", kName, REC(documentName), 0, 0},
    STR("document-format", documentFormat),
    {"ipp-attribute-fidelity", kBool, REC(ippAttributeFidelity), 4, 0},
    {"my-jobs", kBool, REC(myJobs), 4, 0},
    {"last-document", kBool, REC(lastDocument), 4, 0},
    {"pdf-fit-to-page", kBool, REC(pdfFitToPage), 4, 0},
    {"margins-pre-applied", kBool, REC(marginsPreApplied), 4, 0},
    {"confirmation-sheet-print", kBool, REC(confirmationSheetPrint), 4, 0},
    STR("which-jobs", whichJobs),
    STR("compression", compression),
    STR("print-scaling", printScaling),
    STR("media", media),
    STR("media-type", mediaType),
    STR("media-source", mediaSource),
    STR("output-bin", outputBin),
    STR("sides", sides),
    STR("output-mode", outputMode),
    STR("print-color-mode", printColorMode),
    STR("print-content-optimize", printContentOptimize),
    STR("multiple-document-handling", multipleDocumentHandling),
    {"orientation-requested", kInt, REC(orientationRequested), 4, 0},
    {"print-quality", kInt, REC(printQuality), 4, 0},
    {"printer-resolution", kResolution, REC(resolution), 0, 0},
    {"pclm-source-resolution", kResolution, REC(resolution), 0, 0},
    {"finishings", kFinishings, 0, 0, 0},
    {"page-ranges", kPageRanges, 0, 0, 0},
    {"identify-actions", kList, 0, 64, 0},
    {"job-mandatory-attributes", kList, 0, 64, 1},
    {"media-col", kCollection, REC(mediaCol), 0, 0},
    {"destination-uris", kCollection, REC(destinationUris), 0, 0},
    {"overrides", kOverrides, 0, 0, 0},
    STR("print-uri-user-name", printUriUserName),
    STR("print-uri-password", printUriPassword),
    STR("priority-print-auth-cookie", priorityPrintAuthCookie),
    {"print-uri-cookie", kCookie, 0, 0, 0},
    {"requested-attributes", kRequested, 0, 0, 0},
};

const Slot *g_rowSlot[IppApp::cIppAttribTblSize];
bool g_slotsReady;

void setUpSlots()
{
    if (g_slotsReady)
        return;
    for (const Slot &s : kSlots) {
        int row = IppParseCore::ipp_Lookup_Attrib(s.name, (int)strlen(s.name), false);
        if (row >= 0)
            g_rowSlot[row] = &s;
    }
    g_slotsReady = true;
}

bool isString(uint8_t tag) { return tag >= 0x40 && tag <= 0x4A && tag != 0x43 && tag != 0x46 && tag != cTagMemberName; }
bool rowNamed(int row, const char *name) { return strcmp(IppApp::getAttribName(row), name) == 0; }

int32_t be32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}
int be16(const uint8_t *p) { return p[0] << 8 | p[1]; }

void copyText(char *to, int capacity, const uint8_t *from, int length)
{
    int n = length < capacity - 1 ? length : capacity - 1;
    memcpy(to, from, (size_t)n);
    to[n] = 0;
}

} // namespace

IppParseCore::IppParseCore()
{
    setUpSlots();
    memset(&rec, 0, sizeof rec);
    memset(supplied, 0, sizeof supplied);
    memset(requested, 0, sizeof requested);
    memset(name_, 0, sizeof name_);
}

void IppParseCore::freeCollection(ipp_col_struct *c)
{
    if (c == nullptr)
        return;
    for (uint32_t k = 0; k < c->count && k < (uint32_t)cIppColMembers; k++)
        if (c->member[k].valueTag == cTagBegCollection)
            freeCollection(c->member[k].value.collection);
    free(c);
}

IppParseCore::~IppParseCore()
{
    free(buffer_);
    freeCollection(rec.mediaCol);
    freeCollection(rec.destinationUris);
    freeCollection(droppedDestination_);
    for (ipp_col_struct **c = overrides.begin(); c < overrides.end(); c++)
        freeCollection(*c);
    for (char **s = identifyActions.begin(); s < identifyActions.end(); s++)
        free(*s);
    for (char **s = jobMandatoryAttributes.begin(); s < jobMandatoryAttributes.end(); s++)
        free(*s);
    free(cookie_);
}

int IppParseCore::ipp_Lookup_Attrib(const char *name, int length, bool requested)
{
    if (name == nullptr || length <= 0)
        return -1;
    int low = 0, high = IppApp::cIppAttribTblSize - 1, found = -1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int l = (int)IppApp::getAttribLen(mid);
        if (l == length) {
            found = mid;
            break;
        }
        if (l < length)
            low = mid + 1;
        else
            high = mid - 1;
    }
    if (found < 0)
        return -1;
    int first = -1, second = -1;
    auto match = [&](int row) {
        if (memcmp(IppApp::getAttribName(row), name, (size_t)length) == 0 && IppApp::getAttribName(row)[length] == 0) {
            if (first < 0)
                first = row;
            else if (second < 0)
                second = row;
        }
    };
    for (int r = found; r >= 0 && (int)IppApp::getAttribLen(r) == length; r--)
        match(r);
    for (int r = found + 1; r < IppApp::cIppAttribTblSize && (int)IppApp::getAttribLen(r) == length; r++)
        match(r);
    if (second < 0)
        return first;
    uint32_t want = requested ? IPP_GRP_JOB_DESCRIPTION : IPP_GRP_OPERATION;
    return (IppApp::getGrpBitmap(first) & want) != 0 ? first : second;
}

void IppParseCore::refuse(uint16_t status)
{
    state_ = eIppReqRefusing;
    responseStatus_ = status;
}

void IppParseCore::allocationFailed()
{
    ipp::ippLog(16, __LINE__, "Failed to allocate memory");
    fatal_ = true;
    refuse(cIppStatusInternalError);
}

int IppParseCore::feed(const uint8_t *data, int length)
{
    if (length <= 0) {
        ended_ = true;
        if (state_ == eIppReqReading)
            refuse(cIppStatusBadRequest); // the body ended inside the attributes
        return state_;
    }
    if (state_ == eIppReqRefusing || fatal_)
        return state_; // drained
    if (state_ != eIppReqReading) {
        // Document data after the attributes: the reader takes it.
        return state_;
    }
    int rest = length_ - offset_;
    uint8_t *joined = (uint8_t *)malloc((size_t)rest + (size_t)length);
    if (joined == nullptr) {
        allocationFailed();
        return state_;
    }
    if (rest > 0)
        memcpy(joined, buffer_ + offset_, (size_t)rest);
    memcpy(joined + rest, data, (size_t)length);
    free(buffer_);
    buffer_ = joined;
    length_ = rest + length;
    offset_ = 0;
    parse();
    return state_;
}

const uint8_t *IppParseCore::rest(int *length) const
{
    *length = state_ == eIppReqDataInBuffer ? length_ - offset_ : 0;
    return *length > 0 ? buffer_ + offset_ : nullptr;
}

char *IppParseCore::takeCookieHeader()
{
    char *c = cookie_;
    cookie_ = nullptr;
    return c;
}

void IppParseCore::parse()
{
    parseStatus_ = cIppStatusBadRequest;
    if (!headerRead) {
        if (!available(8))
            return;
        versionMajor = at(0);
        versionMinor = at(1);
        operationId = (uint32_t)be16(buffer_ + offset_ + 2);
        requestId = (uint32_t)be32(buffer_ + offset_ + 4);
        offset_ += 8;
        headerRead = true;
    }
    Step s = parseGroups();
    if (s == cRefused) {
        refuse(parseStatus_);
        return;
    }
    if (s == cMore)
        return;
    // The end-of-attributes tag was taken.
    parseStatus_ = 0;
    state_ = available(1) ? eIppReqDataInBuffer : eIppReqDataFromPipe;
}

IppParseCore::Step IppParseCore::parseGroups()
{
    for (;;) {
        if (groupTag_ == 0) {
            if (!available(1))
                return cMore;
            uint8_t tag = at(0);
            if (!firstGroupRead_ && tag != cTagOperation)
                return cRefused;
            firstGroupRead_ = true;
            if (tag >= 0x10)
                return cRefused; // a value where a group tag must stand
            offset_++;
            if (tag == cTagEnd) {
                if (collection_ != nullptr)
                    return cRefused;
                return cDone;
            }
            if (tag == 0 || tag == 4 || tag == 5)
                return cRefused;
            groupTag_ = tag;
            row_ = -1;
        }
        bool skip = groupTag_ != cTagOperation && groupTag_ != cTagJob;
        for (;;) {
            bool groupEnds = false;
            Step s = parseAttribute(skip, groupEnds);
            if (s != cDone)
                return s;
            if (groupEnds)
                break;
        }
        if (collection_ != nullptr)
            return cRefused; // a collection left open at the end of its group
        groupTag_ = 0;
    }
}

IppParseCore::Step IppParseCore::parseAttribute(bool skip, bool &groupEnds)
{
    // Look-ahead: the whole attribute and the octet after it.
    if (!available(1))
        return cMore;
    uint8_t tag = at(0);
    if (tag < 0x10) {
        groupEnds = true;
        return cDone;
    }
    if (!available(3))
        return cMore;
    int nameLength = be16(buffer_ + offset_ + 1);
    if (!available(3 + nameLength + 2))
        return cMore;
    int valueLength = be16(buffer_ + offset_ + 3 + nameLength);
    if (!available(3 + nameLength + 2 + valueLength + 1))
        return cMore;
    const uint8_t *name = buffer_ + offset_ + 3;
    const uint8_t *value = name + nameLength + 2;
    int total = 3 + nameLength + 2 + valueLength;

    if (tag <= 0x1F)
        return cRefused; // out-of-band values
    if (skip) {
        if (valueLength < 1)
            return cRefused;
        offset_ += total;
        return cDone;
    }
    if (nameLength > 255)
        return cRefused;
    if (nameLength > 0) {
        if (collection_ != nullptr)
            return cRefused; // a new attribute inside an open collection
        memcpy(name_, name, (size_t)nameLength);
        name_[nameLength] = 0;
        firstValueTag_ = tag;
        row_ = ipp_Lookup_Attrib(name_, nameLength, false);
        rangeIndex_ = 0;
    } else {
        if (name_[0] == 0)
            return cRefused; // a further value of no attribute
        if (collection_ == nullptr && tag != firstValueTag_)
            return cRefused;
    }
    if (row_ < 0) {
        if (valueLength < 1)
            return cRefused;
        offset_ += total;
        return cDone;
    }
    uint32_t groups = IppApp::getGrpBitmap(row_);
    if ((groups & (IPP_GRP_OPERATION | IPP_GRP_JOB_TEMPLATE)) == 0)
        return cRefused;
    if (groups & IPP_GRP_OPERATION) {
        if (groupTag_ != cTagOperation && !rowNamed(row_, "job-hold-until") &&
            !rowNamed(row_, "ipp-attribute-fidelity") && !rowNamed(row_, "job-media-sheets"))
            return cRefused;
    } else if (groups & IPP_GRP_JOB_TEMPLATE) {
        if (groupTag_ != cTagJob && !rowNamed(row_, "job-hold-until"))
            return cRefused;
    }
    Step s = parseValue(row_, tag, value, valueLength);
    if (s != cDone)
        return s;
    offset_ += total;
    return cDone;
}

IppParseCore::Step IppParseCore::parseValue(int row, uint8_t tag, const uint8_t *value, int length)
{
    const uint8_t *language = nullptr;
    int languageLength = 0;
    uint32_t syntax = IppApp::getValueTag(row);
    if (collection_ == nullptr && (syntax == cTagName || syntax == cTagText)) {
        uint8_t withLanguage = syntax == cTagName ? cTagNameWithLanguage : cTagTextWithLanguage;
        uint8_t without = syntax == cTagName ? cTagName : cTagText;
        if (tag == withLanguage) {
            if (length < 2)
                return cRefused;
            languageLength = be16(value);
            if (languageLength < 1 || languageLength > 63 || 2 + languageLength + 2 > length)
                return cRefused;
            language = value + 2;
            int textLength = be16(value + 2 + languageLength);
            if (2 + languageLength + 2 + textLength != length)
                return cRefused;
            value += 2 + languageLength + 2;
            length = textLength;
        } else if (tag != without && tag != cTagKeyword) {
            return cRefused;
        }
    }
    if (length > IppApp::getValueLen(row)) {
        parseStatus_ = cIppStatusValueTooLong;
        return cRefused;
    }
    if (rowNamed(row, "attributes-charset") && supplied[0] != 0)
        return cRefused;
    if (collection_ == nullptr && rowNamed(row, "print-uri-cookie")) {
        cookieLength_ += length;
        if (cookieLength_ >= 4096)
            return cRefused;
    }
    Step s = store(row, tag, value, length, language, languageLength);
    if (s != cDone)
        return s;
    setBits(row, false);
    return cDone;
}

IppParseCore::Step IppParseCore::appendCookie(const uint8_t *value, int length)
{
    for (int k = 0; k < length; k++)
        if (value[k] < 0x20 || value[k] == 0x7F)
            return cRefused; // would end or split the request header
    if (cookie_ == nullptr) {
        cookie_ = (char *)malloc(cIppCookieHeaderSize);
        if (cookie_ == nullptr) {
            allocationFailed();
            return cRefused;
        }
        strcpy(cookie_, "Cookie: ");
        cookieUsed_ = 8;
    } else {
        if (cookieUsed_ + 2 >= cIppCookieHeaderSize)
            return cRefused;
        memcpy(cookie_ + cookieUsed_, "; ", 2);
        cookieUsed_ += 2;
    }
    if (cookieUsed_ + length >= cIppCookieHeaderSize)
        return cRefused;
    memcpy(cookie_ + cookieUsed_, value, (size_t)length);
    cookieUsed_ += length;
    cookie_[cookieUsed_] = 0;
    return cDone;
}

IppParseCore::Step IppParseCore::store(int row, uint8_t tag, const uint8_t *value, int length, const uint8_t *language,
                                       int languageLength)
{
    if (collection_ != nullptr)
        return storeMember(tag, value, length);
    const Slot *slot = g_rowSlot[row];
    if (slot == nullptr)
        return cDone; // parsed, checked and marked, not kept
    char *field = (char *)&rec + slot->offset;
    switch (slot->kind) {
    case kRequested: {
        if (!isString(tag))
            return cRefused;
        int r = ipp_Lookup_Attrib((const char *)value, length, true);
        if (r >= 0)
            setBits(r, true);
        return cDone;
    }
    case kCookie:
        if (tag != cTagText)
            return cRefused;
        return appendCookie(value, length);
    case kString:
        if (!isString(tag))
            return cRefused;
        copyText(field, slot->capacity, value, length);
        return cDone;
    case kInt:
        if ((tag != cTagInteger && tag != cTagEnum) || length != 4)
            return cRefused;
        *(int32_t *)(void *)field = be32(value);
        return cDone;
    case kBool:
        if (tag != cTagBoolean || length != 1)
            return cRefused;
        *(uint32_t *)(void *)field = value[0];
        return cDone;
    case kName: {
        if (tag != cTagName && tag != cTagNameWithLanguage && tag != cTagKeyword)
            return cRefused;
        name_t *n = (name_t *)(void *)field;
        memset(n, 0, sizeof *n);
        n->length = (uint32_t)(length < 255 ? length : 255);
        memcpy(n->text, value, n->length);
        if (language != nullptr)
            copyText(n->language, sizeof n->language, language, languageLength);
        return cDone;
    }
    case kResolution: {
        if (tag != cTagResolution || length != 9)
            return cRefused;
        IppResolution *r = (IppResolution *)(void *)field;
        r->x = be32(value);
        r->y = be32(value + 4);
        r->units = value[8];
        return cDone;
    }
    case kFinishings:
        if ((tag != cTagInteger && tag != cTagEnum) || length != 4)
            return cRefused;
        finishings.append(be32(value));
        return cDone;
    case kPageRanges:
        if (tag != cTagRange || length != 8)
            return cRefused;
        pageRanges.append(ipp_rangeofinteger_t{be32(value), be32(value + 4)});
        return cDone;
    case kList: {
        if (!isString(tag))
            return cRefused;
        Vector<char *> &list = slot->list == 0 ? identifyActions : jobMandatoryAttributes;
        char *s = (char *)malloc((size_t)slot->capacity);
        if (s == nullptr) {
            allocationFailed();
            return cRefused;
        }
        copyText(s, slot->capacity, value, length);
        if (list.append(s) != 0)
            free(s);
        return cDone;
    }
    case kCollection:
    case kOverrides: {
        if (tag != cTagBegCollection)
            return cRefused;
        ipp_col_struct **target = (ipp_col_struct **)(void *)field;
        if (slot->kind == kCollection && *target != nullptr) {
            // One collection per attribute; a fax names one destination, so further ones are
            // read and dropped (the operation reports them ignored).
            if (target != &rec.destinationUris)
                return cRefused;
            furtherDestinationUris++;
            freeCollection(droppedDestination_);
            droppedDestination_ = nullptr;
            target = &droppedDestination_;
        }
        if (slot->kind == kOverrides && overrides.size() >= cIppMaxOverrides)
            return cRefused;
        ipp_col_struct *c = (ipp_col_struct *)calloc(1, sizeof(ipp_col_struct));
        if (c == nullptr) {
            allocationFailed();
            return cRefused;
        }
        if (slot->kind == kOverrides) {
            if (overrides.append(c) != 0) {
                free(c);
                return cRefused;
            }
        } else {
            *target = c;
        }
        collection_ = c;
        depth_ = 1;
        rangeIndex_ = 0;
        return cDone;
    }
    default: return cDone;
    }
}

IppParseCore::Step IppParseCore::storeMember(uint8_t tag, const uint8_t *value, int length)
{
    ipp_col_struct *c = collection_;
    if (tag == cTagEndCollection) {
        rangeIndex_ = 0;
        collection_ = c->parent;
        depth_--;
        return cDone;
    }
    if (tag == cTagMemberName) {
        if (c->count >= (uint32_t)cIppColMembers)
            return cRefused; // an eleventh member
        copyText(c->member[c->count].name, 64, value, length);
        return cDone;
    }
    bool inOverrides = row_ >= 0 && rowNamed(row_, "overrides");
    if (tag == cTagRange) {
        if (length != 8)
            return cRefused;
        if (rangeIndex_ < 10) {
            ipp_col_member_struct *m;
            if (inOverrides && rangeIndex_ > 0 && c->count > 0) {
                m = &c->member[c->count - 1];
            } else {
                if (c->count >= (uint32_t)cIppColMembers)
                    return cRefused;
                m = &c->member[c->count++];
            }
            m->valueTag = tag;
            m->value.range[rangeIndex_][0] = be32(value);
            m->value.range[rangeIndex_][1] = be32(value + 4);
        }
        rangeIndex_++;
        return cDone;
    }
    bool counted = tag == cTagInteger || tag == cTagEnum || tag == cTagBegCollection || isString(tag) ||
                   tag == cTagNameWithLanguage || tag == cTagTextWithLanguage;
    if (!counted)
        return cDone; // booleans and other tags are not kept
    if (c->count >= (uint32_t)cIppColMembers)
        return cRefused; // an eleventh member
    ipp_col_member_struct *m = &c->member[c->count];
    if (tag == cTagInteger || tag == cTagEnum) {
        if (length != 4)
            return cRefused;
        m->value.integer = be32(value);
    } else if (tag == cTagBegCollection) {
        if (depth_ >= cIppColDepth)
            return cRefused; // nesting over three levels
        ipp_col_struct *child = (ipp_col_struct *)calloc(1, sizeof(ipp_col_struct));
        if (child == nullptr) {
            allocationFailed();
            return cRefused;
        }
        child->parent = c;
        m->value.collection = child;
        collection_ = child;
        depth_++;
    } else {
        bool shortText = tag == cTagName || tag == cTagKeyword || tag == cTagNameWithLanguage;
        copyText(m->value.text, shortText ? 64 : 1024, value, length);
    }
    m->valueTag = tag;
    c->count++;
    return cDone;
}

void IppParseCore::setBits(int row, bool requestedSet)
{
    uint32_t *set = requestedSet ? requested : supplied;
    uint32_t groups = IppApp::getGrpBitmap(row);
    uint32_t bit = IppApp::getAttribBitmap(row);
    uint32_t word = ippAttribWord(bit);
    uint32_t mask = ippAttribMask(bit);
    if ((groups & IPP_GRP_OPERATION) && !(groups & (IPP_GRP_JOB_TEMPLATE | IPP_GRP_JOB_DESCRIPTION)))
        set[0] |= bit;
    else if (groups & IPP_GRP_JOB_TEMPLATE)
        set[6] |= bit;
    else if ((groups & IPP_GRP_PRINTER_DEFAULT) && word < 4)
        set[7 + word] |= mask;
    else if ((groups & IPP_GRP_PRINTER_SUPPORTED) && word < 4)
        set[11 + word] |= mask;
    else if ((groups & IPP_GRP_KEYWORD) == IPP_GRP_KEYWORD)
        requestedGroups |= (uint8_t)bit;
    else if (groups & IPP_GRP_JOB_DESCRIPTION)
        set[1] |= bit;
    else if ((groups & IPP_GRP_PRINTER_DESCRIPTION) && word < 4)
        set[2 + word] |= mask;
}
