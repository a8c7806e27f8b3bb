// Replays the request fuzz target's saved corpus (fuzz/runFuzz.sh grows it with the fuzzer).
#include <gtest/gtest.h>

int fuzzReplayMain(int argc, char **argv);

TEST(WsRequestFuzz, SavedCorpusReplays)
{
    char program[] = "replay";
    char corpus[] = WS_FUZZ_CORPUS;
    char *argv[] = {program, corpus, nullptr};
    EXPECT_EQ(fuzzReplayMain(2, argv), 0);
}
