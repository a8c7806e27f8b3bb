// The stand-in's shell with ShellCmdExt registered, for the command tests: sh() runs one line and
// hands back what it printed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PbTestEnv.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

class ShellCmdFixture : public pbtest::UefiTest {
protected:
    // Registers the commands and starts the shell (after the test attached what they need).
    void startShell()
    {
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
};
