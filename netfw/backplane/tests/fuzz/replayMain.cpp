// Corpus replay of the packet-reader fuzz target as an ordinary test.
int fuzzReplayMain(int argc, char **argv);

int main(int argc, char **argv) { return fuzzReplayMain(argc, argv); }
