// Fuzz target: any bytes as an option text. The tokenizer stays inside the text and ends, every
// name and value it hands out lies in the copy, and numbers parse from every value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "UdmText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<CHAR16> wide(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2)
        wide[i / 2] = (CHAR16)(data[i] | data[i + 1] << 8);
    CHAR8 text[UDM_OPTIONS_MAX + 1];
    UdmNarrow(wide.data(), text, sizeof text);
    size_t len = strlen(text);
    CHAR8 *cursor = text, *name = nullptr, *value = nullptr;
    for (size_t rounds = 0;; ++rounds) {
        if (rounds > len + 1)
            abort(); // every option takes at least its dash
        int r = UdmNextOption(&cursor, &name, &value);
        if (cursor < text || cursor > text + len)
            abort();
        if (r == UDM_OPTION_NONE)
            break;
        if (!name || name < text || name > text + len || (value && (value < text || value > text + len)))
            abort();
        const CHAR8 *end = nullptr;
        UdmParseNumber(value, &end, FALSE);
        if (value && (end < value || end > value + strlen(value)))
            abort();
        UdmParseNumber(name, nullptr, TRUE);
        UdmBooleanText(value);
        UdmDebugLevelText(value);
        if (r == UDM_OPTION_LAST)
            break;
    }
    return 0;
}
