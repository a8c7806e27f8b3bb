// "mscoree3_5.dll" for the debugger's tests: a library the target loads and unloads.
extern "C" __attribute__((visibility("default"))) int FaultsiftClrStub() { return 35; }
