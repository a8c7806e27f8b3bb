// Captures what code prints on the standard output, for tests.
#ifndef PRINTED_H
#define PRINTED_H

#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

// What the code between construction and text() prints on the standard output.
class Printed {
public:
    Printed()
    {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    ~Printed()
    {
        if (!taken_)
            text();
    }
    std::string text()
    {
        if (!taken_) {
            fflush(stdout);
            text_ = testing::internal::GetCapturedStdout();
            taken_ = true;
        }
        return text_;
    }
    bool has(const std::string &part) { return text().find(part) != std::string::npos; }

private:
    bool taken_ = false;
    std::string text_;
};

#endif
