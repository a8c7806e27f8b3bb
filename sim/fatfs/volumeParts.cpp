// What the FAT32 and exFAT volume code share.
#include "volumeParts.h"

namespace simfat {

// Splits, checks and trims names as pure string work, touching no volume. Components "." and ".."
// come through the split unchanged, so resolving them is left to the caller.
std::vector<std::u16string> splitPath(const std::u16string &p)
{
    std::vector<std::u16string> out;
    std::u16string cur;
    for (char16_t c : p) {
        if (c == u'\\') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

bool validLongName(const std::u16string &n)
{
    if (n.empty() || n.size() > 255)
        return false;
    for (char16_t c : n)
        if (c < 0x20 || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
            c == u'\\' || c == u'|')
            return false;
    return !(n == u"." || n == u"..");
}

// "a. ." becomes "a", blanks alone become empty, and "..." stops at ".."; validLongName refuses
// the last two.
std::u16string trimName(std::u16string n)
{
    while (!n.empty() && (n.back() == u' ' || n.back() == u'.') && n != u"." && n != u"..")
        n.pop_back();
    return n;
}

} // namespace simfat
