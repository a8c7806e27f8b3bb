// The crypto block behind "/tmp/zvk_Vesk": registers, the ring walk on the doorbell, the
// block's event.
#include <errno.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "zvkhost.h"
#include "zvkhostVesk.h"

namespace {

// The request codes veskIoctl switches on. 6671 has no case, so it ends in the default branch with
// EINVAL.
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

// The ring takes 256 entries of 32 words, 256 * 32 * 4 = 32768 bytes. The ICV on the wire is the
// first 12 bytes of the hash, whatever its full size.
const uint32_t kRingEntries = 256;
const uint32_t kEntryWords = 32;
const uint32_t kIcvBytes = 12;

// One instance serves every open descriptor. Its lock guards all the fields below, and the block
// thread keeps it for a whole ring walk.
struct Block {
    std::mutex lock;
    std::condition_variable work; // doorbell, hold released, reset
    std::condition_variable event; // finished entries for the event wait
    uint32_t regs[8] = {};
    bool attached = false;
    bool irqEnabled = false;
    // While set, walkRing takes no entry; the doorbell is still counted.
    bool held = false;
    // Only ever counts up; blockThread compares it with the value it saw last.
    uint32_t doorbells = 0;
    uint32_t events = 0;
    // A change of this count ends event waits that have no event to report, on detach and on
    // reset.
    uint32_t wakeEmpty = 0;
    uint32_t next = 0; // next ring entry the block looks at
    uint32_t processed = 0;
};

// Never deleted, so the detached block thread can use the lock and conditions until the process
// ends.
Block &block()
{
    static auto *b = new Block;
    return *b;
}

// ---------------------------------------------------------------- algorithms

bool cbc(int cipher, bool encrypt, const uint8_t *key, const uint8_t *iv, uint8_t *data, uint32_t length)
{
    // Works in place with padding off, so the length must be a multiple of the cipher's block
    // size; processEntry checks that before it calls.
    const EVP_CIPHER *type = nullptr;
    uint8_t des3[24];
    const uint8_t *k = key;
    switch (cipher) {
    case 0: // single DES as three equal keys
        for (int i = 0; i < 3; i++)
            memcpy(des3 + 8 * i, key, 8);
        k = des3;
        type = EVP_des_ede3_cbc();
        break;
    case 1: type = EVP_des_ede3_cbc(); break;
    case 2: type = EVP_aes_128_cbc(); break;
    case 3: type = EVP_aes_192_cbc(); break;
    case 4: type = EVP_aes_256_cbc(); break;
    default: return false;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int out = 0, fin = 0;
    bool ok = EVP_CipherInit_ex(ctx, type, nullptr, k, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, data, &out, data, (int)length) == 1 &&
              EVP_CipherFinal_ex(ctx, data + out, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// One block of AES-128. xcbc passes the same array as in and out.
bool aesBlock(const uint8_t *key, const uint8_t *in, uint8_t *out)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return false;
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// AES-XCBC-MAC (128-bit result) with a 16-byte key.
bool xcbc(const uint8_t *key, const uint8_t *data, uint32_t length, uint8_t *mac)
{
    // The three working keys are the encryptions of blocks filled with 1, 2 and 3: k1 chains the
    // blocks, k2 or k3 masks the last one.
    uint8_t k1[16], k2[16], k3[16], c[16];
    uint8_t fill[16];
    memset(fill, 1, 16);
    if (!aesBlock(key, fill, k1))
        return false;
    memset(fill, 2, 16);
    if (!aesBlock(key, fill, k2))
        return false;
    memset(fill, 3, 16);
    if (!aesBlock(key, fill, k3))
        return false;
    memset(c, 0, 16);
    uint32_t done = 0;
    // Strictly more than 16, so a full last block stays out of the loop for masking. 32 bytes give
    // one pass and a rest of 16 with k2; 20 bytes give one pass and a rest of 4, a 0x80 at
    // last[4], and k3.
    while (length - done > 16) {
        for (int i = 0; i < 16; i++)
            c[i] ^= data[done + i];
        if (!aesBlock(k1, c, c))
            return false;
        done += 16;
    }
    uint32_t rest = length - done;
    uint8_t last[16];
    memset(last, 0, 16);
    memcpy(last, data + done, rest);
    const uint8_t *mask = k2;
    if (rest < 16) {
        last[rest] = 0x80;
        mask = k3;
    }
    for (int i = 0; i < 16; i++)
        c[i] ^= last[i] ^ mask[i];
    return aesBlock(k1, c, mac);
}

// The hash of the entry's algorithm into result (up to 20 bytes); false for no algorithm.
bool hash(int algorithm, bool hmac, const uint8_t *key, const uint8_t *data, uint32_t length, uint8_t *result)
{
    // XCBC is keyed by nature, so the hmac flag has no effect here and only the first 16 key bytes
    // count.
    if (algorithm == 2)
        return xcbc(key, data, length, result);
    const EVP_MD *md = algorithm == 0 ? EVP_md5() : algorithm == 1 ? EVP_sha1() : nullptr;
    if (md == nullptr)
        return false;
    unsigned int n = 0;
    if (hmac)
        return HMAC(md, key, algorithm == 0 ? 16 : 20, data, length, result, &n) != nullptr;
    return EVP_Digest(data, length, result, &n, md, nullptr) == 1;
}

// ---------------------------------------------------------------- one ring entry

uint32_t wordAt(const uint32_t *e, int w) { return e[w]; }

// Processes the entry in place; returns the status bits to set (1 padding, 2 ICV error).
uint32_t processEntry(uint32_t *e)
{
    // Both error bits together mark an entry that could not be processed; its destination is not
    // written.
    const uint32_t bad = 0x6;
    uint32_t ctrl = wordAt(e, 1);
    uint32_t length = e[0] >> 16;
    auto *src = (uint8_t *)(uintptr_t)e[2];
    auto *dst = (uint8_t *)(uintptr_t)e[3];
    if (length == 0 || src == nullptr || dst == nullptr)
        return bad;
    bool crypt = (ctrl & (1u << 5)) != 0;
    bool encrypt = (ctrl & (1u << 4)) != 0;
    int cipher = (int)((ctrl >> 1) & 7);
    bool hashing = (ctrl & (1u << 9)) != 0;
    int algorithm = (int)((ctrl >> 6) & 7);
    bool hmac = (ctrl & (1u << 12)) != 0;
    bool appendIcv = (ctrl & (1u << 16)) != 0;
    bool returnHash = (ctrl & (1u << 17)) != 0;
    bool ivInPacket = (ctrl & (1u << 18)) != 0;
    bool noIcvWrite = (ctrl & (1u << 23)) != 0;
    bool checkIcv = (ctrl & (1u << 24)) != 0;
    bool checkPad = (ctrl & (1u << 25)) != 0;
    bool raw = (ctrl & (1u << 21)) != 0;
    // Offsets are held in words. With 0x0206 in the low half of e[22], encryption starts at byte
    // 24 and the IV at byte 8.
    uint32_t encStart = (e[22] & 0xff) * 4;
    uint32_t ivOffset = ((e[22] >> 8) & 0xff) * 4;
    // An outbound entry that appends the ICV has its room inside the length.
    uint32_t end = length;
    // For a length of 100, end becomes 88: bytes 0 to 87 are hashed and the ICV goes to 88 to 99.
    if (encrypt && appendIcv) {
        if (length < kIcvBytes)
            return bad;
        end = length - kIcvBytes;
    }
    // Cipher codes past 4 mean none: the entry is integrity only.
    if (cipher > 4)
        crypt = false;
    uint32_t blockSize = cipher <= 1 ? 8 : 16;
    if (crypt && (encStart > end || (end - encStart) % blockSize != 0))
        return bad;
    if (hashing && algorithm > 2)
        return bad;

    // All work happens in a copy, so source and destination may be the same memory. For an ICV
    // check the received ICV lies behind the length in the source and is copied too.
    uint8_t *buffer = new uint8_t[length + kIcvBytes];
    memcpy(buffer, src, length + (checkIcv ? kIcvBytes : 0));
    uint8_t key[32], hashKey[20], iv[16], result[20];
    memcpy(key, &e[8], 32);
    memcpy(hashKey, &e[16], 20);
    // An MD5 or XCBC result fills 16 bytes; the rest of the 20 handed back stays zero.
    memset(result, 0, sizeof result);
    if (ivInPacket) {
        // The IV must end before the encrypted part begins: an AES IV at byte 8 just fits an
        // encStart of 24.
        if (ivOffset + blockSize > encStart) {
            delete[] buffer;
            return bad;
        }
        memcpy(iv, buffer + ivOffset, blockSize);
    } else {
        memcpy(iv, &e[4], 16);
    }
    uint32_t status = 0;
    // The ICV covers the ciphertext, so outbound data is encrypted before the hash and inbound
    // data is hashed before it is decrypted. A raw entry skips both and is only copied.
    if (!raw) {
        if (crypt && encrypt && !cbc(cipher, true, key, iv, buffer + encStart, end - encStart))
            status = bad;
        if (status == 0 && hashing) {
            if (!hash(algorithm, hmac, hashKey, buffer, end, result))
                status = bad;
            else if (checkIcv && memcmp(result, buffer + end, kIcvBytes) != 0)
                status |= 0x4;
        }
        if (status != bad && crypt && !encrypt && !cbc(cipher, false, key, iv, buffer + encStart, end - encStart))
            status = bad;
        if (status != bad && crypt && !encrypt) {
            // The decrypted data ends with the padding, its length byte and the next header byte.
            // The padding must count 1, 2, 3 and so on: with a pad length of 6, the bytes from end
            // - 8 to end - 3 must hold 1 to 6.
            uint32_t nh = buffer[end - 1], pad = end - encStart >= 2 ? buffer[end - 2] : 0xff;
            bool padOk = end - encStart >= 2 && pad + 2 <= end - encStart;
            for (uint32_t i = 0; padOk && i < pad; i++)
                padOk = buffer[end - 2 - pad + i] == (uint8_t)(i + 1);
            if (checkPad && !padOk)
                status |= 0x2;
            // Written even when checkPad is off. Next header 4 with 6 good padding bytes gives
            // 0x04060000; bad padding is reported as length 0.
            e[29] = nh << 24 | (padOk ? pad : 0) << 16;
        }
    }
    if (status != bad) {
        memcpy(dst, buffer, end);
        if (returnHash && hashing)
            memcpy(&e[24], result, 20);
        if (appendIcv && !checkIcv && hashing && !noIcvWrite)
            memcpy(dst + end, result, kIcvBytes);
    }
    delete[] buffer;
    return status;
}

// The caller holds b.lock. The walk goes on from b.next, stops at the first entry whose bit 0 is
// clear, and raises one event however many entries it finished.
void walkRing(Block &b, std::unique_lock<std::mutex> &hold)
{
    bool finished = false;
    while (b.attached && !b.held && b.regs[1] != 0) {
        auto *e = (uint32_t *)(uintptr_t)(b.regs[1] + b.next * kEntryWords * 4);
        if ((e[0] & 1) == 0)
            break;
        uint32_t status = processEntry(e);
        // Clearing bit 0 hands the entry back, so this must follow processEntry. A 64-byte entry
        // goes from 0x00400001 to 0x00400000, or to 0x00400004 on an ICV mismatch.
        e[0] = (e[0] & ~0x7u) | status;
        b.next = (b.next + 1) % kRingEntries;
        b.processed++;
        finished = true;
    }
    if (finished) {
        b.events++;
        b.event.notify_all();
    }
    (void)hold;
}

void blockThread()
{
    Block &b = block();
    std::unique_lock<std::mutex> hold(b.lock);
    uint32_t seen = 0;
    for (;;) {
        // Comparing counts rather than waiting for a bare signal keeps a doorbell that rang before
        // the wait began. Several doorbells in between lead to one walk.
        b.work.wait(hold, [&] { return b.doorbells != seen; });
        seen = b.doorbells;
        walkRing(b, hold);
    }
}

// The caller holds b.lock.
void ringDoorbell(Block &b)
{
    b.doorbells++;
    b.work.notify_all();
}

int waitEvent(Block &b, uint32_t *words)
{
    std::unique_lock<std::mutex> hold(b.lock);
    uint32_t wakes = b.wakeEmpty;
    if (b.events == 0) {
        // The lock is given up around both calls: zvkhostWaitEnd may wait for the thread that
        // holds the task lock, and that thread may itself need b.lock for a request.
        hold.unlock();
        zvkhostWaitBegin();
        hold.lock();
        b.event.wait(hold, [&] { return b.events != 0 || b.wakeEmpty != wakes; });
        hold.unlock();
        zvkhostWaitEnd();
        hold.lock();
    }
    // Answers 0 after a wake without an event, when another waiter took the event first, or with
    // the interrupt disabled. Pending events are used up in each case.
    words[0] = b.events != 0 && b.irqEnabled ? 1 : 0;
    if (b.events != 0)
        b.events = 0;
    return 0;
}

int veskOpen(void *, int) { return 0; }
int veskClose(void *, int) { return 0; }

int veskIoctl(void *, int, int code, int argument)
{
    Block &b = block();
    auto *words = (uint32_t *)(uintptr_t)argument;
    if (words == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Goes before the lock below because waitEvent takes it itself.
    if (code == kEventWait)
        return waitEvent(b, words);
    std::unique_lock<std::mutex> hold(b.lock);
    switch (code) {
    case kRegWrite:
    case kRegRead:
        // words[0] is a byte offset, a multiple of 4 from 0 to 28, for the eight registers.
        if (words[0] % 4 != 0 || words[0] > 28) {
            errno = EINVAL;
            return -1;
        }
        if (code == kRegRead) {
            words[1] = b.regs[words[0] / 4];
            return 0;
        }
        b.regs[words[0] / 4] = words[1];
        // Writing 1 at offset 16 is the doorbell; the register reads back 0 at once.
        if (words[0] == 16 && words[1] == 1) {
            b.regs[4] = 0;
            ringDoorbell(b);
        }
        return 0;
    case kAttach:
    case kDetach:
        // Attaching twice or detaching while detached answers -1 in the word, while the request
        // itself returns 0. Attaching does not start a walk; entries already posted wait for the
        // next doorbell.
        if (b.attached == (code == kAttach)) {
            words[0] = (uint32_t)-1;
            return 0;
        }
        b.attached = code == kAttach;
        if (!b.attached) {
            b.wakeEmpty++;
            b.event.notify_all();
        }
        words[0] = 0;
        return 0;
    case kCacheFlush:
    case kCacheInvalidate: return 0;
    case kTranslate: words[1] = words[0]; return 0; // identity
    case kIrqEnable: b.irqEnabled = words[0] != 0; return 0;
    default: errno = EINVAL; return -1;
    }
}

} // namespace

extern "C" {

int zvkhostVeskRegister(void)
{
    static std::once_flag once;
    Block &b = block();
    {
        // Each call resets the block and releases its event waiters. doorbells is left alone: were
        // it set back from 1 to 0, the next ring would make it 1 again, equal to the thread's
        // seen, and be missed.
        std::lock_guard<std::mutex> hold(b.lock);
        memset(b.regs, 0, sizeof b.regs);
        b.attached = false;
        b.irqEnabled = false;
        b.held = false;
        b.events = 0;
        b.next = 0;
        b.processed = 0;
        b.wakeEmpty++;
        b.event.notify_all();
    }
    int rc = 0;
    // The driver and its thread are set up once per process; later calls only reset the state.
    std::call_once(once, [&] {
        static const ZvkHostDriver driver = {veskOpen, veskClose, nullptr, nullptr, veskIoctl, nullptr};
        rc = zvkhostRegisterDriver(ZVK_VESK_PATH, &driver, nullptr) == 0 ? zvkhostDriverResults(ZVK_VESK_PATH) : -1;
        if (rc == 0)
            std::thread(blockThread).detach();
    });
    return rc;
}

// Counts entries since the last reset, refused ones included.
uint32_t zvkhostVeskProcessed(void)
{
    Block &b = block();
    std::lock_guard<std::mutex> hold(b.lock);
    return b.processed;
}

void zvkhostVeskHold(int held)
{
    Block &b = block();
    std::lock_guard<std::mutex> hold(b.lock);
    b.held = held != 0;
    // Doorbells rung during the hold were used up without a walk, so the release rings again to
    // get the waiting entries processed.
    if (!b.held)
        ringDoorbell(b);
}

} // extern "C"
