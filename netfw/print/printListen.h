// What the print servers' listeners share: the family a new one takes, and whether one open
// already serves as a new one would.
#ifndef PRINT_LISTEN_H
#define PRINT_LISTEN_H

// The family a listener opened now takes: the preferred one, IPv4 when no stack gives one.
int printListenFamily();

// Whether a listener of this family serves as one opened now would: a stack is preferred and
// it is that family. A stack that comes up under such a listener needs no restart; a restart
// would close it with the connections the stack has completed and queued (their clients, whose
// job the stack took, get a reset).
bool printListenerServes(int family);

#endif
