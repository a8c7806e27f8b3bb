// The stand-in's own entries: the first start's identity (1 made, 0 one is kept, -1 failed)
// and the task "tSecUtils" that makes it and turns HTTPS on.
#ifndef SECURITY_STAND_IN_H
#define SECURITY_STAND_IN_H

extern "C" {
int secUtilsStandInMakeIdentity(void);
int secUtilsStandInSecurityTask(void);
}

#endif
