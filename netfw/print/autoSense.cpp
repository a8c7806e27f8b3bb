// Text-job auto-sense: one pass over the bytes with a small word scanner.
#include "autoSense.h"

namespace {

enum State {
    kWordStart, // at the start, or after whitespace
    kPercent, // after a "%" that began a word
    kInWord,
    kPercentBangP, // after "%!P" at the start of a word
    kPercentBang, // after "%!" at the start of a word
};

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

} // namespace

extern "C" {

int autoSenseIsBinary(unsigned char byte) { return byte <= 6 || (byte >= 14 && byte <= 31) || byte >= 128; }

int autoSenseTextJob(const unsigned char *bytes, int count)
{
    if (bytes == nullptr || count < 4)
        return -1;
    State state = kWordStart;
    for (int i = 0; i < count; ++i) {
        unsigned char c = bytes[i];
        if (autoSenseIsBinary(c))
            return 1;
        if (isWhitespace(c)) {
            // "%!" and whitespace as the data's first three bytes mark a PostScript job.
            if (state == kPercentBang && i == 2)
                return 1;
            state = kWordStart;
            continue;
        }
        switch (state) {
        case kWordStart: state = c == '%' ? kPercent : kInWord; break;
        case kPercent: state = c == '!' ? kPercentBang : kInWord; break;
        case kPercentBang: state = c == 'P' ? kPercentBangP : kInWord; break;
        case kPercentBangP:
            if (c == 'S')
                return 1;
            state = kInWord;
            break;
        case kInWord: break;
        }
    }
    return 0;
}

} // extern "C"
