// The Bonjour objects of the data manager: creation with defaults, the move of the old Bonjour
// switch, the validator and the set function of the group.
#include <ctype.h>
#include <string.h>

#include "discoveryLib.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmLib.h"
#include "lmLib.h"
#include "mdnsInternal.h"
#include "valLib.h"
#include "mdnsAdvertiser.h"

constexpr LmSource kLog = {LM_MODULE_MDNS, LM_MODULE_MDNS, __FILE__, 0};

uint32_t mdnsPublicationInterval = 0;

namespace {

// The skip-once flags: they stand for the restore at start-up, which the store does without
// validating; creation clears them.
bool g_firstInterval = true, g_firstEscl = true, g_firstName = true, g_firstAirPrint = true;

struct Text {
    uint32_t key;
    const char *name;
    const char *def;
    uint32_t max;
    DmValidateFunc validate;
    bool setFunction;
    char value[257];
};
struct Word {
    uint32_t key;
    const char *name;
    uint32_t def;
    DmValidateFunc validate;
    bool setFunction;
    uint32_t value;
};

int validate(uint32_t key, const void *value, uint32_t length) { return validateAirPrintUint32(key, value, length); }

Word g_ctrl = {mirlKeyMDNSCtrl, "mirlKeyMDNSCtrl", 1, nullptr, false, 0};
Word g_removed = {mirlKeyMDNSCtrl_removed, "mirlKeyMDNSCtrl_removed", 0, nullptr, false, 0};

Text g_texts[] = {
    {mirlKeyMDNSServiceNameCurrent, "mirlKeyMDNSServiceNameCurrent", "", 64, nullptr, true, {}},
    {mirlKeyMDNSDomainName, "mirlKeyMDNSDomainName", "", 256, nullptr, false, {}},
    {mirlKeyMDNSServiceNameConfigured, "mirlKeyMDNSServiceNameConfigured", "", 64, validate, false, {}},
    {mirlKeyMDNSPrevModelNamePrivate, "mirlKeyMDNSPrevModelNamePrivate", "", 41, nullptr, false, {}},
    {mirlKeyMDNSURF, "mirlKeyMDNSURF", "", 256, nullptr, false, {}},
    {mirlKeyMDNSAdminUrl, "mirlKeyMDNSAdminUrl", "/airprint_mob_status.htm", 256, nullptr, false, {}},
    {mirlKeyMDNSAir, "mirlKeyMDNSAir", "", 256, nullptr, false, {}},
    {mirlKeyMDNSNote, "mirlKeyMDNSNote", "", 256, nullptr, false, {}},
    {mirlKeyMDNSPdl, "mirlKeyMDNSAdminUrl", "", 256, nullptr, false, {}},
    {mirlKeyMDNSRfo, "mirlKeyMDNSRfo", "", 256, nullptr, false, {}},
    {mirlKeyMDNSRp, "mirlKeyMDNSRp", "", 256, nullptr, false, {}},
    {mirlKeyMDNSJFIF, "mirlKeyMDNSJFIF", "", 256, nullptr, false, {}},
    {mirlKeyMDNSPdf, "mirlKeyMDNSPdf", "", 256, nullptr, false, {}},
    {mirlKeyMDNSUUID, "mirlKeyMDNSUUID", "", 256, nullptr, false, {}},
    {mirlKeyMDNSDevLatitutude, "mirlKeyMDNSDevLatitutude", "", 15, nullptr, false, {}},
    {mirlKeyMDNSDevLongitude, "mirlKeyMDNSDevLongitude", "", 15, nullptr, false, {}},
    {mirlKeyMDNSEsclVersion, "mirlKeyMDNSEsclVersion", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclAdminUrl, "mirlKeyMDNSEsclAdminUrl", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclRepresentation, "mirlKeyMDNSEsclRepresentation", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclRs, "mirlKeyMDNSEsclRs", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclCs, "mirlKeyMDNSEsclCs", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclIs, "mirlKeyMDNSEsclIs", "", 64, nullptr, false, {}},
    {mirlKeyMDNSEsclPdl, "mirlKeyMDNSEsclPdl", "", 64, nullptr, false, {}},
};
Word g_words[] = {
    {mirlKeyMDNSHighestPriorityServiceCurrent, "mirlKeyMDNSHighestPriorityServiceCurrent", 0, nullptr, false, 0},
    {mirlKeyMDNSHighestPriorityServiceConfigured, "mirlKeyMDNSHighestPriorityServiceConfigured", 0, nullptr, false, 0},
    {mirlKeyMDNSHighestPriorityServiceManualConfiguration, "mirlKeyMDNSHighestPriorityServiceManualConfiguration", 0,
     nullptr, false, 0},
    {mirlKeyMDNSAirPrintStatus, "mirlKeyIPPSupportedVersion", 0, nullptr, true, 0},
    {mirlKeyMDNSIppsStatus, "gmDNSIppsStatus", 0, nullptr, false, 0},
    {mirlKeyMDNSPriority, "mirlKeyMDNSPriority", 0, nullptr, false, 0},
    {mirlKeyMDNSFax, "mirlKeyMDNSFax", 0, nullptr, false, 0},
    {mirlKeyMDNSScan, "mirlKeyMDNSScan", 0, nullptr, false, 0},
    {mirlKeyMDNSDevGeoLocCtrl, "mirlKeyMDNSDevGeoLocCtrl", 0, validate, false, 0},
    {mirlKeyMDNSDevGeoType, "mirlKeyMDNSDevGeoType", 1, validate, false, 0},
    {mirlKeyMDNSDevReconfigTimer, "mirlKeyMDNSDevReconfigTimer", 0, validate, false, 0},
    {mirlKeyMDNSGoodByePktIn1W, "mirlKeyMDNSGoodByePktIn1W", 0, validate, false, 0},
    {mirlKeyMDNSEsclDuplex, "mirlKeyMDNSEsclDuplex", 1, nullptr, false, 0},
    {mirlKeyMDNSEsclSupport, "mirlKeyMDNSEsclSupport", 0, nullptr, false, 0},
    {mirlKeyMDNSEsclState, "mirlKeyMDNSEsclState", 0, validate, false, 0},
    {mirlKeyMDNSSecureEsclState, "mirlKeyMDNSSecureEsclState", 0, nullptr, false, 0},
};

Text *text(uint32_t key)
{
    for (Text &t : g_texts)
        if (t.key == key)
            return &t;
    return nullptr;
}
Word *word(uint32_t key)
{
    for (Word &w : g_words)
        if (w.key == key)
            return &w;
    return nullptr;
}

// The table's order: the switch (and the old one's move), the names, the priorities, the
// model, URF, AirPrint, the rest.
const uint32_t kOrder[] = {
    mirlKeyMDNSCtrl,
    mirlKeyMDNSServiceNameCurrent,
    mirlKeyMDNSDomainName,
    mirlKeyMDNSServiceNameConfigured,
    mirlKeyMDNSHighestPriorityServiceCurrent,
    mirlKeyMDNSHighestPriorityServiceConfigured,
    mirlKeyMDNSHighestPriorityServiceManualConfiguration,
    mirlKeyMDNSPrevModelNamePrivate,
    mirlKeyMDNSURF,
    mirlKeyMDNSAirPrintStatus,
    mirlKeyMDNSIppsStatus,
    mirlKeyMDNSAdminUrl,
    mirlKeyMDNSAir,
    mirlKeyMDNSNote,
    mirlKeyMDNSPdl,
    mirlKeyMDNSPriority,
    mirlKeyMDNSRfo,
    mirlKeyMDNSRp,
    mirlKeyMDNSFax,
    mirlKeyMDNSScan,
    mirlKeyMDNSJFIF,
    mirlKeyMDNSPdf,
    mirlKeyMDNSUUID,
    mirlKeyMDNSDevGeoLocCtrl,
    mirlKeyMDNSDevGeoType,
    mirlKeyMDNSDevLatitutude,
    mirlKeyMDNSDevLongitude,
    mirlKeyMDNSDevReconfigTimer,
    mirlKeyMDNSGoodByePktIn1W,
    mirlKeyMDNSEsclVersion,
    mirlKeyMDNSEsclAdminUrl,
    mirlKeyMDNSEsclRepresentation,
    mirlKeyMDNSEsclRs,
    mirlKeyMDNSEsclCs,
    mirlKeyMDNSEsclIs,
    mirlKeyMDNSEsclDuplex,
    mirlKeyMDNSEsclPdl,
    mirlKeyMDNSEsclSupport,
    mirlKeyMDNSEsclState,
    mirlKeyMDNSSecureEsclState,
};

int created(int rc, const char *name)
{
    // A failed creation is reported and the others are still created.
    if (rc < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Failed to Create %s", name);
    return rc;
}

int createWord(Word &w)
{
    return created(dmCreateUint32(w.key, dmGetDefault, w.setFunction ? set_mdns_qvdata_keys : dmSetDefault, w.validate,
                                  w.def, &w.value, 1),
                   w.name);
}

// The old persistent Bonjour switch: its stored value moves into the new one and it goes.
void moveRemovedSwitch()
{
    if (dmGetParsKeyInfo(mirlKeyMDNSCtrl_removed, nullptr, nullptr) != 0)
        return;
    g_removed.def = g_ctrl.value;
    if (createWord(g_removed) < 0)
        return;
    uint32_t v = g_ctrl.value;
    if (dmGetUint32(mirlKeyMDNSCtrl_removed, &v, 0) >= 0)
        dmSetUint32(mirlKeyMDNSCtrl, v, 0);
    dmDestroy(mirlKeyMDNSCtrl_removed);
}

int setWord(uint32_t key, uint32_t value) { return dmSetUint32(key, value, 0) < 0 ? -1 : 0; }

} // namespace

extern "C" {

int create_mdns_qvdata_keys(void)
{
    g_firstInterval = g_firstEscl = g_firstName = g_firstAirPrint = true;
    word(mirlKeyMDNSAirPrintStatus)->def = isPrintCapable() ? 1 : 0;
    int rc = 0;
    for (uint32_t key : kOrder) {
        if (key == mirlKeyMDNSCtrl) {
            rc = createWord(g_ctrl);
            moveRemovedSwitch();
        } else if (Text *t = text(key)) {
            rc = created(dmCreateString(t->key, dmGetDefault, t->setFunction ? set_mdns_qvdata_keys : dmSetDefault,
                                        t->validate, t->def, t->max, t->value, 1),
                         t->name);
        } else if (Word *w = word(key))
            rc = createWord(*w);
    }
    // Restored values were taken without validation: the first real set is validated.
    g_firstInterval = g_firstEscl = g_firstName = g_firstAirPrint = false;
    return rc;
}

int validateAirPrintUint32(uint32_t key, const void *value, uint32_t length)
{
    if (value == nullptr)
        return -1;
    uint32_t v = 0;
    if (!isType(key, DM_TYPE_STRING)) {
        if (length < 4)
            return -1;
        memcpy(&v, value, 4);
    }
    switch (key) {
    case mirlKeyMDNSGoodByePktIn1W:
    case mirlKeyMDNSDevGeoLocCtrl: return v <= 1 ? 0 : -1;
    case mirlKeyMDNSDevGeoType: return v == 1 || v == 2 ? 0 : -1;
    case mirlKeyMDNSDevReconfigTimer:
        if (v != 0 && v <= 119)
            return -1;
        mdnsPublicationInterval = v;
        if (g_firstInterval) {
            g_firstInterval = false;
            if (v != 0)
                mdnsArmPublicationTimer(300);
        }
        return 0;
    case mirlKeyMDNSEsclState: {
        if (v > 3)
            return -1;
        if (g_firstEscl) {
            g_firstEscl = false;
            return 0;
        }
        uint32_t support = 0;
        if (v != 0 && (dmGetUint32(mirlKeyMDNSEsclSupport, &support, 0) < 0 || support == 0))
            return -1;
        return 0;
    }
    case mirlKeyMDNSServiceNameConfigured: {
        if (g_firstName) {
            g_firstName = false;
            return 0;
        }
        const char *s = (const char *)value;
        if (memchr(s, 0, length) == nullptr)
            return -1;
        if (s[0] == 0)
            return 0;
        // The markup class (blanks and parentheses allowed; & ? % ; : / refused).
        return validateXSS(s, 4) < 0 ? 0 : -1; // -1: none of the refused characters
    }
    default: return -1;
    }
}

int set_mdns_qvdata_keys(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    if (value == nullptr)
        return -1;
    if (key == mirlKeyMDNSServiceNameCurrent) {
        char name[65];
        size_t n = strnlen((const char *)value, length);
        const char *s = (const char *)value;
        while (n > 0 && isspace((unsigned char)*s))
            s++, n--;
        while (n > 0 && isspace((unsigned char)s[n - 1]))
            n--;
        if (n > 63)
            n = 63;
        memcpy(name, s, n);
        name[n] = 0;
        return dmSetDefault(context, name, key, (uint32_t)n + 1, index);
    }
    if (key == mirlKeyMDNSAirPrintStatus) {
        uint32_t v = 0;
        if (length < 4)
            return -1;
        memcpy(&v, value, 4);
        if (g_firstAirPrint)
            g_firstAirPrint = false;
        else if (v == 1) {
            if (setWord(mirlKeyMDNSCtrl, 1) != 0)
                return -1;
            uint32_t ipp = 0;
            if (dmGetUint32(cKeyTcpAppIPPCtrl, &ipp, 0) >= 0 && ipp == 0 && setWord(cKeyTcpAppIPPCtrl, 1) != 0)
                return -1;
        }
        return dmSetDefault(context, value, key, length, index);
    }
    return dmSetDefault(context, value, key, length, index);
}

int validateAirPrintStatus(uint32_t, const void *value, uint32_t length)
{
    if (value == nullptr || length < 4)
        return -1;
    if (g_firstAirPrint) {
        g_firstAirPrint = false;
        return 0;
    }
    uint32_t v;
    memcpy(&v, value, 4);
    if (v == 1 && (setWord(mirlKeyMDNSCtrl, 1) != 0 || setWord(cKeyTcpAppIPPCtrl, 1) != 0))
        return -1;
    return 0;
}

int vantor_mdnsinit(void)
{
    if (create_mdns_qvdata_keys() < 0)
        return -1;
    return mdns_init();
}

} // extern "C"
