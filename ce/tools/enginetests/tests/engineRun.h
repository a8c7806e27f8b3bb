// A harness run on a fresh engine model whose clock the harness's pauses step, so that warming
// up, pages and time-outs take no real time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ceEngineSim.h"
#include "engineModel.h"
#include "harnessRun.h"

// The stepped clock (milliseconds) of the test's engines.
inline uint32_t &steppedNow()
{
    static uint32_t now = 10000;
    return now;
}
inline void stepClock(DWORD ms) { steppedNow() += ms; }

struct EngineRun {
    std::string text;
    int exitCode;
    std::shared_ptr<engine::EngineModel> model;
};

// The entry on these arguments, the engine given the script (its errors fail the test).
inline EngineRun runOnEngine(int (*entry)(int, WCHAR **), const char16_t *program, const std::string &script,
                             const std::vector<std::string> &args)
{
    auto model = std::make_shared<engine::EngineModel>([] { return steppedNow(); });
    std::string error;
    EXPECT_TRUE(model->load(script, &error)) << error;
    CeSimSetEngine(model);
    enginetests::setPause(stepClock);
    HarnessRun run = runHarnessEntry(entry, program, args);
    enginetests::setPause(nullptr);
    return {run.text, run.exitCode, model};
}

// The words of a command code (high byte) the engine received, in order.
inline std::vector<uint16_t> commandWordsOf(const engine::EngineModel &model, unsigned code)
{
    std::vector<uint16_t> out;
    for (uint16_t word : model.commands())
        if ((word >> 8) == code && word >= 0x0800)
            out.push_back(word);
    return out;
}
