// Corpus replay of a fuzz target that makes no host calls, as an ordinary test.
int fuzzReplayMain(int argc, char **argv);

int main(int argc, char **argv) { return fuzzReplayMain(argc, argv); }
