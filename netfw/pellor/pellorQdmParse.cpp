// The configuration resources' PUT parsers: expat over the body, elements matched by their
// qualified names as written; what a body names is kept for the apply step.
#include <stdio.h>
#include <string.h>

#include <expat.h>

#include "pellorQdm.h"

namespace {

struct Parse {
    XML_Parser parser;
    bool xmpp;
    bool readOnly;
    int context; // 0 none, 1 cloud, 2 allowed, 3 registration
    char text[300];
    size_t textLength;
    PellorQdmDyn *dyn;
    PellorQdmXmpp *x;
    int interval; // 1 white space, 2 back-off
    uint32_t value; // the last dd:Value
};

bool is(const char *name, const char *what) { return strcmp(name, what) == 0; }

bool readOnlyName(bool xmpp, const char *name)
{
    static const char *const dyn[] = {"dd:Version",
                                      "dd:Revision",
                                      "ep:DeviceConfiguration",
                                      "dd:MakeAndModel",
                                      "dd:ProductNumber",
                                      "dd:SerialNumber",
                                      "dd:CountryAndRegionName",
                                      "dd:Language",
                                      "dd:FirmwareVersion",
                                      "dd:Date",
                                      "ep:PrinterID",
                                      "ep:BeaconState",
                                      "dd:DeviceWebServicesURI"};
    static const char *const xmppNames[] = {"dd:Version", "dd:Revision", "dd3:ActivePort"};
    if (xmpp) {
        for (const char *n : xmppNames)
            if (is(name, n))
                return true;
        return false;
    }
    for (const char *n : dyn)
        if (is(name, n))
            return true;
    return false;
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **)
{
    Parse *p = (Parse *)data;
    p->textLength = 0;
    p->text[0] = 0;
    if (readOnlyName(p->xmpp, name))
        p->readOnly = true;
    if (p->xmpp) {
        if (is(name, "dd3:WhiteSpaceInterval"))
            p->interval = 1;
        else if (is(name, "dd3:MaxBackoffLimit"))
            p->interval = 2;
        return;
    }
    if (is(name, "ep:CloudConfiguration"))
        p->context = 1;
    else if (is(name, "ep:AllowedServices") || is(name, "ep:OptIn"))
        p->context = 2;
    else if (is(name, "ep:RegistrationState"))
        p->context = 3;
}

void XMLCALL onText(void *data, const XML_Char *s, int length)
{
    Parse *p = (Parse *)data;
    size_t room = sizeof p->text - 1 - p->textLength;
    size_t n = (size_t)length < room ? (size_t)length : room;
    memcpy(p->text + p->textLength, s, n);
    p->textLength += n;
    p->text[p->textLength] = 0;
}

bool blank(const char *t)
{
    for (; *t != 0; t++)
        if (*t != ' ' && *t != '\t' && *t != '\r' && *t != '\n')
            return false;
    return true;
}

// The text cut to its field (a longer text is kept as its first size - 1 characters).
void keep(char *to, size_t size, const char *text)
{
    size_t n = strnlen(text, size - 1);
    memcpy(to, text, n);
    to[n] = 0;
}

// A decimal number of at most 9 digits (no sign, nothing after it): true with the value.
bool number(const char *t, uint32_t *out)
{
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        t++;
    uint32_t v = 0;
    int digits = 0;
    for (; *t >= '0' && *t <= '9'; t++, digits++) {
        if (digits == 9)
            return false;
        v = v * 10 + (uint32_t)(*t - '0');
    }
    while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n')
        t++;
    if (digits == 0 || *t != 0)
        return false;
    *out = v;
    return true;
}

void endXmpp(Parse *p, const char *name, const char *t)
{
    PellorQdmXmpp *x = p->x;
    uint32_t v = 0;
    if (is(name, "dd3:ServerHostName")) {
        keep(x->host, sizeof x->host, t);
    } else if (is(name, "dd:Port") && x->entries < 4 && number(t, &v) && v <= 65535) {
        x->ports[x->entries] = v;
    } else if (is(name, "dd:Priority") && x->entries < 4) {
        x->priorities[x->entries] = number(t, &v) ? v : 0;
        x->entries++;
    } else if (is(name, "dd:Value") && p->interval != 0 && number(t, &v)) {
        p->value = v;
        if (p->interval == 1) {
            x->whitespace = v;
            x->hasWhitespace = true;
        } else {
            x->backoff = v;
            x->hasBackoff = true;
        }
    } else if (is(name, "dd:Unit") && p->interval != 0) {
        uint32_t factor = strcmp(t, "minutes") == 0 ? 60 : strcmp(t, "hours") == 0 ? 3600 : 1;
        bool *named = p->interval == 1 ? &x->hasWhitespace : &x->hasBackoff;
        uint32_t *target = p->interval == 1 ? &x->whitespace : &x->backoff;
        if (*named && factor > 1) {
            if (p->value > 0xFFFFFFFFu / factor)
                *named = false; // past 32 bits: not taken
            else
                *target = p->value * factor;
        }
    } else if (is(name, "dd3:WhiteSpaceInterval") || is(name, "dd3:MaxBackoffLimit")) {
        p->interval = 0;
    }
}

void XMLCALL onEnd(void *data, const XML_Char *name)
{
    Parse *p = (Parse *)data;
    const char *t = p->text;
    bool empty = blank(t);
    if (p->xmpp) {
        endXmpp(p, name, empty ? "" : t);
    } else if (!empty) {
        PellorQdmDyn *d = p->dyn;
        bool allowed = p->context == 2, cloud = p->context == 1;
        if (is(name, "ep:OptIn"))
            keep(d->optIn, sizeof d->optIn, t);
        else if (is(name, "ep:RegistrationState"))
            keep(d->registrationState, sizeof d->registrationState, t);
        else if (is(name, "ep:XMPPConnectionState"))
            keep(d->connectionState, sizeof d->connectionState, t);
        else if (is(name, "ep:EmailService"))
            keep(allowed ? d->email : cloud ? d->cloudEmail : d->email, sizeof d->email, allowed || cloud ? t : "");
        else if (is(name, "ep:SipService"))
            keep(allowed ? d->sip : cloud ? d->cloudSip : d->sip, sizeof d->sip, allowed || cloud ? t : "");
        else if (is(name, "ep:MobileAppsService"))
            keep(allowed ? d->apps : cloud ? d->cloudApps : d->apps, sizeof d->apps, allowed || cloud ? t : "");
    }
    p->textLength = 0;
    p->text[0] = 0;
}

PellorQdmParse run(Parse *p, const char *body, size_t length)
{
    p->parser = XML_ParserCreate("UTF-8");
    if (p->parser == nullptr)
        return PellorQdmParse::Malformed;
    XML_SetUserData(p->parser, p);
    XML_SetElementHandler(p->parser, onStart, onEnd);
    XML_SetCharacterDataHandler(p->parser, onText);
    bool ok = XML_Parse(p->parser, body, (int)length, 1) == XML_STATUS_OK;
    XML_ParserFree(p->parser);
    if (p->readOnly)
        return PellorQdmParse::ReadOnly;
    return ok ? PellorQdmParse::Ok : PellorQdmParse::Malformed;
}

} // namespace

PellorQdmParse PellorQdm_XMLParse(const char *body, size_t length, PellorQdmDyn *out)
{
    memset(out, 0, sizeof *out);
    Parse p = {};
    p.dyn = out;
    return run(&p, body, length);
}

PellorQdmParse PellorQdmXMPP_XMLParse(const char *body, size_t length, PellorQdmXmpp *out)
{
    memset(out, 0, sizeof *out);
    Parse p = {};
    p.xmpp = true;
    p.x = out;
    return run(&p, body, length);
}
