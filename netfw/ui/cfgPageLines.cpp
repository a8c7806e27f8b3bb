// The page-text service: the page forms built at activation, one line of a page or the next
// place a page may break for the configuration, protocol and security pages, the line-count
// key, the logo image of the PCL page.
#include <stdio.h>
#include <string.h>

#include "cfgPage.h"
#include "configPageText.h"
#include "dmKeys0B.h"
#include "dmKeys32.h"
#include "dmKeys41.h"
#include "dmLib.h"
#include "pruiNls.h"
#include "uiLib.h"

namespace {

constexpr int kOwnLanguage = -2;
constexpr int kCardLanguage = 20;
constexpr int kMaxGap = 18;
constexpr uint32_t kInitializingId = 78;
constexpr uint32_t kProtocolHeadingId = 288;
constexpr uint32_t kSecurityPageId = 282;
constexpr uint32_t kNarrowSecurityId = 304;

struct Forms {
    PageFormat *standard = nullptr;
    PageFormat *enhanced = nullptr;
    PageFormat *enhanced1 = nullptr;
    PageFormat *enhanced2 = nullptr;
    PageFormat *standardSec = nullptr;
    PageFormat *enhancedSec = nullptr;
    PageFormat *enhancedSec1 = nullptr;
    PageFormat *standardSec1 = nullptr;
    PageFormat *standardSec2 = nullptr;
    PageFormat *standardSec3 = nullptr;
    PageFormat *standardSec5 = nullptr;
    PageFormat *standardSec4 = nullptr;
    PageFormat *standardSec6 = nullptr;
};
Forms gForms;
bool gBuilt = false;

PageFormat *&pStandardForm = gForms.standard;

uint32_t number(uint32_t key, uint32_t otherwise)
{
    uint32_t n = otherwise;
    if (dmGetUint32(key, &n, 0) < 0)
        n = otherwise;
    return n;
}

int cpDmGetIndex(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (buffer == nullptr || length < sizeof(uint32_t))
        return -1;
    uint32_t n = gBuilt && pStandardForm != nullptr ? (uint32_t)pStandardForm->count() : 1;
    memcpy(buffer, &n, sizeof n);
    return 0;
}

// The line count is the page's own: a written value (the default at creation) is not kept.
int cpDmSetIndex(void *, const void *, uint32_t, uint32_t, uint32_t) { return 0; }

// The gap token replaced by min(18, gap) blanks; the rest of the line moves up.
int replaceGap(char *buffer, int gap)
{
    if (gap > kMaxGap)
        gap = kMaxGap;
    if (gap < 0)
        gap = 0;
    size_t tokenLength = strlen(cCpGapToken);
    char *at;
    while ((at = strstr(buffer, cCpGapToken)) != nullptr) {
        size_t rest = strlen(at + tokenLength);
        memmove(at + gap, at + tokenLength, rest + 1);
        memset(at, ' ', (size_t)gap);
        if (strlen(buffer) >= (size_t)cCpLineSize)
            buffer[cCpLineSize - 1] = '\0';
    }
    return (int)strlen(buffer);
}

int formLine(const PageFormat *form, int line, char *buffer, uint32_t *format, qvLanguage_t language)
{
    if (form == nullptr) {
        buffer[0] = '\0';
        return -1;
    }
    return form->getText(line, buffer, format, language);
}

int beforeForms(int line, char *buffer, uint32_t *format, qvLanguage_t language)
{
    if (format != nullptr)
        *format = 0;
    buffer[0] = '\0';
    if (line == 0 || line == 1)
        return pruiNlsGetString(kInitializingId, buffer, language);
    return -1;
}

// A security page heading: "... Security Page (a/b)"; the length is that of the unfilled text.
int securityHeading(int a, int b, char *buffer, uint32_t *format, qvLanguage_t language)
{
    char pattern[cCpLineSize];
    int n = pruiNlsGetString(kSecurityPageId, pattern, language);
    // The two numbers go into the first two "%d" of the text; the text is never a format.
    char filled[cCpLineSize];
    size_t at = 0;
    int used = 0;
    for (const char *p = pattern; *p != '\0' && at + 12 < sizeof filled; p++) {
        if (p[0] == '%' && p[1] == 'd' && used < 2) {
            at += (size_t)snprintf(filled + at, sizeof filled - at, "%d", used++ == 0 ? a : b);
            p++;
            continue;
        }
        filled[at++] = *p;
    }
    filled[at] = '\0';
    cpAppend(buffer, cCpLineSize, filled);
    if (format != nullptr)
        *format = 1;
    return n;
}

int heading(uint32_t id, char *buffer, uint32_t *format, qvLanguage_t language)
{
    if (format != nullptr)
        *format = 1;
    return pruiNlsGetString(id, buffer, language);
}

int lineOf(int subPage, int line, char *buffer, uint32_t *format, qvLanguage_t language, int selector)
{
    bool narrow = checkSupportedPdls();
    int sa = cpSaPageCount();
    const Forms &f = gForms;
    switch (selector) {
    case 0: return formLine(f.enhanced, line, buffer, format, language);
    case 1: return formLine(f.enhanced1, line, buffer, format, language);
    case 2:
        if (line == 0)
            return heading(kProtocolHeadingId, buffer, format, language);
        return formLine(f.enhanced2, line, buffer, format, language);
    case 3:
    case 5:
    case 12:
        if (subPage == 0) {
            if (line == 0)
                return narrow ? heading(kNarrowSecurityId, buffer, format, language)
                              : securityHeading(1, sa + 4, buffer, format, language);
            if (narrow)
                return line <= 54 ? formLine(f.standardSec1, line, buffer, format, language)
                                  : formLine(f.standardSec, line - 54, buffer, format, language);
            return line <= 30 ? formLine(f.enhancedSec, line, buffer, format, language)
                              : formLine(f.standardSec, line - 30, buffer, format, language);
        }
        if (line == 0) {
            if (narrow) {
                buffer[0] = '\0';
                return 0;
            }
            return securityHeading(subPage + 1, sa + 4, buffer, format, language);
        }
        return formLine(f.standardSec, line, buffer, format, language);
    case 4:
    case 6:
    case 7:
        if (line == 0)
            return narrow ? heading(kNarrowSecurityId, buffer, format, language)
                          : securityHeading(sa + 2, sa + 4, buffer, format, language);
        if (line <= 19)
            return formLine(f.enhancedSec1, line, buffer, format, language);
        if (line <= 24)
            return formLine(f.standardSec2, line - 19, buffer, format, language);
        return formLine(f.standardSec3, line - 24, buffer, format, language);
    case 8:
    case 13:
        if (line == 0)
            return narrow ? heading(kNarrowSecurityId, buffer, format, language)
                          : securityHeading(sa + 3, sa + 4, buffer, format, language);
        return line <= 30 ? formLine(f.standardSec6, line, buffer, format, language)
                          : formLine(f.standardSec4, line - 30, buffer, format, language);
    case 9:
        if (line == 0)
            return narrow ? heading(kNarrowSecurityId, buffer, format, language)
                          : securityHeading(sa + 4, sa + 4, buffer, format, language);
        return formLine(f.standardSec5, line, buffer, format, language);
    default: return formLine(f.enhanced, line, buffer, format, language);
    }
}

int breakOf(const PageFormat *form, int line, int *result)
{
    if (form == nullptr) {
        *result = line;
        return -1;
    }
    return form->findPageBreak(line, result);
}

int fixed(int line, int *result, int answer)
{
    *result = answer;
    (void)line;
    return 0;
}

int beyond(int line, int *result)
{
    *result = line;
    return -1;
}

int breakFor(int subPage, int line, int *result, int selector)
{
    bool narrow = checkSupportedPdls();
    const Forms &f = gForms;
    switch (selector) {
    case 1: return breakOf(f.enhanced1, line, result);
    case 2: return breakOf(f.enhanced2, line, result);
    case 3:
    case 5:
    case 12:
        if (subPage > 0) {
            if (line == 0)
                return fixed(line, result, 1);
            if (line == 1)
                return fixed(line, result, 56);
            return beyond(line, result);
        }
        if (line == 0) {
            cpRebuildDot1xLog();
            return fixed(line, result, 1);
        }
        if (narrow) {
            if (line <= 54)
                return breakOf(f.standardSec1, line, result);
            if (line == 55)
                return fixed(line, result, 56);
            if (line == 56)
                return fixed(line, result, 80);
            return beyond(line, result);
        }
        if (line <= 30)
            return breakOf(f.enhancedSec, line, result);
        if (line == 31)
            return fixed(line, result, 32);
        if (line == 32)
            return fixed(line, result, 56);
        return beyond(line, result);
    case 4:
        if (narrow)
            return 0;
        if (line <= 18)
            return breakOf(f.enhancedSec1, line, result);
        if (line == 19)
            return fixed(line, result, 20);
        if (line == 20)
            return fixed(line, result, 44);
        return beyond(line, result);
    case 6: return breakOf(f.standardSec2, line, result);
    case 8:
    case 13:
        if (narrow) {
            if (line == 0)
                return fixed(line, result, 1);
            if (line == 1)
                return fixed(line, result, 56);
            return beyond(line, result);
        }
        if (line == 0) {
            cpRebuildSaTables();
            return fixed(line, result, 1);
        }
        if (line <= 29)
            return breakOf(f.standardSec6, line, result);
        if (line == 31) {
            int r = breakOf(f.standardSec4, 1, result);
            *result += 30;
            return r;
        }
        return beyond(line, result);
    case 9:
        if (line == 0) {
            cpRebuildRules();
            return fixed(line, result, 1);
        }
        if (line <= 54)
            return breakOf(f.standardSec5, line, result);
        if (line == 55)
            return fixed(line, result, 56);
        if (line == 56)
            return fixed(line, result, 80);
        return beyond(line, result);
    default: return breakOf(f.enhanced, line, result);
    }
}

} // namespace

void makePageMirlPlatform(PageFormat &format, CpColumn &column, int page, int width)
{
    struct Section {
        uint32_t title;
        CpSectionFunc function;
        int lines;
    };
    static const Section kSecuritySettings[] = {
        {8270, SecurityPageSectionSecuritySettings, 8},    {8271, SecurityPageSectionIDCertificate, 11},
        {8268, SecurityPageSectionWirelessInformation, 7}, {220, SecurityPageSectionLocalAddresses, 8},
        {4185, SecurityPageSectionCACertificate, 11},      {627, SecurityPageSectionAnnouncementAgent, 5}};
    static const Section kDot1xLog[] = {{8269, SecurityPageSection8021XErrorLog, 56}};
    static const Section kIpsec[] = {{227, SecurityPageSectionIkeStats, 4},
                                     {244, SecurityPageSectionIpsecStats, 11},
                                     {8277, SecurityPageSectionXcastRules, 10},
                                     {4849, SecurityPageSectionIpsecRules, 10}};
    static const Section kIpsecLog[] = {{283, SecurityPageSectionIpsecErrorLog, 6}};
    static const Section kServices[] = {{284, SecurityPageSectionNetworkServices, 20}};
    static const Section kIsakmp[] = {{8275, SecurityPageSectionIsakmpTable, 28}};
    static const Section kSa[] = {{246, SecurityPageSectionSaTable, 27}};
    static const Section kActive[] = {{8272, SecurityPageSectionActiveRules, 56}};
    auto add = [&](const Section *s, size_t n, bool countFirst) {
        for (size_t k = 0; k < n; k++)
            format.section(column, s[k].title, s[k].function, s[k].lines, width, countFirst && k == 0);
    };
#define ADD(table, countFirst) add(table, sizeof table / sizeof table[0], countFirst)
    switch (page) {
    case 0:
    case 1:
        if (number(cKeyBpType, 0) == 6)
            format.section(column, 87, SectionUsbPrinterInformation, 5, width, true);
        else
            format.section(column, 88, SectionGeneralInformation, 20, width, true);
        format.section(column, 105, SectionSecuritySettings, 12, width, false);
        format.section(column, 58, SectionNetworkStatisticsEthernet, 8, width, false);
        format.section(column, 8239, SectionProtocolTcpIp, 12, width, false);
        format.section(column, 221, SectionProtocolIPv4, 11, width, false);
        format.section(column, 222, SectionProtocolIPv6, 14, width, false);
        return;
    case 3:
    case 12: ADD(kSecuritySettings, true); return;
    case 5: ADD(kDot1xLog, false); return;
    case 4: ADD(kIpsec, false); return;
    case 6: ADD(kIpsecLog, false); return;
    case 7: ADD(kServices, false); return;
    case 13: ADD(kIsakmp, false); return;
    case 8: ADD(kSa, false); return;
    case 9: ADD(kActive, false); return;
    case 10:
        ADD(kSecuritySettings, true);
        ADD(kDot1xLog, false);
        ADD(kIpsec, false);
        ADD(kIpsecLog, false);
        ADD(kServices, false);
        ADD(kIsakmp, false);
        ADD(kSa, false);
        ADD(kActive, false);
        return;
    default: return;
    }
#undef ADD
}

extern "C" {

int vantor_pageInit(void)
{
    static const ConfigPageTextOps kOps = {configPageGetEioLineEncoded,
                                           configPageGetEioLineEncoded2,
                                           configPageGetEioLineEncodedProtocolPage,
                                           configPageGetStdLineVantor,
                                           configPageFindEioPageBreak,
                                           configPageFindEioPageBreak2,
                                           configPageFindEioPageBreak3,
                                           configPageFindStdPageBreak,
                                           cSecurityPageSAPgCount,
                                           configPageGetLine};
    configPageTextRegister(&kOps);
    return dmCreateUint32(cKeyConfigPageIndex, cpDmGetIndex, cpDmSetIndex, nullptr, 1, nullptr, 1) < 0 ? -1 : 0;
}

int vantor_pageActv(void)
{
    if (gBuilt)
        return 0;
    uint32_t type = number(cKeyBpType, 0);
    int m = type == 3 || type == 5 ? 54 : 58;
    Forms &f = gForms;
    f.standard = new PageFormatStandard(0, 40);
    f.enhanced = new PageFormatEnhanced(m, 0, 40);
    f.enhanced1 = new PageFormatEnhanced(m, 1, 40);
    f.enhanced2 = new PageFormatEnhanced(m, 2, 40);
    f.standardSec = new PageFormatStandard(5, 92);
    f.enhancedSec = new PageFormatEnhanced(m, 3, 40);
    f.enhancedSec1 = new PageFormatEnhanced(m, 4, 40);
    f.standardSec1 = new PageFormatStandard(12, 55);
    f.standardSec2 = new PageFormatStandard(6, 92);
    f.standardSec3 = new PageFormatStandard(7, 92);
    f.standardSec5 = new PageFormatStandard(9, 92);
    f.standardSec4 = new PageFormatStandard(8, 92);
    f.standardSec6 = new PageFormatStandard(13, 92);
    gBuilt = true;
    return 0;
}

int configPageGetLine(int line, char *buffer) { return configPageGetStdLine(line, buffer, nullptr, kOwnLanguage); }

} // extern "C"

int configPageGetStdLine(int line, char *buffer, uint32_t *format, qvLanguage_t language)
{
    if (buffer == nullptr)
        return -1;
    if (!gBuilt)
        return beforeForms(line, buffer, format, language);
    return formLine(pStandardForm, line, buffer, format, language);
}

int configPageGetEioLine3(int subPage, int line, int gap, char *buffer, uint32_t *format, qvLanguage_t language,
                          int selector)
{
    if (format != nullptr)
        *format = 0;
    if (buffer == nullptr)
        return -1;
    buffer[0] = '\0';
    if (!gBuilt)
        return beforeForms(line, buffer, format, language);
    int n = lineOf(subPage, line, buffer, format, language, selector);
    buffer[cCpLineSize - 1] = '\0';
    if (n < 0) {
        buffer[0] = '\0';
        return n;
    }
    if (strstr(buffer, cCpGapToken) == nullptr)
        return n;
    return replaceGap(buffer, gap);
}

int configPageGetEioLine2(int line, int gap, char *buffer, uint32_t *format, qvLanguage_t language, int selector)
{
    return configPageGetEioLine3(0, line, gap, buffer, format, language, selector);
}

int configPageGetEioLine(int line, int gap, char *buffer, uint32_t *format, qvLanguage_t language)
{
    return configPageGetEioLine2(line, gap, buffer, format, language, 0);
}

extern "C" {

int qvUIConfigPageGetLine(int line, int gap, char *buffer, int language)
{
    return configPageGetEioLine2(line, gap, buffer, nullptr, language, 0);
}

int configPageGetStdLineVantor(int line, char *buffer, uint32_t *format, int printerLanguage)
{
    int language =
        printerLanguage == 0 ? kCardLanguage : nls_arch_vantor_ConvertVantorLanguageId((int16_t)printerLanguage);
    return configPageGetStdLine(line, buffer, format, language);
}

int configPageGetEioLineEncoded2(int subPage, int line, int gap, char *buffer, uint32_t *format, int language,
                                 int encoding, int selector)
{
    int n = configPageGetEioLine3(subPage, line, gap, buffer, format, language, selector);
    if (n < 0)
        return n;
    return pruiNlsTransformUtf8String(buffer, language, encoding);
}

int configPageGetEioLineEncoded(int line, int gap, char *buffer, uint32_t *format, int language, int encoding,
                                int selector)
{
    return configPageGetEioLineEncoded2(0, line, gap, buffer, format, language, encoding, selector);
}

int configPageGetEioLineEncodedProtocolPage(int line, int gap, char *buffer, uint32_t *format, int, int encoding,
                                            int selector)
{
    int language = pruiPrinterLanguage();
    if (language == 61)
        language = kCardLanguage;
    return configPageGetEioLineEncoded(line, gap, buffer, format, language, encoding, selector);
}

int configPageFindStdPageBreak(int line, int *result)
{
    if (result == nullptr)
        return -1;
    if (!gBuilt) {
        *result = line == 0 ? 1 : 0;
        return line == 0 ? 0 : -1;
    }
    return breakOf(pStandardForm, line, result);
}

int configPageFindEioPageBreak3(int subPage, int line, int *result, int selector)
{
    if (result == nullptr)
        return -1;
    if (!gBuilt) {
        *result = line == 0 ? 1 : 0;
        return line == 0 ? 0 : -1;
    }
    return breakFor(subPage, line, result, selector);
}

int configPageFindEioPageBreak2(int line, int *result, int selector)
{
    return configPageFindEioPageBreak3(0, line, result, selector);
}

int configPageFindEioPageBreak(int line, int *result) { return configPageFindEioPageBreak2(line, result, 0); }

int qvUIConfigPageFindPageBreak(int line, int *result) { return configPageFindEioPageBreak(line, result); }

int cSecurityPageSAPgCount(void) { return cpSaPageCount(); }

int checkSupportedPdls(void)
{
    uint32_t pdl = 0;
    if (dmGetUint32(cKeyCfgPrintPort, &pdl, 0) < 0)
        return 0;
    uint32_t kind = 0;
    return dmGetUint32(cKeyBpSupportedPdls, &kind, pdl) >= 0 && kind == 2;
}

// The module test: lines 0 to 199 of the configuration page printed; -1 when none is served.
int pruiConfigPageModTestEntry(void)
{
    char line[cCpLineSize];
    int served = 0;
    for (int k = 0; k < 200; k++)
        if (configPageGetEioLine(k, 10, line, nullptr, kCardLanguage) >= 0) {
            printf("%3d %s\n", k, line);
            served++;
        }
    return served > 0 ? 0 : -1;
}

} // extern "C"
