// The trap daemon's printer side as its loop sees it (trapPml.cpp).
#ifndef TRAP_PML_H
#define TRAP_PML_H

extern "C" {
// The printer's trap channel "/dev/vude/pmlTrap.0" (-1 while closed), the read end of the
// registration retry's pipe and its armed flag.
extern int pmlTrapFd;
extern int trapPmlTmFd;
extern int trapPmlTmFlag;
// The retry's alarm and pipe "/pipe/trapPmlTmPipe", emptied: 0, or -1 ("open failed pmlTmMsg
// pipe for traps" logged; the daemon runs on without it).
int trapPmlTimerInit(void);
// Closes the trap channel.
void trapPmlChannelClose(void);
}

#endif
