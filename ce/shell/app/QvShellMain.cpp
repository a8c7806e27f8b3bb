// QvShell: the system shell program.
#include "ShellWindow.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPWSTR cmdLine, int)
{
    ShellApp app;
    if (!app.InitInstance(cmdLine))
        return 0;
    return app.Run();
}
