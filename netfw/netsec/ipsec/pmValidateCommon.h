// What the policy checks share: the codes gathered by one check, address texts, the security
// services' hooks and the FIPS mode.
#ifndef PM_VALIDATE_COMMON_H
#define PM_VALIDATE_COMMON_H

#include <stdint.h>
#include <string.h>

#include "pmValidate.h"

namespace pmcheck {

// The codes of one check: ORed into errno when it ends.
struct Codes {
    uint32_t mask = 0;
    void add(uint32_t code) { mask |= code; }
    void addIf(bool fault, uint32_t code)
    {
        if (fault)
            mask |= code;
    }
    bool any() const { return mask != 0; }
    int finish() const;
};

// A record validator's start: errno cleared.
void clearErrno();

// A part check over a record that may be missing: its codes ORed into errno, 0 or -1.
template <typename T, typename F> int part(const T *record, F codes)
{
    Codes c;
    c.add(record == nullptr ? PM_ERR_RANGE : codes(*record));
    return c.finish();
}
// The same for a record validator, which clears errno first.
template <typename T, typename F> int whole(const T *record, F codes)
{
    clearErrno();
    return part(record, codes);
}
// One condition's code: 0 or -1.
inline int fault(bool bad, uint32_t code)
{
    Codes c;
    c.addIf(bad, code);
    return c.finish();
}

// The part validators' codes without touching errno.
uint32_t nameCodes(const char *text);
uint32_t lifetimeCodes(const PmSaLifetime &lifetime, uint32_t ikeVersion, int purpose);
uint32_t pfsCodes(const PmPfs &pfs);
uint32_t nattCodes(const PmNatt &natt);
uint32_t flagCodes(uint32_t flags);
bool dhValid(uint32_t mask);

// A parsed address text: family 4 or 6, 16 bytes (IPv4 in the first four).
struct Address {
    int family = 0;
    uint8_t bytes[16] = {};
};
bool parse(const char *text, size_t size, Address *out);
int compare(const Address &a, const Address &b);
bool linkLocal(const Address &a);
bool none(const char *text, size_t size); // "0" or empty: no address

bool fipsOn();
bool itemPresent(uint32_t key);
int markup(const char *text);
bool keysGettingCreated();

} // namespace pmcheck

#endif
