// Boots of the formatter board for module tests: a flash file in a temporary folder that stays
// from one boot to the next, the core started and the board fitted, modules loaded in order.
#pragma once

#include <string>
#include <vector>

#include "PbTestEnv.h"
#include "UefiSimBoard.h"

namespace pbtest {

class BoardBoot {
public:
    BoardBoot();
    ~BoardBoot();
    const std::string &flash() const { return flash_; }
    const std::string &dir() const { return tmp_.path(); } // the run folder
    // The flash file holds this image from now on (before a boot).
    void writeFlash(const std::vector<UINT8> &image);
    // Starts a core, fits the board, loads and starts the modules; their entry statuses are in
    // entries. A module that fails to load is a test failure.
    void boot(const std::vector<std::string> &modules, const UefiSimFlashOptions &options = UefiSimFlashOptions());
    void stop();
    std::vector<EFI_STATUS> entries;

private:
    TempDir tmp_;
    std::string flash_;
    bool up_ = false;
};

// Variables through the runtime services the test's library points at.
EFI_STATUS setVar(const std::string &name, const EFI_GUID &guid, UINT32 attributes, const std::vector<UINT8> &data);
EFI_STATUS getVar(const std::string &name, const EFI_GUID &guid, std::vector<UINT8> *data,
                  UINT32 *attributes = nullptr);
std::vector<UINT8> u32(UINT32 v);
// Connects every handle's drivers (after drivers were loaded).
void connectAll();
// The number of handles that carry the protocol.
UINTN handlesWith(EFI_GUID &protocol);
// The interface of Protocol on the first handle that carries Marker.
VOID *protocolBeside(EFI_GUID &marker, EFI_GUID &protocol);

// Every variable name with its GUID, in enumeration order (through Next when given, else the
// runtime services).
typedef EFI_STATUS(EFIAPI *NextVariableName)(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
std::vector<std::pair<std::string, EFI_GUID>> varNames(NextVariableName Next = nullptr);

} // namespace pbtest
