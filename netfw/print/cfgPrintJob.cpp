// The paging machinery shared by the configuration page generators: line and break sources
// by page request, the break array, the page starts, the footer, the title and the body loop.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "cfgPrintJob.h"
#include "nls.h"

CfgPrintJob::CfgPrintJob(int request) : request(request) {}

CfgPrintJob::~CfgPrintJob()
{
    delete[] buffer;
    delete[] breakArr;
    delete[] pageStart;
}

int CfgPrintJob::saCount() const { return configPageText()->securityPageSAPgCount(); }

bool CfgPrintJob::append(const void *bytes, int n)
{
    if (buffer == nullptr || n < 0 || len + n >= bufferSize)
        return false;
    memcpy(buffer + len, bytes, (size_t)n);
    len += n;
    buffer[len] = '\0';
    return true;
}

bool CfgPrintJob::append(const char *text) { return append(text, (int)strlen(text)); }

bool CfgPrintJob::appendf(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof text)
        return false;
    return append(text, n);
}

void CfgPrintJob::cutLine(char *text) const
{
    int columns = lineColumns();
    if (columns >= 0 && columns < cCfgLineSize && (int)strnlen(text, cCfgLineSize) > columns)
        text[columns] = '\0';
}

bool CfgPrintJob::chainLine(int line, char *out, int languageArg, const CfgChainPages &pages, int *length) const
{
    int n = saCount();
    int r = request;
    if (r == cCfgRequestSecurity)
        *length = configPageText()->getEioLineEncoded(line, 10, out, 0, languageArg, 10, pages.security);
    else if (r > 24 && r <= 24 + n)
        *length = configPageText()->getEioLineEncoded2(r - 24, line, 10, out, 0, languageArg, 10, pages.association);
    else if (r >= n + 25 && r <= n + 27)
        *length = configPageText()->getEioLineEncoded(line, 10, out, 0, languageArg, 10, pages.closing[r - n - 25]);
    else
        return false;
    return true;
}

bool CfgPrintJob::chainBreak(int from, int *next, const CfgChainPages &pages, int *result) const
{
    int n = saCount();
    int r = request;
    if (r == cCfgRequestSecurity)
        *result = configPageText()->findEioPageBreak2(from, next, pages.security);
    else if (r > 24 && r <= 24 + n)
        *result = configPageText()->findEioPageBreak3(r - 24, from, next, pages.association);
    else if (r >= n + 25 && r <= n + 27)
        *result = configPageText()->findEioPageBreak2(from, next, pages.closing[r - n - 25]);
    else
        return false;
    return true;
}

int CfgPrintJob::getLine(int line, char *out)
{
    out[0] = '\0';
    if (line >= lastLine)
        return 0;
    static const CfgChainPages kPages = {5, 5, {4, 13, 9}};
    int length = 0;
    if (request == cCfgRequestConfig)
        length = configPageText()->getEioLineEncoded(line, 10, out, 0, -2, 10, 1);
    else if (request == cCfgRequestProtocolChain || request == cCfgRequestProtocol)
        length = configPageText()->getEioLineEncodedProtocolPage(line, 10, out, 0, -2, 10, 2);
    else
        chainLine(line, out, 0, kPages, &length);
    out[cCfgLineSize - 1] = '\0';
    return length;
}

int CfgPrintJob::findPageBreak(int from, int *next)
{
    static const CfgChainPages kPages = {5, 5, {7, 8, 9}};
    if (request == cCfgRequestConfig)
        return configPageText()->findEioPageBreak2(from, next, 1);
    if (request == cCfgRequestProtocolChain || request == cCfgRequestProtocol)
        return configPageText()->findEioPageBreak2(from, next, 2);
    int result = -1;
    return chainBreak(from, next, kPages, &result) ? result : configPageText()->findEioPageBreak(from, next);
}

// The breaks one after another from 0; the last is the page's line count.
int CfgPrintJob::initPageBreakArr()
{
    int count = 0, from = 0, next = -1;
    while (findPageBreak(from, &next) != -1 && next > from) {
        count++;
        from = next;
    }
    lastLine = from;
    breakCount = count;
    delete[] breakArr;
    breakArr = new int[count > 0 ? count : 1];
    from = 0;
    for (int i = 0; i < count && findPageBreak(from, &next) != -1; i++)
        from = breakArr[i] = next;
    return 0;
}

void CfgPrintJob::initVertUnitsPerLineLpiMargins(int units, int titleH, int top, int bottom)
{
    unitsPerLine = units != 0 ? units : 9;
    titleHeight = titleH != 0 ? titleH : 12;
    topMargin = top != 0 ? top : 54;
    bottomMargin = bottom != 0 ? bottom : 54;
}

int CfgPrintJob::getYAxisUnitsUsed(int lines, int units, int page) const
{
    return topMargin + lines * units + (page == 1 ? 2 * titleHeight : 0);
}

int CfgPrintJob::getLinesLeftOnPage(int units, int page) const
{
    int left = (cCfgPageHeight - (getYAxisUnitsUsed(linesOnPage, units, page) + bottomMargin)) / units;
    return left > 0 ? left : 0;
}

int CfgPrintJob::getNextPageBreak(int limit, int) const
{
    int total = lastLine + extraLines;
    if (total <= limit)
        return total;
    int best = -1;
    for (int i = 0; i < breakCount; i++)
        if (breakArr[i] <= limit && breakArr[i] > best)
            best = breakArr[i];
    return best;
}

// Page k starts at pageStart[k - 1] (page 1 after the title line); a page ends at the last
// break that fits, or where the page is full when a section is longer than a page.
int CfgPrintJob::initPaging()
{
    linesPerPage = (cCfgPageHeight - topMargin - bottomMargin) / unitsPerLine;
    if (linesPerPage < 2)
        linesPerPage = 2;
    int total = lastLine + extraLines;
    delete[] pageStart;
    pageStartCount = breakCount + 3 + total / (linesPerPage - 1);
    pageStart = new int[pageStartCount];
    pageStart[0] = breakCount > 0 ? breakArr[0] : total;
    int page = 1;
    int start = 1;
    int limit = start + linesPerPage - 1;
    while (total > limit && page + 1 < pageStartCount) {
        int next = getNextPageBreak(limit, page);
        if (next <= start)
            next = limit;
        pageStart[page++] = next;
        start = next;
        limit = start + linesPerPage;
    }
    pageStart[page] = total + 1;
    pageCount = page;
    currPage = 1;
    linesOnPage = 0;
    nextBreakLine = pageCount > 1 ? pageStart[1] : total + 1;
    breakMade = -1;
    return 0;
}

int CfgPrintJob::chainPage() const
{
    int n = saCount();
    if (request < 24 || request > n + 27)
        return 0;
    if (request <= 24 + n)
        return request - 23;
    return request - 23; // n + 25 .. n + 27 are pages n + 2 .. n + 4
}

int CfgPrintJob::getEndOfPageStr(char *out) const
{
    int chain = chainPage();
    int n = chain != 0 ? snprintf(out, cCfgLineSize, "page  %d of %d", chain, saCount() + 4)
                       : snprintf(out, cCfgLineSize, "page  %d of %d", currPage, pageCount);
    return n < 0 ? 0 : n;
}

int CfgPrintJob::getTitleLine(char *out)
{
    getLine(lineNum, out);
    lineNum++;
    int lang = language == 14 ? 0 : language;
    int size = (language == 15 || language == 16 || language == 20) ? 129 : 128;
    titleText[0] = '\0';
    nlsGetStringSized(cNlsStdLangName_FOREIGN_TEXT, titleText, size, lang, NLS_SET_ROMAN8);
    size_t n = strnlen(titleText, sizeof title - 1);
    memcpy(title, titleText, n);
    title[n] = '\0';
    return 0;
}

int CfgPrintJob::loadPageBreak(char *out)
{
    char line[cCfgFormatSize];
    int total = 0;
    int left = getLinesLeftOnPage(unitsPerLine, currPage);
    for (int i = 0; i < left; i++) {
        int n = makeLine(line, "");
        if (out != nullptr)
            memcpy(out + total, line, (size_t)n);
        total += n;
    }
    getEndOfPageStr(footer);
    int n = makeLine(line, footer);
    if (out != nullptr)
        memcpy(out + total, line, (size_t)n);
    return total + n;
}

int CfgPrintJob::checkPageBreak()
{
    int line = lineNum - 1;
    if (line != nextBreakLine || breakMade == nextBreakLine)
        return 0;
    int breakLine = nextBreakLine;
    addPageBreak();
    if (pageBreakDeferred) {
        pageBreakPending = 1;
        return 1;
    }
    breakMade = breakLine;
    return 0;
}

int CfgPrintJob::loadBody()
{
    if (pageBreakPending) {
        int breakLine = nextBreakLine;
        addPageBreak();
        if (pageBreakDeferred)
            return 1;
        breakMade = breakLine;
        pageBreakPending = 0;
    }
    char out[cCfgFormatSize];
    while (lineNum <= lastLine) {
        if (checkPageBreak())
            return 1;
        cutLine(lineText);
        int n = makeLine(out, lineText);
        if (n < 0 || len + n >= bufferSize) {
            lineFitted = 0;
            return 1;
        }
        lineFitted = 1;
        append(out, n);
        lineDone();
        linesOnPage++;
        if (lineNum < lastLine)
            getLine(lineNum, lineText);
        else
            lineText[0] = '\0';
        lineNum++;
    }
    return 0;
}

// The common page break: the page end and the generator's text E, or deferred when they do not
// fit with 256 bytes to spare.
int CfgPrintJob::breakWith(const char *e, int eLength)
{
    int end = loadPageBreak(nullptr);
    if (end + len + eLength > bufferSize - 256) {
        pageBreakDeferred = 1;
        return 0;
    }
    len += loadPageBreak(buffer + len);
    append(e, eLength);
    currPage++;
    linesOnPage = 0;
    nextBreakLine = currPage < pageStartCount ? pageStart[currPage] : lastLine + extraLines + 1;
    pageBreakDeferred = 0;
    afterBreak();
    return 0;
}

// The common job end: the page end, then the job end e, when they fit with the reserve.
int CfgPrintJob::lastWith(int reserve, const char *e, int eLength)
{
    int end = loadPageBreak(nullptr);
    if (end + len + reserve >= bufferSize || end + len + eLength >= bufferSize)
        return 1;
    len += loadPageBreak(buffer + len);
    append(e, eLength);
    buffer[len] = '\0';
    return 0;
}
