/* UTF-8 helpers of qvTools. A character is a byte below 128, or a byte of 128 or more
 * together with every 10xxxxxx byte that follows it; the terminator is never passed. */
#ifndef QV_UTF8_H
#define QV_UTF8_H

#include <stdint.h>

namespace qvTools {
namespace utf8 {

const char *utf8_next_N_char_addr(const char *text, int n);

class utf8_iterator {
public:
    explicit utf8_iterator(const char *text) : at_(text) {}
    virtual ~utf8_iterator() {}
    const char *operator*() const { return at_; }
    utf8_iterator &operator++()
    {
        at_ = utf8_next_N_char_addr(at_, 1);
        return *this;
    }
    utf8_iterator operator++(int)
    {
        utf8_iterator was(*this);
        ++*this;
        return was;
    }
    utf8_iterator &operator+=(int n)
    {
        at_ = utf8_next_N_char_addr(at_, n);
        return *this;
    }
    const char *operator[](int n) const { return utf8_next_N_char_addr(at_, n); }

private:
    const char *at_;
};

int utf8_char_count(const char *text);
void utf8_char_truncate(char *text, int n);
void utf8_byte_truncate(char *text, int maximumBytes);
void utf8_delete_front_chars(char *text, int n);
/* The first character as one UTF-16 code unit (0x20 for what it cannot take); returns it. */
uint16_t convert_utf8_to_utf16_BMP(const char *text, uint16_t *out);
/* The whole text into UTF-16, strict: 0 when complete, -1 otherwise. Not terminated. */
int convert_utf8_to_utf16(const char *text, uint16_t *destination, int destinationBytes);

} // namespace utf8
} // namespace qvTools

#endif
