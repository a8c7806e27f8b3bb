// The requests the engine stream drivers answer alike.
#include "ceEngineDriver.h"

#include "ceInternal.h"

namespace cesim {

namespace {

enum : DWORD {
    kInjectEvent = 0x1B219C,
    kZones = 0x1B21A0,
    kPeek = 0x1B21C8,
    kDumpFirst = 0x1B21B8,
    kDumpLast = 0x1B21C4,
};
constexpr DWORD kHeaderRevision = 3;

} // namespace

void EngineDriverBase::eventRecord(uint32_t type, uint32_t subtype, uint8_t (&record)[kEventRecordSize])
{
    put32(record, 0, type);
    put32(record, 4, subtype);
    uint64_t stamp = tickCount();
    memcpy(record + 8, &stamp, 8);
}

bool EngineDriverBase::commonControl(DWORD headerCode, DWORD code, const void *in, DWORD inSize, void *out,
                                     DWORD outSize, DWORD *returned, BOOL *result)
{
    auto answer = [&](BOOL r) {
        *result = r;
        return true;
    };
    if (headerCode && code == headerCode) {
        if (!sizes(in, inSize, 8, out, outSize, 0))
            return answer(fail(kDriverBadBuffer));
        return answer(get32(in, 0) == kHeaderRevision ? TRUE : fail(kDriverGeneric));
    }
    switch (code) {
    case kInjectEvent: {
        if (!sizes(in, inSize, 8, out, outSize, 0))
            return answer(fail(kDriverBadBuffer));
        uint8_t record[kEventRecordSize];
        eventRecord(get32(in, 0), get32(in, 4), record);
        std::shared_ptr<MsgQueue> target = eventTarget();
        return answer(target && target->post(record, sizeof record, 0) ? TRUE : fail(kDriverGeneric));
    }
    case kZones:
        if (!sizes(in, inSize, 4, out, outSize, 4))
            return answer(fail(kDriverBadBuffer));
        put32(out, 0, m_zones.exchange(get32(in, 0)));
        *returned = 4;
        return answer(TRUE);
    case kPeek:
        if (!sizes(in, inSize, 0, out, outSize, 8))
            return answer(fail(kDriverBadBuffer));
        put32(out, 0, m_zones);
        put32(out, 4, uint32_t(m_opens.load()));
        *returned = 8;
        return answer(TRUE);
    default: break;
    }
    if (code >= kDumpFirst && code <= kDumpLast && (code - kDumpFirst) % 4 == 0) {
        if (!sizes(in, inSize, 8, out, outSize, 8))
            return answer(fail(kDriverBadBuffer));
        // The caller's text buffer: size, then its address in this process.
        uint32_t size = get32(in, 0);
        char *text = reinterpret_cast<char *>(uintptr_t(get32(in, 4)));
        if (size == 0 || !text)
            return answer(fail(kDriverBadBuffer));
        dumpText(code, text, size);
        *returned = 8;
        return answer(TRUE);
    }
    return false;
}

} // namespace cesim
