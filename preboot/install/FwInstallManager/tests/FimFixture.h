// A disk and a FAT32 thumbdrive on the UEFI stand-in with the partitioner and the FAT32 format
// loaded, and the install manager's code linked in; bundles are copied onto the thumbdrive and
// installed through the file source.
#pragma once

#include <map>
#include <string>

#include "BundleMaker.h"
#include "FimInternal.h"
#include "PbTestEnv.h"

namespace pbtest {

class FimTest : public UefiTest {
protected:
    void SetUp() override;
    // Sets ExecutionMode (nullptr: deletes it, which means production).
    void mode(const char *value);
    void setVar(const char16_t *name, PV_VENDOR vendor, const std::string &value);
    // Copies the bundle onto the thumbdrive and installs it from there.
    EFI_STATUS install(const std::string &bundle);
    EFI_STATUS checkFile(const std::string &bundle, UINT64 *positionAfter = nullptr);
    // Every file below "Repository" with its size and CRC ("Download.st" left out).
    std::map<std::string, std::string> snapshot();
    bool repoHas(const std::string &path);
    std::string repoFile(const std::string &path);
    // Checkpoint codes in the ring, oldest first.
    std::vector<UINT32> checkpoints();
    std::string sign(std::string body, uint8_t flags, const std::string &key);

    std::string img, thumbImg;
    EFI_HANDLE disk = nullptr, thumbVolume = nullptr;
};

} // namespace pbtest
