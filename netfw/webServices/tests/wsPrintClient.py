#!/usr/bin/env python3
"""A WS-Print client on the standard library: SOAP 1.2 requests with the WS-Addressing header to
http://HOST:3910/, SendDocument as multipart/related with the document in an MTOM part (an XOP
include in DocumentData), streamed from its file. Prints the reply's body (the HTTP status on
stderr).

    wsPrintClient.py HOST create NAME USER
    wsPrintClient.py HOST send JOBID FILE FORMAT [COMPRESSION]
    wsPrintClient.py HOST cancel JOBID
    wsPrintClient.py HOST add
    wsPrintClient.py HOST rate N
"""
import http.client
import os
import sys
import uuid

WPRT = "http://schemas.microsoft.com/windows/2006/08/wdp/print"
BOUNDARY = "wsprint-client-boundary-7d2e"


def envelope(host, operation, body):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:p="%s">'
            '<s:Header><a:To>http://%s:3910/</a:To><a:Action>%s/%s</a:Action>'
            '<a:MessageID>urn:uuid:%s</a:MessageID><a:ReplyTo><a:Address>'
            'http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>'
            '</s:Header><s:Body>%s</s:Body></s:Envelope>'
            % (WPRT, host, WPRT, operation, uuid.uuid4(), body)).encode()


def create(host, name, user):
    user_element = "<p:JobOriginatingUserName>%s</p:JobOriginatingUserName>" % user if user else ""
    return envelope(host, "CreatePrintJob",
                    "<p:CreatePrintJobRequest><p:PrintTicket><p:JobDescription><p:JobName>%s</p:JobName>%s"
                    "</p:JobDescription><p:JobProcessing><p:Copies>1</p:Copies></p:JobProcessing>"
                    "<p:DocumentProcessing><p:MediaSizeName>iso_a4_210x297mm</p:MediaSizeName>"
                    "<p:Sides>OneSided</p:Sides></p:DocumentProcessing></p:PrintTicket></p:CreatePrintJobRequest>"
                    % (name, user_element))


def send_document(host, job, fmt, compression):
    return envelope(host, "SendDocument",
                    "<p:SendDocumentRequest><p:JobId>%s</p:JobId><p:DocumentDescription>"
                    "<p:Compression>%s</p:Compression><p:Format>%s</p:Format><p:DocumentName>doc</p:DocumentName>"
                    "</p:DocumentDescription><p:LastDocument>true</p:LastDocument><p:DocumentData>"
                    '<xop:Include xmlns:xop="http://www.w3.org/2004/08/xop/include" href="cid:document@client"/>'
                    "</p:DocumentData></p:SendDocumentRequest>" % (job, compression, fmt))


def post(host, body, content_type, length, pieces):
    c = http.client.HTTPConnection(host, 3910, timeout=120)
    c.putrequest("POST", "/")
    c.putheader("Content-Type", content_type)
    c.putheader("Content-Length", str(length))
    c.endheaders()
    for piece in pieces:
        c.send(piece)
    r = c.getresponse()
    sys.stderr.write("HTTP %d\n" % r.status)
    out = r.read()
    c.close()
    return out


CONTENT_TYPE = ('multipart/related; type="application/xop+xml"; start="<root@client>"; '
                'start-info="application/soap+xml"; boundary="%s"' % BOUNDARY)


def mtom_parts(host, job, fmt, compression="None"):
    """The multipart body of SendDocument around the document: what comes before it, after it."""
    soap = send_document(host, job, fmt, compression)
    head = ("--%s\r\nContent-Type: application/xop+xml; charset=UTF-8; type=\"application/soap+xml\"\r\n"
            "Content-Transfer-Encoding: binary\r\nContent-ID: <root@client>\r\n\r\n" % BOUNDARY).encode() + soap
    head += ("\r\n--%s\r\nContent-Type: %s\r\nContent-Transfer-Encoding: binary\r\n"
             "Content-ID: <document@client>\r\n\r\n" % (BOUNDARY, fmt)).encode()
    return head, ("\r\n--%s--\r\n" % BOUNDARY).encode()


def main():
    host, op, *args = sys.argv[1:]
    if op == "send":
        job, path, fmt = args[:3]
        head, tail = mtom_parts(host, job, fmt, args[3] if len(args) > 3 else "None")
        size = os.path.getsize(path)

        def pieces():
            yield head
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(1 << 16)
                    if not chunk:
                        break
                    yield chunk
            yield tail

        out = post(host, None, CONTENT_TYPE, len(head) + size + len(tail), pieces())
    else:
        if op == "create":
            soap = create(host, args[0], args[1] if len(args) > 1 else "")
        elif op == "cancel":
            soap = envelope(host, "CancelJob", "<p:CancelJobRequest><p:JobId>%s</p:JobId></p:CancelJobRequest>"
                            % args[0])
        elif op == "add":
            soap = envelope(host, "AddDocument", "<p:AddDocumentRequest/>")
        elif op == "rate":
            soap = envelope(host, "SetEventRate", "<p:SetEventRateRequest><p:EventRate>%s</p:EventRate>"
                            "</p:SetEventRateRequest>" % args[0])
        elif op == "elements":  # the names asked, as given ("wprt:PrinterStatus" ...)
            names = "".join("<p:Name>%s</p:Name>" % n for n in args)
            soap = envelope(host, "GetPrinterElements", "<p:GetPrinterElementsRequest><p:RequestedElements>%s"
                            "</p:RequestedElements></p:GetPrinterElementsRequest>" % names)
        elif op == "active":
            soap = envelope(host, "GetActiveJobs", "<p:GetActiveJobsRequest/>")
        elif op == "history":
            soap = envelope(host, "GetJobHistory", "<p:GetJobHistoryRequest/>")
        else:
            sys.exit("unknown operation " + op)
        out = post(host, soap, "application/soap+xml; charset=utf-8", len(soap), [soap])
    sys.stdout.buffer.write(out)


if __name__ == "__main__":
    main()
