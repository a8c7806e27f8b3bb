// Replays the parser fuzz target's saved corpus (fuzz/runFuzz.sh grows it with the fuzzer).
#include <gtest/gtest.h>

int fuzzReplayMain(int argc, char **argv);

TEST(EwsParseFuzz, SavedCorpusReplays)
{
    char program[] = "replay";
    char corpus[] = EWS_FUZZ_CORPUS;
    char *argv[] = {program, corpus, nullptr};
    EXPECT_EQ(fuzzReplayMain(2, argv), 0);
}
