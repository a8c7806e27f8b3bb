// qvTools::string.
#include "qvString.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <new>

namespace qvTools {

namespace {
// Implements an owned, zero-terminated text buffer and helpers that append formatted text to it.
// Construction starts on the shared one-byte g_empty with capacity 0, and replaceBuffer then moves
// the string to a heap block; if that allocation fails, the object stays a valid empty string.
// Appending grows through replaceBuffer to the exact size needed, with a floor of 32 bytes, while
// assign allocates its own block. capacity_ counts the terminator and length_ does not, so text
// fits while length_ + 1 <= capacity_. The appendfmt forms and appendquote share appendBounded,
// which formats into a bounded temporary first.
const int kMinimum = 32;
char g_empty[1] = "";
int atLeast(int n) { return n < kMinimum ? kMinimum : n; }
} // namespace

// Replaces the buffer by one of the given size, keeping the text (cut to fit).
bool string::replaceBuffer(int capacity)
{
    // The old buffer is released after the new one exists and is filled, so a failed allocation
    // leaves the string unchanged.
    char *fresh = new (std::nothrow) char[capacity];
    if (fresh == nullptr)
        return false;
    // One byte is kept for the terminator: length 40 moved into capacity 32 keeps 31 characters.
    int keep = length_ < capacity ? length_ : capacity - 1;
    if (buffer_ != g_empty)
        memcpy(fresh, buffer_, keep);
    fresh[keep] = '\0';
    if (buffer_ != g_empty)
        delete[] buffer_;
    buffer_ = fresh;
    capacity_ = capacity;
    length_ = keep;
    return true;
}

string::string() : length_(0), capacity_(0), buffer_(g_empty) { replaceBuffer(kMinimum); }

string::string(const char *text) : length_(0), capacity_(0), buffer_(g_empty)
{
    int n = text != nullptr ? (int)strlen(text) : 0;
    if (replaceBuffer(atLeast(n + 1)))
        append(text, n);
}

string::string(const string &other) : length_(0), capacity_(0), buffer_(g_empty)
{
    // Sized by the other string's length, not its capacity, so spare room is not copied.
    if (replaceBuffer(atLeast(other.length_ + 1)))
        append(other.buffer_, other.length_);
}

string::string(int count, char c) : length_(0), capacity_(0), buffer_(g_empty)
{
    if (count < 0)
        count = 0;
    if (replaceBuffer(atLeast(count + 1))) {
        memset(buffer_, c, count);
        buffer_[count] = '\0';
        length_ = count;
    }
}

string::~string()
{
    // g_empty is static storage shared by strings that own no heap block, so it must not reach
    // delete[].
    if (buffer_ != g_empty)
        delete[] buffer_;
}

void string::append(const char *text, int n)
{
    if (n <= 0)
        return;
    // Growth is exact, not doubled: 40 characters appended to an empty string give capacity 41,
    // and one more gives 42. Replacing the buffer frees the old one, so text must not point into
    // this string when growth is needed. If allocation fails, the existing text stays as it was.
    if (length_ + n + 1 > capacity_ && !replaceBuffer(atLeast(length_ + n + 1)))
        return;
    memmove(buffer_ + length_, text, n);
    length_ += n;
    buffer_[length_] = '\0';
}

string &string::operator=(const string &other)
{
    // assign clears the buffer before it reads its source, so without this check s = s would lose
    // its text.
    if (this != &other)
        assign(other.buffer_, other.length_);
    return *this;
}

string &string::operator=(const char *text) { return assign(text, text != nullptr ? (int)strlen(text) : 0); }

string &string::operator=(char c)
{
    char text[2] = {c, '\0'};
    return assign(text, c != '\0' ? 1 : 0);
}

// Takes at most n characters and stops earlier at a terminator: ("abcdef", 3) gives "abc" and
// ("ab", 10) gives "ab". Null or empty text, or n below 1, leaves the string empty. So does a
// failed allocation, because clear has already run.
string &string::assign(const char *text, int n)
{
    clear();
    if (text == nullptr || text[0] == '\0' || n < 1)
        return *this;
    int len = (int)strnlen(text, (size_t)n);
    if (len + 1 > capacity_) {
        // The text may lie in the old buffer: build the new one first.
        char *fresh = new (std::nothrow) char[atLeast(len + 1)];
        if (fresh == nullptr)
            return *this;
        memcpy(fresh, text, len);
        fresh[len] = '\0';
        if (buffer_ != g_empty)
            delete[] buffer_;
        buffer_ = fresh;
        capacity_ = atLeast(len + 1);
        length_ = len;
        return *this;
    }
    // memmove, since the source may overlap the buffer being written.
    memmove(buffer_, text, len);
    buffer_[len] = '\0';
    length_ = len;
    return *this;
}

string &string::operator+=(const char *text)
{
    if (text != nullptr)
        append(text, (int)strlen(text));
    return *this;
}

string &string::operator+=(const string &other)
{
    // Appending to itself may free the buffer that holds the source, so a copy supplies the text.
    if (&other == this) {
        string copy(other);
        append(copy.buffer_, copy.length_);
    } else {
        append(other.buffer_, other.length_);
    }
    return *this;
}

string &string::operator+=(char c)
{
    // A zero character has length 0 here and appends nothing, which keeps a stray terminator out
    // of the text.
    append(&c, c != '\0' ? 1 : 0);
    return *this;
}

void string::clear()
{
    length_ = 0;
    buffer_[0] = '\0';
}

// Cuts everything from position onwards rather than removing one character: erase(2) on "abcde"
// leaves "ab". The block keeps its capacity.
void string::erase(int position)
{
    if (position < 0 || position > length_)
        return;
    length_ = position;
    buffer_[position] = '\0';
}

int string::find(char c) const
{
    for (int k = 0; k < length_; k++)
        if (buffer_[k] == c)
            return k;
    return -1;
}

int string::find(const string &s) const
{
    // A longer s makes the limit negative, so the loop does not run and the result is -1. An empty
    // s matches at 0.
    for (int i = 0; i <= length_ - s.length_; i++)
        if (memcmp(buffer_ + i, s.buffer_, s.length_) == 0)
            return i;
    return -1;
}

string string::substr(int position, int n) const
{
    string out;
    // A negative start moves to 0 without shortening n, so (-3, 2) on "abcde" gives "ab".
    if (position < 0)
        position = 0;
    if (position >= length_ || n <= 0)
        return out;
    // Comparing n with the remaining length avoids adding position + n, which could overflow for a
    // huge n.
    int take = n < length_ - position ? n : length_ - position;
    out.append(buffer_ + position, take);
    return out;
}

// Can shrink as well as grow, but not below the text or 32 bytes. For "hello", reserve(100) gives
// 100; reserve(2) then wants 6 and gets 32.
void string::reserve(int n)
{
    int wanted = length_ + 1 > n ? length_ + 1 : n;
    if (wanted == capacity_)
        return;
    replaceBuffer(atLeast(wanted));
}

// Appends to the present text instead of replacing it, at most 1023 characters for one call.
string &string::format(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full result would have had, so a cut result must be clamped
    // to what the array holds.
    if (n > 0)
        append(text, n < (int)sizeof text ? n : (int)sizeof text - 1);
    return *this;
}

bool string::operator<(const string &o) const { return strcmp(buffer_, o.buffer_) < 0; }
bool string::operator>(const string &o) const { return strcmp(buffer_, o.buffer_) > 0; }
bool string::operator<=(const string &o) const { return strcmp(buffer_, o.buffer_) <= 0; }
bool string::operator>=(const string &o) const { return strcmp(buffer_, o.buffer_) >= 0; }
bool string::operator==(const string &o) const { return strcmp(buffer_, o.buffer_) == 0; }
bool string::operator!=(const string &o) const { return strcmp(buffer_, o.buffer_) != 0; }

string operator+(const string &a, const string &b)
{
    string out(a);
    out += b;
    return out;
}

string operator+(const string &a, char c)
{
    string out(a);
    out += c;
    return out;
}

string operator+(char c, const string &a)
{
    string out;
    out += c;
    out += a;
    return out;
}

namespace {
// Appends at most maximum characters and returns the formatted count after cutting: "abcdefgh"
// with maximum 5 appends "abcde" and returns 5. A null format, negative maximum, failed allocation
// or formatting error returns 0.
int appendBounded(string &s, int maximum, const char *format, va_list args)
{
    if (maximum < 0 || format == nullptr)
        return 0;
    char *text = new (std::nothrow) char[maximum + 1];
    if (text == nullptr)
        return 0;
    int n = vsnprintf(text, (size_t)maximum + 1, format, args);
    if (n > maximum)
        n = maximum;
    if (n > 0)
        s += text;
    delete[] text;
    return n < 0 ? 0 : n;
}

// Turns plain arguments into the va_list that appendBounded takes, for the callers with fixed
// parameters.
int appendWith(string &s, int maximum, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = appendBounded(s, maximum, format, args);
    va_end(args);
    return n;
}
} // namespace

int appendfmt(string &s, int maximum, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = appendBounded(s, maximum, format, args);
    va_end(args);
    return n;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
int appendfmt(string &s, const char *format, unsigned int value)
{
    // A 32-bit value has at most 10 decimal digits, so "v%u" gets room for 13 characters and the
    // longest result needs 11. A wide field in the format can still be cut.
    return format != nullptr ? appendWith(s, (int)strlen(format) + 10, format, value) : 0;
}

int appendfmt(string &s, const char *format, unsigned int first, unsigned int second)
{
    return format != nullptr ? appendWith(s, (int)strlen(format) + 20, format, first, second) : 0;
}

int appendfmt(string &s, const char *format, const char *text)
{
    if (format == nullptr || text == nullptr)
        return 0;
    // The limit ignores field widths: "%20s" with "ab" allows 4 + 2 = 6 characters, which are all
    // padding.
    return appendWith(s, (int)(strlen(format) + strlen(text)), format, text);
}
#pragma GCC diagnostic pop

// The limit is exactly prefix, value and two quotes, so nothing is cut. Quotes inside the value
// are not escaped; replaceDoubleQuotes can turn them into single quotes afterwards, along with the
// enclosing pair.
int appendquote(string &s, const char *prefix, const string &value)
{
    if (prefix == nullptr)
        prefix = "";
    return appendWith(s, (int)strlen(prefix) + value.length() + 2, "%s\"%s\"", prefix, value.c_str());
}

void replaceDoubleQuotes(string &s)
{
    for (int k = 0; k < s.length(); k++)
        if (s[k] == '"')
            s[k] = '\'';
}

} // namespace qvTools
