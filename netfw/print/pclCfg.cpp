// The PCL configuration page, and the multi-language PCL page with its raster image.
#include <stdio.h>
#include <string.h>

#include "cfgPrintJob.h"
#include "cfgPrintStrings.h"
#include "nls.h"

namespace {

bool asian(int language) { return language == 15 || language == 16 || language == 20; }

const char *asianFont(int language, bool titleFont)
{
    switch (language) {
    case 20: return titleFont ? "\x1b&t83P\x1b(18N\x1b(s1p11.0v0s0b17005T" : "\x1b(18N\x1b(s1p9.0v0s0b17005T";
    case 15: return titleFont ? "\x1b&t83P\x1b(18N\x1b(s1p11.0v0s0b17006T" : "\x1b(18N\x1b(s1p9.0v0s0b17006T";
    default: return titleFont ? "\x1b&t83P\x1b(18N\x1b(s1p11.0v0s0b17007T" : "\x1b(18N\x1b(s1p9.0v0s0b17007T";
    }
}

} // namespace

const char *PclCfg::getCharType() const
{
    switch (language) {
    case 12: return cExPclISO9;
    case 13:
    case 18:
    case 19: return cExPclISO2;
    case 17: return cExPclISO5;
    default: return cExPclRoman8;
    }
}

int PclCfg::initCfgPrintJob()
{
    initVertUnitsPerLineLpiMargins(0, 0, 0, 0);
    leftMargin = 6;
    titlePitch = 10;
    bodyPitch = 14;
    append(pjl ? cExPjlSetPcl : cExPclPrinterReset);
    append(cExPclEndRaster);
    append(cExPclPrinterReset);
    append(cExPclCfgOrientationPortrait);
    return 0;
}

int PclCfg::addTitle()
{
    int saved = len;
    lineNum = 0;
    getTitleLine(lineText);
    int lpi = 72 / titleHeight;
    bool ok = asian(language)
                  ? append(asianFont(language, true)) &&
                        appendf("\x1b&a%dL\x1b&l%dD%s(%s-PCL) \r\n\n", leftMargin, lpi, lineText, titleText)
                  : append(getCharType()) && appendf("\x1b&a%dL\x1b(s%dH\x1b&l%dD%s%s ( %s - PCL ) \r\n\n", leftMargin,
                                                     titlePitch, lpi, cExPclBold, lineText, titleText);
    if (!ok) {
        len = saved;
        lineNum = 0;
        return 1;
    }
    getLine(lineNum, lineText);
    lineNum++;
    return 0;
}

int PclCfg::initBody()
{
    int lpi = 72 / unitsPerLine;
    if (asian(language))
        return append(asianFont(language, false)) && appendf("\x1b&l%dD", lpi) ? 0 : 1;
    return appendf("\x1b(s%dH\x1b&l%dD%s", bodyPitch, lpi, cExPclNonBold) ? 0 : 1;
}

int PclCfg::makeLine(char *out, const char *text)
{
    int n = snprintf(out, cCfgFormatSize, "%s \r\n", text);
    return n < 0 ? 0 : n >= cCfgFormatSize ? cCfgFormatSize - 1 : n;
}

int PclCfg::addPageBreak() { return breakWith(cExAsciiFormFeed, 1); }

int PclCfg::addLastLine()
{
    const char *end = pjl ? cExPjlEoj : cExPclPrinterReset;
    return lastWith(29, end, (int)strlen(end));
}

// ---- several languages and the raster image

namespace {
const int kLanguages[] = {0, 1, 2, 3, 4};
}

int MultiNlsBitMapPcl::initPageBreakArr()
{
    if (textOn && languageCount > 0) {
        CfgPrintJob::initPageBreakArr();
        linesPerLanguage = lastLine;
        int perLanguage = breakCount;
        int *one = breakArr;
        int count = perLanguage * languageCount + (bitMapOn ? 1 : 0);
        breakArr = new int[count > 0 ? count : 1];
        for (int k = 0; k < languageCount; k++)
            for (int i = 0; i < perLanguage; i++)
                breakArr[k * perLanguage + i] = one[i] + k * linesPerLanguage;
        delete[] one;
        breakCount = perLanguage * languageCount;
        lastLine = linesPerLanguage * languageCount;
    } else {
        delete[] breakArr;
        breakArr = new int[2];
        breakArr[0] = 1;
        breakCount = 1;
        lastLine = 1;
        linesPerLanguage = 1;
    }
    if (bitMapOn) {
        int lpi = 72 / unitsPerLine;
        image.setFont(lpi, titlePitch, getCharType());
        extraLines = (image.getHeightIn72UnitsPerInch(lpi) + unitsPerLine - 1) / unitsPerLine;
        breakArr[breakCount++] = lastLine + extraLines;
    }
    return 0;
}

int MultiNlsBitMapPcl::getLine(int line, char *out)
{
    out[0] = '\0';
    if (line >= lastLine || linesPerLanguage <= 0 || !textOn)
        return 0;
    int which = line / linesPerLanguage;
    int lang = kLanguages[which < 5 ? which : 4];
    int sub = line % linesPerLanguage;
    char text[cCfgLineSize] = {};
    configPageText()->getEioLineEncoded(sub, 10, text, 0, lang, 10, 0);
    text[cCfgLineSize - 1] = '\0';
    if (sub == 0) {
        text[0] = '\0';
        nlsGetStringSized(cNlsStdLangName_FOREIGN_TEXT, text, 128, lang, NLS_SET_ROMAN8);
    }
    const char *prefix = sub == 0 ? cExPclBold : sub == 1 ? cExPclNonBold : "";
    size_t head = strlen(prefix);
    size_t n = strnlen(text, cCfgLineSize - 1 - head);
    memcpy(out, prefix, head);
    memcpy(out + head, text, n);
    out[head + n] = '\0';
    return (int)(head + n);
}

int MultiNlsBitMapPcl::addTitle()
{
    int saved = len;
    getLine(0, lineText);
    lineNum = 1;
    if (!(append(getCharType()) && appendf("\x1b&a%dL\x1b(s%dH\x1b&l%dD%sQV Network Configuration Page\r\n\n",
                                           leftMargin, titlePitch, 72 / titleHeight, cExPclBold))) {
        len = saved;
        lineNum = 0;
        return 1;
    }
    return 0;
}

int MultiNlsBitMapPcl::addBody()
{
    if (textOn) {
        if (loadBody())
            return 1;
        textOn = 0;
        // The line counter stays on the image's first line.
        lineNum = lastLine + 1;
    }
    return bitMapOn ? loadBitMap() : 0;
}

int MultiNlsBitMapPcl::loadBitMap()
{
    if (checkPageBreak())
        return 1;
    int room = bufferSize - len - 256;
    if (room <= 0)
        return 1;
    int n = image.getData(buffer + len, room, imageOffset);
    if (n == room) {
        imageOffset += n;
        len += n;
        buffer[len] = '\0';
        return 1;
    }
    len += n;
    buffer[len] = '\0';
    imageOffset += n;
    bitMapOn = 0;
    lineNum += extraLines;
    linesOnPage += extraLines;
    return 0;
}
