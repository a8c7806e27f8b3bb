// memprobe, the formatter's service probe. Its exit status is always 1.
#include <string>
#include <vector>

#include "ceMemprobe.h"
#include "windows.h"

int wmain(int argc, WCHAR **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; i++) {
        int n = WideCharToMultiByte(CP_ACP, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, argv[i], -1, &a[0], n, nullptr, nullptr);
        args.push_back(a.c_str());
    }
    std::vector<char *> argp;
    for (auto &a : args)
        argp.push_back(&a[0]);
    argp.push_back(nullptr);
    return memprobe_main(argc, argp.data());
}
