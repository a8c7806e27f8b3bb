// The certificate archive's value and include functions: every dynamic spot of the pages under
// "/websecurity/" by its id, the certificate view page's fields, and the state the results page
// reads.
#include <stdio.h>
#include <initializer_list>
#include <string.h>

#include "certCopy.h"
#include "dmKeys43.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "pmPolicyEdit.h"
#include "qvApi.h"
#include "secCert.h"
#include "securityLib.h"
#include "valLib.h"
#include "webuiCert.h"
#include "webuiFrame.h"
#include "webuiHelpers.h"
#include "webuiPage.h"
#include "webuiPeriph.h"
#include "webuiPredicates.h"
#include "webuiSecWizard.h"
#include "webuiWizard.h"

namespace {

// Answers the numbered dynamic spots of the certificate pages, either with a yes or no or with
// text to show. websecurity_string asks condition first and goes on to text only when the id is no
// condition; a yes is the context pointer itself and a no is null. Some ids exist for their
// effect: they load or reset shared state such as secresult, uiCertStatusType, ZVNewCertSubjName
// or wizardRestore and show nothing. A page must therefore place them before the spots that depend
// on that state. The certificate fields come from one cached copy, g_copy, which is made on first
// use for certDmKey and released by id 256.
constexpr uint32_t kLastId = 497;

// Maps a page id to the number of the text shown there. text() searches this table last, so an id
// handled earlier never gets here; 330 and 372 have no row because their text depends on language
// and network type.
struct NlsRow {
    uint16_t id, nls;
};
// clang-format off
constexpr NlsRow kNls[] = {
    {302, 4301}, {312, 4215}, {313, 4073}, {314, 4213}, {315, 4162}, {316, 4163}, {317, 4164}, {318, 4161},
    {319, 4159}, {320, 4157}, {321, 45}, {322, 4203}, {323, 6092}, {324, 6093}, {325, 6110}, {326, 6111},
    {327, 6112}, {328, 6113}, {329, 6114}, {331, 4218}, {332, 6070}, {333, 4165}, {334, 6101}, {335, 6102},
    {336, 6103}, {337, 6104}, {338, 6105}, {339, 6106}, {340, 6107}, {341, 4219}, {342, 6108}, {343, 6109},
    {344, 6340}, {345, 6506}, {346, 4214}, {347, 6077}, {348, 6076}, {349, 4177}, {350, 4216}, {351, 4217},
    {352, 6094}, {353, 6095}, {354, 6096}, {355, 6097}, {356, 6098}, {357, 6069}, {358, 6099}, {359, 6100},
    {360, 4959}, {361, 6313}, {362, 6312}, {363, 4362}, {364, 6064}, {365, 6074}, {366, 6063}, {367, 4104},
    {368, 6117}, {369, 6118}, {370, 6119}, {371, 6120}, {373, 6122}, {374, 6123}, {375, 6124}, {376, 6125},
    {377, 6081}, {378, 4267}, {379, 4207}, {380, 4204}, {381, 4185}, {382, 6089}, {383, 6090}, {384, 6091},
    {385, 4326}, {386, 6116}, {387, 4167}, {388, 4166}, {389, 6066}, {390, 4302}, {391, 4158}, {392, 127},
    {393, 128}, {394, 129}, {395, 4287}, {396, 4288}, {397, 4710}, {398, 4832}, {399, 4833}, {400, 4712},
    {401, 4713}, {402, 4714}, {403, 4715}, {404, 4716}, {405, 4310}, {406, 4170}, {407, 4169}, {408, 6000},
    {409, 6366}, {410, 6347}, {411, 6348}, {412, 4719}, {413, 6351}, {414, 4718}, {415, 4389}, {416, 6350},
    {417, 6367}, {418, 6349}, {419, 61}, {420, 4667}, {421, 4365}, {422, 4366}, {423, 4367}, {424, 4368},
    {425, 4369}, {426, 4370}, {427, 4371}, {428, 4372}, {429, 4373}, {430, 4374}, {431, 4375}, {432, 4376},
    {433, 4377}, {434, 4378}, {435, 4379}, {436, 4380}, {437, 4381}, {438, 4382}, {439, 4383}, {440, 4384},
    {441, 102}, {442, 7009}, {443, 7051}, {444, 6369}, {445, 6390}, {446, 6391}, {447, 6392}, {448, 6393},
    {449, 4414}, {450, 4819}, {451, 4825}, {452, 4826}, {453, 4827}, {454, 4934}, {455, 4960}, {456, 4961},
    {457, 49}, {458, 50}, {459, 3148}, {460, 3155}, {461, 3156}, {462, 6454}, {463, 648}, {464, 649},
    {465, 6557}, {466, 6558}, {467, 427}, {468, 428}, {469, 429}, {470, 430}, {471, 431}, {472, 432},
    {473, 433}, {474, 4206}, {475, 425}, {476, 396}, {477, 4990}, {478, 479}, {479, 6549}, {480, 6550},
    {481, 664}, {482, 665}, {483, 666}, {484, 667}, {485, 669}, {486, 670}, {487, 668}, {488, 6697},
    {489, 6698}, {490, 6699}, {491, 682}, {492, 683}, {493, 684}, {494, 686}, {495, 685}, {496, 700},
    {497, 6696},
};
// clang-format on

bool in(uint32_t id, std::initializer_list<uint32_t> ids)
{
    // A plain linear search; the lists are short and need no order.
    for (uint32_t i : ids)
        if (i == id)
            return true;
    return false;
}

// A view-page field: the even id asks whether it is there, the odd id (id + 1) shows it.
struct FieldRow {
    // The row {166, 12, 1, 1, kName} makes id 166 ask for domain component 1 with issuer set, and
    // id 167 show it. A new row thus takes up two ids, and the odd one must not be used elsewhere
    // in text() or condition().
    uint16_t id;
    int8_t field, index, issuer, mode; // mode -1 certificate field, 0 name attribute
};
// The mode decides which switch reads the field number, so the same number means different things:
// field 1 is the serial number under kCert and the e-mail address under kName.
constexpr int8_t kCert = -1, kName = 0;
// clang-format off
constexpr FieldRow kFields[] = {
    {156, 0, 0, 0, kCert}, {158, 1, 0, 0, kCert}, {160, 2, 0, 0, kCert},
    {162, 0, 0, 1, kName}, {164, 12, 0, 1, kName}, {166, 12, 1, 1, kName}, {168, 12, 2, 1, kName}, {170, 12, 3, 1, kName},
    {172, 6, 0, 1, kName}, {174, 11, 0, 1, kName}, {176, 11, 1, 1, kName}, {178, 11, 2, 1, kName}, {180, 11, 3, 1, kName},
    {182, 1, 0, 1, kName}, {184, 3, 0, 0, kCert}, {186, 4, 0, 0, kCert},
    {188, 0, 0, 0, kName}, {190, 6, 0, 0, kName}, {192, 11, 0, 0, kName}, {194, 11, 1, 0, kName}, {196, 11, 2, 0, kName},
    {198, 11, 3, 0, kName}, {200, 12, 0, 0, kName}, {202, 12, 1, 0, kName}, {204, 12, 2, 0, kName}, {206, 12, 3, 0, kName},
    {208, 1, 0, 0, kName},
    {210, 5, 0, 0, kCert}, {212, 6, 0, 0, kCert}, {214, 7, 0, 0, kCert}, {216, 9, 0, 0, kCert}, {218, 10, 0, 0, kCert},
    {220, 11, 0, 0, kCert}, {222, 12, 0, 0, kCert}, {224, 13, 0, 0, kCert}, {226, 14, 0, 0, kCert}, {228, 15, 0, 0, kCert},
    {230, 16, 0, 0, kCert}, {232, 17, 0, 0, kCert}, {234, 18, 0, 0, kCert}, {236, 19, 0, 0, kCert},
    {238, 22, 0, 0, kCert}, {240, 22, 1, 0, kCert}, {242, 22, 2, 0, kCert}, {244, 22, 3, 0, kCert}, {246, 22, 4, 0, kCert},
    {248, 8, 0, 0, kCert},
};
// clang-format on

CertCopy *g_copy;

// Passes on the getter's result, which getCertContentFieldValue reads as failed when negative and
// as absent when 0. A field number without a case gives 0 and so counts as absent. Only field 22
// uses index; its rows ask for entries 0 to 4.
int certField(const CertCopy *c, int field, int index, const char **text)
{
    switch (field) {
    case 0: return getVersion(c, text);
    case 1: return getSerialNumber(c, text);
    case 2: return getSignatureAlgorithm(c, text);
    case 3: return getValidUTCStartDate(c, text);
    case 4: return getValidUTCEndDate(c, text);
    case 5: return getPublicKeyInfo(c, text);
    case 6: return getIssuerID(c, text);
    case 7: return getSubjectID(c, text);
    case 8: return getSignature(c, text);
    case 9: return getAuthKeyIdExt(c, text);
    case 10: return getSubjKeyIdExt(c, text);
    case 11: return getKeyUsageExt(c, text);
    case 12: return getPrivateKeyUsagePeriodExt(c, text);
    case 13: return getCertPoliciesExt(c, text);
    case 14: return getSubjAltNameExt(c, text);
    case 15: return getIssuerAltNameExt(c, text);
    case 16: return getBasicConstraintsExt(c, text);
    case 17: return getPolicyConstraintsExt(c, text);
    case 18: return getExtendedKeyUsageExt(c, text);
    case 19: return getCRLDistPointsExt(c, text);
    case 22: return getUnknownExt(c, text, index);
    default: return 0;
    }
}

// The counterpart of certField for name attributes. index matters only for organization unit and
// domain component, which can occur several times in a name; the table asks for up to four of
// each.
int nameField(const CertCopy *c, int field, int index, int issuer, const char **text)
{
    switch (field) {
    case 0: return getCommonName(c, text, issuer);
    case 1: return getEmail(c, text, issuer);
    case 6: return getOrganization(c, text, issuer);
    case 11: return getOrganizationUnit(c, text, index, issuer);
    case 12: return getDomainComponent(c, text, index, issuer);
    default: return 0;
    }
}

// The page code needs only null or not null, so the context serves as the non-null value and
// nothing has to be allocated.
void *yes(EwsContext_s *context, bool b) { return b ? (void *)context : nullptr; }

void *resultText(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    return c != nullptr ? c->resultText : nullptr;
}

// A subject record's text, escaped.
void *subjectText(size_t offset)
{
    // Static, so that the result stays valid after the return even if ConvertForHtmlDisplay hands
    // back its argument. The next call overwrites it.
    static char copy[130];
    // A field of the record, cut to the copy (the widest field is 129 characters).
    size_t n = strnlen(ZVNewCertSubjName + offset, sizeof copy - 1);
    // strnlen above stops at 129, so one byte is left for the terminator. The offsets used show
    // the width: the field at 65 is followed by the one at 195, which makes 130 bytes, or 129
    // characters and a terminator.
    memcpy(copy, ZVNewCertSubjName + offset, n);
    copy[n] = 0;
    return ConvertForHtmlDisplay(copy);
}

// The view page's choice of certificate (id 155).
void *chooseCertificate(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    bool ca = c != nullptr && c->certViewSelector == 2;
    // This choice steers the field ids 156 to 249, which all read certDmKey, so id 155 has to come
    // before them on the page. Without a connection, or with a selector other than 2, the device's
    // own certificate is taken.
    certDmKey = ca ? mirlKeyTLSTrustedCACertificate : mirlKeySSLCertificate;
    // Cleared first, so that a failed read leaves an empty name and not that of the certificate
    // viewed before.
    memset(CertSubjName, 0, sizeof CertSubjName);
    qvNgDataGet(ca ? mirlKeySSLObsoleteSubjectName : mirlKeySSLCertSubjectName, QV_DATA_STRUCT, CertSubjName,
                sizeof CertSubjName);
    return zvwebGetNlsStr(context, ca ? 4328 : 4327);
}

void *viewMenu(EwsContext_s *context)
{
    // The tab set depends on where the wizard was entered: origin 2 gives set 10 for certKind 1
    // and no menu for other kinds, origin 6 gives set 11, and the rest get set 7.
    if (certwizard.origin == 2)
        return certwizard.certKind == 1 ? webMenuTabSet(10, context) : nullptr;
    return webMenuTabSet(certwizard.origin == 6 ? 11 : 7, context);
}

void *text(EwsContext_s *context, uint32_t id)
{
    // The lists gather the ids of one element that recurs on many pages, each page having its own
    // id for it. Supporting a further page means adding its id to the right list.
    if (in(id, {1, 9, 20, 47, 57, 67, 80, 98, 123, 131, 144, 150, 258, 262, 286}))
        return getAddrDetails(context);
    if (in(id, {2, 11, 21, 48, 58, 68, 81, 102, 132, 145, 151, 259, 264, 288}))
        return getUserinfo(context);
    if (in(id, {3, 12, 22, 49, 59, 69, 82, 103, 133, 146, 152, 265, 289}))
        return webDisplayPrimaryTabSet(2, context);
    if (in(id, {13, 23, 50, 60, 70, 83, 104, 147}))
        return webMenuCertTabSet(context);
    if (in(id, {14, 24, 51, 61, 71, 84, 148, 154}))
        return webCertHeadName(context);
    switch (id) {
    case 4: return webMenuTabSet(1, context);
    case 134: return webMenuTabSet(7, context);
    case 267:
    case 290: return webMenuTabSet(8, context);
    case 268: return webMenuTabSet(6, context);
    case 153: return viewMenu(context);
    case 135: return webDisplaySecondaryTabSet(&SecurityTabs, 4201, ewaGetLang(context));
    case 271: return webDisplaySecondaryTabSet(&MgmtProtocolsTabs, 4310, ewaGetLang(context));
    case 297: return webDisplayHelpBanner(context);
    case 298: return webDisplayTopBanner(context);
    case 294: {
        // A writable array, because the function returns a plain void * and a string literal would
        // need a cast to lose its const.
        static char meta[] = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />";
        return meta;
    }
    case 295: {
        static char meta[] = "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />";
        return meta;
    }
    case 296: {
        static char head[] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";
        return head;
    }
    case 299: return getStylesheetHtml("/defaultnew.css");
    case 303: return getStylesheetHtml("/security.css");
    case 300: return getJavascriptHtml("JavaScript1.2", "/js/global.js");
    case 301: return getJavascriptHtml("JavaScript1.2", "/js/buttonManager.js");
    case 304: return getJavascriptHtml("JavaScript1.2", "/js/frame1.js");
    case 305: return getJavascriptHtml("JavaScript1.2", "/js/frame2.js");
    case 306: return getJavascriptHtml("JavaScript1.2", "/js/frame3A.js");
    case 307: return getJavascriptHtml("JavaScript1.2", "/js/frame3B.js");
    case 308: return getJavascriptHtml("JavaScript1.2", "/js/setoptions.js");
    case 309: return getReloadURL(context, "http://", "window.open('%s%s/', '_top')\"");
    case 310: return getReloadURL(context, "https://", "window.open('%s%s/', '_top')");
    case 311: return cancelButtonHtml(context, "reset", "window.location.reload()");
    case 5:
    case 291: return zvwebGetNlsStrBuf(context, 4104, strNlsBuf);
    case 6:
    case 292: return resultText(context);
    case 28:
        // Loads the record that ids 29 to 32 cut their fields from, so it must run before them.
        // Clearing it first makes those fields empty when the read fails, and the last byte is set
        // to 0 so the record always ends as a string.
        memset(ZVNewCertSubjName, 0, sizeof ZVNewCertSubjName);
        qvNgDataGet(mirlKeySSLNewCertSubjectName, QV_DATA_STRUCT, ZVNewCertSubjName, sizeof ZVNewCertSubjName);
        ZVNewCertSubjName[sizeof ZVNewCertSubjName - 1] = 0;
        return nullptr;
    case 29: return subjectText(0);
    case 30: return subjectText(65);
    case 31: return subjectText(208);
    case 32: return subjectText(195);
    case 33: return getCertWzdValidityPeriod();
    case 96: return getClientIdCookie(CommonWizardInfo);
    case 97:
    case 122:
        // Reset before the read, so that a failed read leaves 0 and not the result of an earlier
        // request. With 0, ids 109, 112 and 118 say no, while 125, 127 and 129 say yes because
        // they only rule out 1.
        secresult = 0;
        qvNgDataGet(mirlKeycmStatus, QV_DATA_UINT32, &secresult, 0);
        return nullptr;
    case 100: return metaRefresh(5, "websecurity/cert_results.html");
    // Takes the status once for the page; conditions such as 105, 107, 108 and 120 then compare
    // this stored value and do not ask again.
    case 101: uiCertStatusType = getCertificateStatusType(); return nullptr;
    case 117: return ConvertForHtmlDisplay(certWzdCertReq());
    case 137: return webSSLServerCertificateInstalledString(context);
    case 140:
    case 281: return webSSLCACertificateInstalledString(context);
    case 261: return getEncryList(context);
    case 280: return webui_Std_webTimeOutNote(context);
    case 285: {
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        // Ends the restore state: from here on ids 269, 272, 273, 282 and 283 say no, and 266 and
        // 270 say yes. Spots that should still see the state have to come earlier on the page.
        if (c != nullptr)
            c->wizardRestore = 0;
        return nullptr;
    }
    case 330: return getCADeleteWarning(context);
    case 372: return getCADeleteWarningOnResult(context);
    case 155: return chooseCertificate(context);
    // The 1 is the close argument, which drops the cached copy; the other arguments are then
    // ignored. It belongs after the last field of the page, since a later field id would build the
    // copy again.
    case 256: getCertContentFieldValue(certDmKey, 0, 0, 0, 1, kCert); return nullptr;
    case 251:
    case 252: {
        EwaNetHandle_s *c = ewsContextNetHandle(context);
        return webUI_getFingerprint(id == 251 ? 2 : 1, c != nullptr && c->certViewSelector == 1 ? 1 : 2);
    }
    default: break;
    }
    // The odd id of a field row shows the value, so 157 matches the row with id 156. The even ids
    // never arrive here, as condition() has already answered them.
    for (const FieldRow &f : kFields)
        if (id == f.id + 1u)
            return getCertContentFieldValue(certDmKey, f.field, f.index, f.issuer, 0, f.mode);
    for (const NlsRow &r : kNls)
        if (r.id == id)
            return zvwebGetNlsStr(context, r.nls);
    return nullptr;
}

// The condition ids; false for an id that is none.
void *condition(EwsContext_s *context, uint32_t id, bool *isCondition)
{
    *isCondition = true;
    const CertWizard_t &s = certwizard;
    uint32_t kind = CommonWizardInfo.kind;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    // No connection counts as no restore, so 266 and 270 then say yes.
    uint32_t restore = c != nullptr ? c->wizardRestore : 0;
    // Fixed answers: this list is always yes and the next always no. The no ids still count as
    // conditions, so websecurity_string returns null for them without trying text().
    if (in(id, {7, 18, 45, 55, 65, 75, 78, 95, 121, 130, 142, 149, 257, 284, 293}))
        return context;
    if (in(id, {39, 88, 91, 274}))
        return nullptr;
    // The same condition stands on several pages under different ids, so a changed rule here
    // affects all the pages whose ids are in the list.
    if (in(id, {8, 19, 46, 56, 66, 79, 143}))
        return yes(context, ifWizardFlowBroken(context) != 0);
    if (in(id, {52, 72, 85, 89}))
        return yes(context, s.certKind == 1);
    if (in(id, {74, 87, 92}))
        return yes(context, s.certKind == 2);
    if (in(id, {26, 37, 41}))
        return yes(context, s.certKind == 2 && s.action == 6);
    if (in(id, {124, 126, 128}))
        return yes(context, s.action == 2 && secresult == 2);
    if (in(id, {125, 127, 129}))
        return yes(context, secresult != 1);
    if (in(id, {269, 272, 273, 282, 283}))
        return yes(context, restore == 1);
    if (in(id, {35, 63, 263}))
        return yes(context, isPlatformSupportsTPM() == 2);
    if (in(id, {93, 141}))
        return yes(context, secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, 0x5303) == 1);
    switch (id) {
    case 10:
    case 15: return yes(context, webUI_PrivKeyWithTPM() == 0 && webUI_AllowPrivKeyExpWithoutTPM() != 0);
    case 254: return yes(context, webUI_PrivKeyWithTPM() == 1);
    case 255: return yes(context, webUI_AllowPrivKeyExpWithoutTPM() == 1);
    // Kinds 2, 4, 6 and 7 belong to this pair of ids and kinds 1 and 5 to the next, so at most one
    // of the two says yes. A kind of 3 gets no from both.
    case 16:
    case 53: return yes(context, kind == 2 || kind == 4 || kind == 6 || kind == 7);
    case 17:
    case 54: return yes(context, kind == 1 || kind == 5);
    case 43:
    case 76: return yes(context, kind == 4);
    // The opposite number of 43 and 76, which stand for kind 4 alone. Again kind 3 is in neither,
    // so a new kind has to be added to each group by hand.
    case 44:
    case 77: return yes(context, kind == 1 || kind == 2 || kind == 5 || kind == 6 || kind == 7);
    case 25:
    case 27: return yes(context, s.certKind == 1 && s.action == 1);
    // Not the same as the certKind == 2 test of 74, 87 and 92: a kind that is neither 1 nor 2 says
    // yes here and no there.
    case 73: return yes(context, s.certKind != 1);
    case 94: return yes(context, s.origin == 4);
    case 111:
    case 114: return yes(context, s.action == 1);
    case 110:
    case 116: return yes(context, s.action == 2);
    case 115: return yes(context, s.action == 6);
    case 113: return yes(context, s.action == 3 || s.caInstallChosen == 1);
    case 106: return yes(context, s.action == 4 && secresult != 1);
    case 119: return yes(context, s.action == 2 && secresult == 2 && uiCertStatusType != 4);
    case 109: return yes(context, secresult == 1);
    case 112: return yes(context, secresult == 2);
    case 118: return yes(context, secresult == 3);
    case 99: return yes(context, secresult == 1 || certificateStatusType == 0);
    case 107: return yes(context, uiCertStatusType == 0);
    case 105:
        return yes(context, uiCertStatusType == 0 || uiCertStatusType == 3 || uiCertStatusType == 4 || s.action == 4);
    case 108: return yes(context, (uiCertStatusType == 3 || uiCertStatusType == 4) && secresult != 1);
    case 120:
        // With secresult 1 only status 4 passes; with any other secresult each status but 0 does.
        // So secresult 0 with status 3 is a yes, and secresult 1 with status 3 is a no.
        return yes(context, (secresult != 1 && uiCertStatusType != 0) || (secresult == 1 && uiCertStatusType == 4));
    case 34:
    case 62: return yes(context, isDSECUTILS_HIGHER_RSAKEYSIZE_SUPPORTED() != 0);
    case 36:
    case 64: return yes(context, isPlatformSupportsTPM() == 2 && isFIPS140_Compliance() != 0);
    case 250:
    case 260: return yes(context, isFIPS140_Compliance() == 0);
    case 278: return yes(context, isSupportedFIPS() != 0);
    case 38: return yes(context, isCertificateLogin() != 0 || SecureWebState() == 1);
    case 279: return yes(context, SecureWebState() != 0);
    case 40:
    case 86: return yes(context, isWLAN() != 0);
    case 139: return yes(context, isWLAN() != 0 || isDot1xEnabled() != 0);
    case 275: return yes(context, isComboWireless() == 0);
    case 42: return yes(context, isIPSecPolicyUsesCert() == 1);
    case 136: return yes(context, IsSSLPackage() != 0);
    case 138: return yes(context, isOcarne() == 0 && isSaffen() == 0);
    case 276:
    case 277: return yes(context, isIPPEnabled() != 0);
    case 90: {
        uint32_t v = 0;
        // Both parts are needed: a failed read is a no, and so is a stored value other than 1.
        return yes(context, qvNgDataGet(mirlKeySSLWaitForCert, QV_DATA_UINT32, &v, 0) >= 0 && v == 1);
    }
    case 253: return yes(context, c != nullptr && c->certViewSelector == 1);
    case 266:
    case 270: return yes(context, restore != 1);
    // Compares the whole text, so it is yes only while resultText holds the bare scheme with no
    // host after it.
    case 287: return yes(context, c != nullptr && strcmp(c->resultText, "https://") == 0);
    default: break;
    }
    // Asks for the very value that the odd id will show, so the check and the display agree. A
    // field that could not be read returns the failed text, which is not null, and therefore
    // counts as there.
    for (const FieldRow &f : kFields)
        if (id == f.id)
            return yes(context, getCertContentFieldValue(certDmKey, f.field, f.index, f.issuer, 0, f.mode) != nullptr);
    *isCondition = false;
    return nullptr;
}

} // namespace

extern "C" {

uint32_t uiCertStatusType;
uint32_t secresult;
int32_t refreshCounter;
// Has a value from the start, so field ids used before any id 155 read the device's own
// certificate.
uint32_t certDmKey = mirlKeySSLCertificate;
char CertSubjName[477];
char ZVNewCertSubjName[477];
uint32_t ExportPrivKey;

char *getCertContentFieldValue(uint32_t key, int field, int index, int issuer, int close, int mode)
{
    // Handled before anything else, so closing never creates a copy. Setting g_copy to null
    // matters: the next call would otherwise look at the key of a deleted copy.
    if (close == 1) {
        deleteCertCopy(g_copy);
        g_copy = nullptr;
        return nullptr;
    }
    // Only one copy is kept. Asking for another key drops it and builds a new one, so switching
    // between two certificates field by field would rebuild it each time, while a page about one
    // certificate builds it once.
    if (g_copy != nullptr && g_copy->key != (int32_t)key) {
        deleteCertCopy(g_copy);
        g_copy = nullptr;
    }
    if (g_copy == nullptr)
        g_copy = createCertCopy(key);
    static char failed[] = "xxxxxxxxx";
    // No copy could be made, for instance for want of a certificate: every field then counts as
    // absent, and the next call tries again because g_copy is still null.
    if (g_copy == nullptr)
        return nullptr;
    const char *out = nullptr;
    int r = mode == -1 ? certField(g_copy, field, index, &out) : nameField(g_copy, field, index, issuer, &out);
    // Failed and absent are kept apart: a negative result gives the fixed row of x, so the page
    // shows that the field could not be read, while 0 or a missing text gives null and the field
    // is left out.
    if (r < 0)
        return failed;
    return r == 0 || out == nullptr ? nullptr : (char *)out;
}

char *webSSLServerCertificateInstalledString(EwsContext_s *context)
{
    // Only a result of exactly 1 selects text 130; any other result, errors included, selects 131.
    return zvwebGetNlsStr(context,
                          secUtils_verifyItemExists(mirlKeySSLCertificate, WEBUI_CERT_INSTALL_LIMIT) == 1 ? 130 : 131);
}

char *webSSLCACertificateInstalledString(EwsContext_s *context)
{
    return zvwebGetNlsStr(
        context, secUtils_verifyItemExists(mirlKeyTLSTrustedCACertificate, WEBUI_CERT_INSTALL_LIMIT) == 1 ? 130 : 131);
}

void *websecurity_string(EwsContext_s *context, uint32_t id)
{
    // Keeps ids outside 1 to 497 from reaching the tables. Raise kLastId together with a new
    // highest row in kNls, or the new id returns null.
    if (id < 1 || id > kLastId)
        return nullptr;
    bool isCondition = false;
    void *v = condition(context, id, &isCondition);
    // The flag is needed because null is a proper answer of a condition. Going by the pointer
    // alone, a no could not be told from an id that is no condition at all.
    return isCondition ? v : text(context, id);
}

const char *websecurity_include(EwsContext_s *, uint32_t id)
{
    // Include ids are counted apart from the string ids: here 1 to 7 all name the same status
    // page, whereas websecurity_string gives those numbers other meanings.
    return id >= 1 && id <= 7 ? "/websecurity/cert_status1.html" : nullptr;
}

} // extern "C"
