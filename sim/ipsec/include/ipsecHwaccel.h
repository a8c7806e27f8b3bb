/*
 * The toolkit's hardware-acceleration interface: the packets it hands an accelerator and the
 * operations an accelerator offers (ssh_hwaccel_init, ssh_hwaccel_alloc_ipsec,
 * ssh_hwaccel_perform_ipsec, ssh_hwaccel_free), handed over by the card at start.
 *
 * Contract:
 *  - alloc_ipsec returns the accelerator's context for one SA, or null when it does not take
 *    the SA (the toolkit keeps transforming it in software).
 *  - perform_ipsec transforms one packet; its completion is called exactly once, later from the
 *    accelerator's completion task or at once on a refusal, with the packet (status 0) or with
 *    null (the accelerator freed the packet) and one of the statuses below.
 *  - Offsets are bytes from the packet's start; the packet's header offset is where the ESP or
 *    AH header begins.
 *  - Packets may be called on from any task, one task per packet at a time.
 */
#ifndef IPSEC_HWACCEL_H
#define IPSEC_HWACCEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshHWAccelRec *SshHWAccel;
typedef struct SshInterceptorPacketRec *SshInterceptorPacket;

#define SSH_HWACCEL_OK 0u
#define SSH_HWACCEL_FAILURE 1u
#define SSH_HWACCEL_ICV_FAILURE 2u
#define SSH_HWACCEL_PAD_FAILURE 4u
#define SSH_HWACCEL_UNSUPPORTED 0x8000u

#define SSH_PROTOCOL_ESP 0
#define SSH_PROTOCOL_AH 1

typedef void (*SshHWAccelCompletion)(SshInterceptorPacket packet, uint32_t status, void *context);

/* A packet of length bytes (copied from data, or zeroed when data is null); segment > 0 keeps
 * it in pieces of that many bytes (not one contiguous buffer). Null when out of memory. */
SshInterceptorPacket ssh_interceptor_packet_alloc(int protocol, uint32_t headerOffset, const uint8_t *data,
                                                  uint32_t length, uint32_t segment);
void ssh_interceptor_packet_free(SshInterceptorPacket packet);
uint32_t ssh_interceptor_packet_len(SshInterceptorPacket packet);
int ssh_interceptor_packet_protocol(SshInterceptorPacket packet);
uint32_t ssh_interceptor_packet_header_offset(SshInterceptorPacket packet);
/* The data when the packet is one contiguous buffer, else null. */
uint8_t *ssh_interceptor_packet_contiguous(SshInterceptorPacket packet);
/* 1 when [offset, offset + length) is inside the packet and was copied, else 0. */
int ssh_interceptor_packet_copyout(SshInterceptorPacket packet, uint32_t offset, uint8_t *out, uint32_t length);
int ssh_interceptor_packet_copyin(SshInterceptorPacket packet, uint32_t offset, const uint8_t *in, uint32_t length);

typedef struct SshHwaccelOps {
    int (*init)(void);
    SshHWAccel (*allocIpsec)(void *accelerator, int outbound, const char *cipherName, const uint8_t *cipherKey,
                             size_t cipherKeyLength, const uint8_t *cipherIv, size_t ivLength, int integrityOnly,
                             const char *macName, const uint8_t *macKey, size_t macKeyLength);
    void (*performIpsec)(SshHWAccel sa, SshInterceptorPacket packet, size_t encStart, size_t encLength, size_t macStart,
                         size_t macLength, size_t icvStart, SshHWAccelCompletion completion, void *context);
    void (*freeIpsec)(SshHWAccel sa);
} SshHwaccelOps;

/* The accelerator the toolkit uses (null: none, everything in software). */
void ssh_hwaccel_register(const SshHwaccelOps *ops);
const SshHwaccelOps *ssh_hwaccel_registered(void);

#ifdef __cplusplus
}
#endif
#endif
