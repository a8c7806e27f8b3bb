// The flex menus' result carriers and the parsers of the locale and set-element documents.
#include "flexMenu.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

void item(qvTools::string &out, const char *name, const qvTools::string &value)
{
    out += ", ";
    out += name;
    out += "=";
    out += value;
}

void number(qvTools::string &out, const char *name, int value)
{
    qvTools::string text;
    text.format("%s=%d", name, value);
    out += ", ";
    out += text;
}

// Cuts the text below the limit, on a character boundary.
void cutBelow(qvTools::string &out, int limit)
{
    if (out.length() < limit)
        return;
    int n = limit - 1;
    while (n > 0 && ((unsigned char)out[n] & 0xC0) == 0x80)
        n--;
    out = out.substr(0, n);
}

const char *attribute(const char **attributes, const char *name, bool last)
{
    const char *found = nullptr;
    for (int k = 0; attributes != nullptr && attributes[k] != nullptr; k += 2)
        if (strcmp(attributes[k], name) == 0) {
            found = attributes[k + 1];
            if (!last)
                break;
        }
    return found;
}

int parseWith(qvTools::XMLEventDispatcher &parser, const char *text, int length)
{
    if (text == nullptr || length < 0)
        return -1;
    return XML_Parse(parser.parser(), text, length, 1) == XML_STATUS_OK ? 0 : -1;
}

} // namespace

// ---------------------------------------------------------------- DDE text

void DDEString::init()
{
    parameter.clear();
    label.clear();
    type.clear();
    prefix.clear();
    suffix.clear();
    help.clear();
    id = 0;
    visible = 1;
    access = 1;
    focus = 0;
}

void DDEString::expand(qvTools::string &out) const
{
    out.clear();
    qvTools::string head;
    if (id != -1)
        head.format("id=0x%0x, ", (unsigned)id);
    out = head;
    if (strcmp(type.c_str(), "lkup_sel") == 0) {
        out += parameter;
        cutBelow(out, DDE_TEXT_LIMIT);
        return;
    }
    out += "label=";
    out += label;
    item(out, "type", type);
    if (parameter.length() > 0) {
        out += ", ";
        out += parameter;
    }
    if (prefix.length() > 0)
        item(out, "prefix", prefix);
    if (suffix.length() > 0)
        item(out, "suffix", suffix);
    number(out, "vis", visible);
    number(out, "access", access);
    if (focus != 0)
        number(out, "focus", focus);
    if (out.length() + help.length() + 6 < DDE_TEXT_LIMIT) {
        out += ",help=";
        out += help;
    }
    cutBelow(out, DDE_TEXT_LIMIT);
}

// ---------------------------------------------------------------- responses and reports

MenuResponse::MenuResponse(qvLanguage_t language)
    : labelRequest{0, language, 102, 0, 0, nullptr}, helpRequest{0, language, 102, 0, 0, nullptr}
{
    init();
}

void MenuResponse::init()
{
    dde.init();
    output.clear();
    labelText.clear();
    valueText.clear();
    helpText.clear();
    firstFlag = 1;
    lastFlag = 1;
    currentFlag = 0;
    errorFlag = 0;
    visibleFlag = 1;
}

void MenuResponse::hide()
{
    visibleFlag = 0;
    dde.visible = 0;
}

void MenuResponse::unHide()
{
    visibleFlag = 1;
    dde.visible = 1;
}

XMLReportInfo::XMLReportInfo() : request{0, 20, 102, 0, 0, nullptr}, writer(256), errorFlag(0) {}

void XMLReportInfo::init()
{
    pageLabel.clear();
    scratch.clear();
    writer.output.clear();
    errorFlag = 0;
}

// ---------------------------------------------------------------- parsers

bool flexMenuParseNumber(const char *text, uint32_t &out)
{
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    out = (uint32_t)v;
    return true;
}

FlexMenuXMLParseSetLocale::FlexMenuXMLParseSetLocale()
    : languageText("en"), countryText("us"), languageId(20), countryId(102), textsGiven(0), state(stateStart)
{}

int FlexMenuXMLParseSetLocale::parse(const char *text, int length) { return parseWith(*this, text, length); }

void FlexMenuXMLParseSetLocale::startElement(const char *name, const char **attributes)
{
    if (state == stateDone || state == stateInvalid)
        return;
    if (state == stateInside || strcmp(name, "locale") != 0) {
        state = stateInvalid;
        return;
    }
    int texts = 0, numbers = 0;
    for (int k = 0; attributes != nullptr && attributes[k] != nullptr; k += 2) {
        const char *a = attributes[k], *v = attributes[k + 1];
        uint32_t n;
        if (strcmp(a, "language") == 0) {
            languageText = v;
            texts++;
            textsGiven = 1;
        } else if (strcmp(a, "country") == 0) {
            countryText = v;
            texts++;
            textsGiven = 1;
        } else if (strcmp(a, "languageID") == 0 && flexMenuParseNumber(v, n)) {
            languageId = n;
            numbers++;
            textsGiven = 0;
        } else if (strcmp(a, "countryID") == 0 && flexMenuParseNumber(v, n)) {
            countryId = n;
            numbers++;
            textsGiven = 0;
        }
    }
    state = texts == 2 || numbers == 2 ? stateInside : stateInvalid;
}

void FlexMenuXMLParseSetLocale::endElement(const char *name)
{
    if (state == stateInside && strcmp(name, "locale") == 0)
        state = stateDone;
}

void FlexMenuXMLParseSetLocale::characterData(const char *, int)
{
    if (state == stateInside)
        state = stateInvalid;
}

FlexMenuXMLParseSetElement::FlexMenuXMLParseSetElement() : elementId(0), valueSeen(0), state(stateStart), nesting_(0)
{
    setTrimming(1); // leading control characters go, blanks stay
}

int FlexMenuXMLParseSetElement::parse(const char *text, int length) { return parseWith(*this, text, length); }

void FlexMenuXMLParseSetElement::startElement(const char *name, const char **attributes)
{
    nesting_++;
    switch (state) {
    case stateStart: {
        const char *id = strcmp(name, "elem") == 0 ? attribute(attributes, "id", true) : nullptr;
        uint32_t n;
        if (id == nullptr || !flexMenuParseNumber(id, n)) {
            state = stateInvalid;
            return;
        }
        elementId = n;
        state = stateInElem;
        return;
    }
    case stateInElem:
        if (nesting_ == 2 && strcmp(name, "value") == 0)
            state = stateInValue;
        return;
    case stateInValue: state = stateInvalid; return;
    default: return;
    }
}

void FlexMenuXMLParseSetElement::endElement(const char *name)
{
    nesting_--;
    if (state == stateInValue) {
        state = strcmp(name, "value") == 0 ? stateAfterValue : stateInvalid;
        return;
    }
    if (nesting_ == 0 && (state == stateInElem || state == stateAfterValue))
        state = state == stateAfterValue ? stateDone : stateInvalid; // no value: nothing to set
}

void FlexMenuXMLParseSetElement::characterData(const char *text, int length)
{
    if (state != stateInValue || valueSeen)
        return;
    value.assign(text, length);
    valueSeen = 1;
}
