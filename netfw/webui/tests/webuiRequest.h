// A request made by hand over the web server's real context accessors, for the page tests.
#ifndef WEBUI_REQUEST_H
#define WEBUI_REQUEST_H

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cardUp.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "nls.h"
#include "qvApi.h"

// The card up to its transaction manager, once for the binary's suites.
inline testing::AssertionResult webuiCardUp()
{
    static testing::AssertionResult up = cardUpTo(CardLevel::Sessions);
    return up;
}

namespace {

// A key the card up to its sessions does not make, made for a test with the cell that holds it
// (a key that exists is left as it is).
inline testing::AssertionResult webuiKeyWord(uint32_t key, uint32_t *cell, uint32_t initial = 0)
{
    uint32_t v = 0;
    if (dmGetUint32(key, &v, 0) >= 0 ||
        dmCreateUint32(key, dmGetDefault, dmSetDefault, dmValDefault, initial, cell, 1) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cannot make key " << std::hex << key;
}
inline testing::AssertionResult webuiKeyText(uint32_t key, char *cell, uint32_t size)
{
    char t[8];
    if (dmGetString(key, t, sizeof t, 0) >= 0 ||
        dmCreateString(key, dmGetDefault, dmSetDefault, dmValDefault, "", size, cell, 1) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cannot make key " << std::hex << key;
}

// The compiled text of an NLS id in an NLS language (20 English).
inline std::string nls(int id, int nlsLanguage = 20)
{
    char b[256] = "";
    qvNLSGetUtf8String(id, nlsLanguage, 102, 14, sizeof b, b);
    return b;
}

// One request: the query as received, cookies, an Accept-Language header, its connection.
struct Request {
    EwaNetHandle_s connection{};
    EwsContext_s context{};
    std::vector<EwaNetBuffer_s> buffers;
    std::vector<std::string> texts;
    std::vector<EwsCookie> cookies;
    std::vector<std::string> cookieTexts;

    explicit Request(const char *query = nullptr, const char *acceptLanguage = nullptr,
                     std::vector<std::pair<std::string, std::string>> cookiePairs = {})
    {
        buffers.reserve(8);
        texts.reserve(8);
        context.connection = &connection;
        if (query != nullptr)
            span(context.query, query);
        if (acceptLanguage != nullptr) {
            span(context.headers[EWS_HDR_ACCEPT_LANGUAGE], acceptLanguage);
            context.headerSeen |= 1u << EWS_HDR_ACCEPT_LANGUAGE;
        }
        cookieTexts.reserve(2 * cookiePairs.size());
        cookies.resize(cookiePairs.size());
        for (size_t k = 0; k < cookiePairs.size(); k++) {
            cookieTexts.push_back(cookiePairs[k].first);
            cookieTexts.push_back(cookiePairs[k].second);
            cookies[k].name = &cookieTexts[2 * k][0];
            cookies[k].value = &cookieTexts[2 * k + 1][0];
            cookies[k].next = k + 1 < cookiePairs.size() ? &cookies[k + 1] : nullptr;
        }
        context.cookies = cookies.empty() ? nullptr : &cookies[0];
    }
    Request(const Request &) = delete;

    void span(EwsString &s, const char *text)
    {
        texts.emplace_back(text);
        EwaNetBuffer_s b{};
        b.data = (uint8_t *)&texts.back()[0];
        b.length = (uint32_t)strlen(text);
        buffers.push_back(b);
        s.buffer = &buffers.back();
        s.offset = 0;
        s.length = b.length;
    }
    // A header as received (the Host into the context's kept host).
    void header(uint32_t slot, const char *value)
    {
        span(slot == EWS_HDR_HOST ? context.host : context.headers[slot], value);
        context.headerSeen |= 1u << slot;
    }
    EwsContext_s *operator&() { return &context; }
    std::string result() const { return connection.resultText; }
};

} // namespace

#endif
