// Fuzz target: bytes from an LPD or FTP client. The first byte chooses the piece size; the rest goes
// through the command-line parser and, as a job connection's data, through the control-file
// and subcommand parser in pieces, the untaken rest waiting for the next piece. Whatever the
// input, the fields stay terminated within their buffers and the parser takes only what it
// was given. The same bytes, as a line, are an FTP command's argument: PORT, EPRT and the
// directory change keep within their buffers.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ftpCtl.h"
#include "lpdCtl.h"

namespace {
void checkTerminated(const char *field, size_t size)
{
    if (memchr(field, '\0', size) == nullptr)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = data[0] % 64 + 1;
    const char *bytes = (const char *)data + 1;
    size_t n = size - 1;

    // The command line.
    char *line = (char *)malloc(n + 1);
    memcpy(line, bytes, n);
    char name[LPD_CMD_MAX + 1];
    int rest = 0;
    int length = lpdCmdQueueName(line, (int)n, name, sizeof name, &rest);
    if (length >= 0) {
        if (strlen(name) != (size_t)length || rest > (int)n)
            abort();
        char word[64];
        while (lpdCmdNextOperand(line, (int)n, &rest, word, sizeof word) > 0)
            if (rest > (int)n)
                abort();
    }
    line[n] = '\0';
    char sent[LPD_CMD_MAX];
    if (mirl_ConvertQStrToChar(line, sent, sizeof sent) >= (int)sizeof sent)
        abort();
    char shown[LPD_CMD_MAX];
    mirl_ConvertCharToQStr(line, shown, sizeof shown);
    checkTerminated(shown, sizeof shown);
    uint32_t v4;
    uint16_t port;
    ftpParsePort(line, &v4, &port);
    int protocol;
    char address[64];
    if (ftpParseEprt(line, &protocol, address, sizeof address, &port) == 0 &&
        (protocol < 1 || protocol > 2 || port == 0))
        abort();
    checkTerminated(address, sizeof address);
    char dir[FTP_DIR_SIZE] = "/";
    ftp_set_directory(dir, line);
    checkTerminated(dir, sizeof dir);
    char path[64];
    ftp_build_path(dir, line, path, sizeof path);
    checkTerminated(path, sizeof path);
    free(line);

    // The job connection's data, in pieces.
    lpdJobFields_t f = {};
    std::string pending;
    for (size_t at = 0; at < n; at += piece) {
        pending.append(bytes + at, at + piece <= n ? piece : n - at);
        char *block = (char *)malloc(pending.size());
        memcpy(block, pending.data(), pending.size());
        int taken = 0;
        int r = lpdPortParseLines(&f, block, (int)pending.size(), &taken);
        free(block);
        if (taken < 0 || (size_t)taken > pending.size())
            abort();
        if (r != 0 && taken == 0)
            pending.clear(); // the server ends the job
        pending.erase(0, (size_t)taken);
        if (pending.size() > 4 * LPD_SUBCMD_MAX)
            pending.erase(0, pending.size() - LPD_SUBCMD_MAX); // a line that never ends
    }
    checkTerminated(f.jobClass, sizeof f.jobClass);
    checkTerminated(f.host, sizeof f.host);
    checkTerminated(f.jobName, sizeof f.jobName);
    checkTerminated(f.bannerUser, sizeof f.bannerUser);
    checkTerminated(f.user, sizeof f.user);
    checkTerminated(f.lastCtlSub, sizeof f.lastCtlSub);
    checkTerminated(f.lastDataSub, sizeof f.lastDataSub);
    char banner[512];
    if (lpdBuildBanner(&f, data[0] & 7, banner, sizeof banner) >= (int)sizeof banner)
        abort();
    return 0;
}
