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
    static const CfgChainPages kPages = {12, 5, {4, 6, 7}};
    int length = 0;
    if (request >= 1 && request <= 3)
        length = configPageText()->getStdLineVantor(line, out, 0, 0);
    else
        chainLine(line, out, 20, kPages, &length);
    out[cCfgLineSize - 1] = '\0';
    return length;
}

int AsciiCfg::findPageBreak(int from, int *next)
{
    static const CfgChainPages kPages = {12, 5, {6, 4, 7}};
    int result = -1;
    if (request >= 1 && request <= 3)
        return configPageText()->findStdPageBreak(from, next);
    return chainBreak(from, next, kPages, &result) ? result : configPageText()->findStdPageBreak(from, next);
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
