#!/usr/bin/env python3
"""The WS-Print events as a subscriber meets them: zvkhost in a network namespace of its own with
the printer's events under control, a sink (sink.py, the standard library's HTTP server) on the
far side of a veth pair subscribed over 3910 with curl to the six events. A printed job gives its
JobStatusEvent and JobEndStateEvent; paper out gives a condition event and a summary event, a jam
over it nothing new, the jam cleared nothing while the paper is out, the paper back the cleared
event and the summary back to idle."""
import json
import os
import subprocess
import sys
import time

import wsPrintClient  # noqa: F401 (the client's module is run on the far side)
from telnetConsole import CARD
from wsE2E import fail, local, route_card, serve_at_card_address, xpath
from zvkPrinter import PrinterEvents, Printer, run_folder

here = os.path.dirname(os.path.abspath(__file__))
FAR = "10.77.0.2"
SINK_PORT = 8089
PRINT = "http://schemas.microsoft.com/windows/2006/08/wdp/print"
WSE = "http://schemas.xmlsoap.org/ws/2004/08/eventing"
EVENTS = ["JobStatusEvent", "JobEndStateEvent", "PrinterStatusConditionEvent",
          "PrinterStatusConditionClearedEvent", "PrinterStatusSummaryEvent", "PrinterElementsChangeEvent"]


def far(*args, **kw):
    return subprocess.run([os.environ["ZVK_NETNS_RUN"], "--far", *args], **kw)


def subscribe(root, event):
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:e="%s"><s:Header>'
            '<a:To>http://%s:3910/</a:To><a:Action>%s/Subscribe</a:Action><a:MessageID>uuid:sub-%s</a:MessageID>'
            '</s:Header><s:Body><e:Subscribe><e:Delivery><e:NotifyTo><a:Address>http://%s:%d/sink</a:Address>'
            '</e:NotifyTo></e:Delivery><e:Filter>%s/%s</e:Filter></e:Subscribe></s:Body></s:Envelope>'
            % (WSE, CARD, WSE, event, FAR, SINK_PORT, PRINT, event))
    path = os.path.join(root, "subscribe.xml")
    with open(path, "w") as f:
        f.write(body)
    r = far("curl", "-s", "--max-time", "15", "-H", "Content-Type: application/soap+xml; charset=utf-8",
            "--data-binary", "@" + path, "http://%s:3910/" % CARD, capture_output=True)
    if not xpath(r.stdout, "string(%s)" % local("Identifier")):
        fail("no subscription to %s:\n%s" % (event, r.stdout.decode(errors="replace")))


def received(out):
    try:
        with open(out) as f:
            return [json.loads(line)["body"] for line in f if line.strip()]
    except FileNotFoundError:
        return []


def client(*args):
    r = far(sys.executable, os.path.join(here, "wsPrintClient.py"), CARD, *args, capture_output=True, timeout=180)
    if not r.stdout:
        fail("no reply to %s: %s" % (args, r.stderr.decode(errors="replace")))
    return r.stdout


def main():
    host = sys.argv[1]
    route_card()
    with run_folder("wsevents") as root:
        out = os.path.join(root, "sink.jsonl")
        sink = subprocess.Popen([os.environ["ZVK_NETNS_RUN"], "--far", sys.executable, os.path.join(here, "sink.py"),
                                 FAR, str(SINK_PORT), out])
        printer = Printer(host, root, "--printer-control")
        try:
            serve_at_card_address(printer)
            for e in EVENTS:
                subscribe(root, e)
            events = PrinterEvents(root)

            # A printed job: its status at the beat, its end state at once.
            document = os.path.join(root, "page.pwg")
            with open(document, "wb") as f:
                f.write(b"RaS2" + os.urandom(4096))
            # The client sends the name as XML: the card reads "Tea & <cake>".
            job = xpath(client("create", "Tea &amp; &lt;cake&gt;", "ann"), "string(%s)" % local("JobId"))
            # Pending until the document comes: its status goes out at the next beat.
            end = time.time() + 30
            while not any("<wprt:JobStatusEvent>" in b and "<wprt:JobId>%s</wprt:JobId>" % job in b and
                          "<wprt:JobState>Pending</wprt:JobState>" in b for b in received(out)):
                if time.time() > end:
                    fail("no status event of job %s:\n%s" % (job, "\n".join(received(out))))
                printer.pump(0.2)
            client("send", job, document, "image/pwg-raster")
            end = time.time() + 60
            while not any("<wprt:JobEndStateEvent>" in b for b in received(out)):
                if time.time() > end:
                    fail("no end-state event:\n" + "\n".join(received(out)))
                printer.pump(0.2)
            bodies = received(out)
            ended = [b for b in bodies if "<wprt:JobEndStateEvent>" in b][0]
            for part in ["<wprt:JobId>%s</wprt:JobId>" % job, "<wprt:JobCompletedState>Completed<",
                         "<wprt:JobName>Tea &amp; &lt;cake&gt;</wprt:JobName>",
                         "<wprt:JobOriginatingUserName>ann</wprt:JobOriginatingUserName>"]:
                if part not in ended:
                    fail("the end-state event lacks %s:\n%s" % (part, ended))
            # The job queries and the printer's elements through the serializer.
            history = client("history").decode(errors="replace")
            if "<wprt:JobId>%s</wprt:JobId>" % job not in history or "Tea &amp; &lt;cake&gt;" not in history:
                fail("the job history lacks the job:\n" + history)
            elements = client("elements", "wprt:PrinterConfiguration", "wprt:PrinterStatus",
                              "wprt:VendorSection").decode(errors="replace")
            for part in ["<wprt:Name>Internal Storage</wprt:Name>", "<wprt:PrinterState>Idle</wprt:PrinterState>",
                         'Name="wprt:VendorSection" Valid="false"', "GetPrinterElementsResponse"]:
                if part not in elements:
                    fail("GetPrinterElements lacks %s:\n%s" % (part, elements))
            printer.pump(3)  # the summaries of the job's own states go out
            seen = len(received(out))

            def new_since(n):
                return received(out)[n:]

            # The printer reports the paper out with an intervention: the two may come in one
            # pass or two, a higher condition under the same id.
            events.raise_event("paper-out")
            end = time.time() + 30
            while True:
                got = new_since(seen)
                condition = [b for b in got if "<wprt:PrinterStatusConditionEvent>" in b and
                             "InputTraySupplyEmpty" in b and 'Id="100"' in b]
                summary = [b for b in got if "<wprt:PrinterStatusSummaryEvent>" in b and
                           "<wprt:PrinterPrimaryStateReason>MediaEmpty<" in b]
                if condition and summary:
                    break
                if time.time() > end:
                    fail("no paper-out condition and media-empty summary:\n" + "\n".join(got))
                printer.pump(0.2)
            printer.pump(3)
            seen = len(received(out))
            events.raise_event("paper-jam")
            events.raise_event("paper-jam-cleared")
            printer.pump(3)
            if any("Condition" in b for b in new_since(seen)):
                fail("a jam over paper out and its clearing raised condition events:\n" + "\n".join(new_since(seen)))
            events.raise_event("paper-out-cleared")
            end = time.time() + 30
            while not any("<wprt:PrinterStatusConditionClearedEvent>" in b for b in new_since(seen)):
                if time.time() > end:
                    fail("no cleared event:\n" + "\n".join(new_since(seen)))
                printer.pump(0.2)
            cleared = [b for b in new_since(seen) if "ConditionClearedEvent" in b][0]
            if "<wprt:ConditionId>100</wprt:ConditionId>" not in cleared:
                fail("the cleared event names another condition:\n" + cleared)
            end = time.time() + 30
            while not any("<wprt:PrinterState>Idle</wprt:PrinterState>" in b for b in new_since(seen)):
                if time.time() > end:
                    fail("the summary did not go back to idle:\n" + "\n".join(new_since(seen)))
                printer.pump(0.2)
            events.close()
        finally:
            printer.stop()
            sink.terminate()
    print("WS-Print events: a job's status and end state, paper out, a jam and its clearing, at the sink")


if __name__ == "__main__":
    main()
