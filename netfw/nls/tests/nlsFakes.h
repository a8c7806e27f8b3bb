// Test side of what the language support calls: the data manager and the data access, status
// warnings, the logging manager, PML and the socket resource calls.
#ifndef NLS_FAKES_H
#define NLS_FAKES_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct NlsFakes {
    std::map<uint32_t, uint32_t> created; // dmCreateUint32: key and default
    std::vector<uint32_t> warnings; // statusWarn codes
    std::vector<std::string> logs; // lmcLog texts
    int printerLanguage = -1; // dmGetUint32 of 0x080B003C; -1 fails
    std::vector<uint8_t> pmlDate, pmlZone; // empty: the request fails
    std::vector<uint8_t> peerAddress; // qvNetGetPeerName; empty fails
    void clear() { *this = NlsFakes(); }
};
extern NlsFakes fakes;

// Writes a partition file into host image 2 and starts the language support on it; the
// console output of the start.
std::string startWith(const std::string &partitionFile);

#endif
