// The packet capture page over the capture's stand-in and the host's capture file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pcapLib.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "zvkhost.h"

using namespace netpages;

namespace {

std::string capturePath()
{
    char path[512];
    return zvkhostPath(PCAP_FILE_NAME, path, sizeof path);
}

struct Pcap : testing::Test {
    int (*saved)(EwsContext_s *, const char *) = nullptr;
    void SetUp() override
    {
        saved = webuiSendReply;
        webuiSendReply = recordReply;
        pcap_stop();
        pcap_set_filter_state(0);
        pcap_set_pkt_size(1540);
        unlink(capturePath().c_str());
    }
    void TearDown() override
    {
        pcap_stop();
        webuiSendReply = saved;
        unlink(capturePath().c_str());
    }
};

// A start post with every settings field.
Post startPost(const char *filter, const char *port, const char *ip, const char *mac)
{
    Post p(&vorawebForm_PCAPForm);
    p.text("Start", "Start")
        .option("PCAPInterface", "All_network_interfaces")
        .text("PCAP_Packet_Size", "200")
        .text("PCAP_Number_Of_Packets", "50")
        .option("PCAP_Ring_Buffer", "RingBuffOff")
        .option("PCAP_Filter", filter)
        .text("PCAP_Filter_port", port)
        .text("PCAP_Filter_ip_addr", ip)
        .text("PCAP_Filter_mac_addr", mac);
    return p;
}

TEST_F(Pcap, StartTakesTheSettingsAndRefusesABadFilter)
{
    struct Case {
        const char *filter, *port, *ip, *mac;
        const char *reply, *message;
        bool starts;
    } cases[] = {
        // The filter fields are ignored with the filter off, even when they are wrong.
        {"FilterOff", "x", "no address", "zz", "pcap.htm", "", true},
        {"FilterOn", "9100", "10.1.2.3", "00-11-22-33-44-55", "pcap.htm", "", true},
        {"FilterOn", "9100", "fe80::1", "00:11:22:33:44:55", "pcap.htm", "", true},
        {"FilterOn", "70000", "10.1.2.3", "00:11:22:33:44:55", "success_result.htm",
         "Invalid port 70000 in capture filter. <br />", false},
        {"FilterOn", "9100", "<b>x</b>", "00:11:22:33:44:55", "success_result.htm",
         "Invalid IP address &lt;b&gt;x&lt;/b&gt; in capture filter. <br />", false},
        {"FilterOn", "9100", "10.1.2.3", "00:11:22:33:44", "success_result.htm",
         "Invalid MAC address 00:11:22:33:44 in capture filter. <br />", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.port + " " + c.ip + " " + c.mac);
        pcap_stop();
        Post p = startPost(c.filter, c.port, c.ip, c.mac);
        EXPECT_EQ(p.submit(ewaFormSubmit_PCAPForm), c.reply);
        EXPECT_EQ(p.result, c.message);
        EXPECT_EQ(p.resultPage, 91u);
        EXPECT_EQ(pcap_get_state(), c.starts ? 1 : 0);
        if (c.starts) {
            EXPECT_EQ(pcap_get_iface(), 1);
            EXPECT_EQ(pcap_get_pkt_size(), 200);
            EXPECT_EQ(pcap_get_max_pkts(), 50);
            EXPECT_EQ(pcap_get_ring_buf_state(), 0);
            EXPECT_EQ(pcap_get_filter_state(), strcmp(c.filter, "FilterOn") == 0 ? 1 : 0);
        }
    }
    Post shown(&vorawebForm_PCAPForm);
    shown.serve(ewaFormServe_PCAPForm);
    EXPECT_EQ(shown.value("PCAPInterface"), 2u);
    EXPECT_EQ(shown.shown("PCAP_Packet_Size"), "200");
    EXPECT_EQ(shown.value("PCAP_Ring_Buffer"), 4u);
    // The last refusal kept the port and address set before it; the refused MAC is cleared.
    EXPECT_EQ(shown.shown("PCAP_Filter_port"), "9100");
    EXPECT_EQ(shown.shown("PCAP_Filter_ip_addr"), "10.1.2.3");
    EXPECT_EQ(shown.shown("PCAP_Filter_mac_addr"), "00:00:00:00:00:00");
}

TEST_F(Pcap, SettingsChangeOnlyWhileNoCaptureRuns)
{
    ASSERT_EQ(startPost("FilterOff", "", "", "").submit(ewaFormSubmit_PCAPForm), "pcap.htm");
    Request r;
    EXPECT_STREQ(getPCAPState(&r.context), "Capture In Progress");
    EXPECT_STREQ(getPCAPPackets(), "0");
    Post again = startPost("FilterOn", "80", "10.0.0.1", "00:11:22:33:44:55");
    again.text("PCAP_Packet_Size", "100");
    EXPECT_EQ(again.submit(ewaFormSubmit_PCAPForm), "success_result.htm");
    EXPECT_EQ(again.result, "Packet Capture is in Progress. <br />");
    EXPECT_EQ(pcap_get_pkt_size(), 200);
    EXPECT_EQ(pcap_get_filter_state(), 0);
    EXPECT_EQ(pcap_set_filter_port(80), -1);

    // A start missing one settings field only shows the page again.
    pcap_stop();
    Post partial(&vorawebForm_PCAPForm);
    partial.text("Start", "Start").text("PCAP_Packet_Size", "100");
    EXPECT_EQ(partial.submit(ewaFormSubmit_PCAPForm), "pcap.htm");
    EXPECT_EQ(pcap_get_state(), 0);
    EXPECT_STREQ(getPCAPState(&r.context), "Not Capturing");
}

TEST_F(Pcap, StopDumpsAndTheDownloadReadsTheFileInPieces)
{
    Post stopped(&vorawebForm_PCAPForm);
    stopped.text("Stop", "Stop");
    EXPECT_EQ(stopped.submit(ewaFormSubmit_PCAPForm), "success_result.htm");
    EXPECT_EQ(stopped.result, "Packet Capture has not started. <br />");

    // No capture file: refused on the page, and the download's get finds nothing.
    Post missing(&vorawebForm_PCAPForm);
    missing.text("Export", "Export");
    EXPECT_EQ(missing.submit(ewaFormSubmit_PCAPForm), "success_result.htm");
    EXPECT_EQ(missing.result, "PCAP file not present. <br />");
    Request none;
    EXPECT_EQ(pcapFileGet(&none.context, nullptr, nullptr), nullptr);
    EXPECT_EQ(none.connection.pcapFd, -1);

    ASSERT_EQ(startPost("FilterOff", "", "", "").submit(ewaFormSubmit_PCAPForm), "pcap.htm");
    Post stop(&vorawebForm_PCAPForm);
    stop.text("Stop", "Stop");
    EXPECT_EQ(stop.submit(ewaFormSubmit_PCAPForm), "pcap.htm");
    EXPECT_EQ(pcap_get_state(), 0);

    Request r;
    r.connection.pcapFd = -1;
    ASSERT_EQ(pcapFileGet(&r.context, nullptr, nullptr), &r.context);
    EXPECT_GE(r.connection.pcapFd, 1);
    std::string file;
    uint8_t piece[7];
    for (int n; (n = pCapFileRead(&r.context, &r.context, piece, sizeof piece)) > 0;)
        file.append((const char *)piece, (size_t)n);
    EXPECT_EQ(pcapFileClose(&r.context, 0), 0);
    EXPECT_EQ(r.connection.pcapFd, -1);
    ASSERT_EQ(file.size(), 24u); // the global header: no frames reach the capture yet
    const uint8_t magic[] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0};
    EXPECT_EQ(memcmp(file.data(), magic, sizeof magic), 0);
    EXPECT_EQ((uint8_t)file[20], 1); // Ethernet for the active interface
    EXPECT_EQ(pCapFileRead(&r.context, &r.context, piece, sizeof piece), 0); // closed
}

TEST_F(Pcap, RefreshRedirectsAndNoButtonShowsThePage)
{
    Post refresh(&vorawebForm_PCAPForm);
    refresh.text("Refresh", "Refresh");
    Request r;
    EXPECT_STREQ((const char *)ewaFormSubmit_PCAPForm(&r.context, refresh.block.data()), "pcap.htm");
    Post none(&vorawebForm_PCAPForm);
    EXPECT_EQ(none.submit(ewaFormSubmit_PCAPForm), "pcap.htm");
}

} // namespace
