// The backup and restore service's image work: the merge of a backup's image with the present
// one, and the secrets a backup never carries.
#include "brImage.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brLib.h"
#include "dmImage.h"
#include "dmLib.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0C.h"
#include "dmKeys33.h"
#include "dmKeys43.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "dmKeys52.h"
#include "dmKeys56.h"
#include "dmKeys60.h"

namespace {

const uint32_t kRestoreExceptions[] = {
    mirlKeyTcpConfigPasswdAdmin,
    mirlKeyPasswdIntermediateKey,
    mirlKeyPasswdEncryptedPassword,
    mirlKeySSLCanExportPrivateKey,
    mirlKeySSLCertificateRequest,
    mirlKeySSLCSRPrivateKeyWithTPM,
    cKeyPellorMgrCommand,
    cKeyPellorConnectionCtrl,
    cKeyPellorWebServiceStatus,
    cKeyPellorOptInCtrl,
    cKeyPellorMobileAppCtrl,
    cKeyPellorSIPsCtrl,
    cKeyPellorEmailCtrl,
    cKeyPellorCloudServerAddr,
    cKeyPellorEmailAddr,
    cKeyPellorPrinterCode,
    cKeyPellorXMPPVer,
    cKeyPellorXMPPServHostName,
    cKeyPellorXMPPServDomainName,
    cKeyPellorXMPPServNodeName,
    cKeyPellorXMPPPrnNodeName,
    cKeyPellorXMPPQdmResName,
    cKeyPellorXMPPTcpNumPort,
    cKeyPellorXMPPTcpPort,
    cKeyPellorOfframpServerIndx,
    cKeyPellorOffRampCertValidation,
    cKeyPellorEncKeys,
    cKeyPellorUseDevCredentials,
    cKeyPellorMyInterface,
    cKeyPellorPrintUriCertCheck,
    cKeyPellorCloudModelNumber,
    cKeyPellorAgingStamp,
    cKeyPellorFirmwareVersion,
    cKeyPellorSubscribeIdentifier,
    cKeyDmBackupRestoreFlag,
};
static_assert(sizeof kRestoreExceptions / sizeof kRestoreExceptions[0] == 35, "restore exception list");

const uint32_t kImportExceptions[] = {
    mirlKeyTcpConfigSysName,
    mirlKeyTcpConfigDomainName,
    mirlKeyTcpConfigIPv6DomainName,
    mirlKeyMDNSServiceNameConfigured,
    mirlKeyMDNSDomainName,
    mirlKeyTcpConfigUserClassValid,
    mirlKeyTcpConfigUserClass,
    mirlKeyTcpConfigDNSNameServerId,
    mirlKeyTcpConfigDNSNameServerIdSec,
    mirlKeyTcpConfigIPv6DNSAddrs,
    cKeyTcpAppDNSSearchListStore,
    mirlKeyTcpConfigAutoIpAddr,
    mirlKeyTcpConfigDuid,
    mirlKeyTcpConfigDhcpEnable,
    mirlKeyTcpConfigBootpEnable,
    mirlKeyTcpConfigRarpEnable,
    mirlKeyTcpConfigMethod,
    mirlKeyTcpConfigSource,
    mirlKeyTcpConfigIP,
    mirlKeyTcpConfigSubnetMask,
    mirlKeyTcpConfigDefaultGw,
    mirlKeyTcpConfigIPv6Addrs,
    cKeyFpMacAddress,
    mirlKeyTcpConfigPasswdAdmin,
    mirlKeyPasswdIntermediateKey,
    mirlKeyPasswdEncryptedPassword,
    mirlKeyTcpConfigPrecedence,
    cKeyDoaStore,
    cKeyPellorMgrCommand,
    cKeyPellorConnectionCtrl,
    cKeyPellorWebServiceStatus,
    cKeyPellorOptInCtrl,
    cKeyPellorMobileAppCtrl,
    cKeyPellorSIPsCtrl,
    cKeyPellorEmailCtrl,
    cKeyPellorCloudServerAddr,
    cKeyPellorEmailAddr,
    cKeyPellorPrinterCode,
    cKeyPellorXMPPVer,
    cKeyPellorXMPPServHostName,
    cKeyPellorXMPPServDomainName,
    cKeyPellorXMPPServNodeName,
    cKeyPellorXMPPPrnNodeName,
    cKeyPellorXMPPQdmResName,
    cKeyPellorXMPPTcpNumPort,
    cKeyPellorXMPPTcpPort,
    cKeyPellorOfframpServerIndx,
    cKeyPellorOffRampCertValidation,
    cKeyPellorEncKeys,
    cKeyPellorUseDevCredentials,
    cKeyPellorMyInterface,
    cKeyPellorPrintUriCertCheck,
    cKeyPellorCloudModelNumber,
    cKeyPellorAgingStamp,
    cKeyPellorFirmwareVersion,
    cKeyPellorSubscribeIdentifier,
    cKeySnmpV3SecToGroupTable,
    cKeySnmpV3TargetAddrTable,
    cKeySnmpV3TargetParamsTable,
    cKeySnmpV3NotifyTable,
    cKeySnmpV3NotifyFilterTable,
    cKeySnmpV3NotifyFilterProfileTable,
    cKeySnmpV3UsmUserTable,
    cKeySnmpV3AccountState,
    cKeySnmpV3UserName,
    cKeySnmpV3AuthKey,
    cKeySnmpV3PrivKey,
    cKeySnmpV3AuthAlgorithm,
    cKeySnmpV3PrivAlgorithm,
    cKeySnmpV3PassPhrase,
    cKeySnmpV3EngineBoots,
    cKeySnmpV3ViewTreeFamilyTable,
    cKeySnmpV3AccessTable,
    cKeySnmpAccess,
    mirlKeyMDNSDevGeoLocCtrl,
    mirlKeyMDNSDevGeoType,
    mirlKeyMDNSDevLatitutude,
    mirlKeyMDNSDevLongitude,
    mirlKeyMDNSPrevModelNamePrivate,
    cKeyWsPrintUUID,
    mirlKeySSLRNGSeedLegacy,
    mirlKeySSLUseHwAccel,
    mirlKeySSLRNGState,
    mirlKeySSLWaitForCert,
    mirlKeySSLCertState,
    mirlKeySSLCanExportPrivateKey,
    mirlKeySSLRSAModSize,
    mirlKeySSLCertificateRequest,
    mirlKeySSLCSRPrivateKeyWithTPM,
    mirlKeyFipsMode,
    mirlKeySSLProtocolType,
    cKeyDmBackupRestoreFlag,
};
static_assert(sizeof kImportExceptions / sizeof kImportExceptions[0] == 92, "import exception list");

uint32_t g_secrets[34] = {mirlKeyTcpConfigPasswdAdmin, mirlKeySnmpSetCommunity};
int g_secretCount = 2;

bool inList(const uint32_t *list, size_t n, uint32_t key)
{
    for (size_t i = 0; i < n; i++)
        if (list[i] == key)
            return true;
    return false;
}

// Whether the command keeps the key's present value.
bool kept(uint32_t key, bool restore, bool takeExportKey)
{
    if (restore && key == mirlKeySSLCanExportPrivateKey && takeExportKey)
        return false;
    if (brSecretKey(key) || key == cKeySuDebugExecMode)
        return true;
    return restore ? inList(kRestoreExceptions, sizeof kRestoreExceptions / 4, key)
                   : inList(kImportExceptions, sizeof kImportExceptions / 4, key);
}

} // namespace

extern "C" {

int brMarkSecret(uint32_t key)
{
    if (brSecretKey(key))
        return 0;
    if (g_secretCount >= (int)(sizeof g_secrets / sizeof g_secrets[0]))
        return -1;
    g_secrets[g_secretCount++] = key;
    return 0;
}

int brSecretKey(uint32_t key) { return inList(g_secrets, (size_t)g_secretCount, key) ? 1 : 0; }

void brBlankSecrets(uint8_t *image)
{
    DmImageWalk w;
    dmImageWalkStart(&w, image, BR_IMAGE_SIZE);
    DmImageObject *o = (DmImageObject *)malloc(sizeof(DmImageObject));
    while (o != nullptr && dmImageWalkNext(&w, o))
        if (brSecretKey(o->key))
            for (uint32_t i = 0; i < o->count; i++)
                memset(image + o->value[i], 0, o->valueLength[i]);
    free(o);
}

int brMergeImages(const uint8_t *present, const uint8_t *backup, uint8_t *out, int restore, int takeExportKey)
{
    DmImageObject *o = (DmImageObject *)malloc(2 * sizeof(DmImageObject));
    if (o == nullptr)
        return 0;
    DmImageObject *b = o + 1;
    uint32_t at = DM_IMAGE_HEADER;
    bool fits = true;
    DmImageWalk w;
    dmImageWalkStart(&w, present, BR_IMAGE_SIZE);
    while (fits && dmImageWalkNext(&w, o)) {
        const uint8_t *source = present + o->start;
        uint32_t size = o->length;
        bool fromPresent = true;
        if (!kept(o->key, restore != 0, takeExportKey != 0)) {
            DmImageWalk bw;
            dmImageWalkStart(&bw, backup, BR_IMAGE_SIZE);
            bool found = false;
            while (!found && dmImageWalkNext(&bw, b))
                found = b->key == o->key;
            if (found) {
                source = backup + b->start;
                size = b->length;
                fromPresent = false;
            } else {
                printf("[%s:%d] this key [0x%x] not present in backup file \n", "tcp_transfer_restore", __LINE__,
                       (unsigned)o->key);
            }
        }
        if (size > BR_IMAGE_SIZE - at) {
            fits = false;
            break;
        }
        memcpy(out + at, source, size);
        if (o->key == cKeyDmBackupRestoreFlag && fromPresent) {
            // The next start learns of the restore: every value of the flag becomes 1.
            for (uint32_t i = 0; i < o->count; i++) {
                uint32_t v = at + (o->value[i] - o->start);
                memset(out + v, 0, o->valueLength[i]);
                if (o->valueLength[i] > 0)
                    out[v] = 1;
            }
        }
        at += size;
    }
    free(o);
    if (!fits)
        return 0;
    out[0] = 16;
    out[1] = (uint8_t)at;
    out[2] = (uint8_t)(at >> 8);
    return 1;
}

} // extern "C"
