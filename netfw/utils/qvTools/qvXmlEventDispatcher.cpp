// qvTools::XMLEventDispatcher.
#include "qvXmlEventDispatcher.h"

#include <stdio.h>
#include <string.h>

namespace qvTools {

// Passes the callbacks of an Expat parser on to virtual methods, and includes a subclass that
// prints the events as an indented listing. The parser's user data is the object itself, which the
// static callbacks cast back before calling startElement, endElement or characterData. depth_
// starts at 1 and follows the nesting, so handlers can read it for indentation.
XMLEventDispatcher::XMLEventDispatcher() : trimming_(1), depth_(1), parser_(XML_ParserCreate("utf-8"))
{
    if (parser_ == nullptr)
        return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, onStart, onEnd);
    XML_SetCharacterDataHandler(parser_, onText);
}

XMLEventDispatcher::~XMLEventDispatcher()
{
    if (parser_ != nullptr)
        XML_ParserFree(parser_);
}

void XMLEventDispatcher::startElement(const char *, const char **) {}
void XMLEventDispatcher::endElement(const char *) {}
void XMLEventDispatcher::characterData(const char *, int) {}

void XMLCALL XMLEventDispatcher::onStart(void *self, const XML_Char *name, const XML_Char **attributes)
{
    XMLEventDispatcher *d = (XMLEventDispatcher *)self;
    if (name[0] == '!' || name[0] == '?')
        return;
    // The handler runs before the increment, and onEnd decrements before its handler, so both see
    // the same depth for one element: 1 for the root.
    d->startElement(name, attributes);
    d->depth_++;
}

void XMLCALL XMLEventDispatcher::onEnd(void *self, const XML_Char *name)
{
    XMLEventDispatcher *d = (XMLEventDispatcher *)self;
    d->depth_--;
    d->endElement(name);
}

void XMLCALL XMLEventDispatcher::onText(void *self, const XML_Char *text, int length)
{
    XMLEventDispatcher *d = (XMLEventDispatcher *)self;
    int k = 0;
    // Mode 1 strips leading control characters but keeps spaces; other modes strip spaces too.
    // Trailing characters stay, and a run with nothing left is not reported. Expat may split one
    // text over several calls, and each piece is trimmed by itself.
    if (d->trimming_ == 1) {
        while (k < length && text[k] != '\0' && (unsigned char)text[k] < 0x20)
            k++;
    } else {
        while (k < length && (unsigned char)text[k] <= 0x20)
            k++;
    }
    if (k < length)
        d->characterData(text + k, length - k);
}

void SampleXMLDoc::startElement(const char *name, const char **attributes)
{
    // Starting at 1 prints the root without a tab and its children with one.
    for (int level = 1; level < depth_; level++)
        printf("\t");
    printf("%s", name);
    for (int k = 0; attributes != nullptr && attributes[k] != nullptr && attributes[k + 1] != nullptr; k += 2)
        printf(" %s=%s", attributes[k], attributes[k + 1]);
    printf("\n");
}

void SampleXMLDoc::characterData(const char *text, int length)
{
    int k = 0;
    while (k < length && (unsigned char)text[k] <= 0x20)
        k++;
    char line[512];
    int n = 0;
    // Prints at most 511 bytes and drops control characters, so line breaks inside the text do not
    // split the output line.
    for (; k < length && n < (int)sizeof line - 1; k++)
        if ((unsigned char)text[k] >= 0x20)
            line[n++] = text[k];
    line[n] = '\0';
    printf("%s\n", n > 0 ? line : "##");
}

void SampleXMLDoc::endElement(const char *) {}

} // namespace qvTools
