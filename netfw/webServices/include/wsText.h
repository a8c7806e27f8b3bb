// A bounded text built piece by piece: each piece is printf-formatted behind the last; once one
// does not fit, fits stays false and nothing more is added (the text so far stays terminated).
#ifndef WS_TEXT_H
#define WS_TEXT_H

#include <stddef.h>

struct WsTextOut {
    char *text;
    size_t size;
    size_t length = 0;
    bool fits = true;
    WsTextOut(char *buffer, size_t room) : text(buffer), size(room)
    {
        if (size > 0)
            text[0] = '\0';
        else
            fits = false;
    }
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

#endif
