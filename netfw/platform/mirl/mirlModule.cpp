// Module framework: log module ids, error and assertion entries, object keys and the module
// self-test registry.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

namespace {

// ---- log modules
int g_modules;
uint32_t g_base = 0xC0000000u;
uint32_t g_offset;

// ---- self-test registry
struct TestEntry {
    TestEntry *next;
    char name[MODULE_TEST_NAME_MAX];
    ModuleTestFunc test;
    uint32_t key;
};
TestEntry *g_entries;
TestEntry *g_position;
qvMsgQ_t g_queue;
volatile bool g_alive;
volatile bool g_running;

// Names longer than 18 characters keep their first 17.
void cutName(const char *name, char out[MODULE_TEST_NAME_MAX])
{
    size_t n = strlen(name);
    if (n > MODULE_TEST_NAME_MAX)
        n = MODULE_TEST_NAME_MAX - 1;
    if (n > MODULE_TEST_NAME_MAX - 1)
        n = MODULE_TEST_NAME_MAX - 1;
    memcpy(out, name, n);
    out[n] = 0;
}

TestEntry *findEntry(const char *name)
{
    for (TestEntry *e = g_entries; e != nullptr; e = e->next)
        if (strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

// One message of the queue: 300 bytes, a text of at most 299 characters.
bool queueText(const char *text)
{
    char message[MODULE_TEST_MESSAGE];
    memset(message, 0, sizeof message);
    snprintf(message, sizeof message, "%s", text);
    qvTimeout_t none = {0, 0};
    return qvOSMsgQTimedSend(g_queue, message, sizeof message, &none) == 0;
}

} // namespace

extern "C" {

VantorModuleIdEntry vantorVoredadDebugModuleIdTable[VANTOR_MAX_LOG_MODULES];

int qvLogModuleRegister(uint32_t *moduleId, const char *name, ModuleTestFunc test)
{
    if (g_modules >= VANTOR_MAX_LOG_MODULES)
        return 0;
    if (g_base == 0xC0000000u && g_offset > 27) {
        g_base = 0xE0000000u;
        g_offset = 0;
    }
    uint32_t id = g_base + (g_offset < 32 ? 1u << g_offset : 0u);
    g_offset++;
    if (moduleId != nullptr)
        *moduleId = id;
    for (VantorModuleIdEntry &e : vantorVoredadDebugModuleIdTable)
        if (e.moduleId == 0) {
            e.moduleId = id;
            snprintf(e.name, sizeof e.name, "%s", name != nullptr ? name : "");
            break;
        }
    g_modules++;
    moduleTestRegister(name, test, 0);
    return 0;
}

void vantorLogError(uint32_t moduleId, int subModule, int, const char *format, int a1, int a2, int a3, int a4, int a5,
                    int a6)
{
    lmcLog(8, 0x5B0100EBu, nullptr, 235, moduleId, subModule, 10, format != nullptr ? format : "", a1, a2, a3, a4, a5,
           a6);
}

void vantorLogAssert(int condition, uint32_t moduleId, int subModule, int, const char *format, int a1, int a2, int a3,
                     int a4, int a5, int a6)
{
    if (condition != 0)
        return;
    lmcLog(16, 0x5B010102u, nullptr, 258, moduleId, subModule, 10, format != nullptr ? format : "", a1, a2, a3, a4, a5,
           a6);
}

void vantorLogInit(void) {}
void vantorLogdInfo(void) {}
void vantorLogdModTest(void) {}

int qvObjectKeyEqual(qvObjectKey_t a, qvObjectKey_t b) { return a == b ? 1 : 0; }
int qvObjectKeyCopy(qvObjectKey_t *out, qvObjectKey_t key)
{
    if (out != nullptr)
        *out = key;
    return 0;
}

// ---------------------------------------------------------------- self-test registry

int vantor_modtestinit(void)
{
    modtestInit();
    return modtestActv();
}

int modtestInit(void)
{
    if (g_queue == nullptr && qvOSMsgQCreate(&g_queue, MODULE_TEST_MESSAGE, MODULE_TEST_MESSAGES) != 0) {
        g_queue = nullptr;
        return 0;
    }
    while (g_entries != nullptr) {
        TestEntry *next = g_entries->next;
        VANTOR_free(g_entries);
        g_entries = next;
    }
    g_position = nullptr;
    g_alive = true;
    uint32_t id;
    qvLogModuleRegister(&id, "Module Test Asset", modTest);
    return 0;
}

int modtestActv(void) { return 0; }

uint32_t moduleTestRegister(const char *name, ModuleTestFunc test, uint32_t key)
{
    if (!g_alive || name == nullptr)
        return 0x80000000u;
    char cut[MODULE_TEST_NAME_MAX];
    cutName(name, cut);
    if (findEntry(cut) != nullptr)
        return 0x80000000u;
    TestEntry *e = (TestEntry *)VANTOR_malloc(sizeof *e);
    if (e == nullptr)
        return 0x80000000u;
    memset(e, 0, sizeof *e);
    memcpy(e->name, cut, sizeof e->name);
    e->test = test;
    e->key = key;
    TestEntry **tail = &g_entries;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = e;
    return 0;
}

void moduleTestStart(const char *command)
{
    if (command == nullptr)
        return;
    char word[100];
    snprintf(word, sizeof word, "%s", command);
    char *comma = strchr(word, ',');
    if (comma != nullptr)
        *comma = 0;
    TestEntry *e = findEntry(word);
    if (e == nullptr)
        return;
    if (e->key == 0) {
        if (e->test == nullptr)
            return;
        g_running = true;
        e->test();
        taskDelay(2);
        g_running = false;
        return;
    }
    g_running = true;
    uint32_t one = 1;
    qvDataSet(e->key, QV_DATA_UINT32, &one, 4);
    taskDelay(2);
    g_running = false;
}

void moduleTestLog(const char *moduleName, const char *format, ...)
{
    if (!g_alive || g_queue == nullptr)
        return;
    char text[MODULE_TEST_MESSAGE];
    text[0] = 0;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    if (!g_running)
        return;
    char name[MODULE_TEST_NAME_MAX];
    cutName(moduleName != nullptr ? moduleName : "", name);
    int count = 0;
    qvOSMsgQCount(g_queue, &count);
    if (count == 0) {
        char header[MODULE_TEST_MESSAGE];
        snprintf(header, sizeof header, "ModuleTest for %s\n<BR><HR>\n<PRE>\n", name);
        if (!queueText(header))
            return;
        count = 1;
    }
    if (count > MODULE_TEST_MESSAGES)
        return;
    queueText(text);
}

int moduleTestRead(char *buffer, int size)
{
    if (buffer == nullptr || size < MODULE_TEST_MESSAGE)
        return -1;
    if (g_queue == nullptr)
        return 0;
    int length = 0;
    qvTimeout_t none = {0, 0};
    if (qvOSMsgQTimedReceive(g_queue, buffer, size, &length, &none) != 0)
        return 0;
    buffer[MODULE_TEST_MESSAGE - 1] = 0;
    int n = (int)strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n')
        buffer[--n] = 0;
    return n;
}

int moduleTestInfo(int first, char *name)
{
    if (first != 0)
        g_position = g_entries;
    while (g_position != nullptr && g_position->test == nullptr && g_position->key == 0)
        g_position = g_position->next;
    if (g_position == nullptr) {
        if (name != nullptr)
            name[0] = 0;
        return 0;
    }
    if (name != nullptr) {
        memcpy(name, g_position->name, MODULE_TEST_NAME_MAX - 1);
        name[MODULE_TEST_NAME_MAX - 1] = 0;
    }
    g_position = g_position->next;
    return 1;
}

int modTest(void)
{
    char name[MODULE_TEST_NAME_MAX];
    for (int more = moduleTestInfo(1, name); more; more = moduleTestInfo(0, name))
        moduleTestLog("Module Test Asset", "%s\n", name);
    return 0;
}

} // extern "C"
