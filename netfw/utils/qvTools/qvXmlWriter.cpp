// qvTools::xmlwriter.
#include "qvXmlWriter.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace qvTools {

// Builds XML text in output through calls that open elements, add attributes and text, and close
// elements. A start tag stays unfinished until the next call shows whether it ends in ">" or "
// />"; state_ records this, and attributes_ collects the attributes until then. The stack holds
// the names of the open elements, so end writes the matching closing tag by itself. Calls that do
// not fit the state, such as an attribute after the tag was finished, are ignored.
const string xmlwriter::seqLt("<");
const string xmlwriter::seqGt(">");
const string xmlwriter::seqGtNewLine(">\n");
const string xmlwriter::seqLtSlash("</");
const string xmlwriter::seqSpcSlashGtNewLine(" />\n");
const string xmlwriter::seqSpc(" ");
const string xmlwriter::seqToStartProcInst("<?");
const string xmlwriter::seqToEndProcInst("?>\n");
const string xmlwriter::seqToStartComment("<!-- ");
const string xmlwriter::seqToEndComment(" -->\n");

xmlwriter::xmlwriter(int initialSize) : state_(content), stack_(nullptr), count_(0), capacity_(0)
{
    // The string grows to the exact size on appending, so a good first size saves repeated
    // reallocation and copying.
    output.reserve(initialSize < 32 ? 32 : initialSize);
}

xmlwriter::~xmlwriter()
{
    // Frees the names of elements still open; it writes no closing tags for them.
    while (count_ > 0)
        pop();
    delete[] stack_;
}

void xmlwriter::push(const char *name)
{
    if (count_ == capacity_) {
        // The stack holds 8 names at first and doubles when full: 8, 16, 32.
        int grown = capacity_ == 0 ? 8 : capacity_ * 2;
        string **fresh = new (std::nothrow) string *[grown];
        if (fresh == nullptr)
            return;
        for (int k = 0; k < count_; k++)
            fresh[k] = stack_[k];
        delete[] stack_;
        stack_ = fresh;
        capacity_ = grown;
    }
    // The stack owns a copy of the name, so the caller's pointer need not outlive the call.
    string *entry = new (std::nothrow) string(name);
    if (entry != nullptr)
        stack_[count_++] = entry;
}

void xmlwriter::pop()
{
    if (count_ == 0)
        return;
    delete stack_[--count_];
    stack_[count_] = nullptr;
}

void xmlwriter::flushAttributes()
{
    output += attributes_;
    attributes_.clear();
}

void xmlwriter::start(const char *name)
{
    // An element begun by single cannot have children, so end must be called before the next
    // start.
    if (name == nullptr || state_ == emptyPending)
        return;
    // The pending element now has a child: its attributes and ">" go out first, so start("a"),
    // start("b") gives "<a>", a line break and "<b".
    if (state_ == startPending) {
        flushAttributes();
        output += seqGtNewLine;
    }
    output += seqLt;
    output += name;
    push(name);
    state_ = startPending;
}

// Opens an element that end will finish with " />". It is pushed like any other so that end has an
// entry to pop.
void xmlwriter::single(const char *name)
{
    if (name == nullptr || state_ == emptyPending)
        return;
    if (state_ == startPending) {
        // The pending element closes as an empty one; it does not become a parent.
        flushAttributes();
        output += seqSpcSlashGtNewLine;
        pop();
    }
    output += seqLt;
    output += name;
    push(name);
    state_ = emptyPending;
}

void xmlwriter::attrib(const char *name)
{
    if (state_ == content || name == nullptr)
        return;
    attributes_ += seqSpc;
    attributes_ += name;
}

void xmlwriter::attribValue(const char *name, const char *value)
{
    // The check is repeated here because attrib(name) returns silently; without it the value would
    // be added without its name.
    if (state_ == content || name == nullptr)
        return;
    string encoded(value != nullptr ? value : "");
    entityEncode(encoded);
    attrib(name);
    attributes_ += "=\"";
    attributes_ += encoded;
    attributes_ += "\"";
}

void xmlwriter::attrib(const char *name, const char *value) { attribValue(name, value); }
void xmlwriter::attrib(const char *name, const string &value) { attribValue(name, value.c_str()); }

void xmlwriter::attrib(const char *name, int value)
{
    if (state_ == content || name == nullptr)
        return;
    attrib(name);
    attributes_.format("=\"%d\"", value);
}

void xmlwriter::attrib(const char *name, unsigned int value, int vtype)
{
    if (state_ == content || name == nullptr)
        return;
    attrib(name);
    // vtype 0 writes hexadecimal and other values write decimal: 255 becomes "0xff" or "255".
    if (vtype == 0)
        attributes_.format("=\"0x%0x\"", value);
    else
        attributes_.format("=\"%u\"", value);
}

// Even empty text finishes the start tag, so the element then ends as "<a></a>" rather than "<a
// />". Null text changes nothing.
void xmlwriter::text(const char *text)
{
    if (state_ == emptyPending || text == nullptr)
        return;
    string encoded(text);
    entityEncode(encoded);
    if (state_ == startPending) {
        flushAttributes();
        output += seqGt;
        state_ = content;
    }
    output += encoded;
}

void xmlwriter::text(const string &text) { this->text(text.c_str()); }

void xmlwriter::text(unsigned int value)
{
    char digits[16];
    snprintf(digits, sizeof digits, "%u", value);
    text(digits);
}

// The name passed in is ignored; the top of the stack decides which element closes. With nothing
// open the call does nothing.
void xmlwriter::end(const char *)
{
    if (count_ == 0)
        return;
    if (state_ == startPending || state_ == emptyPending) {
        // No content came after the tag, so the attributes collected so far are written before the
        // short closing form.
        flushAttributes();
        output += seqSpcSlashGtNewLine;
    } else {
        output += seqLtSlash;
        output += *stack_[count_ - 1];
        output += seqGtNewLine;
    }
    pop();
    state_ = content;
}

void xmlwriter::newLine() { output += "\n"; }

void xmlwriter::comment(const char *text)
{
    output += seqToStartComment;
    output += text;
    output += seqToEndComment;
}

void xmlwriter::pi(const char *text)
{
    output += seqToStartProcInst;
    output += text;
    output += seqToEndProcInst;
}

void xmlwriter::literal(const char *text) { output += text; }

// Replaces the five characters that XML predefines entities for. The result is built in a second
// string, so the "&" of an inserted entity is not encoded again: "a<b" becomes "a&lt;b".
void xmlwriter::entityEncode(string &s)
{
    bool special = false;
    // strchr also finds the terminator of its search text, so a zero character must be excluded
    // explicitly.
    for (int k = 0; k < s.length() && !special; k++)
        special = strchr("\"'&<>", s[k]) != nullptr && s[k] != '\0';
    if (!special)
        return;
    string out;
    out.reserve(s.length() + 16);
    for (int k = 0; k < s.length(); k++) {
        switch (s[k]) {
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += s[k]; break;
        }
    }
    s = out;
}

} // namespace qvTools
