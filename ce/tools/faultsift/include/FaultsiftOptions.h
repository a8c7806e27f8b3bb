// Faultsift's command line: the options record, the parser, the usage text and the console.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "windows.h"

#define FAULTSIFT_VERSION "1.0.0.6"

// The console: every line of the program goes through FsPrint (narrow text with the
// platform's printf conversions, "%S" a wide string) to standard output, or to the stream a
// test set.
void FsPrint(const char *format, ...);
void FsSetOutput(FILE *out);
FILE *FsOutput();

struct FaultsiftOptions {
    std::u16string processName;
    bool dump = false;
    bool hang = false;
    bool verbose = false;
    bool kill = false;
    bool attach = false;
    std::u16string ringDumpPath;
    std::u16string script;
    uint32_t threadId = 0;
    uint32_t processId = 0; // 0: none given

    // The program's one record, made at the first call and never destroyed.
    static FaultsiftOptions &Get();
};

extern const char16_t kMainApplicationName[]; // "qv.common.services.systemmain.exe"
extern const char16_t kWtfRingBufferFile[]; // "\MachineData\Log\ringbuffer_wtf.log"
extern const char16_t kHangScript[];

// Fills options from argv[1..argc-1] (argv[0] is the program) and applies the rules that
// follow the last argument.
void ParseCommandLine(FaultsiftOptions &options, int argc, const WCHAR *const *argv);
// Prints the usage text headed by message; the program goes on.
void ShowUsage(const char16_t *message);
// The decimal value of an option: its leading digits, 0 without any (saturating at 2^32 - 1).
uint32_t DecimalValue(const char16_t *text);
