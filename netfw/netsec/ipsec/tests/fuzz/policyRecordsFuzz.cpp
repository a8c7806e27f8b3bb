// Fuzz target: stored policy records as a flash image may hold them (the input, zeros behind
// it, in each record's layout and in the older IPsec policy layout). Every check stays inside
// its record, accepts exactly when it leaves no code, and the conversion leaves every key text
// terminated within its field.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dmKeys4F.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "../../pmKeysInternal.h"
#include "pmPolicy.h"
#include "pmValidate.h"

namespace {

template <typename T> T record(const uint8_t *data, size_t size)
{
    T r;
    memset(&r, 0, sizeof r);
    memcpy(&r, data, size < sizeof r ? size : sizeof r);
    return r;
}

// A check's result agrees with the codes it left; the one code reported lies in the mask.
template <typename F> void agrees(F check)
{
    errnoSet(0);
    int r = check();
    uint32_t codes = (uint32_t)errnoGet();
    if ((r == 0) != (codes == 0))
        abort();
    uint32_t one = (uint32_t)pmGetOneErrorCode((int)codes);
    if (codes != 0 && (one == 0 || (one & 0xFFFFFF) & ~codes))
        abort();
}

bool terminated(const char *text, size_t size) { return memchr(text, 0, size) != nullptr; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Exactly one record each: a read past it is a fault the sanitizer reports.
    std::vector<uint8_t> bytes(sizeof(PmIpsecPolicy), 0);
    memcpy(bytes.data(), data, size < bytes.size() ? size : bytes.size());
    auto rule = record<PmRule>(data, size);
    auto id = record<PmIdPolicy>(data, size);
    auto service = record<PmServicePolicy>(data, size);
    auto entry = record<PmService>(data, size);
    auto ipsec = record<PmIpsecPolicy>(data, size);
    for (uint32_t key : {cKeyPmRule, mirlKeyPmHiLvlRule})
        agrees([&] { return validatePmRule(key, &rule); });
    agrees([&] { return validatePmIdPolicy(cKeyPmIdPolicy, &id); });
    agrees([&] { return validatePmServicePolicy(cKeyPmServiceTemplate, &service); });
    for (uint32_t key : {cKeyPmIpsecService, mirlKeyPmHiLvlService})
        agrees([&] { return validatePmService(key, &entry); });
    agrees([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &ipsec); });
    agrees([&] { return validatePmIpsecProtocols(&ipsec); });
    char shown[80];
    if (pmGetIdTemplateNameToDisplay(&id, shown) == 0 && !terminated(shown, sizeof shown))
        abort();
    PmIdPolicy other = id;
    if (pmCustomPolicyModified(cKeyPmIdPolicy, &id, &other) != 0)
        abort();

    PmIpsecPolicy converted;
    pmConvertOldIpsecPolicy(bytes.data(), &converted);
    if (converted.keying.keyingMode == PM_KEYING_MANUAL) {
        const PmManualKeys &m = converted.keying.manual;
        if (!terminated(m.intIn, sizeof m.intIn) || !terminated(m.intOut, sizeof m.intOut))
            abort();
    }
    agrees([&] { return validatePmIpsecPolicy(cKeyPmIpsecPolicy, &converted); });
    return 0;
}
