/* qvTools::string: a small owning string with formatted appending. Its buffer grows to the
 * exact size needed (never below 32 bytes) and does not shrink on its own. A failed
 * allocation leaves the string as it was. */
#ifndef QV_STRING_H
#define QV_STRING_H

#include <stdint.h>

namespace qvTools {

class string {
public:
    static const uint32_t RECOMMENDED_MAX_CAPACITY = 1024;

    string();
    string(const char *text);
    string(const string &other);
    string(int count, char c);
    ~string();

    string &operator=(const string &other);
    string &operator=(const char *text);
    string &operator=(char c);
    string &assign(const char *text, int n);

    string &operator+=(const char *text);
    string &operator+=(const string &other);
    string &operator+=(char c);

    void clear();
    void erase(int position);
    char &operator[](int index) { return buffer_[index]; }
    char operator[](int index) const { return buffer_[index]; }
    int find(char c) const;
    int find(const string &s) const;
    string substr(int position, int n) const;
    void reserve(int n);
    string &format(const char *format, ...) __attribute__((format(printf, 2, 3)));

    const char *c_str() const { return buffer_; }
    int length() const { return length_; }
    int capacity() const { return capacity_; }

    bool operator<(const string &o) const;
    bool operator>(const string &o) const;
    bool operator<=(const string &o) const;
    bool operator>=(const string &o) const;
    bool operator==(const string &o) const;
    bool operator!=(const string &o) const;

private:
    bool replaceBuffer(int capacity);
    void append(const char *text, int n);

    int32_t length_;
    int32_t capacity_;
    char *buffer_;
};

string operator+(const string &a, const string &b);
string operator+(const string &a, char c);
string operator+(char c, const string &a);

int appendfmt(string &s, int maximum, const char *format, ...) __attribute__((format(printf, 3, 4)));
int appendfmt(string &s, const char *format, unsigned int value);
int appendfmt(string &s, const char *format, unsigned int first, unsigned int second);
int appendfmt(string &s, const char *format, const char *text);
int appendquote(string &s, const char *prefix, const string &value);
void replaceDoubleQuotes(string &s);

} // namespace qvTools

#endif
