// The IPsec offload: SA contexts with their ring-entry template, one request record per packet
// in flight, the completion of finished entries.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "veskAsicDrv.h"
#include "veskHwaccel.h"
#include "vslMemLib.h"

struct SshHWAccelRec {
    std::atomic<uint32_t> stats[9];
    void *accelerator;
    uint32_t entry[VESK_ENTRY_WORDS]; // the template
    int integrityCode, cipherCode, ivLayout;
    bool outbound, sha1, aes, cipherKey;
    std::atomic<uint32_t> refs; // the toolkit's, and one per request in flight
};

namespace {

const uint32_t kIcvBytes = 12;
const uint32_t kCheckPad = 1u << 25, kCheckIcv = 1u << 24;

// One per packet in flight; word 31 of its ring entry is its index + 1.
struct Request {
    std::atomic<bool> used{false};
    SshHWAccel sa = nullptr;
    SshInterceptorPacket packet = nullptr;
    uint32_t regionStart = 0, regionLength = 0, icvLength = 0;
    uint8_t *dmaBuffer = nullptr;
    SshHWAccelCompletion completion = nullptr;
    void *context = nullptr;
};

Request g_requests[VESK_RING_ENTRIES];
std::atomic<uint32_t> g_nextRequest{0};

Request *claim(uint32_t *handle)
{
    uint32_t start = g_nextRequest.fetch_add(1);
    for (uint32_t i = 0; i < VESK_RING_ENTRIES; i++) {
        uint32_t k = (start + i) % VESK_RING_ENTRIES;
        bool expected = false;
        if (g_requests[k].used.compare_exchange_strong(expected, true)) {
            *handle = k + 1;
            return &g_requests[k];
        }
    }
    return nullptr;
}

void unref(SshHWAccel sa)
{
    if (sa != nullptr && sa->refs.fetch_sub(1) == 1)
        delete sa;
}

void release(Request *r)
{
    if (r->dmaBuffer != nullptr)
        cacheDmaFree(r->dmaBuffer);
    unref(r->sa);
    r->sa = nullptr;
    r->packet = nullptr;
    r->dmaBuffer = nullptr;
    r->completion = nullptr;
    r->context = nullptr;
    r->used.store(false);
}

bool keyLengthOk(const char *name, size_t length, int *code, uint32_t *start, bool *aes)
{
    if (strcmp(name, "des-cbc") == 0 && length == 8) {
        *code = 0;
        *start = 4;
    } else if (strcmp(name, "3des-cbc") == 0 && length == 24) {
        *code = 1;
        *start = 4;
    } else if (strcmp(name, "aes-cbc") == 0 && (length == 16 || length == 24 || length == 32)) {
        *code = length == 16 ? 2 : length == 24 ? 3 : 4;
        *start = 6;
        *aes = true;
    } else {
        return false;
    }
    return true;
}

void ssSetCipher(SshHWAccel sa, const uint8_t *key, size_t length) { memcpy(&sa->entry[8], key, length); }
void ssSetMac(SshHWAccel sa, const uint8_t *key, size_t length) { memcpy(&sa->entry[16], key, length); }

void noResult(SshInterceptorPacket packet, SshHWAccel sa, Request *r, uint32_t status, SshHWAccelCompletion done,
              void *context)
{
    if (sa != nullptr)
        sa->stats[2]++;
    if (r != nullptr)
        release(r);
    ssh_interceptor_packet_free(packet);
    if (done != nullptr)
        done(nullptr, status, context);
}

const SshHwaccelOps kOps = {ssh_hwaccel_init, ssh_hwaccel_alloc_ipsec, ssh_hwaccel_perform_ipsec, ssh_hwaccel_free};

} // namespace

extern "C" {

int ssh_hwaccel_init(void)
{
    VeskConfig config = {ipsecAsicCb};
    return VeskAsicDrvInit(&config);
}

void ssh_hwaccel_uninit(void) {}

SshHWAccel ssh_hwaccel_alloc_ipsec(void *accelerator, int outbound, const char *cipherName, const uint8_t *cipherKey,
                                   size_t cipherKeyLength, const uint8_t *, size_t, int integrityOnly,
                                   const char *macName, const uint8_t *macKey, size_t macKeyLength)
{
    if (accelerator == nullptr || macName == nullptr || strcmp(macName, "none") == 0)
        return nullptr;
    int m;
    size_t macWant;
    if (strcmp(macName, "hmac-md5-96") == 0) {
        m = 0;
        macWant = 16;
    } else if (strcmp(macName, "hmac-sha1-96") == 0) {
        m = 1;
        macWant = 20;
    } else if (strcmp(macName, "xcbc-aes") == 0) {
        m = 2;
        macWant = 16;
    } else {
        return nullptr;
    }
    if (macKey == nullptr || macKeyLength != macWant)
        return nullptr;
    bool none = cipherName == nullptr || strcmp(cipherName, "none") == 0;
    if (none && !integrityOnly)
        return nullptr;
    int c = 7; // no cipher
    uint32_t start = 0;
    bool aes = false;
    if (!none && (cipherKey == nullptr || !keyLengthOk(cipherName, cipherKeyLength, &c, &start, &aes)))
        return nullptr;
    auto *sa = new (std::nothrow) SshHWAccelRec();
    if (sa == nullptr)
        return nullptr;
    sa->refs = 1;
    sa->stats[5] = 1;
    sa->stats[8] = 1;
    sa->accelerator = accelerator;
    sa->integrityCode = m;
    sa->cipherCode = c;
    sa->outbound = !none && outbound != 0;
    sa->sha1 = m == 1;
    sa->aes = aes;
    sa->cipherKey = !none;
    sa->ivLayout = none ? (integrityOnly ? 0 : 2) : outbound ? 2 : aes ? 6 : 4;
    uint32_t cc = (uint32_t)c * 2, mm = (uint32_t)m * 64;
    uint32_t control;
    if (none)
        control = m == 2 ? 0x2038aa0 + cc : mm + 0x2039a20 + cc;
    else if (outbound)
        control = m == 2 ? 0x70ab0 + cc : mm + 0x71a30 + cc;
    else
        control = m == 2 ? 0x3060aa0 + cc : mm + 0x3061a20 + cc;
    sa->entry[1] = control;
    sa->entry[22] = (start & 0xff) | 0x200;
    if (!none)
        ssSetCipher(sa, cipherKey, cipherKeyLength);
    ssSetMac(sa, macKey, macKeyLength);
    return sa;
}

void ssh_hwaccel_free(SshHWAccel sa)
{
    // a request still in flight keeps the context until its completion
    unref(sa);
}

void ssh_hwaccel_perform_ipsec(SshHWAccel sa, SshInterceptorPacket packet, size_t encStart, size_t encLength,
                               size_t macStart, size_t macLength, size_t icvStart, SshHWAccelCompletion completion,
                               void *context)
{
    if (packet == nullptr || sa == nullptr) {
        noResult(packet, nullptr, nullptr,
                 sa == nullptr && packet != nullptr ? SSH_HWACCEL_UNSUPPORTED : SSH_HWACCEL_FAILURE, completion,
                 context);
        return;
    }
    int protocol = ssh_interceptor_packet_protocol(packet);
    uint32_t header =
        protocol == SSH_PROTOCOL_ESP || protocol == SSH_PROTOCOL_AH ? ssh_interceptor_packet_header_offset(packet) : 0;
    uint32_t total = ssh_interceptor_packet_len(packet);
    if (encLength != 0 && macLength != 0) {
        size_t distance = encStart - macStart;
        size_t want = (size_t)sa->ivLayout * 4;
        bool ok = encStart >= macStart && encStart + encLength == macStart + macLength &&
                  (sa->outbound ? distance == want : distance + (sa->aes ? 16 : 8) == want);
        if (!ok) {
            noResult(packet, nullptr, nullptr, SSH_HWACCEL_UNSUPPORTED, completion, context);
            return;
        }
    }
    uint32_t regionStart = (uint32_t)(macLength != 0 ? macStart : encStart);
    uint32_t regionLength = (uint32_t)(macLength != 0 ? macLength : encLength);
    uint32_t icvRoom = sa->outbound ? 0 : kIcvBytes;
    // The block works from the header on; what it writes must lie inside the packet.
    bool fits = header + icvRoom <= total && total - header - icvRoom < 0x10000 && regionStart <= total &&
                regionLength + kIcvBytes <= total - regionStart && regionStart + regionLength >= header;
    if (!fits) {
        noResult(packet, nullptr, nullptr, SSH_HWACCEL_UNSUPPORTED, completion, context);
        return;
    }
    uint32_t handle = 0;
    Request *r = claim(&handle);
    if (r == nullptr) {
        noResult(packet, sa, nullptr, SSH_HWACCEL_FAILURE, completion, context);
        return;
    }
    sa->refs++;
    r->sa = sa;
    uint8_t *data = ssh_interceptor_packet_contiguous(packet);
    if (data == nullptr) {
        r->dmaBuffer = (uint8_t *)cacheDmaMalloc(total);
        if (r->dmaBuffer == nullptr || !ssh_interceptor_packet_copyout(packet, 0, r->dmaBuffer, total)) {
            noResult(packet, sa, r, SSH_HWACCEL_FAILURE, completion, context);
            return;
        }
        data = r->dmaBuffer;
    }
    r->packet = packet;
    r->regionStart = regionStart;
    r->regionLength = regionLength;
    r->icvLength = icvStart != 0 ? kIcvBytes : 0;
    r->completion = completion;
    r->context = context;

    uint32_t entry[VESK_ENTRY_WORDS];
    memcpy(entry, sa->entry, sizeof entry);
    uint32_t length = total - header - icvRoom;
    entry[0] = (entry[0] & 6) | length << 16 | 1;
    entry[2] = entry[3] = (uint32_t)(uintptr_t)(data + header);
    entry[31] = handle;
    sa->stats[0]++;
    if (VeskAsicDrvWrite(entry) != 0) {
        // the ring is full: the packet is completed now, never left pending
        sa->stats[0]--;
        noResult(packet, sa, r, SSH_HWACCEL_FAILURE, completion, context);
    }
}

void ipsecAsicCb(const uint32_t *entry)
{
    uint32_t handle = entry[31];
    if (handle == 0 || handle > VESK_RING_ENTRIES || !g_requests[handle - 1].used.load())
        return;
    Request *r = &g_requests[handle - 1];
    SshHWAccel sa = r->sa;
    SshHWAccelCompletion done = r->completion;
    void *context = r->context;
    SshInterceptorPacket packet = r->packet;
    if (packet == nullptr) {
        release(r);
        if (done != nullptr)
            done(nullptr, SSH_HWACCEL_UNSUPPORTED, context);
        return;
    }
    sa->stats[3]++;
    uint32_t status = SSH_HWACCEL_OK;
    uint32_t control = entry[1], result = entry[0] & 6;
    if ((control & kCheckPad) && (result & 2))
        status = SSH_HWACCEL_PAD_FAILURE;
    else if ((control & kCheckIcv) && (result & 4))
        status = SSH_HWACCEL_ICV_FAILURE;
    else if (result != 0)
        status = SSH_HWACCEL_FAILURE; // the block could not process the entry
    if (status == SSH_HWACCEL_OK) {
        uint32_t end = r->regionStart + r->regionLength;
        if (r->dmaBuffer != nullptr && !ssh_interceptor_packet_copyin(packet, 0, r->dmaBuffer, end))
            status = SSH_HWACCEL_FAILURE;
        if (status == SSH_HWACCEL_OK && r->icvLength != 0 &&
            !ssh_interceptor_packet_copyin(packet, end, (const uint8_t *)&entry[24], kIcvBytes))
            status = SSH_HWACCEL_FAILURE;
    }
    sa->stats[0]--;
    if (status != SSH_HWACCEL_OK) {
        noResult(packet, sa, r, status, done, context);
        return;
    }
    sa->stats[4]++;
    release(r);
    if (done != nullptr)
        done(packet, SSH_HWACCEL_OK, context);
}

void *ssh_hwaccel_alloc_combined(void) { return nullptr; }
void *ssh_hwaccel_alloc_ipcomp(void) { return nullptr; }
void ssh_hwaccel_perform_combined(void) {}
void ssh_hwaccel_perform_ipcomp(void) {}
void ssh_hwaccel_free_combined(void) {}

void ssh_hwaccel_get_random_bytes(void *, SshHwaccelResultCb completion, void *context)
{
    if (completion != nullptr)
        completion(nullptr, 0, context);
}

void ssh_hwaccel_perform_modp(void *, SshHwaccelResultCb completion, void *context)
{
    if (completion != nullptr)
        completion(nullptr, 0, context);
}

const SshHwaccelOps *veskHwaccelOps(void) { return &kOps; }

int veskSaInfo(SshHWAccel sa, VeskSaInfo *out)
{
    if (sa == nullptr || out == nullptr)
        return -1;
    out->cipherCode = sa->cipherCode;
    out->integrityCode = sa->integrityCode;
    out->ivLayout = sa->ivLayout;
    out->control = sa->entry[1];
    out->offsets = sa->entry[22];
    out->inFlight = sa->stats[0];
    out->failed = sa->stats[2];
    out->completions = sa->stats[3];
    out->succeeded = sa->stats[4];
    return 0;
}

} // extern "C"
