// strcasestr of the firmware (tools/firmware-symbols.txt renames it in firmware objects). No C
// library header here: the host's declares a function of this name with C++ overloads.
namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }
} // namespace

extern "C" char *strcasestr(const char *text, const char *part)
{
    if (text == nullptr || part == nullptr || text[0] == '\0')
        return nullptr;
    for (const char *at = text; *at != '\0'; at++) {
        const char *a = at, *b = part;
        while (*b != '\0' && *a != '\0' && lower(*a) == lower(*b)) {
            a++;
            b++;
        }
        if (*b == '\0')
            return (char *)at;
    }
    return nullptr;
}
