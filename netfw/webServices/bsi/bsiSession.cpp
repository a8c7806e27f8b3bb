// bsi:StartSession and bsi:EndSession, as both management services serve them.
#include <string.h>

#include <string>

#include <openssl/crypto.h>

#include "bsiLib.h"
#include "soapBody.h"
#include "soapH.h"

// Opens and ends sessions in a fixed order: the credentials are checked first, then a slot is
// taken for the service task, then the granted role is stored under the new identifier. Ending
// takes the identifier from the SOAP header, and a request without one still gets the normal
// reply.
int bsi__StartSession(struct soap *soap, const SoapBody &body, int taskId)
{
    const std::string *user = body.text("RequestTicket/Credentials/UserNameToken");
    std::string password = body.value("RequestTicket/Credentials/Password");
    BsiLogin login;
    int rc = bsiLibCheckCredentials(user != nullptr ? user->c_str() : nullptr, password.c_str(), &login);
    // Wiped before rc is tested, so a refused login clears this copy as well.
    OPENSSL_cleanse(&password[0], password.size());
    if (rc != kBsiOk)
        return bsiLibFaultHandle(soap, rc);
    char id[kBsiIdLength + 1];
    rc = bsiLibStartSessionFor(taskId, id, sizeof id);
    if (rc != kBsiOk)
        return bsiLibFaultHandle(soap, rc);
    // Admin asked without the administrator's login becomes Guest; an absent RequestedRole reads
    // as "" and maps to Default.
    eUserRole role = bsiLibGrantRole(bsiLibMapRole(body.value("RequestTicket/RequestedRole")), login.administrator);
    bsiLibSetRole(id, role);
    std::string reply = "<bsi:StartSessionResponse><bsi:StartSessionResult>";
    soapXmlElement(reply, "bsi:SessionID", id);
    soapXmlElement(reply, "bsi:GrantedRole", userRole[(uint32_t)role]);
    soapXmlElement(reply, "bsi:SessionLanguage", "en");
    soapXmlElement(reply, "bsi:Name", login.user);
    reply += "</bsi:StartSessionResult></bsi:StartSessionResponse>";
    return soapReplyRaw(soap, reply.c_str());
}

int bsi__EndSession(struct soap *soap)
{
    const char *id = soap->header != nullptr ? soap->header->bsi__SessionID : nullptr;
    if (id != nullptr && bsiLibEndSession(id) != kBsiOk)
        return bsiLibFaultHandle(soap, kBsiNoSession);
    return soapReplyRaw(soap, "<bsi:EndSessionResponse/>");
}
