// What the shell's tests share: the registry and NV state of a boot, list entries, a window
// that records what is posted to it, and a boot run to its end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "PrebootVars.h"
#include "ShellExecutive.h"
#include "ceTestKit.h"

namespace rig {

extern const char16_t kShellSettingsKey[];

// Deletes the shell's registry keys and the boot variables.
void resetShell();
void setGeneral(const char16_t *name, DWORD value);
void setRaw(const std::u16string &key, const char16_t *name, DWORD type, const void *data, DWORD size);
void setString(const std::u16string &key, const char16_t *name, const std::u16string &text, DWORD type = REG_SZ);
void setDword(const std::u16string &key, const char16_t *name, DWORD value);
bool getDword(const std::u16string &key, const char16_t *name, DWORD *value, DWORD *type = nullptr);

struct Entry {
    Entry(std::optional<DWORD> p = {}, std::optional<std::u16string> prog = {}, std::optional<std::u16string> args = {},
          std::optional<DWORD> g = {}, std::optional<DWORD> crash = {}, std::optional<DWORD> ignore = {})
        : priority(p), program(prog), arguments(args), group(g), crashCode(crash), ignoreExit(ignore)
    {}
    std::optional<DWORD> priority;
    std::optional<std::u16string> program;
    std::optional<std::u16string> arguments;
    std::optional<DWORD> group, crashCode, ignoreExit;
};
// Writes an entry as the sub-key `name` of the list.
void addEntry(const char16_t *list, const std::u16string &name, const Entry &e);

void setNvU32(const char16_t *name, PV_VENDOR vendor, DWORD value);
void setNvBytes(const char16_t *name, PV_VENDOR vendor, const std::string &bytes);
void deleteNv(const char16_t *name, PV_VENDOR vendor);

struct Posted {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// Text a state file gained since the mark was made.
class Mark {
public:
    Mark();
    std::string debug() const;
    std::string trace() const;
    std::vector<std::string> events() const;
    std::vector<std::string> power() const;

private:
    size_t debug_, trace_, events_, power_;
};

struct Event {
    int type;
    DWORD id;
    std::string program;
    DWORD data;
};
Event parseEvent(const std::string &line);

struct Boot {
    std::vector<Posted> posted;
    DWORD result = 0xBAD;
    bool finished = false;
    // Whether status command c was posted, and at which position.
    int find(UINT msg, std::optional<BYTE> command = std::nullopt, size_t from = 0) const;
};

// Runs a boot: a message-only window records what is posted, Start (with the wait handle when
// given), until status 255 arrives and the executor thread ends. `each` runs on every turn of
// the message loop; `after` gets the executor before it goes.
Boot runBoot(std::optional<HANDLE> wait = std::nullopt, std::function<void(const Boot &)> each = {},
             std::function<void(ShellExecutive &)> after = {});

std::string hostOf(const std::string &cePath);

// Ends the test binary with a message when it is not gone within the given real seconds: a step
// that would wait for ever (a deadlock) fails instead of hanging.
class Watchdog {
public:
    Watchdog(const char *what, int seconds);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    struct State;
    State *state_;
};

} // namespace rig
