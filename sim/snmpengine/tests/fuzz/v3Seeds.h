// The SNMPv3 side of the fuzz target: the engine ID, a context, two users (SHA/AES and
// MD5/DES) in a group with access to the whole tree, and the requests of the saved corpus
// made with the engine's own encoder under those users (v3SeedsWrite).
#ifndef V3_SEEDS_H
#define V3_SEEDS_H

int v3SeedsEngineUp(void);
// Writes the SNMPv3 seed messages into the folder (first byte: the sender's family mode 0):
// the count written, or -1.
int v3SeedsWrite(const char *folder);

#endif
