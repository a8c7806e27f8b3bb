// The TXT records of the Bonjour services: the builder, its attribute texts and the capability
// predicates it reads from the data manager and, for a few, from the printer over PML.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys47.h"
#include "dmKeys4B.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ippUtil.h"
#include "lmLib.h"
#include "lpdQueue.h"
#include "mdnsInternal.h"
#include "mirlModule.h"
#include "pmlAccess.h"
#include "securityLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_MDNS, LM_MODULE_MDNS, __FILE__, 0};
constexpr uint32_t kPmlTimeout = 15000000u;
constexpr int kPdlLimit = 256;

bool readWord(uint32_t key, uint32_t *value)
{
    *value = 0;
    return qvDataGet(key, QV_DATA_UINT32, value, 4) >= 0;
}

bool containsNoCase(const char *text, const char *word)
{
    size_t n = strlen(word);
    for (const char *p = text; *p != 0; p++)
        if (strncasecmp(p, word, n) == 0)
            return true;
    return false;
}

bool languageBit(uint32_t bit)
{
    uint32_t v;
    if (!readWord(mirlKeyPeriphSupportedLang, &v)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s", "");
        return false;
    }
    return (v & bit) != 0;
}

bool capabilityBit(uint32_t bit)
{
    uint32_t v;
    if (!readWord(mirlKeyPeriphCapabilities, &v)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s", "");
        return false;
    }
    return (v & bit) != 0;
}

bool deviceIdHas(const char *word)
{
    static char id[1024];
    if (dmGetStringOr(cKeyBpDeviceId, id, sizeof id, nullptr, 0) != 0)
        return false;
    return containsNoCase(id, word);
}

bool ippControlIs(uint32_t a, uint32_t b)
{
    uint32_t v;
    return readWord(cKeyTcpAppIPPCtrl, &v) && (v == a || v == b);
}

bool urfSet()
{
    char urf[256];
    return dmGetStringOr(mirlKeyMDNSURF, urf, sizeof urf, nullptr, 0) == 0 && urf[0] != 0;
}

// The text cut to at most max bytes, never inside a UTF-8 character.
void cutUtf8(char *text, size_t max)
{
    size_t n = strlen(text);
    if (n <= max)
        return;
    while (max > 0 && ((unsigned char)text[max] & 0xC0) == 0x80)
        max--;
    text[max] = 0;
}

// Appends one string when its length plus one is below the room left.
struct Record {
    uint8_t *buffer;
    int used;
    int size;
    void put(const char *text)
    {
        int n = (int)strlen(text);
        if (n + 1 >= size - used)
            return;
        used += cstring_to_pstring(text, buffer + used, size - used);
    }
};

PlatformStorage *storageOf(MdnsCore *core) { return core != nullptr ? (PlatformStorage *)core->platform : nullptr; }

} // namespace

extern "C" {

int cstring_to_pstring(const char *text, uint8_t *destination, int room)
{
    if (text == nullptr || destination == nullptr)
        return 0;
    size_t n = strlen(text);
    if (n > 255) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "cstring > 255\n");
        return 0;
    }
    if ((int)n + 1 > room)
        return 0;
    destination[0] = (uint8_t)n;
    memcpy(destination + 1, text, n);
    return (int)n + 1;
}

void add_to_pdl_str(char *list, const char *type, int limit)
{
    size_t length = strlen(list);
    if ((int)(length + 4 + strlen(type)) >= limit)
        return;
    if (length == 0)
        snprintf(list, (size_t)limit, "pdl=%s", type);
    else
        snprintf(list + length, (size_t)limit - length, ",%s", type);
}

int get_lpd_qname_and_type(int index, char *name, uint32_t *type)
{
    if (index < 0 || index >= LPD_QUEUE_ROWS)
        return 0;
    lpdQueueRecord_t q;
    memset(&q, 0, sizeof q);
    if (qvDataMGet(mirlKeyLPDQueueEntries, QV_DATA_STRUCT, &q, sizeof q, index) < 0)
        return 0;
    q.name[sizeof q.name - 1] = 0;
    if (name != nullptr)
        memcpy(name, q.name, sizeof q.name);
    if (type != nullptr)
        *type = q.processing;
    return (int)strlen(q.name);
}

void mdnsReadPrinterFacts(PlatformStorage *ps)
{
    if (ps == nullptr || ps->facts.read)
        return;
    MdnsPrinterFacts &f = ps->facts;
    memset(&f, 0, sizeof f);
    f.read = 1;
    // The UUID: a string with its two-byte symbol set first.
    static const uint32_t uuidObject[] = {1, 1, 3, 24, 0};
    uint8_t value[256];
    memset(value, 0, sizeof value);
    int n = pmlAccessGet(uuidObject, 5, PML_TYPE_STRING, value, 255, kPmlTimeout, 0);
    if (n > 2) {
        memcpy(f.uuid, value + 2, (size_t)n - 2);
        f.uuid[n - 2] = 0;
    }
    f.color = (uint8_t)is_color();
    f.duplex = (uint8_t)is_duplex();
    f.fax = (uint8_t)is_fax();
}

int get_admin_url(MdnsCore *core, char *buffer, int size)
{
    if (core == nullptr)
        return 0;
    static char host[1009];
    ConvertDomainNameToCString_withescape(&core->hostName, host, '\\');
    size_t n = strlen(host);
    if (n > 0 && host[n - 1] == '.')
        host[n - 1] = 0;
    char path[256];
    dmGetStringOr(mirlKeyMDNSAdminUrl, path, sizeof path, nullptr, 0);
    snprintf(buffer, (size_t)size, "adminurl=http://%s%s", host, path);
    return 1;
}

int get_uuid(PlatformStorage *ps, char *buffer, int size)
{
    mdnsReadPrinterFacts(ps);
    if (ps == nullptr || ps->facts.uuid[0] == 0)
        snprintf(buffer, (size_t)size, "UUID=urn:uuid:00000000-0000-0000-0000-000000000000");
    else
        snprintf(buffer, (size_t)size, "UUID=%s", ps->facts.uuid);
    return 1;
}

int get_mac(char *buffer, int size)
{
    uint8_t record[sizeof(UdrMacAddress)]; // the length word and six address bytes
    memset(record, 0, sizeof record);
    if (qvDataMGet(mirlKeyInterfaceDefaultMacAddress, QV_DATA_STRUCT, record, sizeof record, 0) < 0)
        return 0;
    const uint8_t *m = record + 4;
    snprintf(buffer, (size_t)size, "mac=%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 1;
}

int get_kind_attribute(char *buffer, int size)
{
    const char *const *kinds = getPrinterKind();
    if (kinds == nullptr)
        return 0;
    snprintf(buffer, (size_t)size, "kind=%s,%s,%s", kinds[0], kinds[1], kinds[2]);
    return 1;
}

int get_PaperMax_attribute(char *buffer, int size)
{
    char paper[17];
    if (dmGetStringOr(cKeyPaperMax, paper, sizeof paper, nullptr, 0) != 0 || paper[0] == 0)
        return 0;
    snprintf(buffer, (size_t)size, "PaperMax=%s", paper);
    return 1;
}

int is_pdl_postscript(void) { return languageBit(0x100); }
int is_pdl_pcl(void) { return languageBit(0x10); }
int is_pdl_pcl3gui(void) { return languageBit(0x20); }
int is_pdl_pclxl(void) { return languageBit(0x40); }
int is_pdl_qv_gl(void) { return languageBit(0x400); }
int is_binary_ps(void) { return capabilityBit(0x100); }
int is_copies(void) { return capabilityBit(0x80); }
int is_collate(void) { return capabilityBit(0x40); }
int is_sort(void) { return capabilityBit(0x20); }
int is_bind(void) { return capabilityBit(0x10); }
int is_staple(void) { return capabilityBit(0x08); }
int is_papercustom(void) { return capabilityBit(0x04); }
int is_pdl_qv_gl2(void) { return deviceIdHas("QV-GL/2"); }
int is_pdl_dw_pcl(void) { return deviceIdHas("DW-PCL"); }
int is_pdl_pdf(void) { return deviceIdHas("PDF"); }
int is_pdl_tiff(void) { return deviceIdHas("TIFF"); }
int is_pdl_jpeg(void) { return deviceIdHas("JPEG"); }
int is_scan(void) { return deviceIdHas("MFP") || deviceIdHas("Scan"); }
int is_authenticationRequired(void) { return dmGetUint32Or(cKeyIppAuth, 0, 0) == 1; }
int is_ePCL_supported(void)
{
    uint32_t v;
    return readWord(cKeySuPlatformVersion, &v) && v >= 3;
}
int is_ePCL_IPP_supported(void) { return is_ePCL_supported() && ippControlIs(1, 3); }
int is_ePCL_IPPS_supported(void) { return is_ePCL_supported() && ippControlIs(1, 2); }
int is_ippFaxOut(void)
{
    uint32_t v;
    if (readWord(cKeyIppFaxSupported, &v) && v == 0)
        return 0;
    return readWord(cKeyIppFaxStatus, &v) && v == 1;
}
int is_airprint_enabled(void)
{
    uint32_t v;
    return readWord(mirlKeyMDNSAirPrintStatus, &v) && v == 1;
}
int is_pdl_urf(void) { return urfSet(); }
int is_universal(void) { return urfSet(); }
int is_universal_ipp(void) { return is_airprint_enabled() && ippControlIs(1, 3) && urfSet(); }
int is_universal_ipps(void) { return is_airprint_enabled() && ippControlIs(1, 2) && urfSet(); }
int airPrintReconfiguration(void)
{
    uint32_t zero = 0;
    qvDataSet(mirlKeyMDNSAirPrintStatus, QV_DATA_UINT32, &zero, 4);
    return 0;
}

// The predicates that ask the printer (the builder takes them from the facts of the pass).
int is_color(void)
{
    static const uint32_t object[] = {1, 1, 3, 2};
    char color[65];
    memset(color, 0, sizeof color);
    // A string value starts with its two-byte symbol set.
    int n = pmlAccessGet(object, 4, PML_TYPE_STRING, color, 64, kPmlTimeout, 0);
    return n > 2 && containsNoCase(color + 2, "Color");
}
int is_duplex(void)
{
    static const uint32_t first[] = {2, 13, 4, 1, 9, 1, 2};
    static const uint32_t second[] = {2, 13, 4, 1, 9, 1, 3};
    int32_t a = 0, b = 0;
    if (pmlAccessGet(first, 7, PML_TYPE_INTEGER, &a, 4, kPmlTimeout, 0) <= 0 ||
        pmlAccessGet(second, 7, PML_TYPE_INTEGER, &b, 4, kPmlTimeout, 0) <= 0)
        return 0;
    return a == 3 || b == 4;
}
int is_fax(void)
{
    static const uint32_t object[] = {1, 2, 2, 1, 83};
    uint32_t v = 0;
    return pmlAccessGet(object, 5, PML_ENUMERATION, &v, 4, kPmlTimeout, 0) > 0 && v == 4;
}

int formulate_txt_info_pstring(MdnsCore *core, uint32_t service, uint32_t priority, uint8_t *buffer, uint16_t size,
                               int queue, uint32_t txtCount)
{
    if (buffer == nullptr)
        return 0;
    memset(buffer, 0, size);
    if (service >= 13 && service <= 15) {
        buffer[0] = 0;
        return 1;
    }
    PlatformStorage *ps = storageOf(core);
    mdnsReadPrinterFacts(ps);
    const bool ipp = service == 2 || service == 16;
    const bool postscript = is_pdl_postscript() != 0;
    Record r{buffer, 0, size};
    static char s[1100];
    r.put("txtvers=1");
    if (get_admin_url(core, s, sizeof s))
        r.put(s);
    if (get_uuid(ps, s, sizeof s))
        r.put(s);
    // The note: the location and the contact in parentheses, or the one that is set.
    const char *location = ps != nullptr ? ps->sysLocation : "";
    const char *contact = ps != nullptr ? ps->sysContact : "";
    if (location[0] != 0 && contact[0] != 0) {
        if (strlen(location) + 3 < 255) {
            snprintf(s, sizeof s, "note=%s (%s", location, contact);
            cutUtf8(s, 254);
            strcat(s, ")");
        } else
            snprintf(s, sizeof s, "note=%s", location);
    } else if (location[0] != 0 || contact[0] != 0)
        snprintf(s, sizeof s, "note=%s", location[0] != 0 ? location : contact);
    else
        snprintf(s, sizeof s, "note=");
    cutUtf8(s, 255);
    r.put(s);
    static char model[256];
    bool modelRead = dmGetStringOr(mirlKeyPeriphModel, model, sizeof model, nullptr, 0) == 0;
    if (model[0] != 0) {
        snprintf(s, sizeof s, "ty=%s", model);
        r.put(s);
    }
    snprintf(s, sizeof s, "qtotal=%u", (unsigned)txtCount);
    r.put(s);
    uint32_t processing = 0;
    if (service >= 3 && service <= 12 && queue >= 0) {
        char name[33];
        if (get_lpd_qname_and_type(queue, name, &processing) == 0)
            return 0;
        snprintf(s, sizeof s, "rp=%s", name);
        r.put(s);
    }
    // The languages.
    char pdl[kPdlLimit];
    pdl[0] = 0;
    if (processing == 1)
        snprintf(pdl, sizeof pdl, "pdl=text/plain");
    else if (processing == 3) {
        if (!postscript)
            return 0;
        snprintf(pdl, sizeof pdl, "pdl=application/postscript");
    } else {
        if (postscript)
            add_to_pdl_str(pdl, "application/postscript", kPdlLimit);
        if (is_pdl_pcl() || is_pdl_dw_pcl())
            add_to_pdl_str(pdl, "application/vnd.qv-PCL", kPdlLimit);
        if (is_pdl_pdf())
            add_to_pdl_str(pdl, "application/pdf", kPdlLimit);
        if (is_pdl_urf())
            add_to_pdl_str(pdl, "image/urf", kPdlLimit);
        if (is_pdl_jpeg())
            add_to_pdl_str(pdl, "image/jpeg", kPdlLimit);
        if (is_pdl_pclxl())
            add_to_pdl_str(pdl, "application/vnd.qv-PCLXL", kPdlLimit);
        if (is_pdl_qv_gl() || is_pdl_qv_gl2())
            add_to_pdl_str(pdl, "application/vnd.qv-QVGL", kPdlLimit);
        if (processing == 2 && pdl[0] != 0)
            add_to_pdl_str(pdl, "text/plain", kPdlLimit);
    }
    if (is_pdl_pcl3gui())
        add_to_pdl_str(pdl, "application/vnd.qv-PCL3GUI", kPdlLimit);
    if (is_pdl_tiff())
        add_to_pdl_str(pdl, "image/tiff", kPdlLimit);
    if (is_ePCL_supported())
        add_to_pdl_str(pdl, "application/PCLm", kPdlLimit);
    if (pdl[0] != 0)
        r.put(pdl);
    if (ipp)
        r.put("rp=ipp/print");
    static char urf[256];
    if (is_airprint_enabled() && dmGetStringOr(mirlKeyMDNSURF, urf, sizeof urf, nullptr, 0) == 0 && urf[0] != 0) {
        snprintf(s, sizeof s, "URF=%s", urf);
        r.put(s);
    }
    if (modelRead && model[0] != 0) {
        static char maker[256];
        if (qvDataGet(mirlKeyPeriphManufacturer, QV_DATA_STRING, maker, sizeof maker) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "qvDataGet(mirlKeyPeriphManufacturer) failed with error code 0x%x", 0xFFFFFFFFu);
            maker[0] = 0;
        }
        maker[255] = 0;
        if (!postscript && maker[0] != 0 && strchr(maker, ' ') == nullptr)
            snprintf(s, sizeof s, "product=(%s %s)", maker, model);
        else
            snprintf(s, sizeof s, "product=(%s)", model);
        r.put(s);
        snprintf(s, sizeof s, "usb_MFG=%s", maker);
        r.put(s);
        snprintf(s, sizeof s, "usb_MDL=%s", model);
        r.put(s);
    }
    snprintf(s, sizeof s, "priority=%u", (unsigned)priority);
    r.put(s);
    if (ipp && is_authenticationRequired())
        r.put("air=username,password");
    if (processing != 1 && (processing == 3 || is_binary_ps())) {
        r.put("Transparent=T");
        r.put("Binary=T");
    }
    char tls[32];
    memset(tls, 0, sizeof tls);
    if (ipp && is_tls_supported(tls) == 1) {
        snprintf(s, sizeof s, "TLS=%s", tls);
        r.put(s);
    }
    const MdnsPrinterFacts *f = ps != nullptr ? &ps->facts : nullptr;
    r.put(f != nullptr && f->duplex ? "Duplex=T" : "Duplex=F");
    if (is_bind())
        r.put("Bind=T");
    r.put(f != nullptr && f->color ? "Color=T" : "Color=F");
    r.put(f != nullptr && f->fax ? "Fax=T" : "Fax=F");
    if (is_collate())
        r.put("Collate=T");
    if (is_copies())
        r.put("Copies=T");
    r.put(is_scan() ? "Scan=T" : "Scan=F");
    if (is_papercustom())
        r.put("PaperCustom=T");
    if (is_sort())
        r.put("Sort=T");
    if (is_staple())
        r.put("Staple=T");
    if (ipp) {
        if (get_mac(s, sizeof s))
            r.put(s);
        if (get_kind_attribute(s, sizeof s))
            r.put(s);
        if (get_PaperMax_attribute(s, sizeof s))
            r.put(s);
        if (is_ippFaxOut())
            r.put("rfo=ipp/faxout");
        r.put("mopria-certified=1.3");
        r.put("print_wfds=T");
    }
    return r.used;
}

} // extern "C"
