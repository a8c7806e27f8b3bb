// Test side of the sessions and the data access: a session writes through to the data manager
// at once and tells which keys are read-only for it; the hooks count the console launches and
// keep what the console and the upgrade command were given.
#ifndef QV_UTIL_FAKES_H
#define QV_UTIL_FAKES_H

#include <set>
#include <string>
#include <vector>

#include "qvUtilLib.h"
#include "tmLib.h"

struct FakeSession {
    std::set<uint32_t> readOnly; // keys whose reads report lower precedence
    std::set<uint32_t> refused; // keys whose sets are refused with 0xa000000c
    std::vector<tmSessionObject_t> sets; // every set, in order
    std::vector<std::string> log; // attribute calls and sets, in order
};

struct Hooks {
    int consoles = 0;
    std::string console; // text printed through sdprintf
    std::string upgrade; // operation and text given to the firmware-upgrade command
};
Hooks &hooks();

#endif
