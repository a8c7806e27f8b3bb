// Entry of a CE program with WinMain: the layer's start, then WinMain, whose result is the
// process's exit code.
#include "ceSim.h"
#include "windows.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int show);

int main(int argc, char **argv)
{
    CeSimProcessStart(argc, argv);
    int r = WinMain(reinterpret_cast<HINSTANCE>(0x10000), nullptr, GetCommandLineW(), SW_SHOW);
    ExitProcess(UINT(r));
}
