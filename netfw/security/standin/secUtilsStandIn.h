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

#endif
