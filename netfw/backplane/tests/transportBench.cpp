// Transport throughput: stream packets of 65,532 bytes from the card to the formatter, each
// its payload by DMA and its header through the card-to-peripheral queue.
#include <string.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "eio.h"
#include "formatter.h"
#include "testOutcome.h"
#include "zvkbpLink.h"

namespace {

class NullIio : public IioPacketSink {
public:
    void iioProcessIncomingPacket(Packet *p) override { packets.push_back(p); }
    void iioServiceChannels() override {}
    std::vector<Packet *> packets;
};

class Completions : public DmaEventHandler {
public:
    explicit Completions(EioDmaMgr *m) : mgr(m) {}
    void dmaFinished(IioDmaEvent *e) override { mgr->dmaFreeEvent(e); }
    EioDmaMgr *mgr;
};

void BM_StreamThroughQueues(benchmark::State &state)
{
    const uint32_t length = (uint32_t)state.range(0);
    ZvkbpRegion *region = zvkbpRegion();
    zvkbpRegister(nullptr, nullptr);
    zvkbpRegionReset(region);
    formatter::Formatter::Options options;
    options.record = false;
    formatter::Formatter peer(region, options);
    peer.start();
    EioXportDriverIface transport;
    transport.open();
    EioXportIfaceDmaMgr dma(&transport);
    NullIio iio;
    transport.setDmaMgrPtr(&dma);
    transport.setIioMgrPtr(&iio);
    transport.transportInit();
    peer.stop(); // from here the benchmark runs the formatter's passes itself
    Completions done(&dma);
    std::vector<uint8_t> payload(length, 0x5A);
    uint32_t buffer = peer.allocate(length);
    for (auto _ : state) {
        IioDmaEvent *e = dma.dmaGetEvent(payload.data(), buffer, length, &done, kDmaTxStreamLast, nullptr, 3);
        dma.dmaSubmitReq(e);
        Packet *p = transport.takePacket();
        memset(p->header, 0, 32);
        p->header->type = 0;
        p->header->address = buffer;
        p->header->length = length;
        p->header->channel = 3;
        transport.transSendPacket(p);
        dma.dmaServiceQs();
        peer.service();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * length);
}
BENCHMARK(BM_StreamThroughQueues)->Arg(1460)->Arg(65532);

// The peer: the payload copied into a buffer of the same length, all a packet's bytes cost
// without the transport.
void BM_PlainCopy(benchmark::State &state)
{
    const size_t length = (size_t)state.range(0);
    std::vector<uint8_t> payload(length, 0x5A), buffer(length);
    for (auto _ : state) {
        memcpy(buffer.data(), payload.data(), length);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)length);
}
BENCHMARK(BM_PlainCopy)->Arg(1460)->Arg(65532);

// Goals: a 65,532-byte packet at 0.15 of the speed of copying its payload, a 1460-byte one (the
// queue's and the peer's passes cost what the copy does not) at 0.005.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_StreamThroughQueues/65532", "BM_PlainCopy/65532", 0.15),
                                      zvkBenchVersus("BM_StreamThroughQueues/1460", "BM_PlainCopy/1460", 0.005), true);

} // namespace
