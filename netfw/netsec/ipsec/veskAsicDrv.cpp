// The crypto block driver: ring, registers, completion task and the completion pass.
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "endLib.h"
#include "ezvHost.h"
#include "veskAsicDrv.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"

namespace {

enum : int {
    kRegWrite = 6667,
    kRegRead = 6668,
    kAttach = 6669,
    kDetach = 6670,
    kCacheFlush = 6672,
    kCacheInvalidate = 6673,
    kTranslate = 6674,
    kIrqEnable = 6675,
    kEventWait = 6676,
};

const uint32_t kRingBytes = VESK_RING_ENTRIES * VESK_ENTRY_WORDS * 4;

struct Device {
    uint32_t *ring = nullptr;
    uint32_t ringBus = 0;
    uint32_t fill = 0; // next entry to fill
    uint32_t complete = 0; // next entry to complete
    bool attached = false;
    VeskCompletion completion = nullptr;
    int workerTask = 0;
};

Device g_device;
std::atomic<bool> g_started{false};
int g_fd = -1;
int g_modTestHandle = 0;

int request(int code, uint32_t *words) { return ezvIoctlExternal(g_fd, code, (int)(uintptr_t)words); }

uint32_t translate(uint32_t address)
{
    uint32_t words[2] = {address, 0};
    return request(kTranslate, words) == 0 ? words[1] : 0;
}

int veskKernelEventWait()
{
    uint32_t words[1] = {0};
    if (request(kEventWait, words) != 0 || words[0] != 1)
        return 0;
    return netJobAdd([](int, int, int, int, int) { VeskAsicDrvIsrBottom(); }, 0, 0, 0, 0, 0) == 0 ? 0 : -1;
}

int veskWorker(int, int, int, int, int, int, int, int, int, int)
{
    g_device.workerTask = taskIdSelf();
    for (;;)
        veskKernelEventWait();
    return 0;
}

int veskAsicDrvGbInit()
{
    if (g_device.workerTask == 0 &&
        taskSpawn("TVeskWorker", 49, 0, 16384, veskWorker, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1)
        return -1;
    taskDelay(1);
    uint32_t words[1] = {(uint32_t)-1};
    if (request(kAttach, words) != 0 || words[0] == (uint32_t)-1)
        return -1;
    g_device.attached = true;
    words[0] = 1;
    request(kIrqEnable, words);
    Vesk_reg_write(0, Vesk_reg_read(0) | 0x100);
    Vesk_reg_write(24, (Vesk_reg_read(24) | 0x900001) & ~0x1f00u);
    return 0;
}

} // namespace

extern "C" {

uint32_t Vesk_reg_read(uint32_t offset)
{
    uint32_t words[2] = {offset, 0};
    return request(kRegRead, words) == 0 ? words[1] : 0;
}

void Vesk_reg_write(uint32_t offset, uint32_t value)
{
    uint32_t words[2] = {offset, value};
    request(kRegWrite, words);
}

int cache_flush(uint32_t length, uint32_t address)
{
    uint32_t words[2] = {length, address};
    request(kCacheFlush, words);
    return 0;
}

int cache_inv(uint32_t length, uint32_t address)
{
    uint32_t words[2] = {length, address};
    request(kCacheInvalidate, words);
    return 0;
}

int VeskAsicDrvModuleInit(void)
{
    if (veskAsicDrvGbInit() != 0)
        return -1;
    Vesk_reg_write(4, translate((uint32_t)(uintptr_t)g_device.ring));
    Vesk_reg_write(8, 63);
    return 0;
}

int VeskAsicDrvGbUnInit(void)
{
    uint32_t words[1] = {(uint32_t)-1};
    if (request(kDetach, words) != 0 || words[0] == (uint32_t)-1)
        return -1;
    g_device.attached = false;
    return 0;
}

int VeskAsicDrvModuleUnInit(void) { return VeskAsicDrvGbUnInit(); }

int VeskAsicDrvInit(const VeskConfig *config)
{
    bool expected = false;
    if (config == nullptr || !g_started.compare_exchange_strong(expected, true))
        return -1;
    bool ok = false;
    g_device.fill = g_device.complete = 0;
    g_device.completion = config->completion;
    if (g_fd < 0)
        g_fd = open_zvk_device("/tmp/zvk_Vesk");
    if (g_fd >= 0 && g_device.ring == nullptr)
        g_device.ring = (uint32_t *)alloc_cmem_dma(&g_device.ringBus, kRingBytes);
    if (g_fd >= 0 && g_device.ring != nullptr) {
        memset(g_device.ring, 0, kRingBytes);
        ok = VeskAsicDrvModuleInit() == 0;
        if (!ok && g_device.attached)
            VeskAsicDrvModuleUnInit();
    }
    if (!ok) {
        printf("VeskAsicDrvInit():VESK HW Acceleration Block initialization failed.\n");
        g_started.store(false);
        return -1;
    }
    printf("VeskAsicDrvInit():VESK HW Acceleration Block is initialized \n");
    return 0;
}

int VeskAsicDrvWrite(const uint32_t *entry)
{
    if (!g_started.load() || entry == nullptr)
        return -1;
    uint32_t v = Vesk_reg_read(24);
    Vesk_reg_write(24, v & ~0x140000u);
    uint32_t index = g_device.fill;
    Vesk_reg_write(24, v | 0x40000);
    uint32_t *slot = g_device.ring + index * VESK_ENTRY_WORDS;
    if (__atomic_load_n(&slot[0], __ATOMIC_ACQUIRE) & 1)
        return -1; // the fill index stays: no hole
    g_device.fill = (index + 1) % VESK_RING_ENTRIES;
    memcpy(slot + 1, entry + 1, (VESK_ENTRY_WORDS - 1) * 4);
    slot[2] = translate(entry[2]);
    slot[3] = translate(entry[3]);
    // the status word last: the block never sees half an entry
    __atomic_store_n(&slot[0], entry[0], __ATOMIC_RELEASE);
    Vesk_reg_write(16, 1);
    return 0;
}

int VeskAsicDrvIsrTop(void) { return 0; }

void VeskAsicDrvIsrBottom(void)
{
    if (!g_started.load())
        return;
    for (;;) {
        uint32_t *slot = g_device.ring + g_device.complete * VESK_ENTRY_WORDS;
        uint32_t status = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
        if (status == 0 || (status & 1) != 0)
            return;
        if (g_device.completion != nullptr)
            g_device.completion(slot);
        g_device.complete = (g_device.complete + 1) % VESK_RING_ENTRIES;
        memset(slot + 1, 0, (VESK_ENTRY_WORDS - 1) * 4);
        __atomic_store_n(&slot[0], 0u, __ATOMIC_RELEASE);
    }
}

const uint32_t *VeskAsicDrvEntry(uint32_t index)
{
    return g_device.ring == nullptr ? nullptr : g_device.ring + (index % VESK_RING_ENTRIES) * VESK_ENTRY_WORDS;
}

void VeskModTestInit(int handle)
{
    if (g_started.load() && g_modTestHandle == 0)
        g_modTestHandle = handle;
}

void VeskModTest(void)
{
    if (!g_started.load())
        return;
    const uint32_t *e = g_device.ring + g_device.complete * VESK_ENTRY_WORDS;
    uint32_t status = e[0], ctrl = e[1];
    static const char *const ciphers[] = {"DES", "3DES", "AES-128", "AES-192", "AES-256"};
    static const char *const hashes[] = {"MD5", "SHA1", "AES-XCBC"};
    fprintf(stderr, "Ring entry being processed is %x. ", g_device.complete);
    fprintf(stderr, "Packet Length is %x. ", status >> 16);
    fputs(status & 4 ? "ICV error occurred. " : "There is no ICV error. ", stderr);
    fputs(status & 2 ? "Padding error occurred. " : "There is no padding error. ", stderr);
    fputs(status & 1 ? "Hardware is owning the ring. " : "Software is owning the ring. ", stderr);
    struct Bit {
        int bit;
        const char *set, *clear;
    };
    static const Bit bits[] = {
        {25, "Padding of inbound packets is checked. ", "Padding of inbound packets is not checked. "},
        {24, "ICV of inbound packets is checked. ", "ICV of inbound packets is not checked. "},
        {23, "The ICV is not written back. ", "The ICV is written back. "},
        {22, "The previous entry is waited for. ", "The previous entry is not waited for. "},
        {21, "The packet is written back unprocessed. ", "The packet is processed. "},
        {20, "TCP checksum of inbound packets is computed into the ring. ",
         "TCP checksum is not computed into the ring. "},
        {19, "TCP checksum is put into the TCP header. ", "TCP checksum is not put into the TCP header. "},
        {18, "IV is taken from the packet. ", "IV is taken from the ring entry. "},
        {17, "Hash result is returned in the ring entry. ", "Hash result is not returned. "},
        {16, "ICV is appended to the packet. ", "ICV is not appended. "},
        {15, "IPsec padding is added. ", "No IPsec padding is added. "},
        {14, "Hash padding is added. ", "No hash padding is added. "},
        {13, "Hash starts from the initial value of the entry. ", "Hash starts from the algorithm's constants. "},
        {12, "HMAC is performed. ", "No HMAC is performed. "},
        {11, "CBC mode. ", "ECB mode. "},
        {10, "SSL/TLS order. ", "IPsec order. "},
        {9, "Hashing is requested. ", "No hashing is requested. "},
        {5, "Encryption or decryption is requested. ", "No encryption or decryption is requested. "},
        {4, "Encryption. ", "Decryption. "},
        {0, "Only the first 32 bytes of this entry are read. ", "The whole entry is read. "},
    };
    for (const Bit &b : bits)
        fputs(ctrl & (1u << b.bit) ? b.set : b.clear, stderr);
    uint32_t h = (ctrl >> 6) & 7, c = (ctrl >> 1) & 7;
    fprintf(stderr, "Hash algorithm used is %s. ", h < 3 ? hashes[h] : "none");
    fprintf(stderr, "Crypto algorithm used is %s. ", c < 5 ? ciphers[c] : "none");
    fprintf(stderr, "Source address is %x. Destination address is %x. ", e[2], e[3]);
    fprintf(stderr, "IV is %08x %08x %08x %08x. ", e[4], e[5], e[6], e[7]);
    fputs("Key is", stderr);
    for (int i = 8; i < 16; i++)
        fprintf(stderr, " %08x", e[i]);
    fputs(". Hash key is", stderr);
    for (int i = 16; i < 21; i++)
        fprintf(stderr, " %08x", e[i]);
    fprintf(stderr, ". Hash block count is %x. ", e[21]);
    fprintf(stderr, "Next header field is %x, IV offset is %x, encryption offset is %x. ", (e[22] >> 16) & 0xff,
            (e[22] >> 8) & 0xff, e[22] & 0xff);
    fprintf(stderr, "TCP checksum put offset is %x, start offset is %x, length is %x. ", e[23] >> 24,
            (e[23] >> 16) & 0xff, e[23] & 0xffff);
    fputs("Hash result is", stderr);
    for (int i = 24; i < 29; i++)
        fprintf(stderr, " %08x", e[i]);
    fputs(". ", stderr);
    if (e[29] >> 24)
        fprintf(stderr, "Next header field available in the inbound packet and value of next header field is %x.",
                e[29] >> 24);
    else
        fputs("No next header field is found in the inbound packet.", stderr);
    if ((e[29] >> 16) & 0xff)
        fprintf(stderr, " Pad length found in the inbound packet is %x.", (e[29] >> 16) & 0xff);
    else
        fputs(" No pad length is  found in the inbound packet.", stderr);
    if (e[29] & 0xffff)
        fprintf(stderr, " TCP/UDP checksum is %x.\n", e[29] & 0xffff);
    else
        fputs(" TCP/UDP checksum is not computed.\n", stderr);
}

void VeskDriverTest(void) {}

} // extern "C"
