// What the engine stream drivers answer alike: buffer checks, the header revision, debug zones,
// the diagnostic peek, injected events and the four diagnostic texts. Internal.
#pragma once

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "ceMsgQueue.h"
#include "ceStreamDrivers.h"

namespace cesim {

constexpr DWORD kDriverInvalidCount = 0x02040103;
constexpr DWORD kDriverStub = 0x02040104;
constexpr DWORD kDriverGeneric = 0x02040105;
constexpr DWORD kEventRecordSize = 16;

inline uint32_t get32(const void *p, size_t at)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(p) + at, 4);
    return v;
}
inline void put32(void *p, size_t at, uint32_t v) { memcpy(static_cast<uint8_t *>(p) + at, &v, 4); }

class EngineDriverBase : public StreamDriver {
public:
    void power(int state) override { m_power = state; }
    void opened() override { ++m_opens; }
    void closed() override { --m_opens; }

protected:
    // Exactly these sizes, a buffer where a size is given and none where it is 0.
    static bool sizes(const void *in, DWORD inSize, DWORD wantIn, const void *out, DWORD outSize, DWORD wantOut)
    {
        return inSize == wantIn && outSize == wantOut && (wantIn == 0) == (in == nullptr) &&
               (wantOut == 0) == (out == nullptr);
    }
    BOOL fail(DWORD code)
    {
        ++m_errors;
        SetLastError(code);
        return FALSE;
    }
    // One of the shared requests (header revision by the code given, input only; 0: none); true
    // when code is one, *result then the request's result.
    bool commonControl(DWORD headerCode, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize,
                       DWORD *returned, BOOL *result);
    // A 16-byte event: type, subtype, the platform tick.
    static void eventRecord(uint32_t type, uint32_t subtype, uint8_t (&record)[kEventRecordSize]);
    // Where injected events go.
    virtual std::shared_ptr<MsgQueue> eventTarget() = 0;
    // One of the four texts (code 0x1B21B8 + 4k) into text, at most size bytes.
    virtual void dumpText(DWORD code, char *text, uint32_t size) = 0;

    std::atomic<uint32_t> m_errors{0};
    std::atomic<uint32_t> m_zones{0};
    std::atomic<int> m_opens{0}, m_power{0};
};

} // namespace cesim
