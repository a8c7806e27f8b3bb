// Fuzz target: the XMPP tag scanner over a stream text in a block of exactly its size (plus
// the terminating zero). Every tag, name and content it reports lies within the text, the
// text is unchanged, and a scan ends.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "xmppScanner.h"

namespace {

void within(const char *from, int n, const char *begin, const char *end)
{
    if (n < 0 || (n > 0 && (from == nullptr || from < begin || from + n > end)))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::vector<char> copy = text;
    char *b = text.data();
    int length = (int)size;
    const char *end = b + length;
    xml_element_t e = {};
    for (int steps = 0; steps <= length + 1; steps++) {
        int kind = xmpp_get_next_xml_element(b, length, &e);
        if (kind < 1)
            break;
        within(e.start, e.length, b, end);
        within(e.name, e.name_length, e.start, e.start + e.length);
        within(e.prefix, e.prefix_length, e.start, e.start + e.length);
        char value[40];
        int n = xmpp_get_xml_attribute(&e, "id", value, sizeof value);
        if (n >= (int)sizeof value || (n >= 0 && value[n] != 0))
            abort();
        n = xmpp_get_xml_namespace(&e, value, sizeof value);
        if (n >= (int)sizeof value)
            abort();
        char *content;
        n = xmpp_get_xml_payload(b, length, &e, &content);
        if (n > 0)
            within(content, n, e.start + e.length, end);
        if (steps == length + 1)
            abort(); // a scan that does not move on
    }
    xml_element_t f = {};
    int depth = 0;
    while (xmpp_find_next_xml_element(b, length, "iq", &f, &depth) > 0) {}
    if (memcmp(text.data(), copy.data(), text.size()) != 0)
        abort();
    return 0;
}
