// A small library the debuggee loads and frees (nothing keeps it mapped).
extern "C" __attribute__((visibility("default"))) int CeDbgLibAnswer() { return 42; }
