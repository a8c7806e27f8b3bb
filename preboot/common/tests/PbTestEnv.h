// Test helpers of the preboot modules: a fresh UEFI stand-in per test, disk images in a
// temporary folder, and the host tools that check what was written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PbLib.h"
#include "UefiSim.h"

namespace pbtest {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A sparse image file of the given size.
std::string makeImage(const TempDir &dir, const std::string &name, unsigned long long bytes);
// Runs a shell command; returns its standard output and error, and its exit status in *status.
std::string run(const std::string &command, int *status);
std::string quote(const std::string &s);
std::vector<unsigned char> readFile(const std::string &path, unsigned long long offset, size_t size);
void writeFile(const std::string &path, unsigned long long offset, const std::vector<unsigned char> &data);

// UTF-16 text for the file protocol.
std::u16string u16(const std::string &s);

// The debug lines posted to the Data Hub so far, in order (the hub pointer is taken while the
// boot services run and kept, so the lines stay readable after a loader left them).
std::vector<std::string> debugLines();

// Every test gets a fresh core; the preboot library points at it as a module's would.
class UefiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    EFI_HANDLE attach(const std::string &image, UINT32 blockSize = 512);
    TempDir tmp;
};

// The simple file system on a handle and its root directory.
EFI_FILE_PROTOCOL *openRoot(EFI_HANDLE volume);
// Handles with the simple file system protocol.
std::vector<EFI_HANDLE> volumes();
// Writes a whole file (creating the directories on the way) under a directory handle.
EFI_STATUS putFile(EFI_FILE_PROTOCOL *dir, const std::string &path, const std::string &data);
// Reads a whole file; EFI_NOT_FOUND when it is missing.
EFI_STATUS getFile(EFI_FILE_PROTOCOL *dir, const std::string &path, std::string *data);
bool exists(EFI_FILE_PROTOCOL *dir, const std::string &path);
// Names in a directory ("." and ".." left out), in directory order.
std::vector<std::string> listDir(EFI_FILE_PROTOCOL *dir, const std::string &path);

} // namespace pbtest
