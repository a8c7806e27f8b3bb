// panelview DIR: shows the control panel of the run folder DIR (DIR/preboot/panel.fb) on this
// terminal, scaled to it, and sends the keys typed here to the panel (DIR/preboot/panel.keys):
// the arrows, Enter (select), Backspace (back), h (help), m (menu), c (cancel) and the panel's
// own keys; q ends it. panelview --once COLSxROWS DIR prints one picture and ends.
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "PanelView.h"

using namespace panelview;

namespace {

termios g_saved;
bool g_raw;

void restore()
{
    if (g_raw)
        tcsetattr(0, TCSANOW, &g_saved);
    fputs("\x1b[0m\x1b[?25h\n", stdout);
}

void onSignal(int) { _exit(0); }

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    unsigned onceCols = 0, onceRows = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--once" && i + 1 < argc && sscanf(argv[i + 1], "%ux%u", &onceCols, &onceRows) == 2)
            ++i;
        else
            dir = a;
    }
    if (dir.empty()) {
        fprintf(stderr, "usage: panelview [--once COLSxROWS] DIR\n");
        return 2;
    }
    std::string fb = dir + "/preboot/panel.fb", keys = dir + "/preboot/panel.keys";
    if (onceCols) {
        Picture p;
        if (!readPicture(fb, &p)) {
            fprintf(stderr, "panelview: no panel picture in %s\n", fb.c_str());
            return 1;
        }
        fputs(render(p, onceCols, onceRows).c_str(), stdout);
        fputs("\n", stdout);
        return 0;
    }
    if (isatty(0) && tcgetattr(0, &g_saved) == 0) {
        termios raw = g_saved;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 1; // reads wait 0.1 s at most
        tcsetattr(0, TCSANOW, &raw);
        g_raw = true;
    }
    atexit(restore);
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    fputs("\x1b[?25l\x1b[2J", stdout);
    uint32_t shown = 0xFFFFFFFF;
    unsigned lastCols = 0, lastRows = 0;
    for (;;) {
        winsize ws = {};
        unsigned cols = 80, rows = 24;
        if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) {
            cols = ws.ws_col;
            rows = ws.ws_row;
        }
        Picture p;
        if (readPicture(fb, &p) && (p.sequence != shown || cols != lastCols || rows != lastRows)) {
            if (cols != lastCols || rows != lastRows)
                fputs("\x1b[2J", stdout);
            fputs(render(p, cols, rows).c_str(), stdout);
            fflush(stdout);
            shown = p.sequence;
            lastCols = cols;
            lastRows = rows;
        }
        char buf[16];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) {
            if (!g_raw)
                usleep(100000);
            continue;
        }
        std::string in(buf, (size_t)n);
        for (size_t at = 0; at < in.size();) {
            if (in[at] == 'q' || in[at] == 3)
                return 0;
            size_t used = 0;
            char k = panelKey(in.substr(at), &used);
            if (k)
                sendKey(keys, k);
            at += used ? used : 1;
        }
    }
}
