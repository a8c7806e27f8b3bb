/* The firmware's symbol table (filled from the linked binary) and the console input ring that
 * the debug consoles read. */
#ifndef VSL_SYMBOLS_H
#define VSL_SYMBOLS_H

#include <stdint.h>

#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VSL_SYMBOL_TABLE_BYTES (3u << 20)

typedef struct SYMBOL {
    const char *name;
    char *value;
} SYMBOL;
extern SYMBOL *standTbl;
extern uint32_t standTblSize;

void *symbol_to_address(const char *name);
uint32_t address_to_symbol_print(void *address, char *text, int print);
int address_to_symbol(void *address, char *text);
void lkup(const char *text);
void list_symbols(void);
void get_min_max_sym_addr(void **lowest, void **highest);
int isZVKSymbol(void *address);

/* The console input ring. */
extern char g_console_globBuffer[1000];
extern SEM_ID g_console_sem;
int consoleInit(void);
int consoleAddToConsoleBuffer(const char *bytes, int count);
int consoleInApp(char *destination, int maximum);

#ifdef __cplusplus
}
#endif
#endif
