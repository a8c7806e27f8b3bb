// The body element of a management request, read with expat from its literal text, and the
// raw replies of the management services.
#include "soapBody.h"

#include <string.h>

#include <expat.h>

#include "soapH.h"

// Turns request XML into a flat map from path to text, and sends raw XML replies. soapBodyRead
// rebuilds the body element from what the SOAP runtime hands over and gives it to soapBodyParse,
// which runs one reader through feed and then finish. The expat callbacks share this state: depth
// counts the open elements, path holds one path per open level, and text collects the characters
// since the last tag. A callback that gives up sets failed, and the reader then returns false.
struct SoapBodyReader::State {
    XML_Parser parser = nullptr;
    SoapBody body;
    std::string path[kSoapBodyDepth + 1];
    int depth = 0; // open elements, the body element included
    std::string text;
    size_t bytes = 0;
    bool failed = false;
};

namespace {

const char *localName(const char *name)
{
    const char *colon = strrchr(name, ':');
    return colon != nullptr ? colon + 1 : name;
}

void fail(SoapBodyReader::State *s)
{
    s->failed = true;
    XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL onStart(void *data, const char *name, const char **)
{
    auto *s = (SoapBodyReader::State *)data;
    // The body element counts as a level, so a 17th nested element fails.
    if (s->depth >= kSoapBodyDepth || (s->depth == 0 && !s->body.root.empty()))
        return fail(s);
    if (s->depth == 0) {
        s->body.root = localName(name);
        s->path[0].clear();
    } else if (s->depth == 1) {
        s->path[1] = localName(name);
    } else {
        // The body element's name stays out of the path: Password inside Credentials inside
        // RequestTicket is opened at depth 3 and gets "RequestTicket/Credentials/Password".
        s->path[s->depth] = s->path[s->depth - 1] + "/" + localName(name);
    }
    s->depth++;
    s->text.clear();
}

void XMLCALL onEnd(void *data, const char *)
{
    auto *s = (SoapBodyReader::State *)data;
    // Lowered first, so that path[depth] is the entry onStart wrote for the element now closing.
    // At 0 it is the body element, which gets no field.
    s->depth--;
    if (s->depth >= 1) {
        auto &fields = s->body.fields;
        if (fields.find(s->path[s->depth]) == fields.end()) {
            // Tested after the lookup, so a repeated element does not fail even when 64 fields are
            // stored.
            if (fields.size() >= kSoapBodyFields)
                return fail(s);
            fields.emplace(s->path[s->depth], s->text);
        }
    }
    s->text.clear();
}

void XMLCALL onText(void *data, const char *text, int length)
{
    auto *s = (SoapBodyReader::State *)data;
    if (s->text.size() + (size_t)length > kSoapBodyMax)
        return fail(s);
    // Appended because expat may deliver one run of text in several calls.
    s->text.append(text, (size_t)length);
}

void XMLCALL onDoctype(void *data, const char *, const char *, const char *, int)
{
    // Stopping here keeps a request from defining entities of its own; the built-in ones such as
    // &amp; still work.
    fail((SoapBodyReader::State *)data);
}

} // namespace

SoapBodyReader::SoapBodyReader() : state_(new State)
{
    state_->parser = XML_ParserCreate("UTF-8");
    if (state_->parser == nullptr) {
        // With failed set, feed and finish return before they touch the null parser.
        state_->failed = true;
        return;
    }
    XML_SetUserData(state_->parser, state_);
    XML_SetElementHandler(state_->parser, onStart, onEnd);
    XML_SetCharacterDataHandler(state_->parser, onText);
    XML_SetStartDoctypeDeclHandler(state_->parser, onDoctype);
}

SoapBodyReader::~SoapBodyReader()
{
    if (state_->parser != nullptr)
        XML_ParserFree(state_->parser);
    delete state_;
}

bool SoapBodyReader::feed(const char *bytes, size_t length)
{
    if (state_->failed)
        return false;
    state_->bytes += length;
    // The bound is on the sum of the pieces, not on each one.
    if (state_->bytes > kSoapBodyMax) {
        state_->failed = true;
        return false;
    }
    if (XML_Parse(state_->parser, bytes, (int)length, XML_FALSE) != XML_STATUS_OK)
        state_->failed = true;
    return !state_->failed;
}

bool SoapBodyReader::finish(SoapBody *out)
{
    // The empty last call makes expat report elements left open. The body is then moved out, so a
    // reader can be finished once.
    if (state_->failed || XML_Parse(state_->parser, "", 0, XML_TRUE) != XML_STATUS_OK || state_->failed ||
        state_->body.root.empty())
        return false;
    *out = std::move(state_->body);
    return true;
}

const std::string *SoapBody::text(const char *path) const
{
    auto at = fields.find(path);
    return at != fields.end() ? &at->second : nullptr;
}

const char *SoapBody::value(const char *path) const
{
    // The pointer returned points into the map and lasts as long as that field does.
    const std::string *t = text(path);
    return t != nullptr ? t->c_str() : "";
}

bool soapBodyParse(const char *text, size_t length, SoapBody *out)
{
    SoapBodyReader reader;
    return reader.feed(text, length) && reader.finish(out);
}

int soapBodyRead(struct soap *soap, SoapBody *out)
{
    // The runtime gives the content of each child of the body element as literal text; the
    // element names are put around them again (attributes are not read).
    std::string root = localName(soap->tag);
    if (soap_element_begin_in(soap, nullptr, 0, nullptr) != SOAP_OK)
        return soap->error;
    std::string text = "<" + root + ">";
    // False for an empty element such as <x/>, which has no children and no end tag to read.
    if (soap->body) {
        while (soap_peek_element(soap) == SOAP_OK) {
            // Copied before the content is read, because the runtime reuses soap->tag for later
            // elements.
            std::string child = localName(soap->tag);
            char *literal = nullptr;
            if (soap_inliteral(soap, nullptr, &literal) == nullptr || literal == nullptr)
                return soap->error != SOAP_OK ? soap->error : (soap->error = SOAP_SYNTAX_ERROR);
            text += "<" + child + ">" + literal + "</" + child + ">";
            if (text.size() > kSoapBodyMax)
                return soap->error = SOAP_LENGTH;
        }
        // SOAP_NO_TAG is the normal end of the loop: the next thing is an end tag. It is cleared
        // below so that it does not count as an error.
        if (soap->error != SOAP_NO_TAG)
            return soap->error;
        soap->error = SOAP_OK;
        if (soap_element_end_in(soap, nullptr) != SOAP_OK)
            return soap->error;
    }
    text += "</" + root + ">";
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    if (!soapBodyParse(text.data(), text.size(), out))
        return soap->error = SOAP_SYNTAX_ERROR;
    return SOAP_OK;
}

int soapReplyRaw(struct soap *soap, const char *bodyXml)
{
    // Both are cleared so that the reply carries no encoding style and does not repeat the
    // request's header.
    soap->encodingStyle = nullptr;
    soap->header = nullptr;
    if (soap_begin_count(soap))
        return soap->error;
    // When the length must be known beforehand, this pass only counts bytes; it has to make the
    // same calls as the sending pass below, or the announced length would be wrong.
    if ((soap->mode & SOAP_IO_LENGTH) != 0) {
        if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
            soap_send(soap, bodyXml) || soap_body_end_out(soap) || soap_envelope_end_out(soap))
            return soap->error;
    }
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || soap_send(soap, bodyXml) || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    return soap_closesock(soap);
}

void soapXmlAppend(std::string &out, const char *text)
{
    // Works byte by byte; the bytes of multibyte UTF-8 characters match none of the cases and pass
    // unchanged.
    for (const char *p = text; *p != '\0'; p++) {
        switch (*p) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
        }
    }
}

void soapXmlElement(std::string &out, const char *tag, const char *text)
{
    out += '<';
    out += tag;
    out += '>';
    soapXmlAppend(out, text);
    out += "</";
    out += tag;
    out += '>';
}
