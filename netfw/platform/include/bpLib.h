/*
 * What the platform uses of the backplane link: printing an exception page on the printer,
 * handling the card's exception, and the printer's diagnostic-page format values.
 *
 * Until the backplane link is built, bpStandIn.cpp serves these calls: it keeps the printed
 * pages and the handled exceptions so that they can be read back, and stops nothing.
 */
#ifndef BP_LIB_H
#define BP_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int bpPrintException(const char *text, int length, uint16_t value, int flag);
int bpHandleException(uint32_t error, int mode);
void bpGetPeriphFormatValues(int printer, uint32_t *language, uint32_t *flags, uint32_t *extended);

#ifdef __cplusplus
}

#include <string>
#include <vector>

// The stand-in's record, for tests.
struct BpStandInException {
    uint32_t error;
    int mode;
};
std::vector<std::string> bpStandInPages();
std::vector<BpStandInException> bpStandInExceptions();
void bpStandInReset();
// The format values bpGetPeriphFormatValues hands out (all 0 until set).
void bpStandInSetFormatValues(uint32_t language, uint32_t flags, uint32_t extended);
// Waits up to ms milliseconds until at least count exceptions have been handled.
bool bpStandInWaitExceptions(size_t count, int ms);
#endif
#endif
