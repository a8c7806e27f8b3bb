// A disk with the partitioner and the FAT32 format loaded as modules, and a stand-in for the
// stream parser that writes received paks into "Temp" as the install manager does.
#pragma once

#include <string>
#include <vector>

#include "PbTestEnv.h"
#include "Repository.h"

namespace pbtest {

struct TestFile {
    std::string name;
    std::string data;
};

struct TestPak {
    std::string group, pak, datecode;
    std::vector<TestFile> files;
    bool dispatcher = false;
};

class RepoTest : public UefiTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void newDisk(unsigned long long bytes);
    INSTALL_CONTEXT *context();
    // Closes and frees the contexts made so far (before the core stops).
    void dropContexts();
    // Receives a bundle: opens the repository, writes the paks into Temp, registers them; stages
    // when the opening succeeded, and closes. Returns the first failure.
    EFI_STATUS receive(const std::vector<TestPak> &paks, UINT8 bundleType = 0, const std::string &productId = "P-1",
                       UINT64 bytesNeeded = 1 << 20, bool stage = true);
    EFI_STATUS writePak(INSTALL_CONTEXT *c, const TestPak &p);
    // The repository's root directory (the volume is found as the repository layer finds it).
    EFI_FILE_PROTOCOL *repoRoot();
    std::string img;
    EFI_HANDLE disk = nullptr;
    std::vector<INSTALL_CONTEXT *> contexts;
};

std::string bigData(size_t bytes, char fill);

} // namespace pbtest
