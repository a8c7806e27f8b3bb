// Faultsift: the dump tool of the formatter's service staff.
#include "FaultsiftDumps.h"

int wmain(int argc, WCHAR **argv) { return FaultsiftMain(argc, argv); }
