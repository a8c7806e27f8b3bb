// The plain-text configuration page.
#include <stdio.h>
#include <string.h>

#include "cfgPrintJob.h"
#include "cfgPrintStrings.h"

int AsciiCfg::getLine(int line, char *out)
{
    out[0] = '\0';
    if (line >= lastLine)
        return 0;
    int n = saCount();
    int r = request;
    int length = 0;
    if (r >= 1 && r <= 3)
        length = configPageGetStdLineVantor(line, out, 0, 0);
    else if (r == 24)
        length = configPageGetEioLineEncoded(line, 10, out, 0, 20, 10, 12);
    else if (r > 24 && r <= 24 + n)
        length = configPageGetEioLineEncoded2(r - 24, line, 10, out, 0, 20, 10, 5);
    else if (r == n + 25)
        length = configPageGetEioLineEncoded(line, 10, out, 0, 20, 10, 4);
    else if (r == n + 26)
        length = configPageGetEioLineEncoded(line, 10, out, 0, 20, 10, 6);
    else if (r == n + 27)
        length = configPageGetEioLineEncoded(line, 10, out, 0, 20, 10, 7);
    out[cCfgLineSize - 1] = '\0';
    return length;
}

int AsciiCfg::findPageBreak(int from, int *next)
{
    int n = saCount();
    int r = request;
    if (r == 24)
        return configPageFindEioPageBreak2(from, next, 12);
    if (r > 24 && r <= 24 + n)
        return configPageFindEioPageBreak3(r - 24, from, next, 5);
    if (r == n + 25)
        return configPageFindEioPageBreak2(from, next, 6);
    if (r == n + 26)
        return configPageFindEioPageBreak2(from, next, 4);
    if (r == n + 27)
        return configPageFindEioPageBreak2(from, next, 7);
    return configPageFindStdPageBreak(from, next);
}

int AsciiCfg::initCfgPrintJob()
{
    initVertUnitsPerLineLpiMargins(12, 12, 36, 54);
    append(pjl ? cExPjlSetASCII : cExPjlJobReset);
    return 0;
}

int AsciiCfg::addTitle()
{
    int saved = len;
    lineNum = 0;
    getTitleLine(lineText);
    if (!appendf("%s%s ( %s - ASCII ) \r\n\n", cAsciiMargin, lineText, titleText)) {
        len = saved;
        lineNum = 0;
        return 1;
    }
    return 0;
}

int AsciiCfg::initBody()
{
    getLine(lineNum, lineText);
    lineNum++;
    return 0;
}

int AsciiCfg::makeLine(char *out, const char *text)
{
    int n = snprintf(out, cCfgFormatSize, "%s%s\r\n", cAsciiMargin, text);
    return n < 0 ? 0 : n >= cCfgFormatSize ? cCfgFormatSize - 1 : n;
}

int AsciiCfg::addPageBreak() { return breakWith(cExAsciiFormFeed, 1); }

int AsciiCfg::addLastLine()
{
    const char *end = pjl ? cExAsciiFormFeed cExPjlEoj : cExAsciiFormFeed;
    return lastWith(31, end, (int)strlen(end));
}
