// The IPsec template's protocols page "/ipsec_proto.htm" (encapsulation, tunnel end points, ESP
// and AH with their algorithms, the SA lifetime) and manual keys page "/ipsec_mankey.htm" (SPIs
// and keys). Keys never reach a page: a configured key shows a placeholder, and a post of the
// placeholder keeps the key.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "nls.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

const VorawebFormRow *const protoForm = &vorawebForm_IPsecProtocfg;
const VorawebFormRow *const keysForm = &vorawebForm_ManualKeycfg;
constexpr uint32_t kBackProto = 42, kBackKeys = 43;
constexpr uint32_t kOptionAscii = 119, kOptionHex = 120, kOptionDecimal = 132, kOptionTransport = 133,
                   kOptionTunnel = 134;
constexpr uint32_t kLifetimeError = 0x800, kSpiError = 0x1000;
const char kKeyPlaceholder[] = "**********";

struct Box {
    const char *field;
    uint32_t bit;
};
constexpr Box kEncryption[] = {
    {"IPsec_Des", 2}, {"IPsec_3des", 4}, {"IPsec_aes128", 8}, {"IPsec_aes192", 16}, {"IPsec_aes256", 32}};
constexpr Box kEspIntegrity[] = {{"IPsec_hashmd5", 2},     {"IPsec_hashsha1", 4},    {"IPsec_hashxcbc", 8},
                                 {"IPsec_hashsha256", 16}, {"IPsec_hashsha384", 32}, {"IPsec_hashsha512", 64}};
constexpr Box kAhIntegrity[] = {{"IPsec_ahmd5", 2},     {"IPsec_ahsha1", 4},    {"IPsec_ahxcbc", 8},
                                {"IPsec_ahsha256", 16}, {"IPsec_ahsha384", 32}, {"IPsec_ahsha512", 64}};

bool manual() { return ipsecConfigInfo.policy.keying.keyingMode == PM_KEYING_MANUAL; }

uint32_t boxes(void *values, const VorawebFormRow *form, const Box *table, size_t n)
{
    uint32_t mask = 0;
    for (size_t i = 0; i < n; i++)
        if (webuiFormWord(form, values, table[i].field) != 0)
            mask |= table[i].bit;
    return mask;
}

void showBoxes(void *values, uint32_t mask, const Box *table, size_t n)
{
    for (size_t i = 0; i < n; i++)
        webuiFormSetWord(protoForm, values, table[i].field, (mask & table[i].bit) != 0 ? 1 : 0);
}

// A lifetime text: digits only, no leading zero (istrndigit); false leaves *out alone.
bool lifetime(const char *text, uint32_t *out)
{
    if (text == nullptr || istrndigit(text, (int)strlen(text), 1) != 0)
        return false;
    errno = 0;
    unsigned long v = strtoul(text, nullptr, 10);
    if (errno != 0 || v > 0xFFFFFFFFul)
        return false;
    *out = (uint32_t)v;
    return true;
}

// An SPI text: hexadecimal (hex) or decimal, within the signed 32-bit range, the whole text a
// number. False for anything else (never a wrapped value).
bool spi(const char *text, bool hex, uint32_t *out)
{
    *out = 0;
    if (text == nullptr || text[0] == 0)
        return false;
    if (!hex && istrndigit(text, (int)strlen(text), 0) != 0)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, hex ? 16 : 10);
    if (errno != 0 || end == text || *end != 0 || v < -0x80000000ll || v > 0x7FFFFFFFll)
        return false;
    *out = (uint32_t)(int32_t)v;
    return true;
}

// Hexadecimal key text into bytes: an even number of hex digits whose bytes are not 0 (a key
// field ends at its first 0), at most size - 1 bytes. The decoded length, or -1.
int decodeHexKey(const char *text, char *out, size_t size)
{
    size_t n = strlen(text);
    if (n % 2 != 0 || n / 2 >= size)
        return -1;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char *end = nullptr;
        if (!isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1]))
            return -1;
        long byte = strtol(pair, &end, 16);
        if (byte == 0)
            return -1;
        out[i / 2] = (char)byte;
    }
    out[n / 2] = 0;
    return (int)(n / 2);
}

// One key field from its posted text: the placeholder keeps it, an empty text empties it.
void takeKey(const char *posted, char *typed, size_t typedSize, char *field, size_t fieldSize, bool hex)
{
    if (posted == nullptr || strcmp(posted, kKeyPlaceholder) == 0)
        return;
    snprintf(typed, typedSize, "%s", posted);
    memset(field, 0, fieldSize);
    if (posted[0] == 0)
        return;
    if (hex) {
        if (decodeHexKey(posted, field, fieldSize) < 0)
            memset(field, 0, fieldSize);
    } else if (strlen(posted) < fieldSize) {
        snprintf(field, fieldSize, "%s", posted);
    }
    // The typed text is wiped at once: only the template keeps the key.
    memset(typed, 0, typedSize);
}

} // namespace

int ipsec::storeTemplate()
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    int index = -1;
    if (w.wizardMode == 5) {
        index = getIndexCofigured(cKeyPmIpsecPolicy, w.policy.name);
        if (index == WEBUI_IPSEC_NOT_STORED)
            index = -1;
    } else if (w.wizardMode == 4) {
        index = pmIsFull(nullptr, cKeyPmIpsecPolicy);
        if (index == WEBUI_IPSEC_FULL || index > PM_IPSEC_POLICIES - 1)
            index = -1;
    }
    if (index < 0)
        return -1;
    w.policy.natt = {0, PM_NATT_PORT};
    w.policy.flags = 0;
    void *session = openSession();
    if (session == nullptr)
        return 6236;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmIpsecPolicy, &w.policy, sizeof w.policy, 1, (uint32_t)index);
    if (tmSet(session, &o) != 0) {
        tmAbort(session);
        return 6236;
    }
    if (w.wizardMode == 5)
        notifyModifyIPSec(index, 35);
    if (!commit(session))
        return 6236;
    return 0;
}

void *ipsec::afterStore(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (w.wizardMode == 5) {
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return reply(context, "/ipsec_tmpl.htm");
}

namespace {

void *cancel(EwsContext_s *context)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    webuiIpsecForgetKeys();
    if (w.wizardMode == 5) {
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return reply(context, "/ipsec_tmpl.htm");
}

// The protocols page's values into the working template; the lifetime error bit, or 0.
uint32_t takeProtocols(void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIpsecPolicy &p = w.policy;
    bool esp = webuiFormWord(protoForm, values, "IPsec_ESP") != 0;
    bool ah = webuiFormWord(protoForm, values, "IPsec_ah") != 0;
    p.protocols = (esp ? PM_PROTO_ESP : 0) | (ah ? PM_PROTO_AH : 0);
    if (p.protocols == 0)
        p.protocols = PM_PROTO_NONE;
    uint32_t enc = esp ? boxes(values, protoForm, kEncryption, sizeof kEncryption / sizeof kEncryption[0]) : 0;
    p.encryption = enc != 0 ? enc : 1;
    uint32_t integrity =
        esp ? boxes(values, protoForm, kEspIntegrity, sizeof kEspIntegrity / sizeof kEspIntegrity[0]) : 0;
    if (ah)
        integrity |= boxes(values, protoForm, kAhIntegrity, sizeof kAhIntegrity / sizeof kAhIntegrity[0]);
    p.integrity = integrity != 0 ? integrity : 1;
    uint32_t encapsulation = webuiFormWord(protoForm, values, "IPsec_EncType");
    if (encapsulation == kOptionTransport)
        p.encapsulation = 0;
    else if (encapsulation == kOptionTunnel)
        p.encapsulation = 1;
    uint32_t fault = 0;
    if (w.keyingChoice == 0 && !manual()) {
        p.saLifetime.flags = 0;
        if (!lifetime(webuiFormText(protoForm, values, "IPsec_saltime"), &p.saLifetime.seconds))
            fault = kLifetimeError;
        if (!lifetime(webuiFormText(protoForm, values, "IPsec_salkb"), &p.saLifetime.kilobytes)) {
            fault = kLifetimeError;
            p.saLifetime.kilobytes = 0;
        }
        if (p.saLifetime.seconds != 0)
            p.saLifetime.flags |= PM_LIFETIME_SECONDS;
        if (p.saLifetime.kilobytes != 0)
            p.saLifetime.flags |= PM_LIFETIME_KB;
        if (p.saLifetime.flags == 0)
            p.saLifetime.flags = PM_LIFETIME_NONE;
    } else {
        p.saLifetime = {PM_LIFETIME_NONE, 0, 0};
    }
    bool transport = p.encapsulation == 0;
    const char *local = webuiFormText(protoForm, values, "IPsec_TPLA");
    const char *remote = webuiFormText(protoForm, values, "IPsec_TPA");
    if (manual()) {
        snprintf(p.tunnelLocal, sizeof p.tunnelLocal, "%.45s", transport ? "0" : local);
        snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "%.45s", remote);
    } else if (transport || p.keying.ike.version == 1) {
        snprintf(p.tunnelLocal, sizeof p.tunnelLocal, "0");
        snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "0");
    } else {
        snprintf(p.tunnelLocal, sizeof p.tunnelLocal, "%.45s", local);
        snprintf(p.tunnelPeer, sizeof p.tunnelPeer, "%.45s", remote);
    }
    p.reserved = 1;
    return fault;
}

// The validation messages of the protocols page; true when anything was refused.
bool protocolMessages(EwsContext_s *context, uint32_t bits)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    struct Message {
        uint32_t bit;
        int id;
    };
    static const Message kMessages[] = {{0x200000, 3223}, {0x40000, 3224}, {0x80, 4622},   {0x100, 4623},
                                        {0x200, 3136},    {0x400, 3134},   {0x80000, 3217}};
    for (const Message &m : kMessages)
        if ((bits & m.bit) != 0)
            webuiIpsecMessage(context, m.id);
    if ((bits & kLifetimeError) != 0) {
        w.policy.saLifetime.seconds = 3600;
        w.policy.saLifetime.flags = (w.policy.saLifetime.flags & ~PM_LIFETIME_NONE) | PM_LIFETIME_SECONDS;
        webuiIpsecMessage(context, 4619);
        webuiIpsecMessage(context, 4625);
        bool v2 = !manual() && w.policy.keying.ike.version == 2;
        char range[1024] = "";
        qvNlsGetIntMessage(6427, range, zvwebRequestNlsLanguage(context), NLS_SET_UTF8, 600, v2 ? 28800 : -1);
        append(range);
        append("<br />");
        webuiIpsecMessage(context, 6428);
    }
    if ((bits & 0x8000) != 0)
        webuiIpsecMessage(context, 6418);
    if (bits != 0 && (bits & 0x2c8f80) == 0)
        webuiIpsecMessage(context, 6236);
    return bits != 0 || ipsec_result_buf[0] != 0;
}

} // namespace

extern "C" {

void webuiIpsecForgetKeys(void)
{
    memset(espEncrKeyIn, 0, sizeof espEncrKeyIn);
    memset(espEncrKeyOut, 0, sizeof espEncrKeyOut);
    memset(authKeyIn, 0, sizeof authKeyIn);
    memset(authKeyOut, 0, sizeof authKeyOut);
}

int webuiIpsecParseSpi(const char *text, int hex, uint32_t *out) { return spi(text, hex != 0, out) ? 0 : -1; }

void *ewaFormServe_IPsecProtocfg(EwsContext_s *context, void *values)
{
    static char seconds[16], kilobytes[16];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    const PmIpsecPolicy &p = w.policy;
    ipsec_result_flag = 0;
    webuiFormSetText(protoForm, values, "Back", backbutton(context));
    webuiFormSetText(protoForm, values, "Cancel", cancelbutton(context));
    webuiFormSetText(protoForm, values, "AdvnIKE", advnIKESetting(context));
    bool finish = w.wizardMode == 5 && w.defaultIkeTemplate == 1 && !manual();
    webuiFormSetText(protoForm, values, "Next", finish ? finishbutton(context) : nextbutton(context));
    snprintf(seconds, sizeof seconds, "%lu", (unsigned long)p.saLifetime.seconds);
    snprintf(kilobytes, sizeof kilobytes, "%lu", (unsigned long)p.saLifetime.kilobytes);
    webuiFormSetText(protoForm, values, "IPsec_saltime", seconds);
    webuiFormSetText(protoForm, values, "IPsec_salkb", kilobytes);
    bool esp = p.protocols != PM_PROTO_NONE && (p.protocols & PM_PROTO_ESP) != 0;
    bool ah = p.protocols != PM_PROTO_NONE && (p.protocols & PM_PROTO_AH) != 0;
    webuiFormSetWord(protoForm, values, "IPsec_ESP", esp ? 1 : 0);
    webuiFormSetWord(protoForm, values, "IPsec_ah", ah ? 1 : 0);
    showBoxes(values, esp ? p.encryption : 0, kEncryption, sizeof kEncryption / sizeof kEncryption[0]);
    webuiFormSetWord(protoForm, values, "IPsec_encrynone", esp && p.encryption == 1 ? 1 : 0);
    showBoxes(values, esp && !ah ? p.integrity : 0, kEspIntegrity, sizeof kEspIntegrity / sizeof kEspIntegrity[0]);
    webuiFormSetWord(protoForm, values, "IPsec_hashnone", esp && !ah && p.integrity == 1 ? 1 : 0);
    showBoxes(values, ah ? p.integrity : 0, kAhIntegrity, sizeof kAhIntegrity / sizeof kAhIntegrity[0]);
    webuiFormSetWord(protoForm, values, "IPsec_EncType", p.encapsulation == 1 ? kOptionTunnel : kOptionTransport);
    static char local[PM_ADDRESS_TEXT], remote[PM_ADDRESS_TEXT];
    snprintf(local, sizeof local, "%s", p.tunnelLocal);
    snprintf(remote, sizeof remote, "%s", p.tunnelPeer);
    webuiFormSetText(protoForm, values, "IPsec_TPLA", local);
    webuiFormSetText(protoForm, values, "IPsec_TPA", remote);
    webuiFormSetText(protoForm, values, "IPsec_TPA_hidden", remote);
    webuiFormSetWord(protoForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IPsecProtocfg(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(protoForm, values, name) != 0; };
    CommonWizardInfo.errorBackPage = kBackProto;
    clearMessages();
    // Only the browser that holds the wizard reaches the working copy.
    if (!hideMatches(protoForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, protoForm, values);
    uint32_t fault = takeProtocols(values);
    if (pressed("AdvnIKE"))
        return reply(context, "/ipsec_ikeadvanced.htm");
    if (pressed("Back"))
        return reply(context, manual() ? "/ipsec_creipsec.htm" : "/ipsec_ikeauth.htm");
    if (pressed("Next")) {
        const PmIpsecPolicy &p = w.policy;
        bool modify = w.wizardMode == 5;
        if (manual() && p.encapsulation == 0) {
            if ((modify ? ValSelAdrModify(10) : testIpv4(10)) != 0) {
                webuiIpsecMessage(context, 6566);
                return errorBack(context, 518, kBackProto);
            }
            if ((modify ? ValSelAdrModifyv6(10) : testIpv6(10)) != 0) {
                webuiIpsecMessage(context, 6567);
                return errorBack(context, 517, kBackProto);
            }
        }
        if (p.protocols == (PM_PROTO_ESP | PM_PROTO_AH) &&
            boxes(values, protoForm, kEspIntegrity, 3) != 0) // MD5, SHA-1, XCBC
            webuiIpsecMessage(context, 3137);
        errnoSet(0); // the part validator only adds its codes
        int refused = manual() ? validatePmIpsecProtocols(&p) : validatePmIpsecPolicy(cKeyPmIpsecPolicy, &p);
        uint32_t bits = fault | (refused != 0 ? (uint32_t)errnoGet() : 0);
        // The SPIs and keys of a manually keyed template are judged on the keys page.
        if (manual())
            bits &= ~(uint32_t)(PM_ERR_SPI | PM_ERR_KEYS | PM_ERR_KEY_LENGTH) | 0xF0000000u;
        if ((bits & 0x0FFFFFFFu) == 0)
            bits = fault;
        if (protocolMessages(context, bits))
            return webuiIpsecErrorBack(context, kBackProto);
        if (manual())
            return reply(context, "/ipsec_mankey.htm");
        int stored = storeTemplate();
        if (stored < 0)
            return reply(context, "/ipsec_tmpl.htm");
        if (stored != 0)
            return errorBack(context, stored, kBackProto);
        return afterStore(context);
    }
    if (pressed("Cancel"))
        return cancel(context);
    return nullptr;
}

void *ewaFormServe_ManualKeycfg(EwsContext_s *context, void *values)
{
    static char shown[4][16];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    const PmManualKeys &m = w.policy.keying.manual;
    ipsec_result_flag = 0;
    const char *fields[] = {"IPsec_espin", "IPsec_espout", "IPsec_ahin", "IPsec_ahout"};
    const uint32_t spis[] = {m.espInSpi, m.espOutSpi, m.ahInSpi, m.ahOutSpi};
    for (int i = 0; i < 4; i++) {
        snprintf(shown[i], sizeof shown[i], w.spiFormat == 2 ? "%d" : "%x", (int)spis[i]);
        webuiFormSetText(keysForm, values, fields[i], shown[i]);
    }
    if (w.spiFormat == 2 || w.spiFormat == 0)
        webuiFormSetWord(keysForm, values, "IPsec_SPIformat", w.spiFormat == 2 ? kOptionDecimal : kOptionHex);
    if (w.keyFormat <= 1)
        webuiFormSetWord(keysForm, values, "IPsec_keyformat", w.keyFormat == 1 ? kOptionAscii : kOptionHex);
    // A configured key shows the placeholder, never the key.
    webuiFormSetText(keysForm, values, "IPsec_encrin", m.encIn[0] != 0 ? kKeyPlaceholder : "");
    webuiFormSetText(keysForm, values, "IPsec_encrout", m.encOut[0] != 0 ? kKeyPlaceholder : "");
    webuiFormSetText(keysForm, values, "IPsec_hashin", m.intIn[0] != 0 ? kKeyPlaceholder : "");
    webuiFormSetText(keysForm, values, "IPsec_hashout", m.intOut[0] != 0 ? kKeyPlaceholder : "");
    webuiFormSetText(keysForm, values, "Back", backbutton(context));
    webuiFormSetText(keysForm, values, "Cancel", cancelbutton(context));
    webuiFormSetText(keysForm, values, "Next",
                     w.wizardMode == 5 && manual() ? finishbutton(context) : nextbutton(context));
    webuiFormSetWord(keysForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_ManualKeycfg(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    auto pressed = [&](const char *name) { return webuiFormReturned(keysForm, values, name) != 0; };
    CommonWizardInfo.errorBackPage = kBackKeys;
    clearMessages();
    if (!hideMatches(keysForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, keysForm, values);
    if (!manual())
        return reply(context, "/ipsec_tmpl.htm");
    PmManualKeys &m = w.policy.keying.manual;
    m.compression[0] = m.compression[1] = 0;
    bool hexSpi = webuiFormWord(keysForm, values, "IPsec_SPIformat") == kOptionHex;
    uint32_t fault = 0;
    struct Spi {
        const char *field;
        uint32_t *value;
        bool optional;
    } spis[] = {{"IPsec_espin", &m.espInSpi, false},
                {"IPsec_espout", &m.espOutSpi, false},
                {"IPsec_ahin", &m.ahInSpi, true},
                {"IPsec_ahout", &m.ahOutSpi, true}};
    for (const Spi &s : spis) {
        const char *text = webuiFormText(keysForm, values, s.field);
        if (s.optional && (text == nullptr || text[0] == 0)) {
            *s.value = 0;
            continue;
        }
        if (!spi(text, hexSpi, s.value))
            fault |= kSpiError;
    }
    w.spiFormat = hexSpi ? 0 : 2;
    bool hexKeys = webuiFormWord(keysForm, values, "IPsec_keyformat") == kOptionHex;
    w.keyFormat = hexKeys ? 0 : 1;
    takeKey(webuiFormText(keysForm, values, "IPsec_encrin"), espEncrKeyIn, sizeof espEncrKeyIn, m.encIn, sizeof m.encIn,
            hexKeys);
    takeKey(webuiFormText(keysForm, values, "IPsec_encrout"), espEncrKeyOut, sizeof espEncrKeyOut, m.encOut,
            sizeof m.encOut, hexKeys);
    takeKey(webuiFormText(keysForm, values, "IPsec_hashin"), authKeyIn, sizeof authKeyIn, m.intIn, sizeof m.intIn,
            hexKeys);
    takeKey(webuiFormText(keysForm, values, "IPsec_hashout"), authKeyOut, sizeof authKeyOut, m.intOut, sizeof m.intOut,
            hexKeys);
    if (pressed("Back"))
        return reply(context, "/ipsec_proto.htm");
    if (pressed("Next")) {
        int refused = validatePmIpsecPolicy(cKeyPmIpsecPolicy, &w.policy);
        uint32_t bits = fault | (refused != 0 ? (uint32_t)errnoGet() : 0);
        if ((bits & kSpiError) != 0) {
            webuiIpsecMessage(context, 4633);
            webuiIpsecMessage(context, 3138);
        }
        if ((bits & 0x4000) != 0) {
            appendNls(context, 3139, " ");
            append(getManConfigInfo(context));
            append("<br />");
        }
        if ((bits & 0x2000) != 0) {
            appendNls(context, 4636, " ");
            appendNls(context, 4637, "<br />");
            appendNls(context, 4638, " ");
            appendNls(context, 4639, "<br />");
        }
        if ((refused != 0 || fault != 0) && (bits & 0x7000) == 0)
            webuiIpsecMessage(context, 6236);
        if (refused != 0 || fault != 0)
            return webuiIpsecErrorBack(context, kBackKeys);
        int stored = storeTemplate();
        if (stored < 0)
            return reply(context, "/ipsec_tmpl.htm");
        if (stored != 0)
            return errorBack(context, stored, kBackKeys);
        return afterStore(context);
    }
    if (pressed("Cancel"))
        return cancel(context);
    return nullptr;
}

} // extern "C"
