/* Entries of the runtime platform that start-up, the task library and the containers call and
 * that are not built yet (vslPending.cpp). Each is replaced by its real module as that lands.
 * The built modules' declarations are included here for the callers of this header. */
#ifndef VSL_PENDING_H
#define VSL_PENDING_H

#include <stdint.h>

#include "vslMemLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

#ifdef __cplusplus
extern "C" {
#endif

int vxwIfaceInit(void);
int vxwDriverIfaceInit(void);
int vxwInit(void);
int mfginfoInit(void);
int selectInit(int descriptors);
int selTaskDeleteHookAdd(void);
int zvStartup(void);
uint32_t tickGet(void);
int sysClkRateGet(void);
int address_to_symbol(void *address, char *text);

/* Until the descriptor layer lands: the calling task's errno, and the interrupt lock (in this
 * runtime the nesting task lock). The descriptor calls open, read, write and ioctl (firmware
 * names, tools/firmware-symbols.txt) reach the devices made by GenericIfaceDeviceInit. */
int errnoSet(int value);
int errnoGet(void);
int intLock(void);
int intUnlock(int key);

/* Until the device layer lands: a device of the given name with a read, a write and a control
 * routine (each may be null); the task library makes "/dev/stdin", "/dev/stdout" and
 * "/dev/stderr" with it. */
typedef int (*GENERIC_IO)(void *buffer, int length);
typedef int (*GENERIC_CONTROL)(int code, int argument);
int GenericIfaceDeviceInit(const char *name, GENERIC_IO readRoutine, GENERIC_IO writeRoutine,
                           GENERIC_CONTROL controlRoutine);

/* Until the debug consoles land: the console input of the firmware. */
int consoleInApp(char *buffer, int length);

/* Until the data manager lands (no data manager: -1, errno 0x313000e). */
typedef int (*DM_GET_FUNC)(void *context, void *buffer, uint32_t key, int length, int index);
typedef int (*DM_SET_FUNC)(void *context, const void *value, uint32_t key, int length, int index);
typedef int (*DM_VALIDATE_FUNC)(uint32_t key, const void *value);
int dmCreateUint32(uint32_t key, DM_GET_FUNC get, DM_SET_FUNC set, DM_VALIDATE_FUNC validate, uint32_t defaultValue,
                   void *context, int count);

/* Until the logging manager lands: a report with a level (8 error, 16 fatal), a location code
 * (module, file and line number), the reporting module and sub-module, a cause and a text. */
void lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, uint32_t subModule,
            int cause, const char *format, ...) __attribute__((format(printf, 8, 9)));

#ifdef __cplusplus
}
#endif
#endif
