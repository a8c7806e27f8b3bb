// scanctl: the scan job control daemon of the ARM co-processor.
#include "scanctl.h"

int main(int argc, char** argv) { return scanctlMain(argc, argv); }
