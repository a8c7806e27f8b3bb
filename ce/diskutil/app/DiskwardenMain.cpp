// Diskwarden: the disk utility of the formatter's service staff.
#include "Diskwarden.h"

int wmain(int argc, WCHAR **argv) { return DiskwardenMain(argc, argv); }
