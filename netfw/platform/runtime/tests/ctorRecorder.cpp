#include "ctorRecorder.h"

extern "C" {
char ctorOrder[16];
int ctorCount;
void ctorRecord(char unit)
{
    if (ctorCount < 15)
        ctorOrder[ctorCount++] = unit;
}
int cardStarts;
int ctorsBeforeCardStart;
int cardStart(void)
{
    cardStarts++;
    ctorsBeforeCardStart = ctorCount;
    return 0;
}
}
