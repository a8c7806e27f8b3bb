/* The flex menus' result carriers and request parsers: DDEString (the one-line
 * machine-readable description of a menu element), MenuResponse (a text answer), XMLReportInfo
 * (an XML answer) and the parsers of the locale and set-element documents. Used by the
 * printer-UI task alone. */
#ifndef FLEX_MENU_H
#define FLEX_MENU_H

#include <stdint.h>

#include "nls.h"
#include "qvString.h"
#include "qvXmlEventDispatcher.h"
#include "qvXmlWriter.h"

/* The longest DDE text plus one: a text stays below it. */
#define DDE_TEXT_LIMIT 251

class DDEString {
public:
    DDEString() { init(); }
    virtual ~DDEString() {}
    void init();
    /* The description into out, from scratch: "id=0x%x, " (id not -1), then for a lookup answer
     * the parameter text alone, else label, type, the parameter text, prefix, suffix, "vis",
     * "access", "focus" (when set) and ",help=" while the whole stays below 251 characters. */
    void expand(qvTools::string &out) const;

    qvTools::string parameter;
    int32_t id;
    qvTools::string label; /* in double quotes */
    qvTools::string type;
    int32_t visible, access, focus;
    qvTools::string prefix, suffix;
    qvTools::string help; /* in double quotes */
};

class MenuResponse {
public:
    explicit MenuResponse(qvLanguage_t language);
    virtual ~MenuResponse() {}
    void init();
    void hide();
    void unHide();
    bool isHidden() const { return visibleFlag == 0; }
    const qvTools::string &getOutputText() const { return output; }
    void expand() { dde.expand(output); }
    /* The label and help texts of the ids in the response's language, and their quoted forms
     * in the description. */
    void quoteTexts(uint32_t labelId, uint32_t helpId);

    DDEString dde;
    qvTools::string output, labelText, valueText, helpText;
    qvUtf8Struct_t labelRequest, helpRequest;
    int firstFlag, lastFlag, currentFlag, errorFlag, visibleFlag;
};

class XMLReportInfo {
public:
    XMLReportInfo();
    void init();

    qvUtf8Struct_t request; /* language 20, country 102 unless set */
    qvTools::string pageLabel, scratch;
    qvTools::xmlwriter writer;
    int errorFlag;
};

/* A number read with base detection (0x hexadecimal, a leading 0 octal, else decimal); false
 * for text that is no number or does not fit 32 bits. */
bool flexMenuParseNumber(const char *text, uint32_t &out);

/* The locale document: <locale languageID="20" countryID="102"/> (numbers) or
 * <locale language="en" country="us"/> (texts). */
class FlexMenuXMLParseSetLocale : public qvTools::XMLEventDispatcher {
public:
    enum { stateStart = 0, stateInside = 1, stateDone = 2, stateInvalid = 3 };
    FlexMenuXMLParseSetLocale();
    /* 0 when the text parsed as XML (the state tells what it held), -1 otherwise. */
    int parse(const char *text, int length);
    void startElement(const char *name, const char **attributes) override;
    void endElement(const char *name) override;
    void characterData(const char *text, int length) override;

    qvTools::string languageText, countryText;
    uint32_t languageId, countryId;
    int textsGiven;
    int state;
};

/* The set-element document: <elem id="8"><value>text</value></elem>. */
class FlexMenuXMLParseSetElement : public qvTools::XMLEventDispatcher {
public:
    enum { stateStart = 0, stateInElem = 1, stateInValue = 2, stateAfterValue = 3, stateDone = 4, stateInvalid = 5 };
    FlexMenuXMLParseSetElement();
    int parse(const char *text, int length);
    void startElement(const char *name, const char **attributes) override;
    void endElement(const char *name) override;
    void characterData(const char *text, int length) override;

    uint32_t elementId;
    qvTools::string value;
    int valueSeen;
    int state;

private:
    int nesting_;
};

#endif
