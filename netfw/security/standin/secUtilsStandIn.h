// The stand-in's data keys, for the probe that tests reach them through
// (secUtilsStandInProbe.h).
#ifndef SEC_UTILS_STAND_IN_H
#define SEC_UTILS_STAND_IN_H

struct SecUtilsStandInKeys {
    bool ready;
    unsigned char current[32];
    unsigned char previous[32];
};
extern SecUtilsStandInKeys g_secUtilsStandInKeys;
extern bool g_secUtilsStandInBroken;

// The TLS side (sslStandIn.cpp): the strength and identity keys over "/sfs" (0, or -1); the
// first start's identity (1 made, 0 one is kept, -1 failed); the task "tSecUtils" that makes
// it and turns HTTPS on; the TLS library's use count.
extern "C" {
int secUtilsStandInCreateTlsKeys(void);
int secUtilsStandInMakeIdentity(void);
int secUtilsStandInSecurityTask(void);
int zvSslUseCount(void);
}

#endif
