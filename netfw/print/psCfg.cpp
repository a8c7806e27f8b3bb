// The PostScript configuration page: Courier with the Roman-8 characters re-encoded, one show
// per line. Line texts are written as escaped PostScript strings, so a configured value (a
// host name from DHCP) is printed as it stands and never read as program text.
#include <stdio.h>
#include <string.h>

#include <string>

#include "cfgPrintJob.h"
#include "cfgPrintStrings.h"

namespace {

struct Glyph {
    int code;
    const char *name;
};

const Glyph kRoman8[] = {{161, "Agrave"},
                         {162, "Acircumflex"},
                         {163, "Egrave"},
                         {164, "Ecircumflex"},
                         {165, "Edieresis"},
                         {166, "Icircumflex"},
                         {167, "Idieresis"},
                         {168, "acute"},
                         {169, "grave"},
                         {170, "circumflex"},
                         {171, "dieresis"},
                         {172, "tilde"},
                         {173, "Ugrave"},
                         {174, "Ucircumflex"},
                         {175, "sterling"},
                         {177, "Yacute"},
                         {178, "yacute"},
                         {179, "ring"},
                         {180, "Ccedilla"},
                         {181, "ccedilla"},
                         {182, "Ntilde"},
                         {183, "ntilde"},
                         {184, "exclamdown"},
                         {185, "questiondown"},
                         {186, "currency"},
                         {187, "sterling"},
                         {188, "yen"},
                         {189, "section"},
                         {190, "florin"},
                         {191, "cent"},
                         {192, "acircumflex"},
                         {193, "ecircumflex"},
                         {194, "ocircumflex"},
                         {195, "ucircumflex"},
                         {196, "aacute"},
                         {197, "eacute"},
                         {198, "oacute"},
                         {199, "uacute"},
                         {200, "agrave"},
                         {201, "egrave"},
                         {202, "ograve"},
                         {203, "ugrave"},
                         {204, "adieresis"},
                         {205, "edieresis"},
                         {206, "odieresis"},
                         {207, "udieresis"},
                         {208, "Aring"},
                         {209, "icircumflex"},
                         {210, "Oslash"},
                         {211, "AE"},
                         {212, "aring"},
                         {213, "iacute"},
                         {214, "oslash"},
                         {215, "ae"},
                         {216, "Adieresis"},
                         {217, "igrave"},
                         {218, "Odieresis"},
                         {219, "Udieresis"},
                         {220, "Eacute"},
                         {221, "idieresis"},
                         {222, "germandbls"},
                         {223, "Ocircumflex"},
                         {224, "Aacute"},
                         {225, "Atilde"},
                         {226, "atilde"},
                         {227, "Eth"},
                         {228, "eth"},
                         {229, "Iacute"},
                         {230, "Igrave"},
                         {231, "Oacute"},
                         {232, "Ograve"},
                         {233, "Otilde"},
                         {234, "otilde"},
                         {235, "Scaron"},
                         {236, "scaron"},
                         {237, "Uacute"},
                         {238, "Ydieresis"},
                         {239, "ydieresis"},
                         {240, "Thorn"},
                         {241, "thorn"},
                         {243, "mu"},
                         {244, "paragraph"},
                         {245, "threequarters"},
                         {247, "onequarter"},
                         {248, "onehalf"},
                         {249, "ordfeminine"},
                         {250, "ordmasculine"},
                         {251, "guillemotleft"},
                         {253, "guillemotright"},
                         {254, "plusminus"}};
static_assert(sizeof kRoman8 / sizeof kRoman8[0] == 90, "90 re-encoded characters");

} // namespace

int PsCfg::encodePscriptChar(char *out, int code, const char *glyph)
{
    int n = snprintf(out, 64, "Encoding %d /%s put ", code, glyph);
    return n < 0 ? 0 : n;
}

int PsCfg::escape(char *out, const char *text)
{
    char *at = out;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (*p == '(' || *p == ')' || *p == '\\') {
            *at++ = '\\';
            *at++ = (char)*p;
        } else if (*p < 0x20 || *p == 0x7F) {
            at += snprintf(at, 5, "\\%03o", *p);
        } else {
            *at++ = (char)*p;
        }
    }
    *at = '\0';
    return (int)(at - out);
}

const std::string &PsCfg::roman8Font()
{
    static const std::string font = [] {
        std::string f =
            "def /N B length dict def N begin B {1 index /FID ne{def}{pop pop}ifelse} "
            "bind forall /Encoding 256 array def StandardEncoding Encoding copy pop ";
        char entry[64];
        for (const Glyph &g : kRoman8)
            f.append(entry, (size_t)encodePscriptChar(entry, g.code, g.name));
        return f + "end /S N definefont pop /S findfont ";
    }();
    return font;
}

bool PsCfg::addPscriptQvRoman8SpecialChars()
{
    const std::string &font = roman8Font();
    return append(font.data(), (int)font.size());
}

int PsCfg::initCfgPrintJob()
{
    initVertUnitsPerLineLpiMargins(0, 0, 0, 0);
    append(pjl ? cExPjlSetPS : cExPjlJobReset);
    return 0;
}

int PsCfg::addTitle()
{
    int saved = len;
    lineNum = 0;
    getTitleLine(lineText);
    char first[cCfgFormatSize], name[cCfgFormatSize];
    escape(first, lineText);
    escape(name, titleText);
    int at = topMargin;
    bool ok = append("/004") && append(cExPScriptCourierBold) && addPscriptQvRoman8SpecialChars() &&
              appendf("%d%s%s%d%s", titleHeight, cExPScriptScale, cExPScriptYCoord, at, cExPScriptMoveTo) &&
              appendf("(%s ( %s - Postscript ) )%s", first, name, cExPScriptShow) &&
              appendf("%s%d%s", cExPScriptYCoord, at + titleHeight, cExPScriptMoveTo);
    if (!ok) {
        len = saved;
        lineNum = 0;
        return 1;
    }
    position = at + titleHeight;
    return 0;
}

int PsCfg::initBody()
{
    int saved = len;
    if (!(append(cExPScriptCourier) && addPscriptQvRoman8SpecialChars() &&
          appendf("%d%s%s%d%s", unitsPerLine, cExPScriptScale, cExPScriptYCoord, position + unitsPerLine,
                  cExPScriptMoveTo))) {
        len = saved;
        return 1;
    }
    position += unitsPerLine;
    getLine(lineNum, lineText);
    lineNum++;
    return 0;
}

// The line at the current point, then down to the next line's (lineDone moves the position).
int PsCfg::makeLine(char *out, const char *text)
{
    char body[cCfgFormatSize];
    escape(body, text);
    int n = snprintf(out, cCfgFormatSize, "(%s)%s%s%d%s", body, cExPScriptShow, cExPScriptYCoord,
                     position + unitsPerLine, cExPScriptMoveTo);
    return n < 0 ? 0 : n >= cCfgFormatSize ? cCfgFormatSize - 1 : n;
}

int PsCfg::loadPageBreak(char *out)
{
    char text[cCfgFormatSize], body[cCfgFormatSize];
    getEndOfPageStr(footer);
    escape(body, footer);
    int at = position + unitsPerLine * getLinesLeftOnPage(unitsPerLine, currPage);
    int n = snprintf(text, sizeof text, "%s%d%s(%s)%s", cExPScriptYCoord, at, cExPScriptMoveTo, body, cExPScriptShow);
    if (n < 0)
        return 0;
    if (out != nullptr) {
        memcpy(out, text, (size_t)n);
        position = at;
    }
    return n;
}

int PsCfg::addPageBreak()
{
    std::string e = " showpage \n" cExPScriptCourier + roman8Font();
    char tail[64];
    snprintf(tail, sizeof tail, "%d%s%s%d%s", unitsPerLine, cExPScriptScale, cExPScriptYCoord, topMargin,
             cExPScriptMoveTo);
    e += tail;
    return breakWith(e.data(), (int)e.size());
}

void PsCfg::afterBreak() { position = topMargin; }

void PsCfg::lineDone() { position += unitsPerLine; }

int PsCfg::addLastLine()
{
    static const char kEnd[] = "showpage \n\x04";
    static const char kEndEoj[] = "showpage \n\x04" cExPjlEoj;
    return pjl ? lastWith(41, kEndEoj, (int)sizeof kEndEoj - 1) : lastWith(41, kEnd, (int)sizeof kEnd - 1);
}
