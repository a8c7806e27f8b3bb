/*
 * The IPsec offload onto the crypto block: the toolkit's hardware-acceleration operations
 * (ipsecHwaccel.h) as the card implements them.
 *
 * Accepted SAs: ciphers "des-cbc" (8-byte key), "3des-cbc" (24), "aes-cbc" (16, 24, 32) or
 * "none" for integrity only; integrity "hmac-md5-96", "hmac-sha1-96", "xcbc-aes". Anything else
 * gets no accelerator context (software). At most VESK_RING_ENTRIES packets are in flight; a
 * packet beyond that, or one the ring refuses, is freed and completed at once with
 * SSH_HWACCEL_FAILURE.
 */
#ifndef VESK_HWACCEL_H
#define VESK_HWACCEL_H

#include <stddef.h>
#include <stdint.h>

#include "ipsecHwaccel.h"

#ifdef __cplusplus
extern "C" {
#endif

int ssh_hwaccel_init(void);
void ssh_hwaccel_uninit(void);
SshHWAccel ssh_hwaccel_alloc_ipsec(void *accelerator, int outbound, const char *cipherName, const uint8_t *cipherKey,
                                   size_t cipherKeyLength, const uint8_t *cipherIv, size_t ivLength, int integrityOnly,
                                   const char *macName, const uint8_t *macKey, size_t macKeyLength);
void ssh_hwaccel_perform_ipsec(SshHWAccel sa, SshInterceptorPacket packet, size_t encStart, size_t encLength,
                               size_t macStart, size_t macLength, size_t icvStart, SshHWAccelCompletion completion,
                               void *context);
void ssh_hwaccel_free(SshHWAccel sa);
void *ssh_hwaccel_alloc_combined(void);
void *ssh_hwaccel_alloc_ipcomp(void);
void ssh_hwaccel_perform_combined(void);
void ssh_hwaccel_perform_ipcomp(void);
void ssh_hwaccel_free_combined(void);
typedef void (*SshHwaccelResultCb)(const uint8_t *result, size_t length, void *context);
void ssh_hwaccel_get_random_bytes(void *accelerator, SshHwaccelResultCb completion, void *context);
void ssh_hwaccel_perform_modp(void *accelerator, SshHwaccelResultCb completion, void *context);
/* The driver's completion function: one finished ring entry. */
void ipsecAsicCb(const uint32_t *entry);
/* The operations above as the toolkit takes them (ssh_hwaccel_register). */
const SshHwaccelOps *veskHwaccelOps(void);

/* An SA context's view for tests: the codes chosen and the template's control word. */
typedef struct VeskSaInfo {
    int cipherCode, integrityCode, ivLayout;
    uint32_t control, offsets;
    uint32_t inFlight, failed, completions, succeeded;
} VeskSaInfo;
int veskSaInfo(SshHWAccel sa, VeskSaInfo *out);

#ifdef __cplusplus
}
#endif
#endif
