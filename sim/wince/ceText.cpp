// Text of the layer: UTF conversions, the case fold, the code page, the wide string calls and
// the platform's printf engine.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "ceInternal.h"

namespace cesim {

char16_t fold(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return char16_t(c + 32);
    return c;
}

bool equalFold(const char16_t *a, size_t na, const char16_t *b, size_t nb)
{
    if (na != nb)
        return false;
    for (size_t i = 0; i < na; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

int compareFold(const std::u16string &a, const std::u16string &b)
{
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string utf8(const char16_t *s, size_t n)
{
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf16(const char *s, size_t n)
{
    std::u16string out;
    out.reserve(n);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        uint32_t c;
        size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
        } else {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        bool ok = i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (p[i + k] & 0x3F);
        }
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
    return out;
}

// Windows-1252 between 0x80 and 0x9F; the five unassigned bytes keep their code point.
static const char16_t kAcpHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t acpToWide(unsigned char c)
{
    if (c >= 0x80 && c <= 0x9F)
        return kAcpHigh[c - 0x80];
    return c;
}

unsigned char wideToAcp(char16_t c, bool *unmapped)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return (unsigned char)c;
    for (int i = 0; i < 32; ++i)
        if (kAcpHigh[i] == c)
            return (unsigned char)(0x80 + i);
    if (unmapped)
        *unmapped = true;
    return '?';
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char b[8];
                snprintf(b, sizeof b, "\\u%04x", c);
                out += b;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// The state files stay open for appending once a process has written them.
bool appendState(const char *name, const std::string &text)
{
    static std::mutex lock;
    static std::map<std::string, int> *open = new std::map<std::string, int>;
    int fd;
    {
        std::lock_guard<std::mutex> l(lock);
        auto it = open->find(name);
        if (it == open->end()) {
            fd = ::open(statePath(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            it = open->emplace(name, fd).first;
        }
        fd = it->second;
    }
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        left -= size_t(w);
    }
    return true;
}

namespace {

// One conversion's settings.
struct Recipe {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
    int size = 0; // 0 int, 1 short, 2 64-bit, 3 long double
    int wide = -1; // -1 as the format, 0 narrow, 1 wide
};

template <class C> struct Engine {
    std::basic_string<C> out;

    void pad(int n, C c)
    {
        for (; n > 0; --n)
            out += c;
    }

    void put(const std::basic_string<C> &body, const Recipe &s)
    {
        int n = int(body.size());
        if (!s.left)
            pad(s.width - n, C(' '));
        out += body;
        if (s.left)
            pad(s.width - n, C(' '));
    }

    static std::basic_string<C> fromAscii(const char *p, size_t n)
    {
        std::basic_string<C> r;
        for (size_t i = 0; i < n; ++i)
            r += C((unsigned char)p[i]);
        return r;
    }

    void integer(unsigned long long v, bool negative, bool isSigned, int base, bool upper, const Recipe &s)
    {
        char digits[80];
        int nd = 0;
        const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        while (v) {
            digits[nd++] = set[v % unsigned(base)];
            v /= unsigned(base);
        }
        std::string body;
        int minDigits = s.precision < 0 ? 1 : s.precision;
        for (int i = nd; i < minDigits; ++i)
            body += '0';
        for (int i = nd - 1; i >= 0; --i)
            body += digits[i];
        if (s.alt && base == 8 && (body.empty() || body[0] != '0'))
            body = "0" + body;
        std::string prefix;
        if (isSigned) {
            if (negative)
                prefix = "-";
            else if (s.plus)
                prefix = "+";
            else if (s.space)
                prefix = " ";
        }
        if (s.alt && base == 16 && nd > 0)
            prefix += upper ? "0X" : "0x";
        if (s.zero && !s.left && s.precision < 0) {
            int fill = s.width - int(prefix.size() + body.size());
            if (fill > 0)
                body.insert(0, size_t(fill), '0');
        }
        std::string all = prefix + body;
        put(fromAscii(all.data(), all.size()), s);
    }

    void text(const std::basic_string<C> &t, const Recipe &s)
    {
        if (s.precision >= 0 && size_t(s.precision) < t.size())
            put(t.substr(0, size_t(s.precision)), s);
        else
            put(t, s);
    }

    static std::basic_string<C> convertNarrow(const char *p)
    {
        std::basic_string<C> r;
        for (; *p; ++p) {
            if constexpr (sizeof(C) == 1)
                r += *p;
            else
                r += acpToWide((unsigned char)*p);
        }
        return r;
    }

    static std::basic_string<C> convertWide(const char16_t *p)
    {
        std::basic_string<C> r;
        for (; *p; ++p) {
            if constexpr (sizeof(C) == 2) {
                r += *p;
            } else {
                if (*p >= 0xD800 && *p <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
                    ++p;
                r += C(wideToAcp(*p, nullptr));
            }
        }
        return r;
    }

    void run(const C *f, va_list ap)
    {
        while (*f) {
            if (*f != C('%')) {
                out += *f++;
                continue;
            }
            ++f;
            Recipe s;
            for (;; ++f) {
                if (*f == C('-'))
                    s.left = true;
                else if (*f == C('+'))
                    s.plus = true;
                else if (*f == C(' '))
                    s.space = true;
                else if (*f == C('#'))
                    s.alt = true;
                else if (*f == C('0'))
                    s.zero = true;
                else
                    break;
            }
            if (*f == C('*')) {
                s.width = va_arg(ap, int);
                if (s.width < 0) {
                    s.left = true;
                    s.width = -s.width;
                }
                ++f;
            } else {
                while (*f >= C('0') && *f <= C('9') && s.width < 100000)
                    s.width = s.width * 10 + int(*f++ - C('0'));
            }
            if (*f == C('.')) {
                ++f;
                s.precision = 0;
                if (*f == C('*')) {
                    s.precision = va_arg(ap, int);
                    if (s.precision < 0)
                        s.precision = -1;
                    ++f;
                } else {
                    while (*f >= C('0') && *f <= C('9') && s.precision < 100000)
                        s.precision = s.precision * 10 + int(*f++ - C('0'));
                }
            }
            // Sizes.
            if (*f == C('I') && f[1] == C('6') && f[2] == C('4')) {
                s.size = 2;
                f += 3;
            } else if (*f == C('I') && f[1] == C('3') && f[2] == C('2')) {
                f += 3;
            } else if (*f == C('I')) {
                ++f;
            } else if (*f == C('h')) {
                s.size = 1;
                s.wide = 0;
                ++f;
                if (*f == C('h'))
                    ++f;
            } else if (*f == C('l') && f[1] == C('l')) {
                s.size = 2;
                f += 2;
            } else if (*f == C('l') || *f == C('w')) {
                s.wide = 1;
                ++f;
            } else if (*f == C('L')) {
                s.size = 3;
                ++f;
            } else if (*f == C('q')) {
                s.size = 2;
                ++f;
            }
            C conv = *f;
            if (!conv)
                break;
            ++f;
            const bool formatWide = sizeof(C) == 2;
            switch (conv) {
            case C('d'):
            case C('i'): {
                long long v;
                if (s.size == 2)
                    v = va_arg(ap, long long);
                else if (s.size == 1)
                    v = (short)va_arg(ap, int);
                else
                    v = va_arg(ap, int);
                unsigned long long m = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
                integer(m, v < 0, true, 10, false, s);
                break;
            }
            case C('u'):
            case C('o'):
            case C('x'):
            case C('X'): {
                unsigned long long v;
                if (s.size == 2)
                    v = va_arg(ap, unsigned long long);
                else if (s.size == 1)
                    v = (unsigned short)va_arg(ap, unsigned int);
                else
                    v = va_arg(ap, unsigned int);
                int base = conv == C('u') ? 10 : conv == C('o') ? 8 : 16;
                integer(v, false, false, base, conv == C('X'), s);
                break;
            }
            case C('p'): {
                Recipe p;
                p.width = s.width;
                p.left = s.left;
                p.precision = 8;
                integer((unsigned long long)(uintptr_t)va_arg(ap, void *), false, false, 16, true, p);
                break;
            }
            case C('c'):
            case C('C'): {
                bool wide = s.wide >= 0 ? s.wide == 1 : ((conv == C('c')) == formatWide);
                int v = va_arg(ap, int);
                std::basic_string<C> t;
                if (wide) {
                    char16_t w[2] = {char16_t(v), 0};
                    t = convertWide(w);
                    if (t.empty())
                        t += C(0);
                } else {
                    char n[2] = {char(v), 0};
                    t = convertNarrow(n);
                    if (t.empty())
                        t += C(0);
                }
                put(t, s);
                break;
            }
            case C('s'):
            case C('S'): {
                bool wide = s.wide >= 0 ? s.wide == 1 : ((conv == C('s')) == formatWide);
                const void *p = va_arg(ap, const void *);
                std::basic_string<C> t;
                if (!p) {
                    t = fromAscii("(null)", 6);
                } else if (wide) {
                    const char16_t *w = static_cast<const char16_t *>(p);
                    if (s.precision >= 0) {
                        std::u16string part(w, wcsnlen(w, size_t(s.precision)));
                        t = convertWide(part.c_str());
                    } else {
                        t = convertWide(w);
                    }
                } else {
                    const char *n = static_cast<const char *>(p);
                    if (s.precision >= 0) {
                        std::string part(n, strnlen(n, size_t(s.precision)));
                        t = convertNarrow(part.c_str());
                    } else {
                        t = convertNarrow(n);
                    }
                }
                text(t, s);
                break;
            }
            case C('e'):
            case C('E'):
            case C('f'):
            case C('g'):
            case C('G'):
            case C('a'):
            case C('A'): {
                long double v = s.size == 3 ? va_arg(ap, long double) : (long double)va_arg(ap, double);
                std::string conversion = "%";
                if (s.left)
                    conversion += '-';
                if (s.plus)
                    conversion += '+';
                if (s.space)
                    conversion += ' ';
                if (s.alt)
                    conversion += '#';
                if (s.zero)
                    conversion += '0';
                if (s.width)
                    conversion += std::to_string(s.width);
                if (s.precision >= 0)
                    conversion += "." + std::to_string(s.precision);
                conversion += 'L';
                conversion += char(conv);
                int n = snprintf(nullptr, 0, conversion.c_str(), v);
                std::string buf(size_t(n > 0 ? n : 0) + 1, '\0');
                snprintf(&buf[0], buf.size(), conversion.c_str(), v);
                buf.resize(size_t(n > 0 ? n : 0));
                out += fromAscii(buf.data(), buf.size());
                break;
            }
            case C('n'): (void)va_arg(ap, void *); break;
            case C('%'): out += C('%'); break;
            default: out += conv; break;
            }
        }
    }
};

} // namespace

std::u16string formatWide(const char16_t *fmt, va_list ap)
{
    Engine<char16_t> e;
    if (fmt)
        e.run(fmt, ap);
    return e.out;
}

std::string formatNarrow(const char *fmt, va_list ap)
{
    Engine<char> e;
    if (fmt)
        e.run(fmt, ap);
    return e.out;
}

} // namespace cesim

using namespace cesim;

namespace {

// Stores text into a buffer of count characters by the bounded calls' rule.
template <class C> int storeBounded(C *buffer, size_t count, const std::basic_string<C> &t)
{
    if (!buffer || count == 0)
        return t.empty() ? 0 : -1;
    if (t.size() < count) {
        memcpy(buffer, t.data(), t.size() * sizeof(C));
        buffer[t.size()] = 0;
        return int(t.size());
    }
    memcpy(buffer, t.data(), (count - 1) * sizeof(C));
    buffer[count - 1] = 0;
    return -1;
}

} // namespace

extern "C" {

int wvsprintfW(LPWSTR out, LPCWSTR fmt, va_list ap)
{
    std::u16string t = formatWide(fmt, ap);
    if (!out)
        return 0;
    if (t.size() > 1023)
        t.resize(1023);
    memcpy(out, t.data(), t.size() * 2);
    out[t.size()] = 0;
    return int(t.size());
}

int wsprintfW(LPWSTR out, LPCWSTR fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = wvsprintfW(out, fmt, ap);
    va_end(ap);
    return r;
}

int _vsnwprintf(WCHAR *buffer, size_t count, const WCHAR *format, va_list ap)
{
    return storeBounded(buffer, count, formatWide(format, ap));
}

int _snwprintf(WCHAR *buffer, size_t count, const WCHAR *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = _vsnwprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

int _vsnprintf(char *buffer, size_t count, const char *format, va_list ap)
{
    return storeBounded(buffer, count, formatNarrow(format, ap));
}

int _snprintf(char *buffer, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = _vsnprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

int _stricmp(const char *a, const char *b) { return strcasecmp(a, b); }
int _strnicmp(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n); }

int MultiByteToWideChar(UINT cp, DWORD, LPCSTR src, int cb, LPWSTR dst, int cch)
{
    if (!src || cb == 0 || cb < -1 || cch < 0 || (cp != CP_ACP && cp != CP_UTF8)) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cb == -1 ? strlen(src) + 1 : size_t(cb);
    std::u16string w;
    if (cp == CP_UTF8) {
        w = utf16(src, n);
    } else {
        for (size_t i = 0; i < n; ++i)
            w += acpToWide((unsigned char)src[i]);
    }
    if (cch == 0)
        return int(w.size());
    if (!dst || w.size() > size_t(cch)) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, w.data(), w.size() * 2);
    return int(w.size());
}

int WideCharToMultiByte(UINT cp, DWORD, LPCWSTR src, int cch, LPSTR dst, int cb, LPCSTR def, BOOL *usedDef)
{
    if (!src || cch == 0 || cch < -1 || cb < 0 || (cp != CP_ACP && cp != CP_UTF8)) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cch == -1 ? wcslen(src) + 1 : size_t(cch);
    std::string m;
    bool unmapped = false;
    if (cp == CP_UTF8) {
        m = utf8(src, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            char16_t c = src[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
                ++i;
            bool miss = false;
            unsigned char b = wideToAcp(src[i], &miss);
            if (miss) {
                unmapped = true;
                b = def ? (unsigned char)*def : '?';
            }
            m += char(b);
        }
    }
    if (usedDef)
        *usedDef = unmapped;
    if (cb == 0)
        return int(m.size());
    if (!dst || m.size() > size_t(cb)) {
        setError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(dst, m.data(), m.size());
    return int(m.size());
}

} // extern "C"

size_t wcslen(const WCHAR *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

size_t wcsnlen(const WCHAR *s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

WCHAR *wcscpy(WCHAR *d, const WCHAR *s)
{
    size_t n = wcslen(s);
    memmove(d, s, (n + 1) * 2);
    return d;
}

WCHAR *wcsncpy(WCHAR *d, const WCHAR *s, size_t n)
{
    size_t i = 0;
    for (; i < n && s[i]; ++i)
        d[i] = s[i];
    for (; i < n; ++i)
        d[i] = 0;
    return d;
}

WCHAR *wcscat(WCHAR *d, const WCHAR *s)
{
    wcscpy(d + wcslen(d), s);
    return d;
}

WCHAR *wcsncat(WCHAR *d, const WCHAR *s, size_t n)
{
    WCHAR *p = d + wcslen(d);
    size_t i = 0;
    for (; i < n && s[i]; ++i)
        p[i] = s[i];
    p[i] = 0;
    return d;
}

int wcscmp(const WCHAR *a, const WCHAR *b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            return 0;
    }
}

int wcsncmp(const WCHAR *a, const WCHAR *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
        if (!a[i])
            return 0;
    }
    return 0;
}

int _wcsnicmp(const WCHAR *a, const WCHAR *b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        char16_t x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
    return 0;
}

int _wcsicmp(const WCHAR *a, const WCHAR *b) { return _wcsnicmp(a, b, SIZE_MAX); }

const WCHAR *wcschr(const WCHAR *s, WCHAR c)
{
    for (;; ++s) {
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

WCHAR *wcschr(WCHAR *s, WCHAR c) { return const_cast<WCHAR *>(wcschr(static_cast<const WCHAR *>(s), c)); }

const WCHAR *wcsrchr(const WCHAR *s, WCHAR c)
{
    const WCHAR *last = nullptr;
    for (;; ++s) {
        if (*s == c)
            last = s;
        if (!*s)
            return last;
    }
}

WCHAR *wcsrchr(WCHAR *s, WCHAR c) { return const_cast<WCHAR *>(wcsrchr(static_cast<const WCHAR *>(s), c)); }

const WCHAR *wcsstr(const WCHAR *s, const WCHAR *sub)
{
    size_t n = wcslen(sub);
    for (; *s; ++s)
        if (wcsncmp(s, sub, n) == 0)
            return s;
    return n == 0 ? s : nullptr;
}

namespace {

// The ASCII prefix of a wide number for the C library's parser.
std::string asciiPrefix(const WCHAR *s)
{
    std::string a;
    for (; *s && *s < 0x80 && a.size() < 128; ++s)
        a += char(*s);
    return a;
}

} // namespace

unsigned long wcstoul(const WCHAR *s, WCHAR **end, int base)
{
    std::string a = asciiPrefix(s);
    char *e = nullptr;
    unsigned long v = strtoul(a.c_str(), &e, base);
    if (end)
        *end = const_cast<WCHAR *>(s) + (e - a.c_str());
    return v;
}

long wcstol(const WCHAR *s, WCHAR **end, int base)
{
    std::string a = asciiPrefix(s);
    char *e = nullptr;
    long v = strtol(a.c_str(), &e, base);
    if (end)
        *end = const_cast<WCHAR *>(s) + (e - a.c_str());
    return v;
}

int _wtoi(const WCHAR *s) { return int(wcstol(s, nullptr, 10)); }

std::string CeSimUtf8(const WCHAR *s) { return s ? utf8(s, wcslen(s)) : std::string(); }
std::string CeSimUtf8(const std::u16string &s) { return utf8(s.data(), s.size()); }
std::u16string CeSimUtf16(const std::string &s) { return utf16(s.data(), s.size()); }

extern "C" DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD code, DWORD, LPWSTR buffer, DWORD size, va_list *)
{
    if ((flags & ~DWORD(FORMAT_MESSAGE_IGNORE_INSERTS)) != FORMAT_MESSAGE_FROM_SYSTEM || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static const struct {
        DWORD code;
        const char *text;
    } kTexts[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    };
    char text[64];
    snprintf(text, sizeof text, "Error %u.", static_cast<unsigned>(code));
    const char *found = text;
    for (const auto &t : kTexts)
        if (t.code == code)
            found = t.text;
    std::string line = std::string(found) + "\r\n";
    if (line.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < line.size(); ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(line[i]));
    buffer[line.size()] = 0;
    return DWORD(line.size());
}
