// The packet capture page "pcap.htm": the capture's state and settings, start, stop and the
// export of the capture file as the download "ZVK.pcap".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ezvHost.h"
#include "pcapLib.h"
#include "sysFlash.h"
#include "webuiPageKit.h"

using namespace webuikit;

namespace {

const VorawebFormRow *const pcapForm = &vorawebForm_PCAPForm;
constexpr uint32_t kResultPcap = 91;
constexpr uint32_t kLoopback = 1, kAllInterfaces = 2, kRingOn = 3, kRingOff = 4, kFilterOn = 5, kFilterOff = 6;
constexpr const char kPage[] = "pcap.htm";
constexpr const char kDownloadName[] = "ZVK.pcap";

const char *const kSettings[] = {"PCAPInterface", "PCAP_Packet_Size", "PCAP_Number_Of_Packets", "PCAP_Ring_Buffer",
                                 "PCAP_Filter",   "PCAP_Filter_port", "PCAP_Filter_ip_addr",    "PCAP_Filter_mac_addr"};

EwsFileSystem *pcapFileHadle = nullptr;

const char *fieldText(void *values, const char *name)
{
    const char *t = webuiFormText(pcapForm, values, name);
    return t != nullptr ? t : "";
}

// resultText := the message with the (escaped) refused value; the reply is the result page.
void *refused(EwsContext_s *context, const char *format, const char *value)
{
    char escaped[160], text[256];
    snprintf(text, sizeof text, format, webuiEscapeText(value, escaped, sizeof escaped));
    setResult(context, text);
    return reply(context, kSuccessPage);
}

void *start(EwsContext_s *context, void *values)
{
    for (const char *name : kSettings)
        if (!webuiFormReturned(pcapForm, values, name))
            return reply(context, kPage);
    if (pcap_get_state()) {
        setResult(context, "Packet Capture is in Progress. <br />");
        return reply(context, kSuccessPage);
    }
    int packetSize = atoi(fieldText(values, "PCAP_Packet_Size"));
    int packets = atoi(fieldText(values, "PCAP_Number_Of_Packets"));
    int ifIndex = webuiFormWord(pcapForm, values, "PCAPInterface") == kAllInterfaces ? 1 : 0;
    pcap_set_ring_buf_state(webuiFormWord(pcapForm, values, "PCAP_Ring_Buffer") == kRingOn ? 1 : 0);
    if (webuiFormWord(pcapForm, values, "PCAP_Filter") == kFilterOn) {
        const char *port = fieldText(values, "PCAP_Filter_port");
        if (pcap_set_filter_port(atoi(port)) != 0) {
            char number[16];
            snprintf(number, sizeof number, "%d", atoi(port));
            return refused(context, "Invalid port %s in capture filter. <br />", number);
        }
        const char *ip = fieldText(values, "PCAP_Filter_ip_addr");
        if (pcap_set_filter_ip_addr(ip) != 0)
            return refused(context, "Invalid IP address %s in capture filter. <br />", ip);
        const char *mac = fieldText(values, "PCAP_Filter_mac_addr");
        if (pcap_set_filter_mac_addr(mac) != 0)
            return refused(context, "Invalid MAC address %s in capture filter. <br />", mac);
        pcap_set_filter_state(1);
    } else {
        pcap_set_filter_state(0);
    }
    // A size the capture refuses keeps the one it has.
    pcap_set_pkt_size(packetSize);
    pcap_start(ifIndex, packets);
    return reply(context, kPage);
}

void *stop(EwsContext_s *context)
{
    if (!pcap_get_state()) {
        setResult(context, "Packet Capture has not started. <br />");
        return reply(context, kSuccessPage);
    }
    pcap_dump();
    return reply(context, kPage);
}

void *exportFile(EwsContext_s *context)
{
    // A missing file is refused here, before the download's header is sent.
    int probe = ezvOpenPcapFile();
    if (probe < 1) {
        if (probe >= 0)
            ezvCloseExternal(probe);
        setResult(context, "PCAP file not present. <br />");
        return reply(context, kSuccessPage);
    }
    ezvCloseExternal(probe);
    if (pcapFileHadle == nullptr)
        pcapFileHadle = ewaExtAppRegister(nullptr, pcapFileGet, nullptr, pCapFileRead, nullptr, pcapFileClose);
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (pcapFileHadle == nullptr || c == nullptr) {
        setResult(context, "PCAP file not present. <br />");
        return reply(context, kSuccessPage);
    }
    c->pcapFd = -1;
    memset(&c->fileParams, 0, sizeof c->fileParams);
    snprintf(c->fileParams.fileName, sizeof c->fileParams.fileName, "%s", kDownloadName);
    snprintf(c->fileParams.mimeType, sizeof c->fileParams.mimeType, "application/x-macbinary");
    c->fileParams.attachmentName = kDownloadName;
    c->fileParams.contentLength = -1;
    c->fileParams.flags = 1;
    if (ewsContextSetFile(context, &c->fileParams, pcapFileHadle) != 0)
        return nullptr; // the request is ended by the server
    return reply(context, kPage);
}

} // namespace

extern "C" {

char *getPCAPState(EwsContext_s *)
{
    static char text[24];
    snprintf(text, sizeof text, "%s", pcap_get_state() ? "Capture In Progress" : "Not Capturing");
    return text;
}

char *getPCAPPackets(void)
{
    static char text[16];
    snprintf(text, sizeof text, "%d", pcap_get_cap_pkts());
    return text;
}

void *pcapFileGet(EwsContext_s *context, EwsFileParams_s *, EwsFileSystem *)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr)
        return nullptr;
    c->pcapFd = ezvOpenPcapFile();
    if (c->pcapFd < 1) {
        if (c->pcapFd == 0)
            ezvCloseExternal(0);
        c->pcapFd = -1;
        return nullptr;
    }
    return context;
}

int pCapFileRead(EwsContext_s *context, void *, uint8_t *bytes, uint32_t size)
{
    EwaNetHandle_s *c = ewsContextNetHandle(context);
    if (c == nullptr || c->pcapFd < 1)
        return 0;
    int n = ezvReadExternal(c->pcapFd, bytes, (int)(size > 0x10000 ? 0x10000 : size));
    return n < 0 ? -1 : n;
}

int pcapFileClose(void *handle, int)
{
    EwaNetHandle_s *c = ewsContextNetHandle((EwsContext_s *)handle);
    if (c != nullptr && c->pcapFd >= 1) {
        ezvCloseExternal(c->pcapFd);
        c->pcapFd = -1;
    }
    return 0;
}

void *ewaFormServe_PCAPForm(EwsContext_s *, void *values)
{
    // The texts outlive the form (web server task only).
    static char packets[16], size[16], port[16], ip[64], mac[24];
    webuiFormSetWord(pcapForm, values, "PCAPInterface", pcap_get_iface() != 0 ? kAllInterfaces : kLoopback);
    snprintf(packets, sizeof packets, "%d", pcap_get_max_pkts());
    webuiFormSetText(pcapForm, values, "PCAP_Number_Of_Packets", packets);
    snprintf(size, sizeof size, "%d", pcap_get_pkt_size());
    webuiFormSetText(pcapForm, values, "PCAP_Packet_Size", size);
    webuiFormSetWord(pcapForm, values, "PCAP_Ring_Buffer", pcap_get_ring_buf_state() ? kRingOn : kRingOff);
    webuiFormSetWord(pcapForm, values, "PCAP_Filter", pcap_get_filter_state() == 1 ? kFilterOn : kFilterOff);
    snprintf(port, sizeof port, "%d", pcap_get_filter_port());
    webuiFormSetText(pcapForm, values, "PCAP_Filter_port", port);
    ip[0] = mac[0] = 0;
    pcap_get_filter_ip_addr(ip, sizeof ip);
    webuiFormSetText(pcapForm, values, "PCAP_Filter_ip_addr", ip);
    pcap_get_filter_mac_addr(mac, sizeof mac);
    webuiFormSetText(pcapForm, values, "PCAP_Filter_mac_addr", mac);
    webuiFormSetText(pcapForm, values, "Start", "Start");
    webuiFormSetText(pcapForm, values, "Stop", "Stop");
    webuiFormSetText(pcapForm, values, "Export", "Export");
    return nullptr;
}

void *ewaFormSubmit_PCAPForm(EwsContext_s *context, void *values)
{
    setResultPage(context, kResultPcap);
    clearResult(context);
    if (webuiFormReturned(pcapForm, values, "Start"))
        return start(context, values);
    if (webuiFormReturned(pcapForm, values, "Stop"))
        return stop(context);
    if (webuiFormReturned(pcapForm, values, "Export"))
        return exportFile(context);
    if (webuiFormReturned(pcapForm, values, "Refresh"))
        return (void *)kPage;
    return reply(context, kPage);
}

} // extern "C"
