// The job ticket: its setters, the merge of a document's ticket and the PJL job wrapper.
#include "ippJobTicket.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ippPrinter.h"
#include "ippUtil.h"
#include "lmLib.h"

namespace {

// Digits, the keypad's '*' and '#', '+', the pause and wait marks and the usual separators.
bool faxDialable(const char *text)
{
    // The loop stops at the NUL before strchr() sees it; strchr() would find a NUL in any list.
    // Empty text passes, so the caller has to deal with it.
    for (const char *c = text; *c != 0; c++)
        if (strchr("0123456789*#+,;pPwW-() .", *c) == nullptr)
            return false;
    return true;
}

constexpr LmSource kLog = {LM_MODULE_IPP, LM_LOCATION_IPP, __FILE__, 0};
// Marks a field the client left out. Zero will not do for these fields: a margin of 0, a collate
// of 0 and a fidelity of 0 are real values.
const int32_t cNotGiven = -1;
const int32_t cQualityNotGiven = -100;
// Value tags of the IPP encoding. The setters compare them with a member's valueTag to refuse a
// value of the wrong type.
const int cTagInteger = 0x21;
const int cTagRange = 0x33;
const int cTagCollection = 0x34;
const int cTagText = 0x41;
const int cTagName = 0x42;
const int cTagKeyword = 0x44;
const int cTagUri = 0x45;

bool given(int32_t v) { return v != cNotGiven; }

// Copies the text within the field (size bytes with its NUL).
void copyField(char *field, size_t size, const char *text)
{
    // Looks at no more than size - 1 bytes of the source, so long text is cut and the last byte
    // stays free for the NUL. The size must be at least 1.
    size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
    field[n] = 0;
}

bool contains(const Vector<char *> *list, const char *text)
{
    // A printer without such a list supports nothing from it, so a null list is an ordinary "no".
    if (list == nullptr || text == nullptr)
        return false;
    for (char **p = list->begin(); p != list->end(); p++)
        if (*p != nullptr && strcmp(*p, text) == 0)
            return true;
    return false;
}

template <class T> Vector<T> *copyList(const Vector<T> *from)
{
    if (from == nullptr)
        return nullptr;
    // An empty source still gets a capacity of 1. Elements are copied by value, so pointers in a
    // list would be shared. An append can fail, which a caller notices by comparing the sizes, as
    // SetPageRanges() does.
    Vector<T> *to = new Vector<T>(from->capacity() > 0 ? from->capacity() : 1);
    if (to == nullptr)
        return nullptr;
    for (T *p = from->begin(); p != from->end(); p++)
        to->append(*p);
    return to;
}

// The bounded writer of the PJL wrapper: a part that does not fit marks it overflowed.
struct PjlOut {
    char *at;
    int size;
    int used;
    bool overflow;
    void put(const char *text, size_t n)
    {
        // A part goes in whole or not at all, and one byte stays free for the closing NUL: with
        // size 4096 and 4090 used, 5 bytes fit and 6 do not. After an overflow even short parts
        // are refused, so no text with a gap can arise.
        if (overflow || (size_t)(size - 1 - used) < n) {
            overflow = true;
            return;
        }
        memcpy(at + used, text, n);
        used += (int)n;
    }
    void line(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[320];
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(text, sizeof text - 2, format, ap);
        va_end(ap);
        // vsnprintf() returns the length the full line would have, so cut lines are noticed. Up to
        // 317 characters pass and CR LF takes the next two bytes. The fax account line, with a
        // user name of 255 characters, comes to 283.
        if (n < 0 || n >= (int)sizeof text - 2) {
            overflow = true;
            return;
        }
        memcpy(text + n, "\r\n", 2);
        put(text, (size_t)n + 2);
    }
    void text(const char *lines) { put(lines, strlen(lines)); }
};

// One row for each IPP finishings value that has a PJL form. When option is null, GetPJLBuffer()
// picks one of the three last columns by the printer's hole-punch model; if that one is null too,
// no option line is written.
struct FinishingRow {
    uint32_t value;
    const char *type;
    const char *option; // null: by the hole-punch standard
    const char *imperial, *metric, *other;
};

const FinishingRow kFinishings[] = {
    {3, "STAPLING", "NONE", nullptr, nullptr, nullptr},
    {4, "STAPLING", "ONE_STAPLE", nullptr, nullptr, nullptr},
    {20, "STAPLING", "LEFT_1PT", nullptr, nullptr, nullptr},
    {22, "STAPLING", "RIGHT_1PT", nullptr, nullptr, nullptr},
    {28, "STAPLING", "LEFT_2PT", nullptr, nullptr, nullptr},
    {29, "STAPLING", "TOP_2PT", nullptr, nullptr, nullptr},
    {30, "STAPLING", "RIGHT_2PT", nullptr, nullptr, nullptr},
    {5, "PUNCH", nullptr, "3HOLE", "4HOLE", "2HOLE"},
    {74, "PUNCH", nullptr, "LEFT_2PT_US", "LEFT_2PT_DIN", nullptr},
    {75, "PUNCH", nullptr, "TOP_2PT_US", "TOP_2PT_DIN", nullptr},
    {76, "PUNCH", nullptr, "RIGHT_2PT_US", "RIGHT_2PT_DIN", nullptr},
    {77, "PUNCH", nullptr, "BT_2PT_US", "BT_2PT_DIN", nullptr},
    {78, "PUNCH", "LEFT_3PT_US", nullptr, nullptr, nullptr},
    {79, "PUNCH", "RIGHT_3PT_US", nullptr, nullptr, nullptr},
    {80, "PUNCH", "RIGHT_3PT_US", nullptr, nullptr, nullptr},
    {82, "PUNCH", "LEFT_4PT_DIN", nullptr, nullptr, nullptr},
    {83, "PUNCH", "TOP_4PT_DIN", nullptr, nullptr, nullptr},
    {84, "PUNCH", "RIGHT_4PT_DIN", nullptr, nullptr, nullptr},
};

// The job-template attributes a listed mandatory name is compared with, in their order.
struct MandatoryRow {
    uint32_t bit;
    const char *name;
};
const MandatoryRow kMandatoryOrder[] = {
    {0x8000, "output-mode"},
    {0x8, "multiple-document-handling"},
    {0x20, "finishings"},
    {0x40, "page-ranges"},
    {0x2000, "output-bin"},
    {0x80, "sides"},
    {0x800000, "print-scaling"},
    {0x80000, "print-content-optimize"},
    {0x100000, "margins-pre-applied"},
    {0x200000, "pdf-fit-to-page"},
    {0x400000, "pclm-source-resolution"},
    {0x10, "copies"},
    {0x200, "orientation-requested"},
    {0x1000, "print-quality"},
    {0x800, "printer-resolution"},
    {0x4000000, "overrides"},
    {0x40000, "print-color-mode"},
    {0x4000, "media-col"},
};

} // namespace

bool IppJobTicket::pjlQuotable(const char *text, int length)
{
    // The text is meant for a quoted PJL string, where a quote would close the string and a CR or
    // LF would end the command. The unsigned type matters: bytes from 0x80 up would be negative as
    // plain char and fail the first test.
    for (int k = 0; k < length; k++) {
        unsigned char c = (unsigned char)text[k];
        if (c < 0x20 || c == 0x7F || c == '"')
            return false;
    }
    return true;
}

IppJobTicket::IppJobTicket(IppPrinter &p) : printer(p), fax(p.fax), ticket(nullptr)
{
    ticket = (IppJobTicketStruct *)calloc(1, sizeof(IppJobTicketStruct));
    // The object then exists without its data. ready() lets IppJob detect this, and the setters
    // and getters answer a null ticket with their failure value.
    if (ticket == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure for the job ticket");
        return;
    }
    setDefaults();
}

IppJobTicket::IppJobTicket(IppPrinter &p, IppJobTicket *other) : printer(p), fax(p.fax), ticket(nullptr)
{
    ticket = (IppJobTicketStruct *)calloc(1, sizeof(IppJobTicketStruct));
    if (ticket == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory failure for the job ticket");
        return;
    }
    if (other == nullptr || other->ticket == nullptr) {
        setDefaults();
        return;
    }
    *ticket = *other->ticket;
    // The struct copy above took over the other ticket's list pointers. Both lists are replaced by
    // own copies, or the two destructors would delete the same list. The paper and media type
    // texts stay shared, as they come from the printer's media tables.
    ticket->pageRanges = copyList(other->ticket->pageRanges);
    ticket->finishings = copyList(other->ticket->finishings);
}

IppJobTicket::~IppJobTicket()
{
    if (ticket == nullptr)
        return;
    delete ticket->pageRanges;
    delete ticket->finishings;
    free(ticket);
}

void IppJobTicket::setDefaults()
{
    // Zero means "not given" for most fields; those where zero is a real value get their own mark
    // below. The list pointers are overwritten without a delete, so this is for a ticket that owns
    // no lists yet.
    memset(ticket, 0, sizeof *ticket);
    ticket->copies = cNotGiven;
    ticket->printQuality = cQualityNotGiven;
    ticket->resolution = cNotGiven;
    ticket->fidelity = cNotGiven;
    ticket->collate = cNotGiven;
    ticket->marginLeft = ticket->marginRight = ticket->marginTop = ticket->marginBottom = cNotGiven;
    ticket->jobImpressions = cNotGiven;
}

const char **IppJobTicket::paperTarget(int override)
{
    // While SetOverrides() has overrideMode at 1, a value goes into the page override with that
    // index. Otherwise, and for an index out of range, it goes to the whole job.
    if (ticket->overrideMode == 1 && override >= 0 && override < cOverrides)
        return &ticket->overrides[override].paper;
    return &ticket->paper;
}

/* ---- media */

int IppJobTicket::SetMediaSize(const char *name, int32_t x, int32_t y, int override)
{
    if (ticket == nullptr)
        return -1;
    const Vector<uint32_t> *sizes = printer.pMediaSupp;
    IppMedia *media = printer.pMedia;
    // A size needs a name or at least one dimension; with neither there is nothing to look for.
    if (name == nullptr && !given(x) && !given(y))
        return -1;
    if (sizes != nullptr && media != nullptr) {
        for (uint32_t *p = sizes->begin(); p != sizes->end(); p++) {
            int row = (int)*p;
            // Rows 0 and 1 are no paper sizes: setCustomMediaSize() reads the smallest and the
            // largest custom size from them.
            if (row < 2 || row >= IppMedia::cMediaSizeRows)
                continue;
            if (name == nullptr) {
                if (media->getMediaWidth(row) != (uint32_t)x || media->getMediaHight(row) != (uint32_t)y)
                    continue;
            } else {
                const char *rowName = media->getIppMediaSizeName(row);
                if (rowName == nullptr || strcmp(rowName, name) != 0)
                    continue;
                // With a name and dimensions, both have to describe the same row. A contradiction
                // is refused at once and not tried as a custom size.
                if ((given(x) || given(y)) &&
                    (media->getMediaWidth(row) != (uint32_t)x || media->getMediaHight(row) != (uint32_t)y))
                    return -1; // the name does not match the dimensions
            }
            *paperTarget(override) = media->getPrnPjlStr(row);
            return 0;
        }
    }
    // Reached when no supported row matched. Fax tickets stay with the listed sizes, and other
    // jobs may use a custom size if the printer allows it.
    if (ticket->fax != 1 && printer.customSizesAllowed())
        return setCustomMediaSize(name, x, y, override);
    return -1;
}

int IppJobTicket::setCustomMediaSize(const char *name, int32_t x, int32_t y, int override)
{
    IppMedia *media = printer.pMedia;
    if (ticket == nullptr || media == nullptr)
        return -1;
    if (name == nullptr && (given(x) || given(y)) && printer.pMediaSupp != nullptr) {
        for (uint32_t *p = printer.pMediaSupp->begin(); p != printer.pMediaSupp->end(); p++) {
            int row = (int)*p;
            if (row < 2 || row >= IppMedia::cMediaSizeRows)
                continue;
            // The signed 64-bit type keeps a small negative difference from wrapping to a huge
            // number. A dimension that was not given becomes 4294967295 here and lies far outside
            // the tolerance.
            int64_t dw = (int64_t)media->getMediaWidth(row) - (uint32_t)x;
            int64_t dh = (int64_t)media->getMediaHight(row) - (uint32_t)y;
            // Sizes within 35 units of a listed paper are taken as that paper. Against 21000 by
            // 29700, a request for 21030 by 29690 differs by -30 and 10 and matches, while a width
            // of 21040 differs by -40 and does not.
            if (dw >= -35 && dw <= 35 && dh >= -35 && dh <= 35) {
                *paperTarget(override) = media->getPrnPjlStr(row);
                return 0;
            }
        }
    }
    uint32_t w, h;
    // Two given dimensions win over the name. Otherwise the name must start with "custom" and
    // carry dimensions that can be read from it.
    if (given(x) && given(y)) {
        w = (uint32_t)x;
        h = (uint32_t)y;
    } else {
        if (name == nullptr || strncmp(name, "custom", 6) != 0 || getDimFromMediaSizeName(name, &w, &h) != 0)
            return -1;
    }
    // Both limits are included: a size equal to the smallest or the largest one passes.
    if (w < media->getMediaWidth(0) || w > media->getMediaWidth(1) || h < media->getMediaHight(0) ||
        h > media->getMediaHight(1))
        return -1;
    char lines[128];
    int n;
    bool inOverride = ticket->overrideMode == 1 && override >= 0 && override < cOverrides;
    // IPP gives dimensions in hundredths of a millimetre and the PJL lines carry a tenth of that
    // number, so 21590 is written as 2159. In an override, the fixed text takes 118 bytes; two
    // numbers of four digits make 126, which still fits with the NUL.
    if (inOverride)
        n = snprintf(lines, sizeof lines,
                     "@PJL SET PAGEOVERRIDES=\"PAPER=CUSTOM\"\r\n@PJL SET PAGEOVERRIDES=\"CUSTOMWIDTH=%u\"\r\n"
                     "@PJL SET PAGEOVERRIDES=\"CUSTOMHEIGHT=%u\"\r\n",
                     w / 10, h / 10);
    else
        n = snprintf(
            lines, sizeof lines,
            "@PJL SET PAPER=CUSTOM\r\n@PJL SET IPARM:IPP CUSTOMWIDTH=%u\r\n@PJL SET IPARM:IPP CUSTOMHEIGHT=%u\r\n",
            w / 10, h / 10);
    if (n < 0 || n >= (int)sizeof lines)
        return -1; // would not fit the field
    memcpy(inOverride ? ticket->overrides[override].customPaper : ticket->customPaper, lines, (size_t)n + 1);
    return 0;
}

int IppJobTicket::SetMediaType(const char *keyword, int override)
{
    IppMedia *media = printer.pMedia;
    if (ticket == nullptr || media == nullptr || keyword == nullptr)
        return -1;
    // Chosen once, so the search and the fallback below both write to the same place, the page
    // override or the whole job.
    const char **target = ticket->overrideMode == 1 && override >= 0 && override < cOverrides
                              ? &ticket->overrides[override].mediaType
                              : &ticket->mediaType;
    if (printer.pMediaTypeSupp != nullptr) {
        for (uint32_t *p = printer.pMediaTypeSupp->begin(); p != printer.pMediaTypeSupp->end(); p++) {
            int row = (int)*p;
            if (row < 0 || row >= IppMedia::cMediaTypeRows)
                continue;
            const char *name = media->getIppMediaTypeName(row);
            if (name != nullptr && strcmp(name, keyword) == 0) {
                *target = media->getMediaTypePjlStr(row);
                return 0;
            }
        }
    }
    // The keyword is not in the printer's list. A type that was set earlier is kept and the call
    // fails; without one, "stationery" is still accepted and uses row 0 of the media type table.
    if (*target != nullptr)
        return -1;
    if (strcmp(keyword, "stationery") == 0) {
        *target = media->getMediaTypePjlStr(0);
        return 0;
    }
    return -1;
}

int IppJobTicket::SetMediaSource(const char *keyword, int override)
{
    if (ticket == nullptr || keyword == nullptr)
        return -1;
    char *target = ticket->overrideMode == 1 && override >= 0 && override < cOverrides
                       ? ticket->overrides[override].mediaSource
                       : ticket->mediaSource;
    // Only keywords from the printer's own lists get through, so the text that reaches the PJL
    // line is one the printer reported itself. A tray is renamed on the way: "tray-2" becomes
    // "Tray2".
    if (contains(printer.pMediaSource, keyword)) {
        const char *tray = strstr(keyword, "tray-");
        if (tray != nullptr) {
            char name[64];
            snprintf(name, sizeof name, "Tray%s", tray + 5);
            copyField(target, 64, name);
        } else {
            copyField(target, 64, keyword);
        }
        return 0;
    }
    if (contains(printer.pMediaSourcePellor, keyword)) {
        copyField(target, 64, keyword);
        return 0;
    }
    return -1;
}

int IppJobTicket::SetMediaCol(const ipp_col_struct *collection, int override)
{
    // The result is 1 when every member was known and valid, else 0. A 0 does not undo anything:
    // the valid members of the collection have still been applied.
    if (collection == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Media collection is NULL");
        return 0;
    }
    if (ticket == nullptr)
        return 0;
    bool invalid = false, unknown = false;
    const char *sizeName = nullptr, *type = nullptr, *source = nullptr;
    int32_t x = cNotGiven, y = cNotGiven;
    int32_t margin[4] = {cNotGiven, cNotGiven, cNotGiven, cNotGiven}; // top, bottom, left, right
    static const char *const kMargins[4] = {"media-top-margin", "media-bottom-margin", "media-left-margin",
                                            "media-right-margin"};
    // The count comes with the request while the array is fixed, so the smaller of the two bounds
    // the loop. The nested size collection gets the same treatment.
    uint32_t count = collection->count < (uint32_t)cIppColMembers ? collection->count : (uint32_t)cIppColMembers;
    for (uint32_t k = 0; k < count; k++) {
        const ipp_col_member_struct &m = collection->member[k];
        if (strcmp(m.name, "media-size") == 0) {
            if (m.valueTag != cTagCollection || m.value.collection == nullptr) {
                invalid = true;
                continue;
            }
            const ipp_col_struct *size = m.value.collection;
            uint32_t n = size->count < (uint32_t)cIppColMembers ? size->count : (uint32_t)cIppColMembers;
            for (uint32_t j = 0; j < n; j++) {
                const ipp_col_member_struct &s = size->member[j];
                // Both names differ in their first letter, which picks the variable further down.
                // If a member appears twice, the later one wins.
                if (strcmp(s.name, "x-dimension") == 0 || strcmp(s.name, "y-dimension") == 0) {
                    if (s.valueTag != cTagInteger)
                        invalid = true;
                    else if (s.name[0] == 'x')
                        x = s.value.integer;
                    else
                        y = s.value.integer;
                } else if (strcmp(s.name, "media-size-name") == 0) {
                    if (s.valueTag != cTagName && s.valueTag != cTagKeyword)
                        invalid = true;
                    else
                        sizeName = s.value.text;
                } else {
                    unknown = true;
                }
            }
            continue;
        }
        int side = -1;
        for (int j = 0; j < 4; j++)
            if (strcmp(m.name, kMargins[j]) == 0)
                side = j;
        if (side >= 0) {
            if (m.valueTag != cTagInteger)
                invalid = true;
            else
                margin[side] = m.value.integer;
        } else if (strcmp(m.name, "media-source") == 0) {
            if (m.valueTag != cTagKeyword)
                invalid = true;
            else
                source = m.value.text;
        } else if (strcmp(m.name, "media-type") == 0) {
            if (m.valueTag != cTagName && m.valueTag != cTagKeyword)
                invalid = true;
            else
                type = m.value.text;
        } else {
            unknown = true;
        }
    }
    bool inOverride = ticket->overrideMode == 1 && override >= 0 && override < cOverrides;
    // The members may come in any order, so values are collected first and applied here, when name
    // and both dimensions are known together.
    if (sizeName != nullptr || given(x) || given(y)) {
        if (SetMediaSize(sizeName, x, y, override) == -1)
            invalid = true;
        if (given(x) || given(y)) {
            int32_t *sx = inOverride ? &ticket->overrides[override].mediaSizeX : &ticket->mediaSizeX;
            int32_t *sy = inOverride ? &ticket->overrides[override].mediaSizeY : &ticket->mediaSizeY;
            *sx = x;
            *sy = y;
        }
    }
    if (type != nullptr && SetMediaType(type, override) == -1)
        invalid = true;
    if (source != nullptr && SetMediaSource(source, override) == -1)
        invalid = true;
    // This array, the field array below, margin and kMargins share one order: top, bottom, left,
    // right. Changing one means changing all four.
    int32_t minimum[4] = {printer.marginTop, printer.marginBottom, printer.marginLeft, printer.marginRight};
    int32_t *field[4] = {&ticket->marginTop, &ticket->marginBottom, &ticket->marginLeft, &ticket->marginRight};
    for (int j = 0; j < 4; j++) {
        if (margin[j] < 0)
            continue;
        // Zero is accepted as a request for no margin at all; otherwise the printer's minimum
        // holds. With a minimum of 300, the values 0 and 400 pass and 200 makes the collection
        // invalid.
        if (margin[j] == 0 || margin[j] >= minimum[j])
            *field[j] = margin[j];
        else
            invalid = true;
    }
    return invalid || unknown ? 0 : 1;
}

/* ---- page overrides and ranges */

int IppJobTicket::SetPageOverrides(const ipp_col_member_struct &pages, int override)
{
    if (ticket == nullptr || override < 0 || override >= cOverrides || pages.valueTag != cTagRange)
        return 0;
    uint32_t previousUpper = 0;
    for (int k = 0; k < cOverrideRanges; k++) {
        uint32_t lower = (uint32_t)pages.value.range[k][0], upper = (uint32_t)pages.value.range[k][1];
        // A lower bound of 0 marks an unused slot, as pages count from 1. GetPJLBuffer() skips
        // slots by the same rule.
        if (lower == 0)
            continue;
        // Ranges must rise without touching: 1-3 and 5-7 pass, 1-3 and 3-5 fail because 3 is not
        // above 3. Ranges stored before the bad one stay in the ticket.
        if (lower > upper || lower <= previousUpper)
            return 0;
        ticket->overrides[override].ranges[k].lower = (int32_t)lower;
        ticket->overrides[override].ranges[k].upper = (int32_t)upper;
        previousUpper = upper;
    }
    return 1;
}

int IppJobTicket::SetOverrides(const Vector<ipp_col_struct *> &list)
{
    if (ticket == nullptr)
        return 0;
    int result = 1;
    int index = 0;
    for (ipp_col_struct **p = list.begin(); p != list.end(); p++, index++) {
        // Switched off at the start of each collection; a media member switches it on again. The
        // size and media setters read this flag to choose between the override and the whole job.
        ticket->overrideMode = 0;
        if (index >= cOverrides) {
            result = 0;
            break;
        }
        const ipp_col_struct *c = *p;
        // The pages have to come first because they say where the other members apply. The loop
        // over those members therefore starts at 1.
        if (c == nullptr || c->count == 0 || strcmp(c->member[0].name, "pages") != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Pages must be the first member of Overrides Collection");
            result = 0;
            break;
        }
        if (SetPageOverrides(c->member[0], index) != 1) {
            result = 0;
            break;
        }
        uint32_t count = c->count < (uint32_t)cIppColMembers ? c->count : (uint32_t)cIppColMembers;
        for (uint32_t k = 1; k < count; k++) {
            const ipp_col_member_struct &m = c->member[k];
            if (strcmp(m.name, "media") == 0 && m.valueTag == cTagKeyword) {
                ticket->overrideMode = 1;
                if (SetMediaSize(m.value.text, cNotGiven, cNotGiven, index) != 0)
                    result = 0;
            } else if (strcmp(m.name, "media-col") == 0 && m.valueTag == cTagCollection) {
                ticket->overrideMode = 1;
                if (SetMediaCol(m.value.collection, index) != 1)
                    result = 0;
            } else {
                result = 0;
            }
        }
    }
    // Must be off on every way out of the loop, or the next job-wide media call would write into a
    // page override.
    ticket->overrideMode = 0;
    return result;
}

int IppJobTicket::SetPageRanges(const Vector<ipp_rangeofinteger_t> &ranges)
{
    if (ticket == nullptr || ranges.size() == 0)
        return -1;
    uint32_t previousUpper = 0;
    for (int k = 0; k < ranges.size(); k++) {
        uint32_t lower = (uint32_t)ranges[k].lower, upper = (uint32_t)ranges[k].upper;
        // Checked before anything is changed: each range must start at 1 or above, must not run
        // backwards and must begin after the one before it.
        if (lower == 0 || lower > upper || (k > 0 && lower <= previousUpper))
            return -1;
        previousUpper = upper;
    }
    // As the ranges rise, the last upper bound is the highest. With 10 impressions given, the
    // ranges 2-4 and 8-12 are refused because 12 is above 10. The test works only if the
    // impressions were set first.
    if (given(ticket->jobImpressions) && previousUpper > (uint32_t)ticket->jobImpressions)
        return -1;
    Vector<ipp_rangeofinteger_t> *copy = copyList(&ranges);
    if (copy == nullptr || copy->size() != ranges.size()) {
        delete copy;
        return -1;
    }
    // The old list goes once the copy is complete, so a refused or failed call leaves the former
    // ranges in force.
    delete ticket->pageRanges;
    ticket->pageRanges = copy;
    return 0;
}

/* ---- finishings, bins, scaling */

int IppJobTicket::SetFinishings(const Vector<int32_t> &values)
{
    if (ticket == nullptr)
        return -1;
    // At least one element is requested, which lets a capacity of 0 stand for a failed allocation
    // in the next test.
    Vector<uint32_t> *list = new Vector<uint32_t>(values.size() > 0 ? values.size() : 1);
    if (list == nullptr || list->capacity() == 0) {
        delete list;
        return -1;
    }
    // An unsupported value is left out and turns the result to -1, but the supported ones still
    // replace the old list. The caller decides whether that is an error.
    int result = 0;
    for (int k = 0; k < values.size(); k++) {
        bool supported = false;
        if (printer.pFinishingsSupp != nullptr)
            for (uint32_t *p = printer.pFinishingsSupp->begin(); p != printer.pFinishingsSupp->end(); p++)
                if (*p == (uint32_t)values[k])
                    supported = true;
        if (supported)
            list->append((uint32_t)values[k]);
        else
            result = -1;
    }
    // Replaces the list instead of adding to it: the finishings of an earlier call do not carry
    // over.
    delete ticket->finishings;
    ticket->finishings = list;
    return result;
}

void IppJobTicket::SetOutputBin(const char *keyword)
{
    if (ticket == nullptr || keyword == nullptr)
        return;
    // An unknown keyword leaves the former bin as it is and is not reported.
    if (strcmp(keyword, "face-up") == 0)
        strcpy(ticket->outputBin, "FACEUP");
    else if (strcmp(keyword, "face-down") == 0)
        strcpy(ticket->outputBin, "FACEDOWN");
    else if (strcmp(keyword, "auto") == 0)
        strcpy(ticket->outputBin, "AUTO");
    else if (const char *tray = strstr(keyword, "tray-")) {
        // Uses just the first character behind the dash, so "tray-3" gives "OPTIONALOUTBIN3". The
        // character comes from the client and is checked because it goes into a PJL line.
        if (tray[5] != 0 && IppJobTicket::pjlQuotable(tray + 5, 1))
            snprintf(ticket->outputBin, sizeof ticket->outputBin, "OPTIONALOUTBIN%c", tray[5]);
    }
}

void IppJobTicket::SetPrintScaling(const char *keyword)
{
    static const char *const kScaling[][2] = {
        {"auto", "AUTO"}, {"auto-fit", "AUTOFIT"}, {"fill", "FILL"}, {"fit", "FIT"}, {"none", "NONE"}};
    if (ticket == nullptr || keyword == nullptr)
        return;
    // The table's texts are the only ones that can reach the field, and a keyword that is not in
    // it changes nothing.
    for (const auto &row : kScaling)
        if (strcmp(keyword, row[0]) == 0)
            strcpy(ticket->printScaling, row[1]);
}

/* ---- fax */

int IppJobTicket::SetDestUris(const ipp_col_struct *collection)
{
    if (collection == nullptr) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Destination Uris collection is NULL");
        return 0;
    }
    if (ticket == nullptr)
        return 0;
    // Faults are collected over the whole collection and judged once after the loop. A uri with
    // the wrong tag is stored but not used, since the method returns first.
    bool bad = false;
    const char *uri = nullptr, *preDial = "";
    uint32_t count = collection->count < (uint32_t)cIppColMembers ? collection->count : (uint32_t)cIppColMembers;
    for (uint32_t k = 0; k < count; k++) {
        const ipp_col_member_struct &m = collection->member[k];
        if (strcmp(m.name, "destination-uri") == 0) {
            bad |= m.valueTag != cTagUri;
            uri = m.value.text;
        } else if (strcmp(m.name, "pre-dial-string") == 0) {
            bad |= m.valueTag != cTagText;
            preDial = m.value.text;
        } else if (strcmp(m.name, "post-dial-string") == 0) {
            bad |= m.valueTag != cTagText;
        } else if (strcmp(m.name, "t33-subaddress") == 0) {
            bad |= m.valueTag != cTagInteger;
        } else {
            bad = true;
        }
    }
    // Cleared ahead of the checks, so a refused collection does not leave the number of an earlier
    // call behind.
    ticket->faxNumber[0] = 0;
    if (bad || uri == nullptr)
        return 0;
    // Both parts empty is accepted and leaves no number; GetPJLBuffer() then writes no fax number
    // line.
    if (uri[0] == 0 && preDial[0] == 0)
        return 1;
    if (strstr(uri, "tel:") != nullptr)
        uri += strnlen(uri, 4);
    size_t a = strlen(preDial), b = strlen(uri);
    // The dial string goes into a PJL line as it stands: it must fit and hold dialling
    // characters only.
    if (a + b > sizeof ticket->faxNumber - 1 || !faxDialable(preDial) || !faxDialable(uri))
        return 0;
    // The dial prefix comes first: "9," and "tel:123" are stored as "9,123". The lengths were
    // checked above with one byte kept for the NUL.
    memcpy(ticket->faxNumber, preDial, a);
    memcpy(ticket->faxNumber + a, uri, b);
    ticket->faxNumber[a + b] = 0;
    return 1;
}

int IppJobTicket::SetUserName(const char *text, int length)
{
    // The text need not end in a NUL, as the length counts. It is put into a quoted PJL string for
    // fax jobs, so characters that would break the quotes are refused, and the old name then
    // stays.
    if (ticket == nullptr || text == nullptr || length < 0 || length > 255 || !pjlQuotable(text, length))
        return -1;
    memcpy(ticket->userName, text, (size_t)length);
    ticket->userName[length] = 0;
    return 0;
}

/* ---- mandatory attributes */

int IppJobTicket::SetJobMandatoryAttr(const Vector<char *> &names, uint32_t mask)
{
    if (ticket == nullptr)
        return -13;
    // Records whether the list names a media attribute, which is what turns the result to 0 at the
    // end. The mustHonor flags make GetPJLBuffer() add its MUSTHONOR lines, and they stay set when
    // a later name leads to an early return.
    bool media = false;
    for (int k = 0; k < names.size(); k++) {
        const char *name = names[k];
        if (name == nullptr)
            continue;
        if (strcmp(name, "media") == 0) {
            ticket->mustHonorSize = 1;
            media = true;
        } else if (strcmp(name, "media-type") == 0) {
            ticket->mustHonorType = 1;
            media = true;
        } else if (strcmp(name, "media-source") == 0) {
            ticket->mustHonorSource = 1;
            media = true;
        } else {
            const MandatoryRow *first = nullptr;
            for (const MandatoryRow &row : kMandatoryOrder)
                if ((mask & row.bit) != 0) {
                    first = &row;
                    break;
                }
            if (first == nullptr)
                return -13;
            if (strcmp(name, first->name) == 0)
                return -1;
        }
    }
    return media ? 0 : -13;
}

/* ---- getters */

const char *IppJobTicket::GetCollatedCopies() const
{
    // Like the getters after it, this returns null when the ticket has no such value. A collate
    // that was not given is -1 and matches neither test.
    if (ticket == nullptr)
        return nullptr;
    if (ticket->collate == 0)
        return "separate-documents-uncollated-copies";
    if (ticket->collate == 1)
        return "separate-documents-collated-copies";
    return nullptr;
}

const char *IppJobTicket::GetColorModel() const
{
    if (ticket == nullptr)
        return nullptr;
    return ticket->colorMode == 2 ? "color" : ticket->colorMode == 1 ? "monochrome" : nullptr;
}

const char *IppJobTicket::GetSides() const
{
    if (ticket == nullptr)
        return nullptr;
    if (ticket->sides == 1)
        return "one-sided";
    // Two-sided printing needs a binding edge to have a name; without one the result is null, even
    // though sides is 2.
    if (ticket->sides == 2 && ticket->binding == 1)
        return "two-sided-long-edge";
    if (ticket->sides == 2 && ticket->binding == 2)
        return "two-sided-short-edge";
    return nullptr;
}

int32_t IppJobTicket::GetPrinterResolution() const
{
    if (ticket == nullptr)
        return -1;
    int32_t r = ticket->resolution;
    // Any resolution other than these three is reported as not given, the same rule under which
    // GetPJLBuffer() writes its resolution line.
    return r == 300 || r == 600 || r == 1200 ? r : -1;
}

/* ---- the PJL wrapper */

int IppJobTicket::GetPJLBuffer(char *buffer, int size, int mode)
{
    // Mode 2 makes the trailer that ends the job, any other mode the header with all settings.
    // Returns the bytes used, or 0 when nothing usable was made, which startDocument() treats as
    // the end of the job.
    if (buffer == nullptr || size <= 0)
        return 0;
    memset(buffer, 0, (size_t)size);
    if (ticket == nullptr)
        return 0;
    PjlOut out{buffer, size, 0, false};
    // The wrapper's start, built apart so that the shared writer cannot pass the buffer.
    char start[320];
    char name[sizeof ticket->jobName];
    // Header and trailer read the name from the same field, so the printer can tie the end to the
    // start.
    copyField(name, sizeof name, ticket->jobName);
    char *end =
        ippAppendPjlJobToBuf(start, mode == 2 ? "@PJL EOJ NAME=" : "@PJL JOB NAME=", name, nullptr, mode == 2 ? 2 : 1);
    out.put(start, (size_t)(end - start));
    if (mode != 2) {
        const IppJobTicketStruct &t = *ticket;
        // Ranges are joined by commas within one quoted value, so 2-4 and 8-12 are written as
        // "2-4,8-12". Two full-size numbers with their separators stay below the 32 bytes of the
        // local buffer.
        if (t.pageRanges != nullptr && t.pageRanges->size() > 0) {
            out.text("@PJL SET IPARM:IPP PAGERANGES=\"");
            for (int k = 0; k < t.pageRanges->size(); k++) {
                char range[32];
                int n = snprintf(range, sizeof range, "%s%d-%d", k > 0 ? "," : "", (*t.pageRanges)[k].lower,
                                 (*t.pageRanges)[k].upper);
                out.put(range, (size_t)n);
            }
            out.text("\"\r\n");
        }
        if (t.fax == 1) {
            out.line("@PJL SET JOBATTR=\"JobAcct1=%s\"", t.userName[0] != 0 ? t.userName : "anonymous");
            if (t.faxNumber[0] != 0)
                out.line("@PJL SET IPPFAXNUMBER=%s", t.faxNumber);
            if (t.faxConfirmation != 0)
                out.line("@PJL SET IPPFAXCONFIRMATION=ON");
        }
        // A listed paper wins over custom dimensions. The custom lines were built with their line
        // ends by setCustomMediaSize() and are copied as they are.
        if (t.paper != nullptr) {
            out.line("@PJL SET PAPER=%s", t.paper);
            if (t.mustHonorSize)
                out.line("@PJL SET JOBMEDIASIZEMUSTHONOR=TRUE");
        } else if (t.customPaper[0] != 0) {
            out.put(t.customPaper, strnlen(t.customPaper, sizeof t.customPaper));
        }
        if (t.mediaType != nullptr) {
            out.line("@PJL SET MEDIATYPE = %s", t.mediaType);
            if (t.mustHonorType)
                out.line("@PJL SET JOBMEDIATYPEMUSTHONOR=TRUE");
        }
        if (t.sides == 1)
            out.line("@PJL SET DUPLEX=OFF");
        else if (t.sides == 2)
            out.line("@PJL SET DUPLEX=ON");
        if (t.binding == 1)
            out.line("@PJL SET BINDING=LONGEDGE");
        else if (t.binding == 2)
            out.line("@PJL SET BINDING=SHORTEDGE");
        static const char *const kOrientation[] = {"PORTRAIT", "LANDSCAPE", "REVERSELANDSCAPE", "REVERSEPORTRAIT"};
        // IPP numbers the orientations from 3 to 6, so subtracting 3 gives the table index: 4
        // becomes LANDSCAPE. The value 0 of an untouched ticket writes no line.
        if (t.orientation >= 3 && t.orientation <= 6)
            out.line("@PJL SET ORIENTATION=%s", kOrientation[t.orientation - 3]);
        if (t.colorMode == 1)
            out.line("@PJL SET PLANESINUSE=1");
        else if (t.colorMode == 2)
            out.line("@PJL SET GRAYSCALE=OFF");
        // The number goes out as QTY when the copies are collated and as COPIES otherwise. A count
        // that was not given is -1 and is left out by the range test.
        if (t.copies >= 1 && t.copies <= 999) {
            if (t.collate == 1)
                out.line("@PJL SET QTY = %d", t.copies);
            else
                out.line("@PJL SET COPIES = %d", t.copies);
        }
        static const char *const kQuality[] = {"DRAFT", "NORMAL", "BEST"};
        if (t.printQuality >= 3 && t.printQuality <= 5)
            out.line("@PJL SET PRINTQUALITY=%s", kQuality[t.printQuality - 3]);
        // The resolution is written when no quality was given; if both are set, the quality
        // decides.
        if (t.printQuality == cQualityNotGiven && (t.resolution == 300 || t.resolution == 600 || t.resolution == 1200))
            out.line("@PJL SET RESOLUTION=%d", t.resolution);
        if (t.mediaSource[0] != 0) {
            out.line("@PJL SET MEDIASOURCE = %.63s", t.mediaSource);
            if (t.mustHonorSource)
                out.line("@PJL SET JOBMEDIASOURCEMUSTHONOR=TRUE");
        }
        if (t.outputBin[0] != 0)
            out.line("@PJL SET OUTBIN = %.63s", t.outputBin);
        if (t.documentFormat != 128 && t.printScaling[0] != 0)
            out.line("@PJL SET IPARM:IPP PRINTSCALING=%.63s", t.printScaling);
        if (t.finishings != nullptr) {
            const char *model = printer.holePunchingModel;
            for (int k = 0; k < t.finishings->size(); k++) {
                uint32_t value = (*t.finishings)[k];
                for (const FinishingRow &row : kFinishings) {
                    if (row.value != value)
                        continue;
                    out.line("@PJL SET PROCESSINGTYPE=\"%s\"", row.type);
                    const char *option = row.option;
                    // Value 74 gives LEFT_2PT_US on an "Imperial" model and LEFT_2PT_DIN on a
                    // "Metric" one. For another model the column is null and the type line stands
                    // without an option.
                    if (option == nullptr)
                        option = strcmp(model, "Imperial") == 0 ? row.imperial
                                 : strcmp(model, "Metric") == 0 ? row.metric
                                                                : row.other;
                    if (option != nullptr)
                        out.line("@PJL SET PROCESSINGOPTION=\"%s\"", option);
                    break;
                }
                out.line("@PJL SET PROCESSINGBOUNDARY=MOPY");
                // APPEND stands between two finishings and not after the last: three finishings
                // get two such lines.
                if (k + 1 < t.finishings->size())
                    out.line("@PJL SET PROCESSINGACTION=\"APPEND\"");
            }
        }
        // Every used range becomes a block of its own that repeats the override's paper, source
        // and type behind its PAGES line. An override with two ranges therefore writes its
        // settings twice.
        for (int o = 0; o < cOverrides; o++) {
            const PageOverride &po = t.overrides[o];
            for (int r = 0; r < cOverrideRanges; r++) {
                if (po.ranges[r].lower == 0)
                    continue;
                out.line("@PJL SET PAGEOVERRIDES=\"PAGES=%d:%d\"", po.ranges[r].lower, po.ranges[r].upper);
                if (po.paper != nullptr)
                    out.line("@PJL SET PAGEOVERRIDES=\"PAPER=%s\"", po.paper);
                else if (po.customPaper[0] != 0)
                    out.put(po.customPaper, strnlen(po.customPaper, sizeof po.customPaper));
                if (po.mediaSource[0] != 0)
                    out.line("@PJL SET PAGEOVERRIDES=\"MEDIASOURCE=%.63s\"", po.mediaSource);
                if (po.mediaType != nullptr)
                    out.line("@PJL SET PAGEOVERRIDES=\"MEDIATYPE=%s\"", po.mediaType);
            }
        }
        // Zero is written as a real margin, and just the -1 of a missing value is skipped.
        if (t.marginLeft >= 0)
            out.line("@PJL SET IPARM:IPP MARGINLEFT=%d", t.marginLeft);
        if (t.marginRight >= 0)
            out.line("@PJL SET IPARM:IPP MARGINRIGHT=%d", t.marginRight);
        if (t.marginTop >= 0)
            out.line("@PJL SET IPARM:IPP MARGINTOP=%d", t.marginTop);
        if (t.marginBottom >= 0)
            out.line("@PJL SET IPARM:IPP MARGINBOTTOM=%d", t.marginBottom);
        // Written in every header. A fidelity that was not given goes out as FALSE, the same as a
        // refused one.
        out.line("@PJL SET IPARM:IPP FIDELITY=%s", t.fidelity == 1 ? "TRUE" : "FALSE");
        // Has to stay the last line, because ENTER LANGUAGE ends the PJL commands and what follows
        // is read as document data.
        if (t.fax == 1)
            out.line("@PJL ENTER LANGUAGE=IPPFAX");
    }
    // One part that did not fit spoils the whole text, since a header without some of its settings
    // would print the job wrongly. The buffer is wiped and 0 returned.
    if (out.overflow) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Memory Over Flow while constructing PJL commands");
        memset(buffer, 0, (size_t)size);
        return 0;
    }
    return out.used;
}

/* ---- merging a document's ticket */

int IppJobTicket::validateJobTickets(IppJobTicketStruct *other)
{
    // Takes the document's given values into this ticket. The result is 0 without a conflict, -13
    // when a conflict was settled in the document's favour, -12 when fidelity forbids that, and -9
    // for a missing ticket or differing fidelity. Fields merged before a -12 stay merged.
    if (ticket == nullptr || other == nullptr)
        return -9;
    IppJobTicketStruct &t = *ticket;
    // Comes first because the conflict rule below reads the merged fidelity: a document that asks
    // for strictness makes the whole comparison strict.
    if (given(other->fidelity)) {
        if (given(t.fidelity) && t.fidelity != other->fidelity)
            return -9;
        t.fidelity = other->fidelity;
    }
    int result = 0;
    // A field the document gives; a different given value of the job is a conflict.
    auto conflict = [&](bool jobGiven, bool differs) -> bool {
        // Returns true to stop the merge. With 2 copies in the job and 3 in the document, a
        // fidelity of 1 ends in -12; otherwise the result becomes -13 and the caller overwrites
        // the 2 with 3.
        if (!jobGiven || !differs)
            return false;
        if (t.fidelity == 1)
            return true;
        result = -13;
        return false;
    };
    // Pairs each field with its own "not given" value, since these differ: 0 for sides, -1 for
    // copies and -100 for the quality. A new field needs the value that setDefaults() gives it.
    struct IntField {
        int32_t IppJobTicketStruct::*field;
        int32_t notGiven;
    };
    static const IntField kInts[] = {
        {&IppJobTicketStruct::copies, cNotGiven},
        {&IppJobTicketStruct::collate, cNotGiven},
        {&IppJobTicketStruct::orientation, 0},
        {&IppJobTicketStruct::colorMode, 0},
        {&IppJobTicketStruct::printQuality, cQualityNotGiven},
        {&IppJobTicketStruct::resolution, cNotGiven},
        {&IppJobTicketStruct::sides, 0},
        {&IppJobTicketStruct::binding, 0},
    };
    for (const IntField &f : kInts) {
        if (other->*f.field == f.notGiven)
            continue;
        if (conflict(t.*f.field != f.notGiven, t.*f.field != other->*f.field))
            return -12;
        t.*f.field = other->*f.field;
    }
    const char *IppJobTicketStruct::*const kPointers[] = {&IppJobTicketStruct::paper, &IppJobTicketStruct::mediaType};
    for (auto f : kPointers) {
        if (other->*f == nullptr)
            continue;
        if (conflict(t.*f != nullptr, strcmp(t.*f, other->*f) != 0))
            return -12;
        t.*f = other->*f;
    }
    char *const texts[][2] = {{t.mediaSource, other->mediaSource}, {t.outputBin, other->outputBin}};
    for (auto &f : texts) {
        // Empty text is the "not given" of these fields. The 64 used here must match the size of
        // both fields, as in SetMediaSource().
        if (f[1][0] == 0)
            continue;
        if (conflict(f[0][0] != 0, strncmp(f[0], f[1], 64) != 0))
            return -12;
        copyField(f[0], 64, f[1]);
    }
    int32_t IppJobTicketStruct::*const kMargins[] = {&IppJobTicketStruct::marginLeft, &IppJobTicketStruct::marginRight,
                                                     &IppJobTicketStruct::marginTop, &IppJobTicketStruct::marginBottom};
    for (auto f : kMargins) {
        // A document margin of 0 counts as given and takes part in the comparison.
        if (other->*f == cNotGiven)
            continue;
        if (conflict(t.*f != cNotGiven, t.*f != other->*f))
            return -12;
        t.*f = other->*f;
    }
    if (other->pageRanges != nullptr) {
        // Two given lists always count as a conflict, even with the same ranges, because their
        // contents are not compared.
        if (conflict(t.pageRanges != nullptr, true))
            return -12;
        // The lists change places instead of being copied. Each still has exactly one owner, and
        // the job's former list is deleted together with the other ticket.
        Vector<ipp_rangeofinteger_t> *mine = t.pageRanges;
        t.pageRanges = other->pageRanges;
        other->pageRanges = mine;
    }
    return result;
}
