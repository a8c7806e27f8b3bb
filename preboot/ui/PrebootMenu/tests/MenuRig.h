// The preboot menus on the board with a control panel: the flash holds the firmware with the
// menus' images and the shell; the panel's drivers are loaded, the menu driver runs in the test
// (its access state can be set). A script of steps drives a menu run: each step runs once the
// menus wait for input (the panel picture and the console have not changed for two ticks of
// 50 ms virtual time): it checks what is shown, then gives the next input.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "PbBoard.h"
#include "UefiSimPanels.h"

namespace menutest {

inline const char kFactoryService[] = "12345678";
// The digest the store keeps: SHA-1 of the wide digits with their terminator.
std::vector<UINT8> factoryDigest();

struct Png {
    UINT32 Width = 0, Height = 0;
    std::vector<UINT32> Pixels;
};
bool writePng(const std::string &path, UINT32 w, UINT32 h, const std::vector<UINT32> &pixels);
bool readPng(const std::string &path, Png *png);

// Compares the panel's picture with tests/golden/NAME.png (ZVK_UPDATE_GOLDEN=1 rewrites it); on a
// difference the picture is written beside the test's binary and named in the failure.
::testing::AssertionResult matchesGolden(const UefiSimPanelPicture &shot, const std::string &name);

class Rig {
public:
    // Kind and board straps; the USB panel is 800 x 600 on straps 5. The hash services and the
    // password store are loaded, and the factory service password (kFactoryService) is stored as
    // on a device from manufacturing, unless factoryService is cleared first.
    void up(UefiSimPanelKind kind, UINT32 straps = 0, bool production = false);
    bool factoryService = true;
    // Extra modules, loaded after the panel's and the password store.
    std::vector<std::string> modules;
    // The board's RAM for the memory test and its processors, fitted before the modules load
    // (none by default).
    UINT64 ramBytes = 0;
    UINTN processors = 1;
    void down();
    // The next boot of the menu driver on the same core: its state (the sign-in included) is
    // forgotten, the variables stay.
    void reboot();
    ~Rig() { down(); }
    // Runs the menus (BOOT_ERROR_PROTOCOL's RunMenus) through the script; the run's virtual time
    // in 100 ns units. Steps left when the run ended fail the test.
    UINT64 runMenus();

    struct Step {
        std::string what;
        std::function<void()> check;
        std::function<void()> input;
    };
    std::vector<Step> steps;
    size_t stepsRun = 0;
    std::string console; // everything the console got during the run

    // Inputs.
    static void key(char c); // a panel key, pressed and released
    static void consoleKey(UINT16 scan, CHAR16 c);
    static void text(const std::string &s); // characters on the console

    // The console mirror's four lines as last redrawn (from the console text).
    std::vector<std::string> mirror() const;

    pbtest::BoardBoot board;

private:
    static VOID EFIAPI tick(EFI_EVENT, VOID *context);
    UINT32 lastSeq_ = 0;
    size_t lastLen_ = 0;
    int stable_ = 0;
    bool up_ = false;
};

} // namespace menutest
