// The PJL string constants and the scanners of the printer's PJL responses. Nothing here
// depends on the platform: the scanners read only (buffer, length) and report their error
// numbers in errno, which is the calling task's own.
#include "pjl.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

const char *phantom_job_name = "PJL TEST";
const char *pjl_prefix_string = "@PJL ";
const char *form_feed_string = "\f";
const char *lf_string = "\n";
const char *ustatus_job_string = "@PJL USTATUS JOB";
const char *info_pagecnt_string = "@PJL INFO PAGECOUNT";
const char *tbname_string = "@PJL TBNAME=";
const char *echo_string = "@PJL ECHO";
const char *end_string = "END";
const char *name_quote_string = "NAME=";
const char *pagecnt_string = "PAGECOUNT=";
const char *pagecnt_color_string = "COLOR=";
const char *set_outbin_string = "@PJL SET OUTBIN";
const char *uel_string = "\x1b%-12345X";
const char *crlf_string = "\r\n";
const char *double_quote_string = "\"";
const char *ustatus_job_on_string = "@PJL USTATUS JOB=ON";
const char *begin_job_string = "@PJL JOB NAME=";
const char *begin_job_string2 = "@PJL JOB NAME";
const char *end_job_string = "@PJL EOJ NAME=";
const char *job_name_prefix_string = "NWQS";
const char *first_job_string = "NWQSXXXX";
const char *cancel_string = "CANCELED";
const char *failed_string = "FAILED";
const char *result_string = "RESULT";
const char *job_attribute_string = "@PJL SET JOBATTR=";
const char *time_submit_string = "TimeSubmit=";
const char *src_io_string = "SrcIO=NetwareQServer";
const char *src_server_name_string = "SrcServerName=";
const char *src_q_string = "SrcQ=";
const char *job_id_string = "JobID=";
const char *job_f_name_string = "JobFName=";
const char *job_description_string = "JobDesc=";
const char *doc_owner_string = "DocOwner=";
const char *doc_owner_ID_string = "DocOwnerID=";
const char *doc_size_string = "DocSize=";

namespace {

const char kFormFeed = '\f';
const char kPrefix[] = "@PJL ";
const int kPrefixLength = 5;

bool startsWith(const char *at, const char *end, const char *text, int textLength)
{
    return end - at >= textLength && memcmp(at, text, (size_t)textLength) == 0;
}

bool isPrefix(const char *at, const char *end) { return startsWith(at, end, kPrefix, kPrefixLength); }

// The first occurrence of text in [begin, end), or null.
const char *findText(const char *begin, const char *end, const char *text, int textLength)
{
    if (textLength <= 0 || end - begin < textLength)
        return nullptr;
    for (const char *p = begin; p <= end - textLength; p++)
        if (*p == text[0] && memcmp(p, text, (size_t)textLength) == 0)
            return p;
    return nullptr;
}

// The walk of the keyword scanners: the two flags of the response framing and the start of the
// last "@PJL " line met. step() takes one position, after the caller compared its keyword
// there.
struct Framing {
    bool inside = false;
    bool formFeedSeen = false;
    const char *lastStart = nullptr;

    void step(const char *at, const char *end)
    {
        if (isPrefix(at, end)) {
            inside = true;
            formFeedSeen = false;
            lastStart = at;
        } else if (*at == kFormFeed) {
            formFeedSeen = true;
        }
        if (inside && formFeedSeen)
            inside = formFeedSeen = false;
    }
};

int incomplete(const char **position, const char *at)
{
    *position = at;
    errno = S_pjl_INCOMPLETE;
    return -1;
}

// The response at a match: complete when a form feed follows it, or, for a keyword that does
// not open a response itself, when one was met while no response was open.
int matched(const char *match, const char *end, bool opensResponse, const Framing &framing, const char **position)
{
    if (pjlFindByte(match, end, kFormFeed) != nullptr || (!opensResponse && framing.formFeedSeen)) {
        *position = match;
        return 0;
    }
    return incomplete(position, match);
}

int notMatched(const Framing &framing, const char **position)
{
    if (framing.inside)
        return incomplete(position, framing.lastStart);
    *position = nullptr;
    return 0;
}

// The first form feed at or after the position; the keyword scanners found one already.
const char *replyEnd(const char *at, const char *end) { return pjlFindByte(at, end, kFormFeed); }

// The quoted name behind "NAME=" in [begin, end): its first byte and length; false when
// "NAME=" or either quote is missing.
bool quotedName(const char *begin, const char *end, const char **name, int *nameLength)
{
    const char *key = findText(begin, end, name_quote_string, (int)strlen(name_quote_string));
    if (key == nullptr)
        return false;
    const char *open = pjlFindByte(key + strlen(name_quote_string), end, '"');
    if (open == nullptr)
        return false;
    const char *close = pjlFindByte(open + 1, end, '"');
    if (close == nullptr)
        return false;
    *name = open + 1;
    *nameLength = (int)(close - open - 1);
    return true;
}

// The end report of a job: the complete "@PJL USTATUS JOB" response copied into a scratch
// buffer, which the caller frees. 1 with the copy, 0 (none) or -1 (incomplete) without.
int copyEndReport(const char *buffer, int length, char **copy, int *copyLength, const char **reportEnd)
{
    *copy = nullptr;
    const char *at = nullptr;
    if (pjlParseForKeyword(buffer, ustatus_job_string, length, &at) < 0)
        return -1;
    if (at == nullptr)
        return 0;
    const char *ff = replyEnd(at, buffer + length);
    int n = (int)(ff - at) + 1;
    char *scratch = (char *)malloc((size_t)n);
    if (scratch == nullptr)
        return 0;
    memcpy(scratch, at, (size_t)n);
    *copy = scratch;
    *copyLength = n;
    *reportEnd = ff;
    return 1;
}

// The job name of a report copy: false when "END" or the quoted name behind "NAME=" is missing.
bool endReportName(const char *copy, int copyLength, const char **name, int *nameLength)
{
    const char *end = copy + copyLength;
    if (findText(copy, end, end_string, (int)strlen(end_string)) == nullptr)
        return false;
    return quotedName(copy, end, name, nameLength);
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The line after the line that holds the position, within [at, end): its start, or null.
const char *nextLine(const char *at, const char *end)
{
    const char *lf = pjlFindByte(at, end, '\n');
    return lf == nullptr ? nullptr : lf + 1;
}

} // namespace

const char *pjlFindByte(const char *begin, const char *end, char c)
{
    if (begin == nullptr || end <= begin)
        return nullptr;
    return (const char *)memchr(begin, c, (size_t)(end - begin));
}

uint32_t pjlStrToUl(const char *begin, const char *end, const char **stop)
{
    const char *p = begin;
    while (p < end && isBlank(*p))
        p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    int base = 10;
    if (p < end && *p == '0') {
        if (end - p >= 3 && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8;
        }
    }
    const char *digits = p;
    uint64_t value = 0;
    bool overflow = false;
    while (p < end && digitValue(*p) < base) {
        value = value * (uint64_t)base + (uint64_t)digitValue(*p);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
        p++;
    }
    if (stop != nullptr)
        *stop = p == digits ? begin : p;
    if (p == digits)
        return 0;
    if (overflow)
        return 0xFFFFFFFFu;
    return negative ? (uint32_t)(0u - (uint32_t)value) : (uint32_t)value;
}

int pjlParseForString(const char *buffer, const char *text, int length, const char **position)
{
    *position = nullptr;
    if (buffer == nullptr || text == nullptr || length <= 0)
        return 0;
    *position = findText(buffer, buffer + length, text, (int)strlen(text));
    return 0;
}

int pjlParseForKeyword(const char *buffer, const char *keyword, int length, const char **position)
{
    *position = nullptr;
    if (buffer == nullptr || keyword == nullptr || length <= 0)
        return 0;
    const char *end = buffer + length;
    int keywordLength = (int)strlen(keyword);
    bool opensResponse = strncmp(keyword, kPrefix, kPrefixLength) == 0;
    Framing framing;
    for (const char *p = buffer; p < end; p++) {
        if (keywordLength > 0 && startsWith(p, end, keyword, keywordLength))
            return matched(p, end, opensResponse, framing, position);
        framing.step(p, end);
    }
    return notMatched(framing, position);
}

int isValidKeyword(const char *const &position, int *kind, int remaining)
{
    const char *keywords[] = {ustatus_job_string, info_pagecnt_string, tbname_string, echo_string};
    *kind = PJL_KIND_NONE;
    for (int k = 0; k < 4; k++) {
        int n = (int)strlen(keywords[k]);
        if (remaining >= n && memcmp(position, keywords[k], (size_t)n) == 0) {
            *kind = k + 1;
            return 1;
        }
    }
    return 0;
}

int pjlParseForAnyKeyword(const char *buffer, int length, const char **position, int *kind)
{
    *position = nullptr;
    *kind = PJL_KIND_NONE;
    if (buffer == nullptr || length <= 0)
        return 0;
    const char *end = buffer + length;
    // The shortest keyword, "@PJL ECHO", has 9 bytes.
    bool tryKeywords = length > 8;
    Framing framing;
    for (const char *p = buffer; p < end; p++) {
        if (tryKeywords && isPrefix(p, end) && isValidKeyword(p, kind, (int)(end - p)))
            return matched(p, end, true, framing, position);
        framing.step(p, end);
    }
    return notMatched(framing, position);
}

int pjlParseForSETOutbin(const char *buffer, int length, const char **position, int *commandLength)
{
    *position = nullptr;
    if (buffer == nullptr || length <= 0)
        return 0;
    const char *end = buffer + length;
    const char *at = findText(buffer, end, set_outbin_string, (int)strlen(set_outbin_string));
    if (at == nullptr)
        return 0;
    const char *lf = pjlFindByte(at, end, '\n');
    *position = at;
    *commandLength = (int)((lf == nullptr ? end : lf + 1) - at);
    return 1;
}

int pjlParseForINFOPagecnt(const char *buffer, int length, uint32_t *total, uint32_t *colour, const char **next)
{
    const char *at = nullptr;
    int result = pjlParseForKeyword(buffer, info_pagecnt_string, length, &at);
    if (result < 0 || at == nullptr) {
        *total = *colour = 0;
        return result;
    }
    const char *ff = replyEnd(at, buffer + length);
    *next = ff + 1;
    const char *line2 = nextLine(at, ff);
    if (line2 == nullptr) {
        *total = *colour = 0;
        return 0;
    }
    const char *pageCount = findText(at, ff, pagecnt_string, (int)strlen(pagecnt_string));
    const char *colourCount = findText(at, ff, pagecnt_color_string, (int)strlen(pagecnt_color_string));
    const char *totalLine = nullptr;
    if (pageCount != nullptr) {
        *total = pjlStrToUl(pageCount + strlen(pagecnt_string), ff, nullptr);
        totalLine = pageCount;
    } else if (line2 < ff && isDigit(*line2)) {
        *total = pjlStrToUl(line2, ff, nullptr);
        totalLine = line2;
    }
    if (colourCount != nullptr) {
        *colour = pjlStrToUl(colourCount + strlen(pagecnt_color_string), ff, nullptr);
    } else if (totalLine != nullptr) {
        const char *line = nextLine(totalLine, ff);
        *colour = line != nullptr && line < ff && isDigit(*line) ? pjlStrToUl(line, ff, nullptr) : 0;
    }
    return 1;
}

int pjlParseForEOJName(const char *buffer, int length, const char *expectedName)
{
    char *copy = nullptr;
    int copyLength = 0;
    const char *reportEnd = nullptr;
    int found = copyEndReport(buffer, length, &copy, &copyLength, &reportEnd);
    if (found <= 0)
        return found;
    const char *name = nullptr;
    int nameLength = 0;
    int result = 0;
    if (endReportName(copy, copyLength, &name, &nameLength) && expectedName != nullptr &&
        nameLength == (int)strlen(expectedName) && memcmp(name, expectedName, (size_t)nameLength) == 0)
        result = 1;
    free(copy);
    return result;
}

int pjlParseForAnyEOJName(const char *buffer, int length, char *name, int nameSize, int *nameLength, const char **next)
{
    *next = nullptr;
    char *copy = nullptr;
    int copyLength = 0;
    const char *reportEnd = nullptr;
    int found = copyEndReport(buffer, length, &copy, &copyLength, &reportEnd);
    if (found <= 0)
        return found;
    const char *reportName = nullptr;
    int n = 0;
    int result = 0;
    if (endReportName(copy, copyLength, &reportName, &n)) {
        *nameLength = n + 1;
        if (name == nullptr || nameSize < n + 1) {
            errno = S_pjl_NAME_TOO_LONG;
            result = -1;
        } else {
            memcpy(name, reportName, (size_t)n);
            name[n] = '\0';
            *next = reportEnd;
            result = 1;
        }
    }
    free(copy);
    return result;
}
