// The QV-GL/2 configuration page: labels placed from the top of a 612 x 792 scaled page.
#include <stdio.h>
#include <string.h>

#include "cfgPrintJob.h"
#include "cfgPrintStrings.h"

// Writes the page as pen-plotter labels, each closed by '@', into the job buffer that the base
// class fills and sends. The title sets up scale, position and character size, the body then
// switches to the smaller plain type, and makeLine wraps every further line. A page break closes
// one page and repeats the set-up for the next, and the last line closes the job.
int Qvgl2Cfg::initCfgPrintJob()
{
    initVertUnitsPerLineLpiMargins(0, 0, 0, 0);
    append(pjl ? cExPjlSetQVGL2 : cExPjlJobReset);
    return 0;
}

int Qvgl2Cfg::addTitle()
{
    int saved = len;
    lineNum = 0;
    getTitleLine(lineText);
    bool ok = appendf("%s792%s25%s%d%s%s%d%s", cExQvgl2_Scale, cExQvgl2_LocateMargin, cExQvgl2_LocateTop,
                      cCfgPageHeight - titleHeight, cExQvgl2_EndInit, cExQvgl2_CharSize, charHeight(titleHeight),
                      cExQvgl2_Bold) &&
              appendf("LB%s ( %s - QVGL2 ) \r\n\n@", lineText, titleText);
    // The first append may have fitted and the second not. Putting len back leaves no half title,
    // so the step can be run again from the start.
    if (!ok) {
        len = saved;
        lineNum = 0;
        return 1;
    }
    return 0;
}

int Qvgl2Cfg::initBody()
{
    if (!appendf("%s%d%s", cExQvgl2_CharSize, charHeight(unitsPerLine), cExQvgl2_NotBold))
        return 1;
    getLine(lineNum, lineText);
    lineNum++;
    return 0;
}

int Qvgl2Cfg::makeLine(char *out, const char *text)
{
    // A label ends at its terminator; one inside the text would end it early.
    char body[cCfgLineSize];
    size_t n = strnlen(text, sizeof body - 1);
    memcpy(body, text, n);
    body[n] = '\0';
    // For example "lab@2" prints as "lab 2".
    for (char *p = body; *p != '\0'; p++)
        if (*p == '@')
            *p = ' ';
    int m = snprintf(out, cCfgFormatSize, "LB%s \r\n@", body);
    // snprintf returns the length it wanted, not what it stored, so a cut line is reported as
    // cCfgFormatSize - 1.
    return m < 0 ? 0 : m >= cCfgFormatSize ? cCfgFormatSize - 1 : m;
}

int Qvgl2Cfg::addPageBreak()
{
    char e[512];
    int n = snprintf(e, sizeof e, "%s%s%s792%s25%s%d%s%s%d%s", pjl ? cExQvgl2EndEoj : cExQvgl2End, cExUel,
                     cExQvgl2_Scale, cExQvgl2_LocateMargin, cExQvgl2_LocateTop, cCfgPageHeight - unitsPerLine,
                     cExQvgl2_EndInit, cExQvgl2_CharSize, charHeight(unitsPerLine), cExQvgl2_NotBold);
    return breakWith(e, n);
}

int Qvgl2Cfg::addLastLine()
{
    static const char kEnd[] = cExQvgl2End cExUel;
    static const char kEndEoj[] = cExQvgl2EndEoj cExUel;
    return pjl ? lastWith(29, kEndEoj, (int)sizeof kEndEoj - 1) : lastWith(29, kEnd, (int)sizeof kEnd - 1);
}
