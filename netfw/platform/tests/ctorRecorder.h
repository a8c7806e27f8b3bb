// Records the order in which the test's firmware units ran their static constructors.
#ifndef CTOR_RECORDER_H
#define CTOR_RECORDER_H

extern "C" {
extern char ctorOrder[16];
extern int ctorCount;
void ctorRecord(char unit);
}

struct CtorMark {
    explicit CtorMark(char unit) { ctorRecord(unit); }
};

#endif
