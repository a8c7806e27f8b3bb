// What the engine reads of the card, for the fuzzer build of the parser's fuzz target
// (runFuzz.sh: no data manager, no tasks): no key is there, the clock stands, no pipe, alarm or
// task can be made, and the log goes nowhere.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "qvApi.h"
#include "tmAlarmLib.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

int qvNgDataGet(uint32_t, int, void *, int) { return -1; }
int dmGetUint32(uint32_t, uint32_t *, uint32_t) { return -1; }
int dmGetString(uint32_t, char *, uint32_t, uint32_t) { return -1; }
int dmSetUint32(uint32_t, uint32_t, uint32_t) { return -1; }
uint32_t tickGet(void) { return 0; }
int sysClkRateGet(void) { return 100; }
int errnoGet(void) { return 0; }
int pipeDevCreate(const char *, int, int) { return -1; }
TmAlarm *tmAlarmCreate(void) { return nullptr; }
int tmAlarmSetTicks(TmAlarm *, int, int, uint32_t, uint32_t) { return -1; }
int tmAlarmCancel(TmAlarm *) { return -1; }
int taskDelay(int) { return 0; }
int taskSpawn(const char *, int, int, int, TASK_ENTRY, int, int, int, int, int, int, int, int, int, int) { return -1; }
void *VANTOR_malloc(uint32_t size) { return malloc(size); }
void VANTOR_free(void *block) { free(block); }
int lmcLog(int, uint32_t, const char *, int, uint32_t, int, int, const char *, ...) { return 0; }
