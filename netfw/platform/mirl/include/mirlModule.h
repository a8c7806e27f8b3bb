/* The module framework of the service modules: log module ids, error and assertion entries,
 * object keys, the module self-test registry and the framework's start-up with the UDR objects
 * (the printer's and the interface's state mirrored into data-manager group 0x4B). */
#ifndef MIRL_MODULE_H
#define MIRL_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ModuleTestFunc)(void);

/* ---- log modules */
#define VANTOR_MAX_LOG_MODULES 60
typedef struct VantorModuleIdEntry {
    uint32_t moduleId;
    char name[40];
} VantorModuleIdEntry;
extern VantorModuleIdEntry vantorVoredadDebugModuleIdTable[VANTOR_MAX_LOG_MODULES];

int qvLogModuleRegister(uint32_t *moduleId, const char *name, ModuleTestFunc test);
void vantorLogError(uint32_t moduleId, int subModule, int unused, const char *format, int a1, int a2, int a3, int a4,
                    int a5, int a6);
void vantorLogAssert(int condition, uint32_t moduleId, int subModule, int unused, const char *format, int a1, int a2,
                     int a3, int a4, int a5, int a6);
void vantorLogInit(void);
void vantorLogdInfo(void);
void vantorLogdModTest(void);

/* ---- object keys */
typedef uint32_t qvObjectKey_t;
int qvObjectKeyEqual(qvObjectKey_t a, qvObjectKey_t b);
int qvObjectKeyCopy(qvObjectKey_t *out, qvObjectKey_t key);

/* ---- self-test registry */
#define MODULE_TEST_NAME_MAX 18
#define MODULE_TEST_MESSAGE 300
#define MODULE_TEST_MESSAGES 400
int vantor_modtestinit(void);
int modtestInit(void);
int modtestActv(void);
uint32_t moduleTestRegister(const char *name, ModuleTestFunc test, uint32_t key);
void moduleTestStart(const char *command);
void moduleTestLog(const char *moduleName, const char *format, ...) __attribute__((format(printf, 2, 3)));
int moduleTestRead(char *buffer, int size);
int moduleTestInfo(int first, char *name);
int modTest(void);

/* ---- start-up and the UDR objects */
int voredadInit(void);
int voredadInitActvComponents(void);
int voredadUdrInit(void);
int voredadUdrTask(void);

#define UDR_LANG_PJL 0x1u
#define UDR_LANG_PCL 0x10u
#define UDR_LANG_PCLXL 0x40u
#define UDR_LANG_POSTSCRIPT 0x100u
#define UDR_LANG_QVGL2 0x400u

typedef struct UdrMacAddress {
    uint32_t length; /* 6 */
    uint8_t address[6];
    uint8_t pad[2];
} UdrMacAddress;

/* The checks of the UDR task (each reads its source keys and writes the UDR objects). */
void voredadUdrCheckMacState(void);
void voredadUdrCheckPjlSupport(void);
void voredadUdrCheckPclSupport(void);
void voredadUdrCheckPsSupport(void);
void voredadUdrCheckQvgl2Support(void);
void voredadUdrCheckFpModeCurrent(void);
void voredadUdrCheckFpModeConfigured(void);
void voredadUdrCheckMacAddress(void);
void voredadUdrCheckBpDeviceId(void);

#ifdef __cplusplus
static_assert(sizeof(UdrMacAddress) == 12, "UDR MAC address structure");
}
#endif
#endif
