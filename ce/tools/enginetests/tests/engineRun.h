// A harness run on a fresh engine model whose clock the harness's pauses step, so that warming
// up, pages and time-outs take no real time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ceEngineSim.h"
#include "ceSim.h"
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

// Open1 and Open3 on a driver whose key lets its N-th open from now (from 0) give a handle that
// accepts a second close: Open3 names that handle and the closes before it (its order is 0, 3,
// 6, 9, 2, 5, 8, 1, 4, 7); Open1 (N = 0) reports the double close. run: the harness run of the
// arguments after an Open (whose handle they close first).
inline void expectDoubleCloseReports(const char16_t *key, const std::function<EngineRun(std::vector<std::string>)> &run)
{
    struct Row {
        DWORD handle;
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {0, {"Open1"}, "Error: Driver allowed multiple closes on a handle.\r\n<== Fail"},
        {0, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 0, Open# 0\r\n"},
        {3, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 3, Open# 1\r\n"},
        {6, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 6, Open# 2\r\n"},
        {9, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 9, Open# 3\r\n"},
        {2, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 2, Open# 4\r\n"},
        {5, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 5, Open# 5\r\n"},
        {8, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 8, Open# 6\r\n"},
        {1, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 1, Open# 7\r\n"},
        {4, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 4, Open# 8\r\n"},
        {7, {"Open3"}, "Error: Driver allowed multiple closes on a handle. Close# 7, Open# 9\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0] + " " + std::to_string(row.handle));
        ASSERT_TRUE(cetest::setMachineDword(key, u"AllowDoubleClose", row.handle + 1)); // the run's Open first
        size_t handlesBefore = CeSimHandleCount();
        EngineRun r = run(row.args);
        EXPECT_EQ(r.exitCode, 0) << r.text;
        EXPECT_NE(r.text.find(row.message), std::string::npos) << r.text;
        // The first failure ends the closing: one report, and every handle closed.
        EXPECT_EQ(r.text.find("multiple closes", r.text.find("multiple closes") + 1), std::string::npos) << r.text;
        EXPECT_EQ(CeSimHandleCount(), handlesBefore);
    }
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h), ERROR_SUCCESS);
    RegDeleteValueW(h, u"AllowDoubleClose"); // taken by its open already
    RegCloseKey(h);
    EngineRun plain = run({"Open3"}); // off again
    EXPECT_NE(plain.text.find("==> Command: Open3\r\n<== Pass"), std::string::npos) << plain.text;
}
