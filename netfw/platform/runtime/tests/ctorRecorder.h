// Records the order in which the test's firmware units ran their static constructors.
#ifndef CTOR_RECORDER_H
#define CTOR_RECORDER_H

extern "C" {
extern char ctorOrder[16];
extern int ctorCount;
void ctorRecord(char unit);
// A card start for the launch: counts its runs and the constructors run before the last.
extern int cardStarts;
extern int ctorsBeforeCardStart;
int cardStart(void);
}

struct CtorMark {
    explicit CtorMark(char unit) { ctorRecord(unit); }
};

#endif
