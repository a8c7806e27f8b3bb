// Entry of a CE console program with wmain: argv[0] is the program's CE path, the others the
// command line split by the platform's rules; the result is the process's exit code.
#include <vector>

#include "ceSim.h"
#include "windows.h"

int wmain(int argc, WCHAR **argv);

int main(int argc, char **argv)
{
    CeSimProcessStart(argc, argv);
    std::vector<std::u16string> args = {CeSimImageName()};
    for (auto &a : CeSimSplitCommandLine(GetCommandLineW()))
        args.push_back(a);
    std::vector<WCHAR *> wargv;
    for (auto &a : args)
        wargv.push_back(&a[0]);
    wargv.push_back(nullptr);
    int r = wmain(int(args.size()), wargv.data());
    ExitProcess(UINT(r));
}
