// What the libFuzzer build of the answer extractors links in place of the card: the heap and
// the callers' services that the extractors never reach.
#include <stdint.h>
#include <stdlib.h>

#include "CAllocMgr.h"
#include "lmLib.h"
#include "pellorAdapters.h"

extern "C" {
void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }
int lmcReport(const LmSource *, int level, int, const char *, ...)
{
    if (level >= LM_LEVEL_FATAL)
        abort();
    return 0;
}
int lmcLog(int level, uint32_t, const char *, int, uint32_t, int, int, const char *, ...)
{
    if (level >= LM_LEVEL_FATAL)
        abort();
    return 0;
}
int dmGetStruct(uint32_t, void *, uint32_t, uint32_t) { return -1; }
int sysClkRateGet(void) { return 100; }
int taskDelay(int) { return 0; }
}

IAppVariable *getIAppVarCIO_Intf(void) { return nullptr; }
void loadProductCloudData(char *, unsigned, char *, unsigned, char *, unsigned) {}
int XDG_get(CAllocMgr *, unsigned long, unsigned long, char **, unsigned long *, xdg_convertEnum) { return -1; }
int IAppVariable::get(unsigned long, unsigned short, unsigned short, unsigned char *) { return -1; }
