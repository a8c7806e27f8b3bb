// Fuzz target: a request's text through both flex-menu document parsers; the states they end
// in stay in range and a value taken is part of the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "flexMenu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16383)
        return 0;
    std::string text((const char *)data, size);
    FlexMenuXMLParseSetLocale locale;
    int parsed = locale.parse(text.c_str(), (int)text.size());
    if (parsed != 0 && parsed != -1)
        abort();
    if (locale.state < 0 || locale.state > 3 || (locale.textsGiven != 0 && locale.textsGiven != 1))
        abort();
    FlexMenuXMLParseSetElement element;
    parsed = element.parse(text.c_str(), (int)text.size());
    if (parsed != 0 && parsed != -1)
        abort();
    if (element.state < 0 || element.state > 5)
        abort();
    if (element.value.length() > (int)size)
        abort();
    if (element.state == 4 && parsed == 0 && element.value.length() > 0 &&
        text.find(element.value.c_str()) == std::string::npos && text.find('&') == std::string::npos)
        abort();
    return 0;
}
