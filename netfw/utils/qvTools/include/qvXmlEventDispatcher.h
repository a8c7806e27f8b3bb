/* qvTools::XMLEventDispatcher: an XML parser whose callbacks become three virtual
 * operations, with the element depth and leading control characters trimmed from text.
 * Derive from it and feed the document to parser() with XML_Parse. */
#ifndef QV_XML_EVENT_DISPATCHER_H
#define QV_XML_EVENT_DISPATCHER_H

#include <expat.h>

namespace qvTools {

class XMLEventDispatcher {
public:
    XMLEventDispatcher();
    virtual ~XMLEventDispatcher();
    XMLEventDispatcher(const XMLEventDispatcher &) = delete;
    XMLEventDispatcher &operator=(const XMLEventDispatcher &) = delete;

    virtual void startElement(const char *name, const char **attributes);
    virtual void endElement(const char *name);
    virtual void characterData(const char *text, int length);

    XML_Parser parser() const { return parser_; }
    int depth() const { return depth_; }
    /* 1: skip leading bytes below 0x20; 0: skip leading bytes up to 0x20, space included. */
    void setTrimming(int mode) { trimming_ = mode; }

private:
    static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **attributes);
    static void XMLCALL onEnd(void *self, const XML_Char *name);
    static void XMLCALL onText(void *self, const XML_Char *text, int length);

protected:
    int trimming_;
    int depth_;
    XML_Parser parser_;
};

/* An example dispatcher that prints the elements and texts of a document on the console. */
class SampleXMLDoc : public XMLEventDispatcher {
public:
    void startElement(const char *name, const char **attributes) override;
    void characterData(const char *text, int length) override;
    void endElement(const char *name) override;
};

} // namespace qvTools

#endif
