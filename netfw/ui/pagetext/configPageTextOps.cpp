// The page-text service's operations table as its callers reach it, and the logo object of
// the PCL page (which carries no image).
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "configPageText.h"

namespace {

int noLine(char *buffer)
{
    if (buffer != nullptr)
        buffer[0] = '\0';
    return -1;
}

int noBreak(int line, int *result)
{
    if (result == nullptr)
        return -1;
    *result = line == 0 ? 1 : line;
    return line == 0 ? 0 : -1;
}

int lineEncoded(int, int, char *buffer, uint32_t *, int, int, int) { return noLine(buffer); }
int lineEncoded2(int, int, int, char *buffer, uint32_t *, int, int, int) { return noLine(buffer); }
int stdLine(int, char *buffer, uint32_t *, int) { return noLine(buffer); }
int break1(int line, int *result) { return noBreak(line, result); }
int break2(int line, int *result, int) { return noBreak(line, result); }
int break3(int, int line, int *result, int) { return noBreak(line, result); }
int noPages(void) { return 0; }
int plainLine(int, char *buffer) { return noLine(buffer); }

const ConfigPageTextOps kNone = {lineEncoded, lineEncoded2, lineEncoded, stdLine, break1,
                                 break2,      break3,       break1,      noPages, plainLine};
std::atomic<const ConfigPageTextOps *> gOps{nullptr};

} // namespace

extern "C" void configPageTextRegister(const ConfigPageTextOps *ops) { gOps.store(ops); }

extern "C" const ConfigPageTextOps *configPageText(void)
{
    const ConfigPageTextOps *ops = gOps.load();
    return ops != nullptr ? ops : &kNone;
}

PclImageSubject::~PclImageSubject() = default;
int PclImageSubject::getHeight() { return 0; }
int PclImageSubject::getData(char *, int, int) { return 0; }

PclImage::PclImage() : fontNumber(6), pointSize(14), subject(new PclImageSubject)
{
    snprintf(symbolSet, sizeof symbolSet, "\x1b(8U");
}

PclImage::~PclImage() { delete subject; }

void PclImage::setFont(int number, int size, const char *escape)
{
    fontNumber = number;
    pointSize = size;
    snprintf(symbolSet, sizeof symbolSet, "%s", escape != nullptr ? escape : "");
}

int PclImage::getHeightIn72UnitsPerInch(int) { return subject->getHeight(); }

int PclImage::getData(char *buffer, int size, int offset)
{
    requests++;
    if (buffer == nullptr || size <= 0 || offset < 0)
        return 0;
    return subject->getData(buffer, size, offset);
}
