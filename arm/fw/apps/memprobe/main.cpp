// memprobe: the service probe of the ARM side. Its exit status is always 1.
#include "memprobe.h"

int main(int argc, char** argv) { return memprobe_main(argc, argv); }
