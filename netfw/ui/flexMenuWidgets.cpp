// The flex menu's input widgets: DDE and XML reports and sets over their binders.
#include "flexMenuWidgets.h"

#include <string.h>

#include "menuDdeText.h"
#include "pruiNls.h"

// Answers menu requests in two forms, a one-line DDE text and an XML element, and takes new values
// from both. A setter parses into a local, checks it against the widget's limits and only then
// changes the widget, so a refused request leaves the old value standing. A taken value goes
// through applyGUIChange before the answer is built. The answer comes from the same Get method
// that a plain report uses, so the caller reads back what the widget holds after the store. The
// binder decides whether that answer is marked hidden.
const char MENU_TEXT_HOSTNAME_SET[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
const char MENU_TEXT_PROXY_SET[] = "-0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
namespace {
const char kIPv6Set[] = "0123456789ABCDEFabcdef:/";
}
const char *const MENU_TEXT_DDE_IPV6_ADDRESS_SET = kIPv6Set;

namespace {

using menuDde::dotted;
using menuDde::noIndex;
using menuDde::prefixed;
using menuDde::quoted;
using menuDde::yesIndex;

// Null means that no class is reported: the text box's GetDDE then leaves the whole class part
// out. 4 and 5 give the same name, so the receiver cannot tell them apart.
const char *className(int textClass)
{
    switch (textClass) {
    case 1: return "hostname";
    case 2: return "ipv6";
    case 3: return "customname";
    case 4:
    case 5: return "set-password";
    default: return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------- input widget

MenuInputWidget::MenuInputWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *b)
    : MenuEntry(label, uid, help), binder(b), changed(0), result(0)
{}

MenuInputWidget::MenuInputWidget(uint32_t label, MenuSystemData *b) : MenuEntry(label), binder(b), changed(0), result(0)
{}

// Has to run before a GetDDE writes its parameter, because it empties that string. The address
// widget's format call appends, so a reused response would otherwise still carry the previous
// description.
void MenuInputWidget::fillResponse(MenuResponse *r, const char *type)
{
    r->quoteTexts(labelId, helpId);
    r->currentFlag = 1;
    r->dde.type = type;
    r->dde.parameter.clear();
    // An opaque binder hides the element but does not stop the report; the caller goes on to write
    // the value.
    if (binder->isOpaque())
        r->hide();
}

// Stores only when the setter took the value, but reports either way. The error flag covers both
// failures: text that was refused, and a store that left a negative result.
void MenuInputWidget::answerXML(XMLReportInfo &report, bool taken)
{
    if (taken)
        applyGUIChange();
    GetXML(report);
    report.errorFlag = !taken || result < 0;
}

// The store comes before GetDDE because it may change the widget, and the answer has to show the
// final value. A negative result becomes an error only if refusedStoreFails is set; the text box
// passes true, the number, address and choice widgets pass false.
void MenuInputWidget::answerDDE(MenuResponse *response, bool refusedStoreFails)
{
    applyGUIChange();
    GetDDE(response);
    response->errorFlag = refusedStoreFails && result < 0;
}

// Nothing is stored: the answer describes the unchanged widget with the error flag set. Setters
// return through it, so they must not have touched the widget before.
void MenuInputWidget::refuseDDE(MenuResponse *response)
{
    GetDDE(response);
    response->errorFlag = 1;
}

namespace {

// "control" when hidden, then "label": what every widget's element starts with.
void controlAndLabel(MenuInputWidget *widget, XMLReportInfo &report)
{
    qvTools::xmlwriter &w = report.writer;
    if (widget->binder->isOpaque()) {
        w.start("control");
        w.attrib("vis", "hidden");
        w.end("control");
    }
    w.start("label");
    // The caller must have put the label into pageLabel already; each GetXML does so with
    // pruiGetNLS first.
    w.text(report.pageLabel);
    w.end("label");
}

void valueElement(XMLReportInfo &report, const qvTools::string &value)
{
    report.writer.start("value");
    report.writer.text(value);
    report.writer.end("value");
}

} // namespace

// ---------------------------------------------------------------- number

MenuNumberWidget::MenuNumberWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *b)
    : MenuWidgetOf(label, uid, help, b), value(0), minimum(0), maximum(0), largeStep(10)
{}

// Both bounds start at 0, so the setters take no value but 0 until the bounds are filled in.
MenuNumberWidget::MenuNumberWidget(uint32_t label, MenuSystemData *b)
    : MenuWidgetOf(label, b), value(0), minimum(0), maximum(0), largeStep(10)
{}

void MenuNumberWidget::GetDDE(MenuResponse *r)
{
    fillResponse(r, "uint32");
    // format appends, so the old digits have to go first.
    r->valueText.clear();
    r->valueText.format("%u", value);
    menuDde::numberParameter(r->dde.parameter, value, minimum, maximum, largeStep);
}

void MenuNumberWidget::SetDDE(const char *text, MenuResponse *r)
{
    uint32_t v;
    // The order of the tests matters: v has no value until prefixed succeeds. Both bounds are
    // inclusive; with 5 and 60, "value=60" is taken and "value=61" refused.
    if (!prefixed(text, "value=", v) || v < minimum || v > maximum)
        return refuseDDE(r);
    value = v;
    answerDDE(r, false);
}

void MenuNumberWidget::GetXML(XMLReportInfo &report)
{
    pruiGetNLS(labelId, report.pageLabel, report.request);
    report.scratch.clear();
    report.scratch.format("%u", value);
    qvTools::xmlwriter &w = report.writer;
    w.start("spinner");
    w.attrib("minimum", minimum, 1);
    w.attrib("maximum", maximum, 1);
    controlAndLabel(this, report);
    valueElement(report, report.scratch);
    w.end("spinner");
}

void MenuNumberWidget::SetXML(qvTools::string &text, XMLReportInfo &report)
{
    uint32_t v;
    // The parser detects the base, so "0x10" is 16 and "010" is 8; the range check applies to the
    // converted number.
    bool taken = flexMenuParseNumber(text.c_str(), v) && v >= minimum && v <= maximum;
    if (taken)
        value = v;
    answerXML(report, taken);
}

MenuNumberWidgetWithSuffix::MenuNumberWidgetWithSuffix(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *b,
                                                       uint32_t suffix)
    : MenuNumberWidget(label, uid, help, b), suffixId(suffix)
{}

void MenuNumberWidgetWithSuffix::GetDDE(MenuResponse *r)
{
    // The lookup gets a copy of the request, so the response's labelRequest stays as it was for
    // the label lookup that follows.
    qvUtf8Struct_t request = r->labelRequest;
    pruiGetNLS(suffixId, r->dde.suffix, request);
    MenuNumberWidget::GetDDE(r);
}

// ---------------------------------------------------------------- IPv4 address

MenuIpAddrWidget::MenuIpAddrWidget(uint32_t label, int32_t uid, uint32_t help, MenuSystemData *b)
    : MenuWidgetOf(label, uid, help, b), octets{0, 0, 0, 0}
{}

MenuIpAddrWidget::MenuIpAddrWidget(uint32_t label, MenuSystemData *b) : MenuWidgetOf(label, b), octets{0, 0, 0, 0} {}

qvInaddr MenuIpAddrWidget::address() const
{
    qvInaddr a;
    memcpy(&a.s_addr, octets, 4);
    return a;
}

void MenuIpAddrWidget::setAddress(qvInaddr a) { memcpy(octets, &a.s_addr, 4); }

void MenuIpAddrWidget::GetDDE(MenuResponse *r)
{
    fillResponse(r, "ipaddr");
    r->dde.parameter.format("value=%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
}

void MenuIpAddrWidget::SetDDE(const char *text, MenuResponse *r)
{
    // Parsed into a local array first, so text that fails halfway cannot leave a mix of old and
    // new octets.
    uint8_t o[4];
    if (text == nullptr || strncmp(text, "value=", 6) != 0 || !dotted(text + 6, o))
        return refuseDDE(r);
    memcpy(octets, o, 4);
    answerDDE(r, false);
}

void MenuIpAddrWidget::GetXML(XMLReportInfo &report)
{
    pruiGetNLS(labelId, report.pageLabel, report.request);
    report.scratch.clear();
    report.scratch.format("%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    report.writer.start("ip-address");
    controlAndLabel(this, report);
    valueElement(report, report.scratch);
    report.writer.end("ip-address");
}

void MenuIpAddrWidget::SetXML(qvTools::string &text, XMLReportInfo &report)
{
    uint8_t o[4];
    const char *p = text.c_str();
    bool taken = dotted(p, o) && strlen(p) == strspn(p, "0123456789.");
    if (taken)
        memcpy(octets, o, 4);
    answerXML(report, taken);
}

// ---------------------------------------------------------------- choice

MenuChoiceWidget::MenuChoiceWidget(uint32_t label, int32_t uid, uint32_t help, MESysChoice *b)
    : MenuWidgetOf(label, uid, help, b), index(0), highest(0)
{}

MenuChoiceWidget::MenuChoiceWidget(uint32_t label, MESysChoice *b) : MenuWidgetOf(label, b), index(0), highest(0) {}

// Builds the chosen text, its index and the index range, such as "index=1, min=0, max=3". highest
// is the last valid index, not a count. A yes/no table adds the format word that SetDDE accepts in
// return.
void MenuChoiceWidget::GetDDE(MenuResponse *r)
{
    fillResponse(r, "selection");
    const MenuSelectionTable *t = table();
    qvUtf8Struct_t request = r->labelRequest;
    t->elementText(index, r->valueText, request);
    qvTools::string p;
    quoted(p, "value", r->valueText);
    qvTools::string tail;
    tail.format(", index=%u, min=0, max=%u", index, highest);
    p += tail;
    if (t->isYesNoTable())
        p += index == yesIndex(t) ? ", format=yes" : ", format=no";
    r->dde.parameter = p;
}

// Tells the text of one index without selecting it: index stays unchanged and nothing is stored.
// It bypasses fillResponse, so it has to clear the error flag and the parameter itself. An index
// above highest gets the current selection back, with the error flag set.
void MenuChoiceWidget::LookupSelectionDDE(const char *text, MenuResponse *r)
{
    uint32_t k;
    if (!prefixed(text, "index=", k) || k > highest)
        return refuseDDE(r);
    pruiGetNLS(labelId, helpId, r->labelText, r->helpText, r->labelRequest, r->helpRequest);
    qvUtf8Struct_t request = r->labelRequest;
    table()->elementText(k, r->valueText, request);
    r->errorFlag = 0;
    r->dde.type = "lkup_sel";
    r->dde.parameter.clear();
    r->dde.parameter.format("index=%u, ", k);
    quoted(r->dde.parameter, "value", r->valueText);
}

// Takes "index=" for every table, and "format=yes" or "format=no" for yes/no tables alone. An
// index out of range is refused at once; other text is refused after the last comparison.
void MenuChoiceWidget::SetDDE(const char *text, MenuResponse *r)
{
    uint32_t k;
    const MenuSelectionTable *t = table();
    if (prefixed(text, "index=", k)) {
        if (k > highest)
            return refuseDDE(r);
    } else if (t->isYesNoTable() && text != nullptr && strcmp(text, "format=yes") == 0) {
        // The position of YES depends on the table, so it is looked up and not assumed to be 1.
        k = yesIndex(t);
    } else if (t->isYesNoTable() && text != nullptr && strcmp(text, "format=no") == 0) {
        k = noIndex(t);
    } else {
        return refuseDDE(r);
    }
    index = k;
    answerDDE(r, false);
}

void MenuChoiceWidget::GetXML(XMLReportInfo &report)
{
    pruiGetNLS(labelId, report.pageLabel, report.request);
    const MenuSelectionTable *t = table();
    t->elementText(index, report.scratch, report.request);
    qvTools::xmlwriter &w = report.writer;
    w.start("choice");
    w.attrib("mode", "exclusive");
    w.attrib("valueType", "index");
    controlAndLabel(this, report);
    w.start("value");
    w.text(index);
    w.end("value");
    w.start("optionList");
    qvTools::string option;
    // Runs up to and including highest, so even a table with highest 0 lists one option. The keys
    // are the indexes that SetXML takes.
    for (uint32_t k = 0; k <= highest; k++) {
        t->elementText(k, option, report.request);
        w.start("option");
        w.attrib("key", k, 1);
        w.text(option);
        w.end("option");
    }
    w.end("optionList");
    w.end("choice");
}

void MenuChoiceWidget::SetXML(qvTools::string &text, XMLReportInfo &report)
{
    uint32_t k;
    bool taken = flexMenuParseNumber(text.c_str(), k) && k <= highest;
    if (taken)
        index = k;
    answerXML(report, taken);
}

// ---------------------------------------------------------------- text box

MenuTextBoxWidget::MenuTextBoxWidget(uint32_t label, int32_t uid, uint32_t help, const char *allowed, int maximum,
                                     MenuSystemData *b, const char *denied, int cls)
    : MenuWidgetOf(label, uid, help, b), textClass(cls), maxLength(0)
{
    // Builds the filter and the four set texts that GetDDE and GetXML report, so it must run
    // before the first use of the widget.
    textMakeVector(allowed, denied);
    textSetMaxLength(maximum);
}

MenuTextBoxWidget::MenuTextBoxWidget(uint32_t label, const char *allowed, int maximum, MenuSystemData *b,
                                     const char *denied, int cls)
    : MenuWidgetOf(label, b), textClass(cls), maxLength(0)
{
    textMakeVector(allowed, denied);
    textSetMaxLength(maximum);
}

// Rebuilds the filter from nothing, so it can be called again. A null or empty allowed set permits
// all printable ASCII but the double quote, and allowedText then stays empty. Denied characters
// are applied last and win: allowed "AB" with denied "B" leaves only A usable, though both sets
// are reported as given.
void MenuTextBoxWidget::textMakeVector(const char *allowed, const char *denied)
{
    memset(flags, 0, sizeof flags);
    allowedText.clear();
    deniedText.clear();
    allowedXml.clear();
    deniedXml.clear();
    allowedText.reserve(MENU_TEXT_SET_CHARS);
    deniedText.reserve(MENU_TEXT_SET_CHARS);
    // The double quote ends the value in the DDE text, so it can never be part of one. The range
    // also keeps the index into flags between 32 and 126.
    auto usable = [](char c) { return c >= ' ' && c <= '~' && c != '"'; };
    if (allowed == nullptr || *allowed == '\0') {
        for (int c = ' '; c <= '~'; c++)
            flags[c] = c != '"';
    } else {
        // The limit counts usable characters; those beyond it are neither permitted nor reported.
        for (const char *p = allowed; *p != '\0' && allowedText.length() < MENU_TEXT_SET_CHARS; p++)
            if (usable(*p)) {
                flags[(int)*p] = true;
                allowedText += *p;
            }
    }
    for (const char *p = denied; p != nullptr && *p != '\0' && deniedText.length() < MENU_TEXT_SET_CHARS; p++)
        if (usable(*p)) {
            flags[(int)*p] = false;
            deniedText += *p;
        }
    // Each call appends one numeric reference, so "A<" becomes "&#65;&#60;". GetXML writes the
    // result as a literal, and a "<" from the set cannot open an element.
    for (int k = 0; k < allowedText.length(); k++)
        allowedXml.format("&#%u;", (unsigned)(unsigned char)allowedText[k]);
    for (int k = 0; k < deniedText.length(); k++)
        deniedXml.format("&#%u;", (unsigned)(unsigned char)deniedText[k]);
}

// A length out of range becomes 64 and is not clamped to the nearest limit: -1 gives 64. 0 is
// valid and leaves room for the empty text alone.
void MenuTextBoxWidget::textSetMaxLength(int n) { maxLength = n >= 0 && n <= MENU_TEXT_MAX_LENGTH ? n : 64; }

// Returns 0 when every character is permitted, -1 otherwise. Null or a length of 0 passes, and the
// maximum length is left to the callers. Bytes above '~', and so all non-ASCII UTF-8, are refused
// before flags is indexed.
int MenuTextBoxWidget::textValidateString(const char *s, int length) const
{
    for (int k = 0; s != nullptr && k < length; k++) {
        unsigned char c = (unsigned char)s[k];
        if (c < ' ' || c > '~' || !flags[c])
            return -1;
    }
    return 0;
}

void MenuTextBoxWidget::GetDDE(MenuResponse *r)
{
    fillResponse(r, "user");
    r->valueText = text;
    qvTools::string p;
    quoted(p, "value", text);
    qvTools::string n;
    p += n.format(", max-length=%d", maxLength);
    if (allowedText.length() > 0) {
        p += ", ";
        quoted(p, "allow", allowedText);
    }
    if (deniedText.length() > 0) {
        p += ", ";
        quoted(p, "deny", deniedText);
    }
    const char *cls = className(textClass);
    if (cls != nullptr) {
        p += ", class=\"";
        p += cls;
        p += "\"";
    }
    r->dde.parameter = p;
}

void MenuTextBoxWidget::SetDDE(const char *s, MenuResponse *r)
{
    if (s == nullptr || strncmp(s, "value=\"", 7) != 0)
        return refuseDDE(r);
    const char *start = s + 7;
    // The value ends at the first double quote, and text after it is ignored. value="ab" gives n =
    // 2; value="" gives 0 and empties the text.
    const char *close = strchr(start, '"');
    if (close == nullptr)
        return refuseDDE(r);
    int n = (int)(close - start);
    if (n > maxLength || textValidateString(start, n) != 0)
        return refuseDDE(r);
    text.assign(start, n);
    // Unlike the other widgets, the text box reports a failed store as an error.
    answerDDE(r, true);
}

void MenuTextBoxWidget::GetXML(XMLReportInfo &report)
{
    pruiGetNLS(labelId, report.pageLabel, report.request);
    report.scratch = text;
    qvTools::xmlwriter &w = report.writer;
    w.start("textbox");
    w.attrib("maximumLength", maxLength);
    controlAndLabel(this, report);
    if (allowedXml.length() > 0) {
        w.literal("<allow>");
        w.literal(allowedXml.c_str());
        w.literal("</allow>");
    }
    if (deniedXml.length() > 0) {
        w.literal("<deny>");
        w.literal(deniedXml.c_str());
        w.literal("</deny>");
    }
    valueElement(report, report.scratch);
    w.end("textbox");
}

void MenuTextBoxWidget::SetXML(qvTools::string &value, XMLReportInfo &report)
{
    // A text of exactly maxLength bytes is still taken.
    bool taken = value.length() <= maxLength && textValidateString(value.c_str(), value.length()) == 0;
    if (taken)
        text = value;
    answerXML(report, taken);
}
