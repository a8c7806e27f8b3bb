// "/kerberos_config.htm" and "/kerberos_manual.htm": the Kerberos settings of an IPsec rule,
// imported from a configuration file and a key table or entered by hand, the upload receiver of
// the two files, and the values other pages show of the stored settings.
#include <openssl/crypto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys55.h"
#include "dmKeys5F.h"
#include "ewsPage.h"
#include "iosLib.h"
#include "krbLib.h"
#include "qvApi.h"
#include "securityEventLog.h"
#include "tcpSyslog.h"
#include "webuiForms.h"
#include "webuiHelpers.h"
#include "webuiKerb.h"
#include "webuiNetPages.h"
#include "webuiPage.h"
#include "webuiPredicates.h"
#include "webuiWizard.h"

namespace {

// Both tables are passed with the field name to the form helpers, so a field must be looked up in
// the table of its own page.
const VorawebFormRow *const configForm = &vorawebForm_KerberosConfig;
const VorawebFormRow *const manualForm = &vorawebForm_KerbManualConfig;
// Values of the "Kerb_Authtype" choice; the next three are those of "Kerb_encryptn_type".
constexpr uint32_t kOptionManual = 135, kOptionImport = 136;
constexpr uint32_t kOptionDes = 137, kOptionAes128 = 138, kOptionAes256 = 139;
// Stored as errorBackPage, to tell the import page from the manual one.
constexpr uint32_t kBackImport = 58, kBackManual = 59;
constexpr size_t kMessage = 512;
// A number the field cannot stand for: the agent's checks refuse it.
constexpr uint32_t kNotANumber = 0xFFFFFFFFu;

// Handed back by webuiKrbFilePost for an accepted file. There is one instance, so each accepted
// file overwrites the last one's details.
struct Upload {
    uint32_t first, second;
    char name[128];
};
Upload g_upload;

void *reply(EwsContext_s *context, const char *page)
{
    webuiSendReply(context, page);
    return nullptr;
}

// Takes the pointer by reference and leaves it null, so a second call does nothing. The size must
// be that of the allocation; OPENSSL_cleanse is used because a plain memset before free may be
// optimised away.
void wipeFree(uint8_t *&p, size_t size)
{
    if (p != nullptr) {
        OPENSSL_cleanse(p, size);
        free(p);
        p = nullptr;
    }
}

// The decimal value of a field; kNotANumber for anything but 1 to 10 digits within 32 bits.
uint32_t decimal(const char *text)
{
    size_t n = strlen(text);
    // Ten digits at most keep strtoull far from overflow; signs, spaces and empty text are refused
    // as well.
    if (n == 0 || n > 10 || strspn(text, "0123456789") != n)
        return kNotANumber;
    unsigned long long v = strtoull(text, nullptr, 10);
    // The largest number accepted is 4294967294, because 4294967295 is kNotANumber itself.
    return v > 0xFFFFFFFEull ? kNotANumber : (uint32_t)v;
}

// Cuts the text to size - 1 characters and terminates it; size must be at least 1, or the
// subtraction wraps.
void copyText(char *out, size_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = 0;
}

// A message text and "<br />" appended to the page's messages.
void message(EwsContext_s *context, char *messages, int id)
{
    char text[ZVWEB_NLS_TEXT];
    zvwebGetNlsStrBuf(context, id, text);
    size_t at = strlen(messages);
    // The bound is kMessage, not a parameter, so every buffer passed in must have exactly that
    // size and start as a valid string. Text that does not fit is cut off.
    snprintf(messages + at, kMessage - at, "%s<br />", text);
}

void audit(const char *value)
{
    char client[46] = "";
    // An address that cannot be read is logged as empty, so the entry is still written.
    if (qvNgDataGet(mirlKeySyslogLastClientIP, QV_DATA_STRING, client, sizeof client) < 0)
        client[0] = 0;
    client[sizeof client - 1] = 0;
    securityEventLog(0, 4,
                     "IPsec configuration change; item=Kerberos_settings value=%s source_IP=\"%s\" outcome=success",
                     value, client);
}

void *errorBack(EwsContext_s *context, const char *messages, uint32_t page)
{
    CommonWizardInfo.errorBackPage = page;
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    // The messages sit in the submit's local array, so they are copied to the connection, where
    // they outlive the call.
    if (c != nullptr)
        snprintf(c->resultText, sizeof c->resultText, "%s", messages);
    return reply(context, "/error_back.htm");
}

void serveCommon(EwsContext_s *context, const VorawebFormRow *form, void *values)
{
    webuiFormSetText(form, values, "Next", nextbutton(context));
    webuiFormSetText(form, values, "Cancel", cancelbutton(context));
    // The wizard id goes out with the page and comes back with the submit, which passes it to
    // webuiWizardStep.
    webuiFormSetWord(form, values, "Hide", CommonWizardInfo.wizardId);
}

// The SNTP record of the working copy checked: its messages, false when refused.
bool sntpValid(EwsContext_s *context, char *messages)
{
    if (krbValidateSNTPInfo(mirlKeyKrbSntpInfo, &ipsecKrbConfigInfo.sntp, sizeof(KrbSntpInfo)) == 0)
        return true;
    // The reasons for the refusal are in errno, so it is read before any further call can change
    // it.
    uint32_t bits = (uint32_t)errnoGet();
    if (bits & KRB_ERR_SNTP_SERVER)
        message(context, messages, 3123);
    if (bits & KRB_ERR_SNTP_INTERVAL)
        message(context, messages, 3121);
    // A refusal with neither known bit still gets a message, so the error page does not come up
    // empty.
    if ((bits & (KRB_ERR_SNTP_SERVER | KRB_ERR_SNTP_INTERVAL)) == 0)
        message(context, messages, 3121);
    return false;
}

// Handles the configuration file, the key table and the time settings one after another, without
// stopping at an error, so that one page reports all problems. Each part is stored as soon as it
// passes: if the key table is refused, a good configuration file stays stored.
void *importFiles(EwsContext_s *context, void *values, char *messages)
{
    KrbWorkingCopy_t &w = ipsecKrbConfigInfo;
    bool error = false;
    // The configuration file, with its terminator (the agent's key holds 4095 characters).
    if (KrbConfFileBuffer == nullptr || KrbConfFileLen == 0 || KrbConfFileLen > WEBUI_KRB_FILE_MAX ||
        qvNgDataSet(mirlKeyKrbConfigFile, QV_DATA_STRING, KrbConfFileBuffer, (int)KrbConfFileLen + 1) < 0) {
        message(context, messages, 3117);
        message(context, messages, 3118);
        error = true;
    } else {
        audit("conf_file");
    }
    // The key table.
    if (KrbFileBuffer == nullptr || KrbFileLen == 0 || KrbFileLen > WEBUI_KRB_FILE_MAX) {
        message(context, messages, 3119);
        message(context, messages, 3120);
        error = true;
    } else if (qvNgDataSet(mirlKeyKrbKeytabFile, QV_DATA_UNICODE, KrbFileBuffer, (int)KrbFileLen) < 0) {
        // The check runs only after the store has refused the table, to find out which messages
        // fit.
        if (krbValidateKeytabFile(mirlKeyKrbKeytabFile, KrbFileBuffer, KrbFileLen) != 0) {
            if ((uint32_t)errnoGet() & KRB_ERR_PRINCIPAL) {
                message(context, messages, 3280);
            } else {
                message(context, messages, 3119);
                message(context, messages, 3120);
            }
        } else {
            // The check passes but the store refused it: still not stored.
            message(context, messages, 3119);
            message(context, messages, 3120);
        }
        error = true;
    } else {
        audit("keytab_file");
    }
    // The time synchronisation.
    copyText(w.sntp.server, sizeof w.sntp.server, webuiFormText(configForm, values, "Kerb_SNTPServer"));
    // Text that is no number becomes kNotANumber and goes on to sntpValid, which decides on it.
    w.sntp.period = decimal(webuiFormText(configForm, values, "Kerb_TimeSynPeriod"));
    if (!sntpValid(context, messages)) {
        error = true;
    } else if (qvNgDataSet(mirlKeyKrbSntpInfo, QV_DATA_STRUCT, &w.sntp, sizeof w.sntp) < 0) {
        message(context, messages, 3121);
        error = true;
    } else if (w.sntp.server[0] != 0) {
        // An empty server name can be stored too, but makes no log entry.
        audit("SNTP_info");
    }
    // Both files are wiped whatever the outcome, so after an error they have to be uploaded again.
    unRegisterKrbContext(context);
    // Clears the flag but keeps Krb_fsh, so the next upload sets the flag again without
    // registering a second file system.
    KrbRegTrue = 0;
    if (!error)
        return reply(context, "/ipsec_idenauth.htm");
    return errorBack(context, messages, kBackImport);
}

// Pairs an error bit of the configuration check with the message that explains it.
struct ConfigBit {
    uint32_t bit;
    int id;
};
// In the order the page reports them.
const ConfigBit kConfigBits[] = {
    {KRB_ERR_PRINCIPAL, 3125},  {KRB_ERR_KDC, 3124},        {KRB_ERR_PASSWORD, 3113},   {KRB_ERR_KEY_VERSION, 3126},
    {KRB_ERR_CLOCK_SKEW, 3127}, {KRB_ERR_ENCRYPTION, 3128}, {KRB_ERR_ITERATIONS, 3129}, {KRB_ERR_DES3_ITERATIONS, 3130},
};

} // namespace

extern "C" {

// Carries the settings from page to page until a submit stores them. It is one global, not one per
// connection.
KrbWorkingCopy_t ipsecKrbConfigInfo;
uint8_t *KrbFileBuffer;
// Counts the bytes received, not those copied, so it can exceed the size of the buffer.
uint32_t KrbFileLen;
uint8_t *KrbConfFileBuffer;
uint32_t KrbConfFileLen;
// Tells Krb_write which buffer the incoming data belongs to; 0 means that no upload is expected.
uint32_t KrbFileType;
uint32_t KrbRegTrue;
void *Krb_fsh;
// Set by a missing or unsupported file name and cleared when the first page is served; until then
// further files are ignored.
uint32_t KrbfileNameInvalid;

void webuiKrbWorkingCopyDefaults(void)
{
    // Wiping the whole structure removes an earlier password and also resets the manual choice to
    // 0, before the defaults are filled in.
    OPENSSL_cleanse(&ipsecKrbConfigInfo, sizeof ipsecKrbConfigInfo);
    krbGetDefaultConfigInfo(&ipsecKrbConfigInfo.config);
    krbGetDefaultSNTPInfo(&ipsecKrbConfigInfo.sntp);
}

// ---- the upload

void *webuiKrbFilePost(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem **fileSystem)
{
    // Cleared first, so every early return leaves the caller without a file system for the data.
    if (fileSystem != nullptr)
        *fileSystem = nullptr;
    if (parameters == nullptr || parameters->fileName[0] == 0) {
        KrbfileNameInvalid = 1;
        return nullptr;
    }
    if (KrbfileNameInvalid)
        return nullptr;
    // The last dot decides and case counts: "site.v2.keytab" is a key table, while "krb5.conf.bak"
    // and "krb5.CONF" are refused.
    const char *dot = strrchr(parameters->fileName, '.');
    uint32_t kind = 0;
    if (dot != nullptr && strcmp(dot, ".conf") == 0)
        kind = WEBUI_KRB_CONF;
    else if (dot != nullptr && strcmp(dot, ".keytab") == 0)
        kind = WEBUI_KRB_KEYTAB;
    if (kind == 0) {
        KrbfileNameInvalid = 1;
        return nullptr;
    }
    // After a submit the flag is 0 while the handle still exists; in that case only the flag is
    // set again.
    if (!KrbRegTrue || Krb_fsh == nullptr) {
        // Registered once and kept: every later upload uses the same file system.
        if (Krb_fsh == nullptr)
            Krb_fsh = ewaExtAppRegister(nullptr, nullptr, nullptr, nullptr, Krb_write, Krb_close);
        if (Krb_fsh == nullptr)
            return nullptr;
        KrbRegTrue = 1;
    }
    // The configuration file keeps a terminator after its 4096 bytes.
    uint8_t *&buffer = kind == WEBUI_KRB_CONF ? KrbConfFileBuffer : KrbFileBuffer;
    // Bound by reference like the buffer, so the steps below work on the globals of whichever kind
    // was sent.
    uint32_t &length = kind == WEBUI_KRB_CONF ? KrbConfFileLen : KrbFileLen;
    // An earlier upload of the same kind is replaced; the other kind is left alone, so both files
    // can arrive one after the other.
    wipeFree(buffer, WEBUI_KRB_FILE_MAX + 1);
    // Zero-filled, so the configuration file is terminated at any length up to the limit, which
    // lets importFiles store it with length + 1.
    buffer = (uint8_t *)calloc(1, WEBUI_KRB_FILE_MAX + 1);
    // Reset before the allocation is tested: a failure leaves a null buffer and length 0, which
    // importFiles refuses.
    length = 0;
    if (buffer == nullptr)
        return nullptr;
    // Must be set before data arrives, because Krb_write picks its buffer by it.
    KrbFileType = kind;
    ewaExtAppReset(context);
    g_upload.first = 0;
    g_upload.second = 1;
    copyText(g_upload.name, sizeof g_upload.name, parameters->fileName);
    if (fileSystem != nullptr)
        *fileSystem = (EwsFileSystem *)Krb_fsh;
    return &g_upload;
}

// Appends a chunk to the buffer of the current kind. It reports the full length even for data it
// drops, so the transfer runs on to the submit, where errors are reported.
int Krb_write(EwsContext_s *context, void *, const uint8_t *data, uint32_t length)
{
    const char *url = context != nullptr ? context->url : nullptr;
    uint8_t *buffer = nullptr;
    uint32_t *count = nullptr;
    // The 20 characters are the whole path, so a query string may follow it.
    if (KrbFileType == WEBUI_KRB_KEYTAB && url != nullptr && strncmp(url, "/kerberos_config.htm", 20) == 0) {
        buffer = KrbFileBuffer;
        count = &KrbFileLen;
    } else if (KrbFileType == WEBUI_KRB_CONF) {
        buffer = KrbConfFileBuffer;
        count = &KrbConfFileLen;
    }
    if (count == nullptr)
        return (int)length;
    // Past the limit the chunk is counted, not copied: the submit refuses the file by its count.
    if (buffer != nullptr && (uint64_t)*count + length <= WEBUI_KRB_FILE_MAX)
        memcpy(buffer + *count, data, length);
    // Added in 64 bits and held at the 32-bit maximum, so a huge upload cannot wrap round to a
    // small count. With 4000 bytes held, a chunk of 200 makes the count 4200, over the limit of
    // 4096, and later chunks are not copied either.
    uint64_t total = (uint64_t)*count + length;
    *count = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)total;
    return (int)length;
}

// Nothing is released here, as the buffers must last until the submit.
int Krb_close(void *, int) { return 0; }

void *Krb_get(EwsContext_s *, EwsFileParams_s *, EwsFileSystem *) { return nullptr; }

// Wipes both uploads and resets their state, but leaves Krb_fsh and KrbRegTrue alone; callers
// clear the flag where they want to. A null context skips just the last step.
void unRegisterKrbContext(EwsContext_s *context)
{
    wipeFree(KrbFileBuffer, WEBUI_KRB_FILE_MAX + 1);
    wipeFree(KrbConfFileBuffer, WEBUI_KRB_FILE_MAX + 1);
    KrbFileLen = 0;
    KrbConfFileLen = 0;
    KrbFileType = 0;
    if (context != nullptr)
        ewaExtAppReset(context);
}

// ---- values

int isKerberosConfigured(void) { return krbGetConfigurationState() == 0 ? 1 : 0; }

char *isKerberosInstalled(EwsContext_s *context) { return zvwebGetNlsStr(context, isKerberosConfigured() ? 4874 : 67); }

char *getKerbViewDetails(EwsContext_s *context, char *out, size_t size)
{
    KrbConfigInfo config;
    KrbSntpInfo sntp;
    // Zeroed first because the results of the reads are not tested: settings that cannot be read
    // show as empty text and 0.
    memset(&config, 0, sizeof config);
    memset(&sntp, 0, sizeof sntp);
    qvNgDataGet(mirlKeyKrbConfigInfo, QV_DATA_STRUCT, &config, sizeof config);
    qvNgDataGet(mirlKeyKrbSntpInfo, QV_DATA_STRUCT, &sntp, sizeof sntp);
    // Stored text is terminated here before it is handled as strings.
    config.kdcServer[sizeof config.kdcServer - 1] = 0;
    config.principalRealm[sizeof config.principalRealm - 1] = 0;
    sntp.server[sizeof sntp.server - 1] = 0;
    // The password came along with the record but is not shown, so it is wiped at once, ahead of
    // the early return below.
    OPENSSL_cleanse(config.keytabPassword, sizeof config.keytabPassword);
    if (out == nullptr || size == 0)
        return out;
    // Gives the rows a valid string to append to, since each one starts at the current end.
    snprintf(out, size, " ");
    const char *open = "<tr><td style=\"padding-left:20px\">";
    const char *middle = ":</td><td style=\"padding-left:20px\">";
    // Adds one table row; unit 0 means no unit. The value goes in unescaped, so text from the
    // settings must pass through ConvertForHtmlDisplay first.
    auto row = [&](int label, const char *value, int unit) {
        char l[ZVWEB_NLS_TEXT], u[ZVWEB_NLS_TEXT] = "";
        zvwebGetNlsStrBuf(context, label, l);
        if (unit != 0) {
            u[0] = ' ';
            zvwebGetNlsStrBuf(context, unit, u + 1);
        }
        // The end is measured anew for each row; once the buffer is full, further rows add
        // nothing.
        size_t at = strlen(out);
        snprintf(out + at, size - at, "%s %s %s %s%s %s", open, l, middle, value, u, "</td></tr>");
    };
    char text[600];
    snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(config.kdcServer));
    row(4886, text, 0);
    snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(config.principalRealm));
    row(4887, text, 0);
    // A fixed row of stars, which reveals neither the length of the password nor whether one is
    // set.
    row(4170, " *********** ", 0);
    const char *type = config.encryptionType == KRB_ETYPE_DES3     ? "DES-CBC-MD5"
                       : config.encryptionType == KRB_ETYPE_AES128 ? "AES128-SHA1"
                       : config.encryptionType == KRB_ETYPE_AES256 ? "AES256-SHA1"
                                                                   : nullptr;
    // An encryption type outside the three known ones gets no row.
    if (type != nullptr)
        row(269, type, 0);
    snprintf(text, sizeof text, "%u", (unsigned)config.keyVersion);
    row(4889, text, 0);
    snprintf(text, sizeof text, "%u", (unsigned)config.clockSkew);
    row(4891, text, 4129);
    snprintf(text, sizeof text, "%u", (unsigned)sntp.period);
    row(4882, text, 4883);
    snprintf(text, sizeof text, "%s", ConvertForHtmlDisplay(sntp.server));
    row(4880, text, 0);
    return out;
}

// ---- the first page

void *ewaFormServe_KerberosConfig(EwsContext_s *context, void *values)
{
    // Static, so the text is still there after the function returns.
    static char period[12];
    // Serving the page again lifts the block that a bad file name put on further uploads.
    KrbfileNameInvalid = 0;
    snprintf(period, sizeof period, "%u", (unsigned)ipsecKrbConfigInfo.sntp.period);
    webuiFormSetText(configForm, values, "Kerb_TimeSynPeriod", period);
    webuiFormSetText(configForm, values, "Kerb_SNTPServer", ipsecKrbConfigInfo.sntp.server);
    webuiFormSetWord(configForm, values, "Kerb_Authtype", ipsecKrbConfigInfo.manual ? kOptionManual : kOptionImport);
    serveCommon(context, configForm, values);
    return nullptr;
}

void *ewaFormSubmit_KerberosConfig(EwsContext_s *context, void *values)
{
    char messages[kMessage] = "";
    updateLastClient(context);
    KrbWorkingCopy_t &w = ipsecKrbConfigInfo;
    bool next = webuiFormReturned(configForm, values, "Next");
    // The choice is acted on only if the wizard accepts the step; if not, control falls through to
    // the clean-up below.
    if (next && webuiWizardStep(context, webuiFormWord(configForm, values, "Hide"))) {
        uint32_t choice = webuiFormWord(configForm, values, "Kerb_Authtype");
        if (choice == kOptionManual) {
            // Files sent along with the manual choice are not needed, so they are wiped before the
            // page changes.
            unRegisterKrbContext(context);
            KrbRegTrue = 0;
            w.manual = 1;
            // The manual page starts with the default time settings instead of those left from an
            // import.
            krbGetDefaultSNTPInfo(&w.sntp);
            return reply(context, "/kerberos_manual.htm");
        }
        if (choice == kOptionImport) {
            w.manual = 0;
            return importFiles(context, values, messages);
        }
        // Neither option was chosen: the files are dropped and the page is sent again.
        unRegisterKrbContext(context);
        return reply(context, "/kerberos_config.htm");
    }
    // Nothing received stays behind a refused or cancelled page.
    unRegisterKrbContext(context);
    KrbRegTrue = 0;
    // A refused "Next" ends here like a form without either button; only "Cancel" goes on, and it
    // has to pass the wizard step too.
    if (next || !webuiFormReturned(configForm, values, "Cancel"))
        return nullptr;
    if (!webuiWizardStep(context, webuiFormWord(configForm, values, "Hide")))
        return nullptr;
    return reply(context, "/ipsec_idenauth.htm");
}

// ---- the manual page

void *ewaFormServe_KerbManualConfig(EwsContext_s *context, void *values)
{
    // Three buffers, because the three numbers are on the same page at the same time.
    static char version[12], skew[12], period[12];
    const KrbWorkingCopy_t &w = ipsecKrbConfigInfo;
    webuiFormSetText(manualForm, values, "Kerb_KdcServer", w.config.kdcServer);
    webuiFormSetText(manualForm, values, "Kerb_PrincRlm", w.config.principalRealm);
    // The password is never shown.
    webuiFormSetText(manualForm, values, "Kerb_pwd", "");
    snprintf(version, sizeof version, "%u", (unsigned)w.config.keyVersion);
    snprintf(skew, sizeof skew, "%u", (unsigned)w.config.clockSkew);
    snprintf(period, sizeof period, "%u", (unsigned)w.sntp.period);
    webuiFormSetText(manualForm, values, "Kerb_KeyVersion", version);
    webuiFormSetText(manualForm, values, "Kerb_ClockSkew", skew);
    webuiFormSetText(manualForm, values, "Kerb_TimeSynPeriod", period);
    webuiFormSetText(manualForm, values, "Kerb_ManSNTPServer", w.sntp.server);
    uint32_t type = w.config.encryptionType;
    // In FIPS mode the DES type selects no option, although the working copy still holds it.
    if (type == KRB_ETYPE_DES3 && !isFIPS140_Compliance())
        webuiFormSetWord(manualForm, values, "Kerb_encryptn_type", kOptionDes);
    else if (type == KRB_ETYPE_AES128)
        webuiFormSetWord(manualForm, values, "Kerb_encryptn_type", kOptionAes128);
    else if (type == KRB_ETYPE_AES256)
        webuiFormSetWord(manualForm, values, "Kerb_encryptn_type", kOptionAes256);
    // Shows a value that suits the type, not the stored count; the submit takes the field as it
    // comes back unless the type is DES.
    webuiFormSetText(manualForm, values, "Kerb_iterationCount", type == KRB_ETYPE_DES3 ? "0" : "4096");
    serveCommon(context, manualForm, values);
    return nullptr;
}

void *ewaFormSubmit_KerbManualConfig(EwsContext_s *context, void *values)
{
    char messages[kMessage] = "";
    updateLastClient(context);
    KrbWorkingCopy_t &w = ipsecKrbConfigInfo;
    uint32_t hide = webuiFormWord(manualForm, values, "Hide");
    if (!webuiFormReturned(manualForm, values, "Next")) {
        // Cancelling also needs an accepted wizard step, and it returns before any field is
        // copied, so the working copy stays as it was.
        if (webuiFormReturned(manualForm, values, "Cancel") && webuiWizardStep(context, hide))
            return reply(context, "/ipsec_idenauth.htm");
        return nullptr;
    }
    if (!webuiWizardStep(context, hide))
        return nullptr;
    // Fields go into the working copy before they are checked, so after an error the page shows
    // what was entered, except the password.
    copyText(w.config.kdcServer, sizeof w.config.kdcServer, webuiFormText(manualForm, values, "Kerb_KdcServer"));
    copyText(w.config.principalRealm, sizeof w.config.principalRealm,
             webuiFormText(manualForm, values, "Kerb_PrincRlm"));
    copyText(w.config.keytabPassword, sizeof w.config.keytabPassword, webuiFormText(manualForm, values, "Kerb_pwd"));
    uint32_t choice = webuiFormWord(manualForm, values, "Kerb_encryptn_type");
    const char *iterations = webuiFormText(manualForm, values, "Kerb_iterationCount");
    // DES is accepted only outside FIPS mode, and its iteration count is set to 0 whatever the
    // field says.
    if (choice == kOptionDes && !isFIPS140_Compliance()) {
        w.config.encryptionType = KRB_ETYPE_DES3;
        w.config.counter = 0;
    } else if (choice == kOptionAes128 || choice == kOptionAes256) {
        w.config.encryptionType = choice == kOptionAes128 ? KRB_ETYPE_AES128 : KRB_ETYPE_AES256;
        w.config.counter = decimal(iterations);
    } else {
        // DES in FIPS mode, or no choice: the type stays.
        w.config.counter = w.config.encryptionType == KRB_ETYPE_DES3 ? 0 : decimal(iterations);
    }
    // A bad number becomes kNotANumber here as well and is left to the check below.
    w.config.keyVersion = decimal(webuiFormText(manualForm, values, "Kerb_KeyVersion"));
    w.config.clockSkew = decimal(webuiFormText(manualForm, values, "Kerb_ClockSkew"));
    bool error = false;
    if (krbValidateConfigInfo(mirlKeyKrbConfigInfo, &w.config, sizeof w.config) != 0) {
        // Read before the messages are built, as those calls could change errno.
        uint32_t bits = (uint32_t)errnoGet();
        // Several bits can be set at once, and each adds its message, in table order.
        for (const ConfigBit &b : kConfigBits)
            if (bits & b.bit)
                message(context, messages, b.id);
        // With none of the low eight bits set, one message is still given, so the error page has
        // something to show.
        if ((bits & 0xFFu) == 0)
            message(context, messages, 3125);
        error = true;
    }
    copyText(w.sntp.server, sizeof w.sntp.server, webuiFormText(manualForm, values, "Kerb_ManSNTPServer"));
    w.sntp.period = decimal(webuiFormText(manualForm, values, "Kerb_TimeSynPeriod"));
    // Checked even when the settings above failed, so one answer lists the errors of both records.
    if (!sntpValid(context, messages))
        error = true;
    // Unlike the import, nothing is written until both records have passed. The time settings are
    // written second, so if that write fails the first record is already stored.
    if (!error && (qvNgDataSet(mirlKeyKrbConfigInfo, QV_DATA_STRUCT, &w.config, sizeof w.config) < 0 ||
                   qvNgDataSet(mirlKeyKrbSntpInfo, QV_DATA_STRUCT, &w.sntp, sizeof w.sntp) < 0)) {
        message(context, messages, 6236);
        error = true;
    }
    // The password is in the store now (or refused): the working copy forgets it.
    OPENSSL_cleanse(w.config.keytabPassword, sizeof w.config.keytabPassword);
    // Comes after the wipe, so the password is gone on this path too and has to be entered again.
    if (error)
        return errorBack(context, messages, kBackManual);
    reply(context, "/ipsec_idenauth.htm");
    audit("manual_configuration");
    // As with the import, time settings without a server name are stored but not logged.
    if (w.sntp.server[0] != 0)
        audit("SNTP_info");
    return nullptr;
}

} // extern "C"
