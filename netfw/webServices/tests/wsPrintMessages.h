// WS-Print requests as a client sends them: SOAP 1.2 envelopes with the WS-Addressing header,
// posted plain or as multipart/related with the document in an MTOM part (XOP include).
#ifndef WS_PRINT_MESSAGES_H
#define WS_PRINT_MESSAGES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace wsPrintMessages {

inline const char kWprt[] = "http://schemas.microsoft.com/windows/2006/08/wdp/print";

// Bytes of a document: no form feeds, no PJL, no MIME boundary.
inline std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t k = 0; k < n; k++) {
        x = x * 1103515245u + 12345u;
        s[k] = (char)('A' + (x >> 16) % 26);
    }
    return s;
}

inline std::string envelope(const std::string &operation, const std::string &body)
{
    return std::string(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
               "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:p=\"") +
           kWprt + "\"><s:Header><a:To>http://10.0.0.1:3910/</a:To><a:Action>" + kWprt + "/" + operation +
           "</a:Action><a:MessageID>urn:uuid:6b5a0c1e-0000-4000-8000-000000000001</a:MessageID>"
           "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
           "</a:ReplyTo></s:Header><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

inline std::string createPrintJob(const std::string &name, const std::string &user)
{
    return envelope("CreatePrintJob", "<p:CreatePrintJobRequest><p:PrintTicket><p:JobDescription><p:JobName>" + name +
                                          "</p:JobName><p:JobOriginatingUserName>" + user +
                                          "</p:JobOriginatingUserName></p:JobDescription></p:PrintTicket>"
                                          "</p:CreatePrintJobRequest>");
}

inline std::string setEventRate(int rate)
{
    return envelope("SetEventRate", "<p:SetEventRateRequest><p:EventRate>" + std::to_string(rate) +
                                        "</p:EventRate></p:SetEventRateRequest>");
}

inline std::string cancelJob(int32_t id)
{
    return envelope("CancelJob",
                    "<p:CancelJobRequest><p:JobId>" + std::to_string(id) + "</p:JobId></p:CancelJobRequest>");
}

inline std::string sendDocument(int32_t id, const std::string &format, const std::string &compression = "None")
{
    return envelope("SendDocument",
                    "<p:SendDocumentRequest><p:JobId>" + std::to_string(id) +
                        "</p:JobId><p:DocumentDescription><p:Compression>" + compression +
                        "</p:Compression><p:Format>" + format +
                        "</p:Format></p:DocumentDescription><p:LastDocument>true</p:LastDocument>"
                        "<p:DocumentData><xop:Include xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" "
                        "href=\"cid:doc@wsprint\"/></p:DocumentData></p:SendDocumentRequest>");
}

inline std::string httpPost(const std::string &soap)
{
    return "POST / HTTP/1.1\r\nHost: 10.0.0.1:3910\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(soap.size()) + "\r\n\r\n" + soap;
}

inline std::string mtomPost(const std::string &soap, const std::string &document, const std::string &type)
{
    const std::string b = "wsprint-part-boundary";
    std::string body = "--" + b +
                       "\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
                       "Content-Transfer-Encoding: binary\r\nContent-ID: <root@wsprint>\r\n\r\n" +
                       soap + "\r\n--" + b + "\r\nContent-Type: " + type +
                       "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <doc@wsprint>\r\n\r\n" + document +
                       "\r\n--" + b + "--\r\n";
    return "POST / HTTP/1.1\r\nHost: 10.0.0.1:3910\r\nContent-Type: multipart/related; type=\"application/xop+xml\"; "
           "start=\"<root@wsprint>\"; start-info=\"application/soap+xml\"; boundary=\"" +
           b + "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace wsPrintMessages

#endif
