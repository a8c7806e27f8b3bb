// The firmware's symbol table (vslConsole.h): names of the linked binary's functions and data
// by address and back, for the stack reports and the debug consoles.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vslSymbols.h"
#include "vslTaskLib.h"

extern "C" {
// Filled after linking by tools/ezv-symbol-table: the count, (name offset, address offset)
// pairs, the names.
__attribute__((used)) uint8_t __EZV_SYMBOL_TABLE__[VSL_SYMBOL_TABLE_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF};
extern const char __ehdr_start[];

SYMBOL *standTbl;
uint32_t standTblSize;
}

namespace {

pthread_once_t g_tableOnce = PTHREAD_ONCE_INIT;

void loadTable()
{
    uint32_t n;
    memcpy(&n, __EZV_SYMBOL_TABLE__, 4);
    if (n == 0xFFFFFFFFu || n == 0)
        return;
    SYMBOL *t = (SYMBOL *)calloc(n, sizeof(SYMBOL));
    if (t == nullptr)
        return;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t nameOffset, addressOffset;
        memcpy(&nameOffset, __EZV_SYMBOL_TABLE__ + 4 + 8 * k, 4);
        memcpy(&addressOffset, __EZV_SYMBOL_TABLE__ + 8 + 8 * k, 4);
        t[k].name = (const char *)__EZV_SYMBOL_TABLE__ + nameOffset;
        t[k].value = (char *)__ehdr_start + addressOffset;
    }
    standTbl = t;
    standTblSize = n;
}

void table() { pthread_once(&g_tableOnce, loadTable); }

} // namespace

extern "C" {

void *symbol_to_address(const char *name)
{
    table();
    if (name == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < standTblSize; k++)
        if (strcmp(standTbl[k].name, name) == 0)
            return standTbl[k].value;
    return nullptr;
}

uint32_t address_to_symbol_print(void *address, char *text, int print)
{
    table();
    uintptr_t a = (uintptr_t)address;
    uint32_t distance = 0xFFFFFFFFu;
    const SYMBOL *best = nullptr;
    if (a == 0xFFFFFFFFu || a == 0xFFFFFFFCu) {
        sprintf(text, "0x%x", (unsigned)a);
        distance = 0;
    } else {
        for (uint32_t k = 0; k < standTblSize; k++) {
            uintptr_t v = (uintptr_t)standTbl[k].value;
            if (v > a)
                continue;
            if (best == nullptr || a - v < distance) {
                best = &standTbl[k];
                distance = (uint32_t)(a - v);
                if (distance == 0)
                    break;
            }
        }
        if (best == nullptr)
            sprintf(text, "0x%x", (unsigned)a);
        else if (distance == 0)
            sprintf(text, "%s", best->name);
        else
            sprintf(text, "%s + 0x%x", best->name, (unsigned)distance);
    }
    if (print)
        taskPrintf("name: %s\n", text);
    return distance;
}

int address_to_symbol(void *address, char *text) { return (int)address_to_symbol_print(address, text, 0); }

void list_symbols(void)
{
    table();
    for (uint32_t k = 0; k < standTblSize; k++)
        taskPrintf("0x%x, %s\n", (unsigned)(uintptr_t)standTbl[k].value, standTbl[k].name);
    taskPrintf("Total: %lu symbols\n", (unsigned long)standTblSize);
}

void lkup(const char *text)
{
    table();
    if (text == nullptr) {
        taskPrintf("There are %lu symbols available.\n", (unsigned long)standTblSize);
        return;
    }
    taskPrintf("lkup (%s)\n", text);
    for (uint32_t k = 0; k < standTblSize; k++)
        if (strstr(standTbl[k].name, text) != nullptr)
            taskPrintf("  %s, (0x%8x)\n", standTbl[k].name, (unsigned)(uintptr_t)standTbl[k].value);
}

void get_min_max_sym_addr(void **lowest, void **highest)
{
    table();
    char *lo = nullptr, *hi = nullptr;
    for (uint32_t k = 0; k < standTblSize; k++) {
        if (lo == nullptr || standTbl[k].value < lo)
            lo = standTbl[k].value;
        if (hi == nullptr || standTbl[k].value > hi)
            hi = standTbl[k].value;
    }
    if (lowest != nullptr)
        *lowest = lo;
    if (highest != nullptr)
        *highest = hi;
}

int isZVKSymbol(void *address)
{
    void *lo, *hi;
    get_min_max_sym_addr(&lo, &hi);
    return lo != nullptr && address >= lo && address <= hi;
}

} // extern "C"
