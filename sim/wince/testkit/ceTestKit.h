// Test kit of the CE world: every test binary runs in a run folder of its own, made by the
// kit's main (a fresh folder under the host's temporary folder, removed at the end unless
// CE_KEEP_RUN is 1), with helpers for the run folder's files and child programs, and a fixture
// that checks that handles, keys and layer threads are back where they started.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "ceSim.h"

namespace cetest {

// The run folder of this test binary.
const std::string &runFolder();
// Host path of a file of DIR/wince, and its whole content ("" when missing).
std::string statePath(const std::string &name);
std::string readFile(const std::string &hostPath);
bool writeFile(const std::string &hostPath, const std::string &content);
// The lines of a state file ("debug.log", "events.jsonl", ...).
std::vector<std::string> stateLines(const std::string &name);
// Makes the CE path (e.g. "\bin\child.exe") a symbolic link to a host program.
void placeProgram(const std::string &cePath, const std::string &hostProgram);
// Writes a dash script at a CE path.
void placeScript(const std::string &cePath, const std::string &body);
// Runs a host command line through the shell; its exit status (or -1).
int shell(const std::string &command);
// Writes an exFAT volume of bytes into hostImage at byteOffset (the image grows to hold it):
// mkfs.exfat with the label, then the tree of hostFolder copied in (names holding "frag" as
// fragmented FAT chains), checked by fsck.exfat -n. The shell status of the steps, 0 when done.
int exfatVolume(const std::string &hostImage, uint64_t byteOffset, uint64_t bytes, const std::string &label,
                const std::string &hostFolder);
// Checks the exFAT volume at byteOffset of hostImage as fsck.exfat -n does and beyond it (every
// stream's clusters taken once and marked in the bitmap, nothing else marked, clean, its percent
// in use), with the tree written to dumpFolder (when not empty) by a reader of its own. The
// shell status, 0 when both pass; their lines in *report.
int exfatCheck(const std::string &hostImage, uint64_t byteOffset, uint64_t bytes, const std::string &dumpFolder,
               std::string *report);
// Waits (real time, at most ms) until pred() holds.
template <class P> bool eventually(P pred, int ms = 5000);
void sleepMs(int ms);
std::u16string w(const std::string &utf8);
// Sets a 32-bit value of a key under HKEY_LOCAL_MACHINE, making the key when missing.
bool setMachineDword(const char16_t *key, const char16_t *name, uint32_t value);

// Checks at the end of each test that the layer's handles, keys and threads are as before.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    size_t handles_ = 0, keys_ = 0, threads_ = 0;
};

template <class P> bool eventually(P pred, int ms)
{
    for (int i = 0; i < ms; i += 5) {
        if (pred())
            return true;
        sleepMs(5);
    }
    return pred();
}

} // namespace cetest
