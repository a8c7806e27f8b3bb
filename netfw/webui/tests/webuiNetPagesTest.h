// A form's value block filled as the form runtime fills it from a post, for the page tests.
#ifndef WEBUI_NET_PAGES_TEST_H
#define WEBUI_NET_PAGES_TEST_H

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "webuiForms.h"

namespace netpages {

struct Post {
    const VorawebFormRow *form;
    std::vector<uint8_t> block;
    std::deque<std::string> texts;
    std::deque<std::vector<uint8_t>> groups;
    std::string result; // the connection's resultText after submit
    uint32_t resultPage = 0;

    explicit Post(const VorawebFormRow *f);
    // A field as posted: a text, a number (checkbox, select, decimal) or a select's option name.
    Post &text(const char *name, const std::string &value);
    Post &word(const char *name, uint32_t value);
    Post &option(const char *name, const char *optionName);
    // Rows of the repeated group that holds field (as the runtime makes them from the posted
    // prefixes), and a row's fields.
    Post &rows(const char *field, uint32_t count);
    Post &rowText(uint32_t row, const char *name, const std::string &value);
    Post &rowOption(uint32_t row, const char *name, const char *optionName);
    // Runs the submit handler on a request of its own; the page it replied with ("" none).
    std::string submit(VorawebFormFn fn);
    void serve(VorawebFormFn fn);
    // What serving filled in.
    std::string shown(const char *name);
    uint32_t value(const char *name);
    bool set(const char *name);

private:
    uint8_t *slot(const char *name, uint8_t **status);
};

// The reply seam that records the page Post::submit returns.
int recordReply(EwsContext_s *context, const char *page);

// Stored values read directly.
std::string text(uint32_t key, uint32_t index = 0);
uint32_t number(uint32_t key, uint32_t index = 0);

} // namespace netpages

#endif
