// The IKE steps of an IPsec template: "/ipsec_idenauth.htm" (how the peers authenticate and the
// identities they exchange, the certificate and Kerberos detours), "/ipsec_ikeauth.htm" (phase 1),
// "/ipsec_dhgroup.htm" (the Diffie-Hellman groups of phase 1 or of perfect forward secrecy) and
// "/ipsec_ikeadvanced.htm" (replay detection, extended sequence numbers, perfect forward secrecy).
// Pre-shared keys never reach a page: a configured key shows a placeholder, and a post of the
// placeholder keeps the key.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "nls.h"
#include "pmIpsec.h"
#include "pmPolicyEdit.h"
#include "pmValidate.h"
#include "tmLib.h"
#include "webuiHelpers.h"
#include "webuiIpsec.h"
#include "webuiIpsecKit.h"
#include "webuiKerb.h"
#include "webuiPage.h"
#include "webuiWizard.h"

using namespace ipsec;

namespace {

// Fills and takes four wizard pages that edit the IKE part of one shared working template,
// ipsecConfigInfo. The serve handlers copy the record into the form; the submit handlers first
// compare the form's "Hide" with the running wizard, then move posted values into the record and
// follow the pressed button. The validators judge the record, not the post, so values have to be
// stored before they are checked. The groups page is opened from two places, and dhGroupTarget,
// set just before the jump, tells it which mask to edit and where to return. The template is
// stored from here only by identityNext; the other paths lead on to further pages.
const VorawebFormRow *const idForm = &vorawebForm_IPsecIdenAuth;
const VorawebFormRow *const p1Form = &vorawebForm_IKEAuthcfg;
const VorawebFormRow *const dhForm = &vorawebForm_DHGrpcfg;
const VorawebFormRow *const advForm = &vorawebForm_IKEAdvanced;
constexpr uint32_t kBackPhase1 = 41, kBackAdvanced = 57, kBackIdentity = 60;
constexpr uint32_t kPreshare = 113, kCertificate = 121, kKerberos = 122, kAscii = 119, kRemotePreshare = 123,
                   kRemoteCertificate = 126, kRemoteAscii = 124, kRemoteHex = 125, kHex = 120;
constexpr uint32_t kBitA = 127, kBitB = 128, kBitC = 129, kMain = 130;
// Values of dhGroupTarget: with 7 the groups page works on policy.pfs.groups and returns to the
// advanced page, with any other value it works on the phase-1 mask.
constexpr uint32_t kPhase1Groups = 6, kPfsGroups = 7;
// Combined with the validator's errno bits in the phase-1 submit, so a lifetime that cannot be
// read goes through the same message tests as one the validator refuses.
constexpr uint32_t kLifetimeError = PM_ERR_IKE_LIFETIME;
// The comparison is with the whole text, so an empty post does not count as the placeholder: it
// replaces the stored key with an empty one, which is then left to the validators on Next.
const char kKeyPlaceholder[] = "**********";

// Identity kinds 1 to 5 and their options.
constexpr uint32_t kIdentityOption[] = {0, 114, 117, 115, 116, 118};

// Maps a stored identity kind to the page's option value, for example kind 2 to 117. The range
// test keeps the table index valid; kind 0 or anything above 5 gives 118, the option of kind 5.
uint32_t optionOfKind(uint32_t kind) { return kind >= 1 && kind <= 5 ? kIdentityOption[kind] : 118; }

// The reverse of optionOfKind: option 115 is found at index 3 and gives kind 3. An option that is
// not in the table, also the value of a missing field, becomes kind 1, so the result is in the
// range 1 to 5 whatever was posted.
uint32_t kindOfOption(uint32_t option)
{
    for (uint32_t k = 1; k <= 5; k++)
        if (kIdentityOption[k] == option)
            return k;
    return 1;
}

// Ties a checkbox's form name to its bit in a stored algorithm mask. Value 1 appears in neither
// table below, which leaves it free to mean that no box is ticked. The integrity bits are not in
// ascending order, so the bit must be taken from the row and not worked out from its index.
struct Box {
    const char *field;
    uint32_t bit;
};
constexpr Box kEncryption[] = {
    {"IPsec_des", 2}, {"IPsec_3des", 4}, {"IPsec_aes", 8}, {"IPsec_aes192", 16}, {"IPsec_aes256", 32}};
constexpr Box kIntegrity[] = {{"IPsec_md5", 2},     {"IPsec_sha1", 4},    {"IPsec_sha256", 16},
                              {"IPsec_sha384", 32}, {"IPsec_sha512", 64}, {"IPsec_XCBC", 8}};
// The groups page's boxes by mask bit 1 to 14.
const char *const kGroupBoxes[] = {"IPsec_dh1",  "IPsec_dh2",  "IPsec_dh5",  "IPsec_dh14", "IPsec_dh15",
                                   "IPsec_dh16", "IPsec_dh17", "IPsec_dh18", "IPsec_dh19", "IPsec_dh20",
                                   "IPsec_dh21", "IPsec_dh22", "IPsec_dh23", "IPsec_dh24"};

// A reference into the shared working template, not a copy: what a handler writes through it is
// seen at once by the other pages of the wizard.
PmIkeP1Info &ike() { return ipsecConfigInfo.policy.keying.ike; }
bool v2() { return ike().version == 2; }
bool pressedIn(const VorawebFormRow *form, void *values, const char *name)
{
    return webuiFormReturned(form, values, name) != 0;
}

// A posted text cut at 127 characters into out (128 bytes); its length.
uint32_t take127(char *out, const char *text)
{
    // The whole buffer is cleared first so that no tail of a longer, earlier key stays behind the
    // new one. out must have PM_PSK_TEXT bytes. A text of 130 characters is stored as its first
    // 127 and the result is 127; a null text gives an empty string and 0.
    memset(out, 0, PM_PSK_TEXT);
    snprintf(out, PM_PSK_TEXT, "%.127s", text != nullptr ? text : "");
    return (uint32_t)strlen(out);
}

// A key field from its post: the placeholder keeps the stored key.
bool keyPosted(const char *text) { return text != nullptr && strcmp(text, kKeyPlaceholder) != 0; }

// Type, value and length are set together because the length has to match the cut text, not the
// posted one.
void takeIdentity(PmIkeIdentity *id, uint32_t option, const char *text)
{
    id->type = kindOfOption(option);
    id->length = take127(id->value, text);
}

// Switches the phase-1 key data to certificates. The psk bytes are cleared before the two
// certificate keys are set, since the key block can hold either; the other way round the clearing
// could wipe the keys again. p.localPsk is left alone, which is what lets the identity submit
// bring the kept key back when the user returns to a pre-shared key.
void certificateKeys(PmIkeP1Info &p)
{
    memset(p.psk, 0, sizeof p.psk);
    p.cert.idCertKey = mirlKeySSLCertificate;
    p.cert.caCertKey = mirlKeyTLSTrustedCACertificate;
}

// The certificate identity of a kind (the first the device's certificate offers), or "".
const char *certIdentity(uint32_t kind)
{
    // Static, because the returned pointer leads into this array. The next call clears and refills
    // it, so a caller must use the text before asking again.
    static PmCertId ids[5];
    memset(ids, 0, sizeof ids);
    int n = pmGetCertLocalId(ids, 5);
    // Two limits: n may be zero or negative, which skips the loop, and the array has five entries
    // whatever count is reported.
    for (int i = 0; i < n && i < 5; i++)
        if (ids[i].kind == kind) {
            // The terminator is forced before the text is handed out as a C string, so an identity
            // that fills its field loses its last byte.
            ids[i].data[sizeof ids[i].data - 1] = 0;
            return ids[i].data;
        }
    return "";
}

// Picks the predefined templates for which Next on the identity page stores at once instead of
// opening the phase-1 page. The value is compared whole, not as a mask: 8 and 16 match, but 24
// does not, and neither do 1 and 128.
bool completeAfterIdentity(uint32_t t)
{
    switch (t) {
    case 8:
    case 16:
    case 32:
    case 64:
    case 512:
    case 1024:
    case 2048:
    case 4096: return true;
    default: return false;
    }
}

// Notes the running wizard in the connection before the browser leaves for pages outside it, and
// sets wizardRestore beside the id. Without a connection handle nothing is noted and the detour
// still goes ahead.
void detour(EwsContext_s *context)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr) {
        c->wizardId = CommonWizardInfo.wizardId;
        c->wizardRestore = 1;
    }
}

// The submit handler passes kind 1 for the "IPsec_view" button and 2 for "IPsec_caview". The kind
// goes into certwizard and, when there is a connection handle, into that connection's selector
// too.
void *viewCertificate(EwsContext_s *context, uint32_t kind)
{
    certwizard.certKind = kind;
    certwizard.origin = 6;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c != nullptr)
        c->certViewSelector = kind;
    return reply(context, "/websecurity/cert_view.html");
}

void *configureCertificate(EwsContext_s *context, uint32_t kind)
{
    // The certificate wizard's record is initialised before certKind and origin are written;
    // called later, the initialisation could overwrite them.
    InitCertWzdStruct();
    detour(context);
    ipsecConfigInfo.certificateStep = 1;
    certwizard.certKind = kind;
    certwizard.origin = 6;
    return reply(context, "/websecurity/cert_option.html");
}

// The identity page's Next: the validations, then the store of a complete predefined template or
// the phase-1 page.
void *identityNext(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIkeP1Info &p = ike();
    // For IKEv1 the remote method is ignored, so a remoteAuth left from an IKEv2 edit cannot
    // trigger the certificate checks.
    bool localCert = p.auth == PM_AUTH_CERT, remoteCert = v2() && p.remoteAuth == PM_AUTH_CERT;
    // Failures do not return at once: each adds its text, and one reply further down shows them
    // together. With two wrong identities and a wrong local key, the user sees three messages.
    if (v2()) {
        if (p.auth == PM_AUTH_PSK) {
            if (validatePmIkeID(&p.localId) != 0)
                webuiIpsecMessage(context, 3212);
            if (validatePmIkePSK(&p.localPsk) != 0)
                webuiIpsecMessage(context, 3213);
        }
        if (p.remoteAuth == PM_AUTH_PSK) {
            if (validatePmIkeID(&p.remoteId) != 0)
                webuiIpsecMessage(context, 3211);
            if (validatePmIkePSK(&p.remotePsk) != 0)
                webuiIpsecMessage(context, 3214);
        } else if (validatePmIkeID(&p.remoteId) != 0) {
            webuiIpsecMessage(context, 3211);
        }
    }
    if (localCert || remoteCert) {
        if (v2() && localCert && validatePmIkeID(&p.localId) != 0)
            webuiIpsecMessage(context, 3212);
        // The code is cleared so that the bits read below belong to this validation. 0x100 and
        // 0x200 select their own messages and may both be set; with neither, the general message
        // 6236 is used.
        errnoSet(0);
        if (validatePmCertificateAuth(mirlKeySSLCertificate, mirlKeyTLSTrustedCACertificate) != 0) {
            uint32_t code = (uint32_t)errnoGet();
            if ((code & 0x100) != 0)
                webuiIpsecMessage(context, 4702);
            if ((code & 0x200) != 0)
                webuiIpsecMessage(context, 4617);
            if ((code & 0x300) == 0)
                webuiIpsecMessage(context, 6236);
        }
    }
    if (!v2() && p.auth == PM_AUTH_PSK && validatePmPskAuth(p.psk) != 0)
        webuiIpsecMessage(context, 4614);
    // Kerberos needs its settings in place before the template may go on. This check returns by
    // itself, and messages gathered above are still in the buffer shown with it.
    if (p.auth == PM_AUTH_KERBEROS && !isKerberosConfigured()) {
        webuiIpsecMessage(context, 3142);
        return webuiIpsecErrorBack(context, kBackIdentity);
    }
    // The message buffer doubles as the result of the checks: any text in it stops Next. This
    // relies on the submit handler having called clearMessages before coming here, as a leftover
    // text would also stop it.
    if (ipsec_result_buf[0] != 0)
        return webuiIpsecErrorBack(context, kBackIdentity);
    if (completeAfterIdentity(w.defaultIkeTemplate)) {
        // Only a positive result is a message id to show. Both 0 and the -1 for a wizard in
        // neither store mode go on to afterStore.
        int failed = storeTemplate();
        if (failed > 0)
            return errorBack(context, failed, kBackIdentity);
        return afterStore(context);
    }
    refresh(context, idForm, values);
    return reply(context, "/ipsec_ikeauth.htm");
}

// One option of a Diffie-Hellman group list: bits 1 to 8, then 0, then 9 to 14.
void *groupOption(EwsContext_s *context, VorawebOption *option, void *handle, uint32_t mask, uint32_t *position)
{
    // kTexts is indexed by mask bit, kOrder by list position. Bit 0 therefore takes text 71
    // although it stands ninth in the list.
    static const int kTexts[] = {71, 4894, 4895, 4896, 4897, 4898, 4899, 4900, 4901, 503, 504, 505, 506, 507, 508};
    static const uint32_t kOrder[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14};
    // value and text are static because the option keeps pointers to them after the return. They
    // are overwritten by the next row, so one row must be used before the next is fetched.
    static int32_t value;
    static char text[ZVWEB_NLS_TEXT];
    // A null handle starts the list again. Later calls pass back the non-null position pointer
    // returned here, and the caller's static position says where to go on.
    if (handle == nullptr)
        *position = 0;
    while (*position < sizeof kOrder / sizeof kOrder[0]) {
        uint32_t bit = kOrder[(*position)++];
        if ((mask & (1u << bit)) == 0)
            continue;
        // Option values follow the list order: bits 1 to 8 keep their number, bit 0 takes 9, and
        // bits 9 to 14 move up by one to 10 to 15. Without the shift, bit 9 and bit 0 would share
        // the value 9. A mask of 1 gives a list with the single value 9.
        value = bit == 0 ? 9 : bit <= 8 ? (int32_t)bit : (int32_t)bit + 1;
        zvwebGetNlsStrBuf(context, kTexts[bit], text);
        option->value = &value;
        option->text = text;
        option->selected = 0;
        return position;
    }
    return nullptr;
}

} // namespace

extern "C" {

// Lists the identities of the device's certificate, one per call. The first call, with a null
// handle, reads them into the static array; later calls step row through that same copy, so the
// list stays consistent while it is being built.
void *ewaFormSelect_LocalCertIdentityType(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static PmCertId ids[5];
    static int count, row;
    static char label[ZVWEB_NLS_TEXT];
    static const int kLabels[] = {0, 494, 15, 0, 495, 449};
    if (handle == nullptr) {
        memset(ids, 0, sizeof ids);
        count = pmGetCertLocalId(ids, 5);
        row = 0;
        // With no identity to offer, the list still gets one entry, with an empty value. count is
        // set to 0 so that the next call, with row at 1, ends the list.
        if (count <= 0) {
            count = 0;
            option->value = "";
            option->text = zvwebGetNlsStrBuf(context, 1800, label);
            option->selected = 0;
            return &row;
        }
    } else {
        row++;
    }
    // The reported count may be larger than the array, so the row is held below 5 as well.
    if (row >= count || row >= 5)
        return nullptr;
    PmCertId &id = ids[row];
    id.data[sizeof id.data - 1] = 0;
    option->value = id.data;
    // Kind 3 has a fixed text, hence the 0 in kLabels at that index. A kind outside 1 to 5 gets
    // text 449 and never indexes the table.
    if (id.kind == 3)
        option->text = "FQDN";
    else
        option->text = zvwebGetNlsStrBuf(context, id.kind >= 1 && id.kind <= 5 ? kLabels[id.kind] : 449, label);
    option->selected = 0;
    return &row;
}

// Fills the identity page from the working template. Only the fields of the chosen local method
// are set, and the remote half is set for IKEv2 alone, where each side has a method of its own.
void *ewaFormServe_IPsecIdenAuth(EwsContext_s *context, void *values)
{
    static char localId[PM_PSK_TEXT], remoteId[PM_PSK_TEXT];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    const PmIkeP1Info &p = ike();
    auto setText = [&](const char *name, const char *text) { webuiFormSetText(idForm, values, name, text); };
    auto setWord = [&](const char *name, uint32_t v) { webuiFormSetWord(idForm, values, name, v); };
    // The precision limits the read to the field's size, so a value without a terminator is not
    // read past its end. The copies are static so that pointers given to the form stay valid after
    // the handler returns.
    snprintf(localId, sizeof localId, "%.*s", (int)sizeof p.localId.value, p.localId.value);
    snprintf(remoteId, sizeof remoteId, "%.*s", (int)sizeof p.remoteId.value, p.remoteId.value);
    if (p.auth == PM_AUTH_PSK) {
        setWord("IPsec_Dynakey", kPreshare);
        // IKEv2 keeps its local key in localPsk and IKEv1 in psk; the placeholder has to follow
        // the copy that the template's IKE generation uses. The submit handler writes a new key to
        // both.
        bool stored = v2() ? p.localPsk.key[0] != 0 : p.psk[0] != 0;
        setText("IPsec_presharekey", stored ? kKeyPlaceholder : "");
        if (v2()) {
            setWord("ipsec_LCLIdenType", optionOfKind(p.localId.type));
            setText("IPsec_LCLIdentity", localId);
            setText("IPsec_LCLIdentity_hidden", localId);
            setWord("IPsec_LCLKeyT", p.localPsk.encoding == 1 ? kAscii : kHex);
        }
    } else if (p.auth == PM_AUTH_CERT) {
        setWord("IPsec_Dynakey", kCertificate);
        // Kinds 1, 3 and 4 are kept and everything else is shown as kind 2; a stored kind 5, for
        // example, looks up the kind 2 identity of the certificate.
        uint32_t kind = p.localId.type == 1 || p.localId.type == 3 || p.localId.type == 4 ? p.localId.type : 2;
        setText("LocalCertIdentityType", certIdentity(kind));
        setText("LocalCertIdentity", localId);
        setText("LocalCertIdentity_hidden", localId);
    } else if (p.auth == PM_AUTH_KERBEROS) {
        setWord("IPsec_Dynakey", kKerberos);
    }
    if (v2()) {
        if (p.remoteAuth == PM_AUTH_PSK) {
            setWord("IPsec_Dynakey_remote", kRemotePreshare);
            setWord("ipsec_RMIdenType", optionOfKind(p.remoteId.type));
            setText("IPsec_RMIdentity", remoteId);
            setText("IPsec_RMIdentity_hidden", remoteId);
            setText("IPsec_RM_key", p.remotePsk.key[0] != 0 ? kKeyPlaceholder : "");
            setWord("IPsec_KeyT", p.remotePsk.encoding == 1 ? kRemoteAscii : kRemoteHex);
        } else {
            setWord("IPsec_Dynakey_remote", kRemoteCertificate);
            setWord("ipsec_RM_Cert_IdenType", optionOfKind(p.remoteId.type));
            setText("IPsec_RM_Cert_Identity", remoteId);
            setText("IPsec_RM_Cert_Identity_hidden", remoteId);
        }
    }
    const char *view = viewbutton(context), *configure = configureButton(context), *clear = ClearButton(context);
    static const char *const kViews[] = {"IPsec_view", "IPsec_caview", "CAviewdis", "Krb_view", "Krb_viewdis"};
    static const char *const kConfigures[] = {"IPsec_configure", "IPsec_caconfigure", "Krb_configure"};
    for (const char *b : kViews)
        setText(b, view);
    for (const char *b : kConfigures)
        setText(b, configure);
    setText("Krb_Clear", clear);
    setText("Krb_Cleardis", clear);
    // This changes only the label. The button is still named "Next", so the submit handler takes
    // the same path whether it reads Next or Finish.
    bool finish = w.wizardMode == 5 && w.defaultIkeTemplate != 1 && w.defaultIkeTemplate != 128;
    setText("Next", finish ? finishbutton(context) : nextbutton(context));
    setText("Back", backbutton(context));
    setText("Cancel", cancelbutton(context));
    // Comes back with the post, where hideMatches compares it with the running wizard; without it,
    // the page's submit would end on the wizard error page.
    setWord("Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

// Stores the posted identities and methods before it looks at the buttons. Back and the
// certificate or Kerberos detours therefore keep what was typed, and identityNext can validate the
// record directly.
void *ewaFormSubmit_IPsecIdenAuth(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIkeP1Info &p = ike();
    auto pressed = [&](const char *name) { return pressedIn(idForm, values, name); };
    auto text = [&](const char *name) { return webuiFormText(idForm, values, name); };
    auto word = [&](const char *name) { return webuiFormWord(idForm, values, name); };
    CommonWizardInfo.errorBackPage = kBackIdentity;
    clearMessages();
    updateLastClient(context);
    sysLogWebUI(context);
    if (!hideMatches(idForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, idForm, values);
    uint32_t local = word("IPsec_Dynakey");
    if (local == kPreshare) {
        const char *key = text("IPsec_presharekey");
        if (keyPosted(key)) {
            take127(p.psk, key);
            p.localPsk.length = take127(p.localPsk.key, key);
        } else if (p.auth != PM_AUTH_PSK) {
            // Back from another method: the key block held certificate keys, the kept key returns.
            memcpy(p.psk, p.localPsk.key, sizeof p.psk);
        }
        // The method is changed only after the branch above has compared the old one; set earlier,
        // the switch back from certificates would go unnoticed and psk would keep the certificate
        // keys.
        p.auth = PM_AUTH_PSK;
        if (v2()) {
            takeIdentity(&p.localId, word("ipsec_LCLIdenType"), text("IPsec_LCLIdentity"));
            p.localPsk.encoding = word("IPsec_LCLKeyT") == kAscii ? 1 : 2;
        }
    } else if (local == kCertificate) {
        p.auth = PM_AUTH_CERT;
        certificateKeys(p);
        const char *n = text("LocalCertIdentityType_hidden");
        char *end = nullptr;
        // 5 means no row: it fails the row < 5 test below. A posted "2" is taken only if it is a
        // plain number and the certificate offers at least three identities; otherwise the stored
        // identity stays as it was. The type comes from the device's own list, not from the post.
        unsigned long row = n != nullptr ? strtoul(n, &end, 10) : 5;
        PmCertId ids[5] = {};
        if (n != nullptr && n[0] != 0 && *end == 0 && row < 5 && pmGetCertLocalId(ids, 5) > (int)row) {
            p.localId.type = ids[row].kind;
            p.localId.length = take127(p.localId.value, text("LocalCertIdentity_hidden"));
        }
    } else if (local == kKerberos) {
        p.auth = PM_AUTH_KERBEROS;
    }
    // The remote side comes after the local side on purpose, because the certificate branch below
    // asks for the local method just stored.
    uint32_t remote = word("IPsec_Dynakey_remote");
    if (remote == kRemotePreshare) {
        p.remoteAuth = PM_AUTH_PSK;
        takeIdentity(&p.remoteId, word("ipsec_RMIdenType"), text("IPsec_RMIdentity"));
        p.remotePsk.encoding = word("IPsec_KeyT") == kRemoteAscii ? 1 : 2;
        const char *key = text("IPsec_RM_key");
        if (keyPosted(key))
            p.remotePsk.length = take127(p.remotePsk.key, key);
    } else if (remote == kRemoteCertificate) {
        takeIdentity(&p.remoteId, word("ipsec_RM_Cert_IdenType"), text("IPsec_RM_Cert_Identity"));
        p.remoteAuth = PM_AUTH_CERT;
        // When the local side uses a pre-shared key, the key block is left alone, as
        // certificateKeys would clear that key.
        if (p.auth != PM_AUTH_PSK)
            certificateKeys(p);
    }
    if (pressed("Back"))
        return reply(context, "/ipsec_creipsec.htm");
    if (pressed("Next"))
        return identityNext(context, values);
    if (pressed("IPsec_view"))
        return viewCertificate(context, 1);
    if (pressed("IPsec_configure"))
        return configureCertificate(context, 1);
    if (pressed("IPsec_caview"))
        return viewCertificate(context, 2);
    if (pressed("IPsec_caconfigure"))
        return configureCertificate(context, 2);
    // Mode 5 turns into 9 and every other mode into 8, so the view still knows which of the two
    // kinds of wizard it was opened from.
    uint32_t viewMode = w.wizardMode == 5 ? 9 : 8;
    if (pressed("Krb_view")) {
        detour(context);
        w.wizardMode = viewMode;
        return reply(context, "/ipsec_view.htm");
    }
    if (pressed("Krb_Clear")) {
        // Cleared first, so that an in-use code left by an earlier call is not taken for the
        // outcome of this reset.
        errnoSet(0);
        if (pmResetKerberosSettings() == -1 && (uint32_t)errnoGet() == PM_ERR_KERBEROS_IN_USE) {
            webuiIpsecMessage(context, 3285);
            return webuiIpsecErrorBack(context, kBackIdentity);
        }
        detour(context);
        return reply(context, "/ipsec_idenauth.htm");
    }
    if (pressed("Krb_configure")) {
        detour(context);
        certwizard.origin = 6;
        webuiKrbWorkingCopyDefaults();
        return reply(context, "/kerberos_config.htm");
    }
    if (pressed("Cancel")) {
        // Cancel too has already taken the posted keys into the record above, so the keys are
        // forgotten here and not at the start of the handler.
        webuiIpsecForgetKeys();
        return afterStore(context);
    }
    return nullptr;
}

void *ewaFormSelect_IPsec_diffgroup(EwsContext_s *context, VorawebOption *option, void *handle)
{
    // Each of the two group lists has its own position, so building one does not move the other.
    static uint32_t position;
    return groupOption(context, option, handle, ike().dhGroups, &position);
}

void *ewaFormSelect_IPsec_dhgrp(EwsContext_s *context, VorawebOption *option, void *handle)
{
    static uint32_t position;
    return groupOption(context, option, handle, ipsecConfigInfo.policy.pfs.groups, &position);
}

// Fills the phase-1 page. The lifetime is shown only when keyingChoice is 0, the same condition
// under which the submit handler reads it back.
void *ewaFormServe_IKEAuthcfg(EwsContext_s *context, void *values)
{
    static char seconds[11];
    static char edit[ZVWEB_NLS_TEXT];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIkeP1Info &p = ike();
    // The submit handler refuses Next while this flag is 1. Showing the page again clears it, so
    // an earlier refusal does not block the next try.
    ipsec_result_flag = 0;
    webuiFormSetText(p1Form, values, "IPsec_edit", zvwebGetNlsStrBuf(context, 4499, edit));
    webuiFormSetText(p1Form, values, "Back", backbutton(context));
    webuiFormSetText(p1Form, values, "Next", nextbutton(context));
    webuiFormSetText(p1Form, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(p1Form, values, "Hide", CommonWizardInfo.wizardId);
    if (w.keyingChoice == 0) {
        snprintf(seconds, sizeof seconds, "%lu", (unsigned long)p.lifetime.seconds);
        webuiFormSetText(p1Form, values, "IPsec_satime", seconds);
    }
    if (!v2()) {
        if (p.reserved == 0)
            webuiFormSetWord(p1Form, values, "IPsec_mode", kMain);
    }
    for (const Box &b : kEncryption)
        webuiFormSetWord(p1Form, values, b.field, (p.encryption & b.bit) != 0 ? 1 : 0);
    for (const Box &b : kIntegrity)
        webuiFormSetWord(p1Form, values, b.field, (p.integrity & b.bit) != 0 ? 1 : 0);
    return nullptr;
}

void *ewaFormSubmit_IKEAuthcfg(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIkeP1Info &p = ike();
    auto pressed = [&](const char *name) { return pressedIn(p1Form, values, name); };
    CommonWizardInfo.errorBackPage = kBackPhase1;
    clearMessages();
    if (!hideMatches(p1Form, values))
        return reply(context, "/wizard_error.html");
    refresh(context, p1Form, values);
    uint32_t fault = 0;
    // Other keying choices keep their lifetime and algorithms, whatever the post contains.
    if (w.keyingChoice == 0) {
        const char *text = webuiFormText(p1Form, values, "IPsec_satime");
        unsigned long v = 0;
        // strtoul reports overflow only through errno, so it must be 0 beforehand. Where unsigned
        // long has 64 bits, 4294967296 is read without an error and is stopped by the second limit
        // instead. On a bad text the old lifetime stays, and the fault matters only if Next was
        // pressed.
        errno = 0;
        if (text != nullptr && text[0] != 0 && istrndigit(text, (int)strlen(text), 1) == 0 &&
            (v = strtoul(text, nullptr, 10), errno == 0 && v <= 0xFFFFFFFFul))
            p.lifetime.seconds = (uint32_t)v;
        else
            fault = kLifetimeError;
        uint32_t enc = 0, integrity = 0;
        for (const Box &b : kEncryption)
            if (webuiFormWord(p1Form, values, b.field) != 0)
                enc |= b.bit;
        for (const Box &b : kIntegrity)
            if (webuiFormWord(p1Form, values, b.field) != 0)
                integrity |= b.bit;
        // The masks are rebuilt from the boxes. IPsec_aes with IPsec_aes256 gives 8 + 32 = 40;
        // with no box ticked the mask becomes 1, not 0, a bit that no box owns.
        p.encryption = enc != 0 ? enc : 1;
        p.integrity = integrity != 0 ? integrity : 1;
        p.lifetime.flags = PM_LIFETIME_SECONDS;
        p.lifetime.kilobytes = 0;
    }
    // Aggressive mode is the IKE block's reserved word; main mode clears it, IKEv2 never has it.
    if (v2() || webuiFormWord(p1Form, values, "IPsec_mode") == kMain)
        p.reserved = 0;
    if (pressed("IPsec_edit")) {
        w.dhGroupTarget = kPhase1Groups;
        return reply(context, "/ipsec_dhgroup.htm");
    }
    // With keyingChoice 1 Back goes straight to the template's first page, past the identity page.
    if (pressed("Back"))
        return reply(context, w.keyingChoice == 1 ? "/ipsec_creipsec.htm" : "/ipsec_idenauth.htm");
    if (pressed("Next")) {
        errnoSet(0);
        int refused = validatePmIkeP1Info(&p);
        if (refused != 0 || fault != 0) {
            // errno is read only if the validator refused; the unreadable lifetime is added in any
            // case, so both kinds of fault can be reported in one reply. Bits outside 0x3C00 lead
            // to the general message.
            uint32_t bits = fault | (refused != 0 ? (uint32_t)errnoGet() : 0);
            if ((bits & 0x400) != 0)
                webuiIpsecMessage(context, 4618);
            if ((bits & 0x800) != 0) {
                webuiIpsecMessage(context, 4619);
                char range[1024] = "";
                qvNlsGetIntMessage(6426, range, zvwebRequestNlsLanguage(context), NLS_SET_UTF8, 600, v2() ? 86400 : -1);
                append(range);
                append("<br />");
            }
            if ((bits & 0x1000) != 0)
                webuiIpsecMessage(context, 3135);
            if ((bits & 0x2000) != 0)
                webuiIpsecMessage(context, 3134);
            if ((bits & 0x3C00) == 0)
                webuiIpsecMessage(context, 6236);
            ipsec_result_flag = 1;
            return webuiIpsecErrorBack(context, kBackPhase1);
        }
        if (ipsec_result_flag == 1)
            return webuiIpsecErrorBack(context, kBackPhase1);
        // The next page works with the tunnel end points, so they are taken from the address
        // template before it opens.
        tunnelEndsFromAddresses(context);
        return reply(context, "/ipsec_proto.htm");
    }
    if (pressed("Cancel")) {
        // Outside mode 5, Cancel goes back to the template list and the wizard goes on; in mode 5
        // it ends the wizard altogether.
        if (w.wizardMode != 5)
            return reply(context, "/ipsec_tmpl.htm");
        webuiIpsecForgetKeys();
        w.wizardMode = 10;
        endWizard(context);
        return redirect("/ipsec_main.htm");
    }
    return nullptr;
}

void *ewaFormServe_DHGrpcfg(EwsContext_s *context, void *values)
{
    static char ok[ZVWEB_NLS_TEXT];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    webuiFormSetText(dhForm, values, "Ok", zvwebGetNlsStrBuf(context, 4073, ok));
    webuiFormSetText(dhForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(dhForm, values, "Hide", CommonWizardInfo.wizardId);
    uint32_t mask = w.dhGroupTarget == kPfsGroups ? w.policy.pfs.groups : ike().dhGroups;
    // Bits 1 to 8 are tested against the list for 1, also in an IKEv2 template, and bits 9 to 14
    // against the list for 2. That second mask is 0 for IKEv1, so the higher groups are neither
    // shown nor accepted there.
    uint32_t v1Groups = pmGetSupportedDHGroups(1), v2Groups = v2() ? pmGetSupportedDHGroups(2) : 0;
    for (uint32_t bit = 1; bit <= 14; bit++) {
        uint32_t supported = bit <= 8 ? v1Groups : v2Groups;
        bool shown = (supported & (1u << bit)) != 0;
        // Groups 19 to 24 only for an IKEv2 template that supports them.
        if (bit <= 8 || shown)
            webuiFormSetWord(dhForm, values, kGroupBoxes[bit - 1], shown && (mask & (1u << bit)) != 0 ? 1 : 0);
    }
    return nullptr;
}

// Ok replaces the target mask; any other button leaves it unchanged and just returns to the page
// that opened this one.
void *ewaFormSubmit_DHGrpcfg(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    if (!hideMatches(dhForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, dhForm, values);
    if (pressedIn(dhForm, values, "Ok")) {
        uint32_t v1Groups = pmGetSupportedDHGroups(1), v2Groups = v2() ? pmGetSupportedDHGroups(2) : 0;
        uint32_t mask = 0;
        for (uint32_t bit = 1; bit <= 14; bit++) {
            uint32_t supported = bit <= 8 ? v1Groups : v2Groups;
            // Support is checked again here, so a box posted for a group the device does not
            // support adds nothing to the mask.
            if ((supported & (1u << bit)) != 0 && webuiFormWord(dhForm, values, kGroupBoxes[bit - 1]) != 0)
                mask |= 1u << bit;
        }
        // An empty choice is stored as bit 0, which the group lists show as their own entry with
        // value 9. IPsec_dh2 with IPsec_dh14, in contrast, are bits 2 and 4 and give 4 + 16 = 20.
        if (mask == 0)
            mask = 1;
        if (w.dhGroupTarget == kPfsGroups)
            w.policy.pfs.groups = mask;
        else
            ike().dhGroups = mask;
    }
    return reply(context, w.dhGroupTarget == kPfsGroups ? "/ipsec_ikeadvanced.htm" : "/ipsec_ikeauth.htm");
}

void *ewaFormServe_IKEAdvanced(EwsContext_s *context, void *values)
{
    static char edit[ZVWEB_NLS_TEXT], ok[ZVWEB_NLS_TEXT];
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    const PmIpsecPolicy &p = w.policy;
    webuiFormSetWord(advForm, values, "IPsec_session", w.pfsSession == 4 ? 1 : 0);
    webuiFormSetWord(advForm, values, "IPsec_replay", p.antiReplay != 0 ? 1 : 0);
    // The stored values 1 and 2 select kBitA and kBitB, and everything else kBitC. The field is
    // set for IKEv2 only, which is also the only case in which the submit handler reads it.
    if (v2())
        webuiFormSetWord(advForm, values, "IPsec_ESN", p.esn == 1 ? kBitA : p.esn == 2 ? kBitB : kBitC);
    webuiFormSetText(advForm, values, "IPsec_PFSedit", zvwebGetNlsStrBuf(context, 4499, edit));
    webuiFormSetText(advForm, values, "Ok", zvwebGetNlsStrBuf(context, 4073, ok));
    webuiFormSetText(advForm, values, "Cancel", cancelbutton(context));
    webuiFormSetWord(advForm, values, "Hide", CommonWizardInfo.wizardId);
    return nullptr;
}

void *ewaFormSubmit_IKEAdvanced(EwsContext_s *context, void *values)
{
    IpsecConfigInfo_t &w = ipsecConfigInfo;
    PmIpsecPolicy &p = w.policy;
    CommonWizardInfo.errorBackPage = kBackAdvanced;
    clearMessages();
    if (!hideMatches(advForm, values))
        return reply(context, "/wizard_error.html");
    refresh(context, advForm, values);
    // Tested before anything is stored, so unlike on the identity page a Cancel leaves the
    // template as it was.
    if (pressedIn(advForm, values, "Cancel"))
        return reply(context, "/ipsec_proto.htm");
    w.pfsSession = webuiFormWord(advForm, values, "IPsec_session") != 0 ? 4 : 1;
    p.pfs.mode = 0;
    p.antiReplay = webuiFormWord(advForm, values, "IPsec_replay") != 0 ? 1 : 0;
    if (pressedIn(advForm, values, "IPsec_PFSedit")) {
        w.dhGroupTarget = kPfsGroups;
        return reply(context, "/ipsec_dhgroup.htm");
    }
    if (v2()) {
        uint32_t esn = webuiFormWord(advForm, values, "IPsec_ESN");
        p.esn = esn == kBitB ? 2 : esn == kBitA ? 1 : 3;
    }
    if (w.pfsSession == 4) {
        p.pfs.mode |= 4;
        p.pfs.on = 1;
    } else {
        // The whole block is replaced, so groups picked earlier do not survive when the session
        // box is cleared.
        p.pfs = {0, 1, 1};
    }
    errnoSet(0);
    if (validatePmPfs(&p.pfs) != 0) {
        webuiIpsecMessage(context, ((uint32_t)errnoGet() & PM_ERR_IKE_PFS) != 0 ? 6423 : 6236);
        ipsec_result_flag = 1;
    }
    // This combination is refused only for IKEv2: ESN value 2 needs replay detection. It is
    // checked even if the test above failed, so both messages can appear together.
    if (v2() && p.esn == 2 && p.antiReplay == 0) {
        webuiIpsecMessage(context, 3222);
        ipsec_result_flag = 1;
    }
    if (ipsec_result_flag == 1)
        return webuiIpsecErrorBack(context, kBackAdvanced);
    return reply(context, "/ipsec_proto.htm");
}

} // extern "C"
