// The web server's side of the IPP bridge, pending its IPP request handler: the pipes are made
// and the control pipe pair is served, so that the IPP task starts and runs; no IPP listening
// socket is opened, so no channel ever becomes busy.
//  - listen (1) is answered 2 with the result 0;
//  - free data channel (7) is answered 8 with the channel's row and the result 0;
//  - unlisten (3) and reset (9) get no answer; every other word is ignored.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <string.h>
#include <unistd.h>

#include "ewsContext.h"
#include "iosLib.h"
#include "ippPipes.h"
#include "lmLib.h"
#include "msgQLib.h"

namespace {

int g_outCtlRead = -1; // "/ipp/outCtl": the IPP task's commands
int g_inCtlWrite = -1; // "/ipp/inCtl": the answers

// A fatal entry: the logging manager stops the calling task.
void bridgeFatal(const char *text) { lmcLog(16, 0, "ewsIppBridge", __LINE__, 0, 0, 0, "%s", text); }

void answer(IppCtlCommand &command, uint32_t word)
{
    command.command = word;
    command.result = cIppCtlOk;
    if (write(g_inCtlWrite, &command, sizeof command) != (int)sizeof command)
        lmcLog(8, 0, "ewsIppBridge", __LINE__, 0, 0, 0, "IPP control answer %u not sent", (unsigned)word);
}

} // namespace

extern "C" {

void InitializeIppPipes(void)
{
    createPipes();
    g_outCtlRead = open(cIppPipeCtl.out, O_RDONLY, 0);
    if (g_outCtlRead < 0) {
        bridgeFatal("can't open IPP control output for reading");
        return;
    }
    g_inCtlWrite = open(cIppPipeCtl.in, O_WRONLY, 0);
    if (g_inCtlWrite < 0) {
        bridgeFatal("can't open IPP control input for writing");
        return;
    }
    // A full answer pipe loses the answer rather than holding the web server.
    ioctl(g_inCtlWrite, PIPE_FIONBIO, 1);
}

void SelectOnIppPipes(fd_set *readSet, fd_set *)
{
    if (g_outCtlRead > 0 && g_outCtlRead < FD_SETSIZE)
        FD_SET(g_outCtlRead, readSet);
}

void CheckIppPipes(fd_set *readSet, fd_set *)
{
    if (g_outCtlRead <= 0 || g_outCtlRead >= FD_SETSIZE || !FD_ISSET(g_outCtlRead, readSet))
        return;
    IppCtlCommand command;
    if (read(g_outCtlRead, &command, sizeof command) != (int)sizeof command)
        return;
    if (command.command == cIppCmdListen)
        answer(command, cIppCmdListening);
    else if (command.command == cIppCmdFreeChannel)
        answer(command, cIppCmdChannelFreed);
}

int ippWaitToClose(EwaNetHandle_s *) { return 0; }
int ippDataCtlClosing(uint32_t) { return 0; }
void ippReadFlush(uint32_t) {}
void CloseIppDataChannel(uint32_t) {}
int ippCtlReadFd(void) { return g_outCtlRead; }
// No IPP listening socket is opened while the request handler is pending.
int ippStateForWeb(void) { return 0; }
int getNetFdByChannel(uint32_t) { return 0; }

} // extern "C"
