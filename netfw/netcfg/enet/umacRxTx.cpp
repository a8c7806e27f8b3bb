// The Ethernet driver's worker task and its network jobs: receive, transmit reclaim, the
// receive checksum trailer and the multicast hash filter.
#include <stdio.h>
#include <string.h>

#include "ezvHost.h"
#include "pcapLib.h"
#include "umacDrv.h"
#include "vslTaskLib.h"

extern "C" uint32_t FlyByDetect;
// Counts the frames that were given a checksum trailer.
uint32_t FlyByDetect;

namespace {

const uint32_t kTrailerMarker = 0x564C4944u;
const uint16_t kTypeIPv4 = 0x0800;
const uint16_t kTypeEapol = 0x888E;

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Adds the carries back in until the sum fits 16 bits, as ones' complement addition requires.
// 0x2FFFE becomes 0x10000 and then 1, which is why one pass is not enough.
uint32_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// The ones' complement sum of bytes [from, to) whose 16-bit words start at start.
uint32_t onesSum(const uint8_t *p, int from, int to, int start)
{
    uint32_t sum = 0;
    // A byte at an even distance from start is the high half of its word. With start 14, byte 60
    // counts as high and byte 61 as low.
    for (int i = from; i < to; i++)
        sum += ((i - start) % 2 == 0) ? (uint32_t)p[i] << 8 : p[i];
    return fold(sum);
}

// Rounds the end of the data up to a multiple of four, so an end at 0x1001 gives 0x1004. The
// buffer needs room for the padding and eight more bytes. Stripping a header moves the start and
// shortens the length equally, so the receiver of the packet finds the same place.
uint8_t *trailerOf(const char *data, int length)
{
    return (uint8_t *)(((uintptr_t)data + (uintptr_t)length + 3) & ~(uintptr_t)3);
}

// The jobs get their pointer back from the integer argument given to netJobAdd.
void receiveJob(int control, int, int, int, int) { umacReceive((UmacDrvCtrl *)(uintptr_t)control); }
void reclaimJob(int control, int, int, int, int) { umacReclaim((UmacDrvCtrl *)(uintptr_t)control); }
void linkJob(int control, int, int, int, int) { umacLinkDetect((UmacDrvCtrl *)(uintptr_t)control); }
void selftestJob(int window, int, int, int, int) { stIsr((uint32_t *)(uintptr_t)window); }

// The length check of a frame of length bytes (FCS included).
bool lengthBad(const uint8_t *frame, int length)
{
    if (length < 64 || length > kRxBufferSize)
        return true;
    uint16_t field = be16(frame + 12);
    // Values up to 1500 are a length, not a type. The frame must then be that length plus 14
    // header and 4 FCS bytes: 100 requires 118. Fields below 46 are exempt because such frames are
    // padded to the 64-byte minimum.
    return field <= 1500 && field + 18 > 63 && field + 18 != length;
}

// The checksum trailer behind a frame passed up (or the two words there cleared).
void trailer(UmacDrvCtrl *d, M_BLK_ID m, const UmacDesc &desc, int length)
{
    uint8_t *t = trailerOf(m->mData, length);
    int start = (int)(d->rxCksum & 0xFF);
    const uint8_t *frame = (const uint8_t *)m->mData;
    // Frames without a usable sum get their trailer area zeroed, so that a marker left in a reused
    // buffer is not taken for a new one.
    if (start == 0 || start >= length || be16(frame + 12) != kTypeIPv4) {
        memset(t, 0, 8);
        return;
    }
    // the MAC summed the FCS with the frame: take its four bytes out again
    uint32_t fcs = onesSum(frame, length, length + 4, start);
    // Adding the complement subtracts in ones' complement arithmetic: 0x1235 less 0x0035 is 0x1235
    // + 0xFFCA = 0x111FF, folded to 0x1200. The FCS has to be summed before the writes below,
    // because the trailer can overlap it.
    uint16_t partial = (uint16_t)fold((desc.checksum & 0xFFFF) + (~fcs & 0xFFFF));
    uint16_t offset = (uint16_t)start;
    memcpy(t, &partial, 2);
    memcpy(t + 2, &offset, 2);
    memcpy(t + 4, &kTrailerMarker, 4);
    FlyByDetect++;
}

// Saves the status bits of register 4 and stops the receiver. The end of umacReceive sees the
// stopped state, writes the saved bits back and enables reception again.
void overrunRecovery(UmacDrvCtrl *d)
{
    printf("!!!!! RX FIFO overrun\n");
    d->savedRxStatus = umacRead(d, 4) & 0x7FFF;
    umacClearBits(d, 0, 0x800);
    umacWaitMs(10);
    d->rxRestarts++;
    for (int k = 0; k < 100 && (umacRead(d, 44) & 0x8000) == 0; k++)
        umacWaitMs(10);
}

} // namespace

// Runs the CRC-32 polynomial over the six address bytes, low bit of each first, and returns the
// low six CRC bits in reverse order. If only bit 0 of those six is set, the hash is 32. The result
// lies between 0 and 63.
int umacMulticastHash(const uint8_t *address)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; i++)
        for (int b = 0; b < 8; b++) {
            uint32_t bit = (address[i] >> b) & 1;
            uint32_t top = crc >> 31;
            crc <<= 1;
            if (top ^ bit)
                crc ^= 0x04C11DB7u;
        }
    int hash = 0;
    for (int b = 0; b < 6; b++)
        if (crc & (1u << b))
            hash |= 1 << (5 - b);
    return hash;
}

// Sets one filter bit per address on the multicast list. Without clearing, bits can only be added;
// dropping an address needs a full rebuild, since several addresses may share a bit. Hash 40 sets
// bit 8 of the high register.
void umacHashRebuild(UmacDrvCtrl *d, bool cleared)
{
    if (cleared) {
        umacWrite(d, 36, 0);
        umacWrite(d, 40, 0);
    }
    uint32_t high = umacRead(d, 36), low = umacRead(d, 40);
    for (ETHER_MULTI *m = endMultiLstFirst(&d->end); m != nullptr; m = endMultiLstNext(m)) {
        int h = umacMulticastHash(m->addr);
        if (h < 32)
            low |= 1u << h;
        else
            high |= 1u << (h - 32);
    }
    umacWrite(d, 36, high);
    umacWrite(d, 40, low);
}

// Stops reception and waits for the MAC to report it. Unlike the overrun path it saves no status,
// and a later umacReceive finds the same stopped bit and starts the receiver again.
void umacReceiveShutdown(UmacDrvCtrl *d)
{
    umacClearBits(d, 0, 0x800);
    umacWaitMs(10);
    d->rxRestarts++;
    for (int k = 0; k < 100 && (umacRead(d, 44) & 0x8000) == 0; k++)
        umacWaitMs(10);
}

void umacReceive(UmacDrvCtrl *d)
{
    M2_INTERFACETBL &mib = d->end.mib2Tbl.table;
    umacHost(UMAC_HOST_RX_BEGIN, nullptr);
    // The mask wraps the index only if the ring size is a power of two.
    int mask = d->rx.count - 1;
    int groups = 0;
    // Bounded at four rounds of the ring, so steady traffic cannot keep the job running for ever.
    // A descriptor still owned by the MAC ends the loop earlier.
    for (int n = 0; n < d->rx.count * 4; n++) {
        int index = d->rx.next;
        UmacDesc &desc = d->rx.base[index];
        if (desc.status & kDescOwned)
            break;
        uint16_t status = desc.status;
        int length = desc.length;
        M_BLK_ID block = d->rxBlk[index];
        const uint8_t *frame = (const uint8_t *)block->pClBlk->clNode + d->rxOffset;
        // The software length check adds its result to the status from the descriptor, so both
        // kinds of error share the path below.
        if (lengthBad(frame, length))
            status |= kRxLengthError;
        if ((status & kRxErrorBits) == 0) {
            uint16_t type = be16(frame + 12);
            bool pass = d->macState == kMacStateOpen || (d->macState == kMacStateHeld && type == kTypeEapol);
            int frameClass = (status >> 8) & 7;
            M_BLK_ID fresh;
            // The replacement is obtained before the received buffer is given up. If there is
            // none, the old buffer stays in the ring and its frame is dropped, so the entry still
            // has a buffer.
            if (pass && umacTakeBuffer(d, &fresh) == nullptr) {
                // lost for want of a buffer: an interface discard as well
                d->rxDrops++;
                mib.ifInDiscards++;
            } else if (pass) {
                d->stats[kStRxOctets] += (uint32_t)length;
                d->stats[kStRxFrames]++;
                mib.ifInOctets += (uint32_t)length;
                int flags = M_PKTHDR;
                // Class 5 is multicast and 6 is broadcast; a status of 0x0500 therefore counts as
                // multicast.
                if (frameClass == 5 || frameClass == 6) {
                    d->stats[frameClass == 5 ? kStRxMulticast : kStRxBroadcast]++;
                    mib.ifInNUcastPkts++;
                    flags |= frameClass == 5 ? M_MCAST : M_BCAST;
                    groups++;
                } else {
                    d->stats[kStRxUnicast]++;
                    mib.ifInUcastPkts++;
                }
                block->mData = block->pClBlk->clNode + d->rxOffset;
                // Leaves off the four FCS bytes: a 64-byte frame goes up as 60.
                block->mLen = block->pktLen = length - 4;
                block->mFlags = flags;
                block->rcvif = &d->end;
                // Must run before the descriptor is given back, because it reads the checksum
                // there, and before the block is handed to the network stack.
                trailer(d, block, desc, length - 4);
                d->rxBlk[index] = fresh;
                pcap_add_pkt(1, block->mData, block->mLen);
                endRcvRtnCall(&d->end, block);
            }
        } else {
            mib.ifInErrors++;
            if (status & kRxCrcError)
                d->stats[kStRxCrcErrors]++;
            if (status & kRxLengthError)
                d->stats[kStRxLengthErrors]++;
            if (status & kRxOverrun) {
                d->stats[kStRxOverruns]++;
                overrunRecovery(d);
            }
        }
        // Delivered, dropped and bad frames alike return their descriptor to the MAC.
        umacRxGive(d, index);
        umacWrite(d, 8, 0);
        d->rx.next = (index + 1) & mask;
        // One call passes up at most a ring's worth of multicast and broadcast frames, which
        // limits how long a flood of them holds the network job.
        if (groups >= d->rx.count)
            break;
    }
    // From here UmacWorker may queue the receive job again.
    d->rxPending = 0;
    umacHost(UMAC_HOST_RX_END, nullptr);
    // The receiver is found stopped after an overrun or a shutdown, and this is where it is
    // restarted.
    if (umacRead(d, 44) & 0x8000) {
        umacWrite(d, 4, umacRead(d, 4) | d->savedRxStatus);
        umacSetBits(d, 0, 0x800);
    }
    umacWrite(d, 8, 0);
}

// Walks from the oldest sent frame to the producer, stopping at the first descriptor the MAC still
// owns. The counters are updated before the block is freed, and the transmit semaphore is held so
// that the ring does not change meanwhile.
void umacReclaim(UmacDrvCtrl *d)
{
    M2_INTERFACETBL &mib = d->end.mib2Tbl.table;
    uint32_t *st = d->stats;
    int mask = d->tx.count - 1;
    int reclaimed = 0;
    endTxSemTake(&d->end, -1);
    while (d->tx.consumer != d->tx.producer) {
        int c = d->tx.consumer;
        UmacDesc &desc = d->tx.base[c];
        if (desc.status & kDescOwned)
            break;
        uint16_t status = desc.status;
        uint32_t length = desc.length;
        M_BLK_ID m = d->txBlk[c];
        // Reads the group bit of the destination address, so it has to come before m_freem.
        bool group = m != nullptr && (m->mData[0] & 1) != 0;
        st[kStTxOctets] += length;
        st[kStTxFrames]++;
        mib.ifOutOctets += length;
        if (status & kTxErrorBits) {
            mib.ifOutErrors++;
        } else if (group) {
            st[kStTxNonUnicast]++;
            mib.ifOutNUcastPkts++;
        } else {
            st[kStTxUnicast]++;
            mib.ifOutUcastPkts++;
        }
        if (status & 0x4000) {
            st[kStTxAborted]++;
            // The low five status bits hold the number of collisions; the single-collision case
            // below adds exactly one instead.
            st[kStTxCollisions] += status & 0x1F;
        }
        if (status & 0x0200)
            st[kStTxLostCarrier]++;
        if (status & 0x0400)
            st[kStTxLateCollisions]++;
        if (status & 0x2000)
            st[kStTxDeferred]++;
        if (status & 0x1000) {
            st[kStTxOneCollision]++;
            st[kStTxCollisions]++;
        }
        if (status & 0x0800) {
            st[kStTxMoreCollisions]++;
            st[kStTxCollisions] += status & 0x1F;
        }
        m_freem(m);
        d->txBlk[c] = nullptr;
        memset(&desc, 0, sizeof desc);
        d->tx.consumer = (c + 1) & mask;
        reclaimed++;
    }
    d->reclaimPending = 0;
    // Senders are woken only if one is waiting, at least one entry was freed and no link change
    // has blocked sending. The semaphore is released first, so the stack is not called while it is
    // held.
    if (d->txRestart && reclaimed > 0 && !d->txBlocked) {
        d->txRestart = 0;
        endTxSemGive(&d->end);
        muxTxRestart(&d->end);
        return;
    }
    endTxSemGive(&d->end);
}

// Waits for interrupt status from the host and turns its bits into network jobs; the ring work
// itself runs in those jobs. The quit flag is tested again after the wait, since it may have been
// set meanwhile.
int UmacWorker(int control, int, int, int, int, int, int, int, int, int)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)(uintptr_t)control;
    while (!d->workerQuit) {
        int result = ezvIoctlExternal(d->fd, UMAC_HOST_INT_WAIT, 0);
        if (d->workerQuit)
            break;
        uint32_t status = (uint32_t)result;
        // A failed wait pauses for one tick, so that repeated failures do not occupy the
        // processor.
        if (result == -1) {
            taskDelay(1);
            continue;
        }
        if (status == 0)
            continue;
        // Before the driver is started only the self-test gets its interrupt, on bit 29; other
        // events are dropped.
        if (!d->started) {
            if (stInProgress() && (status & (1u << 29)))
                netJobAdd(selftestJob, (int)(uintptr_t)d->window, 0, 0, 0, 0);
            continue;
        }
        // Stored before the link job is queued, because umacLinkDetect reads it.
        linkStatusVal = status & 0x0FFFFFFFu;
        if (status & (1u << 31))
            netJobAdd(linkJob, control, 0, 0, 0, 0);
        // Bit 28 reports that the MAC ran out of receive buffers. It is counted here and also
        // triggers the receive job below, which returns descriptors to the ring.
        if (status & (1u << 28)) {
            d->stats[kStRxNoBuffer]++;
            d->end.mib2Tbl.table.ifInDiscards++;
        }
        // marked before the job is queued: the job may run, and clear the mark, at once
        if ((status & (3u << 28)) && !d->rxPending) {
            d->rxPending = 1;
            if (netJobAdd(receiveJob, control, 0, 0, 0, 0) != 0)
                d->rxPending = 0;
        }
        if ((status & (1u << 30)) && !d->reclaimPending) {
            d->reclaimPending = 1;
            if (netJobAdd(reclaimJob, control, 0, 0, 0, 0) != 0)
                d->reclaimPending = 0;
        }
        // While a sender waits for ring space, every wake-up queues another reclaim, whatever
        // reclaimPending says.
        if (d->txRestart)
            netJobAdd(reclaimJob, control, 0, 0, 0, 0);
    }
    d->workerRunning = 0;
    return 0;
}

extern "C" {

uint16_t in_rcv_cksum_umac(M_BLK_ID chain, int length)
{
    uint32_t sum = 0;
    // Carried across the blocks of the chain: after a first block of three bytes, the next block
    // starts with a low byte.
    int at = 0; // bytes summed so far: the parity of the next byte
    for (M_BLK_ID m = chain; m != nullptr && at < length; m = m->mNext) {
        int n = m->mLen < length - at ? m->mLen : length - at;
        const uint8_t *p = (const uint8_t *)m->mData;
        for (int i = 0; i < n; i++, at++)
            sum += (at % 2 == 0) ? (uint32_t)p[i] << 8 : p[i];
        sum = fold(sum);
    }
    // The complement is zero when the data includes a correct checksum. A chain shorter than
    // length is summed as far as it goes.
    return (uint16_t)(~fold(sum) & 0xFFFF);
}

// Checks a received packet with the sum left by trailer. Returns 0 with the result set when the
// checksum is accepted, or -1 when the caller must sum in software. Only a single block holding
// exactly the packet qualifies, because the trailer is located from its end.
int flybyInCksum_umac(M_BLK_ID chain, int length, uint16_t *result)
{
    if (chain == nullptr || chain->mNext != nullptr || length <= 20 || chain->mLen != length)
        return -1;
    uint8_t *t = trailerOf(chain->mData, chain->mLen);
    uint32_t marker;
    memcpy(&marker, t + 4, 4);
    if (marker != kTrailerMarker)
        return -1;
    uint16_t partial;
    memcpy(&partial, t, 2);
    // Cleared as soon as it is read, so the trailer serves for one check only.
    memset(t, 0, 8);
    const uint8_t *ip = (const uint8_t *)chain->mData;
    // the sum covers the addresses and the payload of a plain 20-byte header to the frame's
    // end: anything else is checked in software
    if ((ip[0] & 0x0F) != 5 || be16(ip + 2) != length || (be16(ip + 6) & 0x3FFF) != 0)
        return -1;
    int protocol = ip[9];
    if (protocol != 6 && protocol != 17)
        return -1;
    // A zero UDP checksum means the sender computed none, so there is nothing to compare and the
    // packet is accepted.
    if (protocol == 17 && length >= 28 && be16(ip + 26) == 0) {
        *result = 0xFFFF;
        return 0;
    }
    // Protocol and payload length complete the pseudo-header. For TCP with length 40 they add 6 +
    // 20 = 0x1A, so a partial sum of 0xFFE5 gives the expected 0xFFFF. Another total is left to
    // the software check.
    uint32_t sum = fold((uint32_t)partial + (uint32_t)protocol + (uint32_t)(length - 20));
    if (sum != 0xFFFF)
        return -1;
    *result = (uint16_t)sum;
    return 0;
}

} // extern "C"
