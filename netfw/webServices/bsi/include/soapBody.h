/* The body element of a management request, read from its literal text: the texts of its
 * descendants by their local-name path below the body element ("RequestTicket/Credentials/
 * UserNameToken"). Prefixes are dropped (the body element itself is matched by the SOAP
 * runtime against the namespace table). Bounded: at most kSoapBodyMax bytes of text, 16 levels
 * and 64 fields; an element met twice keeps its first text. The parse needs no context: it can
 * be fed in pieces. */
#ifndef SOAP_BODY_H
#define SOAP_BODY_H

#include <stddef.h>

#include <map>
#include <string>

struct soap;

constexpr size_t kSoapBodyMax = 65536;
constexpr int kSoapBodyDepth = 16;
constexpr size_t kSoapBodyFields = 64;

struct SoapBody {
    std::string root; // local name of the body element
    std::map<std::string, std::string> fields;
    // The field's text, or null when the request has no such element.
    const std::string *text(const char *path) const;
    // The field's text, or "" when absent.
    const char *value(const char *path) const;
};

// Streaming reader: feed the pieces, then finish. False once the text is malformed or past a
// bound.
class SoapBodyReader {
public:
    SoapBodyReader();
    ~SoapBodyReader();
    SoapBodyReader(const SoapBodyReader &) = delete;
    SoapBodyReader &operator=(const SoapBodyReader &) = delete;
    bool feed(const char *bytes, size_t length);
    bool finish(SoapBody *out);
    struct State;

private:
    State *state_;
};

bool soapBodyParse(const char *text, size_t length, SoapBody *out);

// Reads the body element the runtime is at (after soap_begin_serve and a peek) as literal text
// and parses it: 0, or the runtime's error (SOAP_SYNTAX_ERROR for a body that does not parse).
int soapBodyRead(struct soap *soap, SoapBody *out);

// Sends a reply whose body is the given XML: 0 or the runtime's error.
int soapReplyRaw(struct soap *soap, const char *bodyXml);

// XML-escapes text onto out.
void soapXmlAppend(std::string &out, const char *text);
// "<tag>escaped text</tag>".
void soapXmlElement(std::string &out, const char *tag, const char *text);

#endif
