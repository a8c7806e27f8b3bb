// The MAC-level socket family ("MAC", 42): its domain and datagram protocol, the user
// requests, the MUX binding per socket with its receive, shutdown and restart callbacks, and
// the send queue. Every request and callback runs under the network lock.
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "endLib.h"
#include "macSock.h"
#include "sockLib.h"
#include "sockProto.h"

int macMuxRecv(void *, long, M_BLK_ID chain, void *, void *argument);
int macMuxShutdown(void *, void *argument);
void macMuxError(END_OBJ *, void *, void *);

namespace {

enum Request {
    kAttach = 0,
    kDetach = 1,
    kBind = 2,
    kListen = 3,
    kConnect = 4,
    kAccept = 5,
    kDisconnect = 6,
    kShutdown = 7,
    kRcvd = 8,
    kSend = 9,
    kAbort = 10,
    kControl = 11,
    kSense = 12,
    kRcvOob = 13,
    kSockaddr = 15,
    kPeeraddr = 16,
    kConnect2 = 17
};

// BSD error numbers of the answers.
enum { kEinval = 22, kEopnotsupp = 45, kEaddrnotavail = 49, kEnobufs = 55, kEisconn = 56, kEnotconn = 57 };
const int kShutdownError = 62;
const int kBufferSpace = 8192;

struct MacPcb {
    struct socket *so;
    sockaddr_mac local;
    sockaddr_mac foreign; // a zero MAC: not connected
    uint32_t received, sent;
    uint16_t type;
    void *binding;
    END_OBJ *ifp;
    M_BLK_ID head, tail;
    int count, limit;
    uint32_t dropped; // sends refused with the queue full
    uint32_t rxDropped; // frames freed with the receive buffer full
    MacPcb *nextLive;
};

// The sockets' control blocks in use (under the network lock). A MUX callback may come from a
// dispatch that began before the socket was closed: it finds its block here, still bound to
// the callback's binding, or does nothing.
MacPcb *g_live;

bool liveBinding(const MacPcb *pcb, const void *binding)
{
    for (const MacPcb *p = g_live; p != nullptr; p = p->nextLive)
        if (p == pcb)
            return binding != nullptr && pcb->binding == binding;
    return false;
}

bool zeroMac(const uint8_t *m)
{
    static const uint8_t kZero[6] = {};
    return memcmp(m, kZero, 6) == 0;
}

uint16_t typeOf(const sockaddr_mac &a) { return (uint16_t)(a.smac_type[0] << 8 | a.smac_type[1]); }

// The address of a chain: false unless it holds a whole address of the family.
bool addressOf(M_BLK_ID nam, sockaddr_mac *out)
{
    if (nam == nullptr || nam->mLen < (int)sizeof *out)
        return false;
    memcpy(out, nam->mData, sizeof *out);
    return out->smac_family == AF_MAC;
}

// The first bytes of a chain (at most size): how many.
int headOf(M_BLK_ID chain, uint8_t *out, int size)
{
    int have = 0;
    for (M_BLK_ID m = chain; m != nullptr && have < size; m = m->mNext) {
        int take = m->mLen < size - have ? m->mLen : size - have;
        if (take > 0) {
            memcpy(out + have, m->mData, (size_t)take);
            have += take;
        }
    }
    return have;
}

void freeQueue(MacPcb *pcb)
{
    while (pcb->head != nullptr) {
        M_BLK_ID m = pcb->head;
        pcb->head = m->mNextPkt;
        m->mNextPkt = nullptr;
        m_freem(m);
    }
    pcb->tail = nullptr;
    pcb->count = 0;
}

int macMuxRestart(void *, void *argument);

// ---- the requests

int attach(struct socket *so)
{
    MacPcb *pcb = new (std::nothrow) MacPcb();
    if (pcb == nullptr)
        return kEnobufs;
    pcb->so = so;
    pcb->limit = MAC_SEND_QUEUE;
    pcb->nextLive = g_live;
    g_live = pcb;
    so->so_pcb = pcb;
    soreserve(so, kBufferSpace, kBufferSpace);
    return 0;
}

void detach(struct socket *so, MacPcb *pcb)
{
    if (pcb->binding != nullptr)
        muxUnbind(pcb->binding, pcb->type, nullptr);
    pcb->binding = nullptr;
    soisdisconnected(so);
    sbflush(&so->so_rcv);
    sbflush(&so->so_snd);
    freeQueue(pcb);
    so->so_pcb = nullptr;
    for (MacPcb **p = &g_live; *p != nullptr; p = &(*p)->nextLive)
        if (*p == pcb) {
            *p = pcb->nextLive;
            break;
        }
    delete pcb;
}

// The interface for an address's MAC: the first that is no loopback and, for a MAC given, has it.
END_OBJ *interfaceFor(const uint8_t *mac)
{
    for (int k = 0;; k++) {
        END_OBJ *o = endObjByIndex(k);
        if (o == nullptr)
            return nullptr;
        if (o->mib2Tbl.table.ifType == 24)
            continue;
        if (zeroMac(mac) || memcmp(o->address, mac, 6) == 0)
            return o;
    }
}

int bind(MacPcb *pcb, M_BLK_ID nam)
{
    sockaddr_mac a;
    if (!addressOf(nam, &a) || pcb->binding != nullptr)
        return kEinval;
    a.smac_len = sizeof a;
    END_OBJ *ifp = interfaceFor(a.smac_addr);
    if (ifp == nullptr || ifp->mib2Tbl.table.ifType == 9)
        return kEinval;
    if (typeOf(a) == 0 && a.smac_sap == 0) {
        int sap = 2;
        for (; sap <= 254; sap += 2)
            if (sap != MAC_SAP_SNAP && muxFindByType(ifp->devName, ifp->unit, sap) == nullptr)
                break;
        if (sap > 254)
            return kEaddrnotavail;
        a.smac_sap = (uint8_t)sap;
    }
    uint16_t type = typeOf(a) != 0 ? typeOf(a) : a.smac_sap;
    void *b =
        muxBind(ifp->devName, ifp->unit, macMuxRecv, macMuxShutdown, macMuxRestart, macMuxError, type, "MAC SOCK", pcb);
    if (b == nullptr)
        return kEinval;
    pcb->binding = b;
    pcb->type = type;
    pcb->ifp = ifp;
    memcpy(a.smac_addr, ifp->address, 6);
    pcb->local = a;
    pcb->limit = MAC_SEND_QUEUE;
    return 0;
}

int connect(MacPcb *pcb, M_BLK_ID nam)
{
    sockaddr_mac a;
    if (!addressOf(nam, &a))
        return kEinval;
    if (typeOf(a) == 0 && (a.smac_sap == 0 || a.smac_sap == MAC_SAP_SNAP))
        return kEinval;
    a.smac_len = sizeof a;
    pcb->foreign = a;
    soisconnected(pcb->so);
    return 0;
}

bool connected(const MacPcb *pcb) { return !zeroMac(pcb->foreign.smac_addr); }

// The link header before the chain for the destination: 0, or the error (the chain then freed).
int header(MacPcb *pcb, M_BLK_ID *chain, const sockaddr_mac &to)
{
    int payload = netMblkChainLen(*chain);
    uint8_t h[22];
    int n;
    memcpy(h, to.smac_addr, 6);
    memcpy(h + 6, pcb->local.smac_addr, 6);
    if (to.smac_sap == 0) {
        if (typeOf(pcb->local) == 0 || typeOf(pcb->local) != typeOf(to))
            return kEinval;
        memcpy(h + 12, to.smac_type, 2);
        n = 14;
    } else if (to.smac_sap == MAC_SAP_SNAP) {
        if (typeOf(pcb->local) == 0)
            return kEinval;
        uint16_t length = htons((uint16_t)(payload + 8));
        memcpy(h + 12, &length, 2);
        const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0, 0, 0};
        memcpy(h + 14, snap, 6);
        memcpy(h + 20, to.smac_type, 2);
        n = 22;
    } else {
        if (pcb->local.smac_sap == 0)
            return kEinval;
        uint16_t length = htons((uint16_t)(payload + 3));
        memcpy(h + 12, &length, 2);
        h[14] = to.smac_sap;
        h[15] = pcb->local.smac_sap;
        h[16] = 0x03;
        n = 17;
    }
    M_BLK_ID m = m_prepend(*chain, n, 0);
    *chain = m;
    if (m == nullptr)
        return kEnobufs;
    memcpy(m->mData, h, (size_t)n);
    return 0;
}

int send(MacPcb *pcb, M_BLK_ID m, M_BLK_ID nam)
{
    sockaddr_mac to;
    int error = 0;
    if (nam != nullptr) {
        if (!addressOf(nam, &to) || ((const uint8_t *)nam->mData)[0] < sizeof to)
            error = kEinval;
        else if (connected(pcb))
            error = kEisconn;
    } else if (!connected(pcb)) {
        error = kEnotconn;
    } else {
        to = pcb->foreign;
    }
    if (error == 0)
        error = header(pcb, &m, to);
    if (error != 0) {
        m_freem(m);
        return error;
    }
    if (pcb->count >= pcb->limit) {
        m_freem(m);
        pcb->dropped++;
        return kEnobufs;
    }
    m->mNextPkt = nullptr;
    if (pcb->tail != nullptr)
        pcb->tail->mNextPkt = m;
    else
        pcb->head = m;
    pcb->tail = m;
    pcb->count++;
    macMuxRestart(pcb->binding, pcb);
    return 0;
}

int control(MacPcb *pcb, int cmd, char *data)
{
    if (cmd != MAC_IOC_MAX_PAYLOAD && cmd != MAC_IOC_ADD_MULTI && cmd != MAC_IOC_DEL_MULTI)
        return kEopnotsupp;
    if (data == nullptr || pcb->binding == nullptr)
        return kEinval;
    if (cmd == MAC_IOC_MAX_PAYLOAD) {
        int mtu = pcb->ifp->mib2Tbl.table.ifMtu;
        bool llc = pcb->local.smac_sap != 0 && pcb->local.smac_sap != MAC_SAP_SNAP;
        int most = mtu - (llc ? 3 : 8);
        memcpy(data, &most, sizeof most);
        return 0;
    }
    int rc = cmd == MAC_IOC_ADD_MULTI ? muxMCastAddrAdd(pcb->binding, data) : muxMCastAddrDel(pcb->binding, data);
    return rc == 0 ? 0 : kEinval;
}

int address(const sockaddr_mac &a, M_BLK_ID *out)
{
    if (out == nullptr)
        return kEinval;
    sockaddr_mac copy = a;
    copy.smac_len = sizeof copy;
    copy.smac_family = AF_MAC;
    *out = sockAddrGet(&copy, sizeof copy);
    return *out != nullptr ? 0 : kEnobufs;
}

} // namespace

extern "C" {

int mac_usrreq(struct socket *so, int req, M_BLK_ID m, M_BLK_ID nam, M_BLK_ID control);

} // extern "C"

int mac_usrreq(struct socket *so, int req, M_BLK_ID m, M_BLK_ID nam, M_BLK_ID)
{
    int level = VANTOR_splnet();
    MacPcb *pcb = (MacPcb *)so->so_pcb;
    int error = 0;
    if ((req == kAttach) != (pcb == nullptr)) {
        error = kEinval;
    } else if (req > 16) {
        error = kEopnotsupp;
    } else {
        switch (req) {
        case kAttach: error = attach(so); break;
        case kDetach:
        case kAbort: detach(so, pcb); break;
        case kBind: error = bind(pcb, nam); break;
        case kConnect: error = connect(pcb, nam); break;
        case kDisconnect:
            memset(&pcb->foreign, 0, sizeof pcb->foreign);
            if (so->so_refs == 0)
                detach(so, pcb);
            else
                soisdisconnected(so);
            break;
        case kShutdown: socantsendmore(so); break;
        case kSend:
            error = send(pcb, m, nam);
            m = nullptr;
            break;
        case kControl: error = control(pcb, (int)(intptr_t)m, (char *)nam); break;
        case kSockaddr: error = address(pcb->local, (M_BLK_ID *)nam); break;
        case kPeeraddr: error = address(pcb->foreign, (M_BLK_ID *)nam); break;
        default: error = kEopnotsupp; break;
        }
    }
    // a send's chain belongs to the request whatever it answers
    if (req == kSend && m != nullptr)
        m_freem(m);
    VANTOR_splx(level);
    return error;
}

extern "C" {

int mac_pru_attach(struct socket *so, int) { return mac_usrreq(so, kAttach, nullptr, nullptr, nullptr); }
int mac_pru_detach(struct socket *so) { return mac_usrreq(so, kDetach, nullptr, nullptr, nullptr); }
int mac_pru_bind(struct socket *so, M_BLK_ID nam) { return mac_usrreq(so, kBind, nullptr, nam, nullptr); }
int mac_pru_listen(struct socket *so) { return mac_usrreq(so, kListen, nullptr, nullptr, nullptr); }
int mac_pru_connect(struct socket *so, M_BLK_ID nam) { return mac_usrreq(so, kConnect, nullptr, nam, nullptr); }
int mac_pru_accept(struct socket *so, M_BLK_ID *) { return mac_usrreq(so, kAccept, nullptr, nullptr, nullptr); }
int mac_pru_disconnect(struct socket *so) { return mac_usrreq(so, kDisconnect, nullptr, nullptr, nullptr); }
int mac_pru_shutdown(struct socket *so) { return mac_usrreq(so, kShutdown, nullptr, nullptr, nullptr); }
int mac_pru_rcvd(struct socket *so, int) { return mac_usrreq(so, kRcvd, nullptr, nullptr, nullptr); }
int mac_pru_send(struct socket *so, int, M_BLK_ID m, M_BLK_ID nam, M_BLK_ID control)
{
    return mac_usrreq(so, kSend, m, nam, control);
}
int mac_pru_abort(struct socket *so) { return mac_usrreq(so, kAbort, nullptr, nullptr, nullptr); }
int mac_pru_control(struct socket *so, int cmd, char *data)
{
    return mac_usrreq(so, kControl, (M_BLK_ID)(intptr_t)cmd, (M_BLK_ID)data, nullptr);
}
int mac_pru_sense(struct socket *so, void *) { return mac_usrreq(so, kSense, nullptr, nullptr, nullptr); }
int mac_pru_rcvoob(struct socket *so, M_BLK_ID, int) { return mac_usrreq(so, kRcvOob, nullptr, nullptr, nullptr); }
int mac_pru_sockaddr(struct socket *so, M_BLK_ID *nam)
{
    return mac_usrreq(so, kSockaddr, nullptr, (M_BLK_ID)nam, nullptr);
}
int mac_pru_peeraddr(struct socket *so, M_BLK_ID *nam)
{
    return mac_usrreq(so, kPeeraddr, nullptr, (M_BLK_ID)nam, nullptr);
}
int mac_pru_connect2(struct socket *so, struct socket *)
{
    return mac_usrreq(so, kConnect2, nullptr, nullptr, nullptr);
}

const PR_USRREQS mac_pr_usrreqs = {
    mac_pru_abort,   mac_pru_accept, mac_pru_attach,     mac_pru_bind,     mac_pru_connect,  mac_pru_connect2,
    mac_pru_control, mac_pru_detach, mac_pru_disconnect, mac_pru_listen,   mac_pru_peeraddr, mac_pru_rcvd,
    mac_pru_rcvoob,  mac_pru_send,   mac_pru_sense,      mac_pru_shutdown, mac_pru_sockaddr,
};

} // extern "C"

// ---- the MUX callbacks

int macMuxRecv(void *cookie, long, M_BLK_ID chain, void *, void *argument)
{
    int level = VANTOR_splnet();
    MacPcb *pcb = (MacPcb *)argument;
    if (!liveBinding(pcb, cookie)) {
        VANTOR_splx(level);
        return 0;
    }
    uint8_t head[22];
    int have = headOf(chain, head, (int)sizeof head);
    MacFrameInfo f;
    bool ours = pcb != nullptr && pcb->so != nullptr && macFrameParse(head, have, netMblkChainLen(chain), &f) == 0;
    // only the socket's type or SAP
    if (ours)
        ours = f.ieee8023 && f.dsap != MAC_SAP_SNAP ? f.dsap == pcb->type : f.type == pcb->type;
    sockaddr_mac from;
    memset(&from, 0, sizeof from);
    if (ours) {
        from.smac_len = sizeof from;
        from.smac_family = AF_MAC;
        memcpy(from.smac_addr, f.source, 6);
        from.smac_sap = f.ieee8023 ? f.ssap : 0;
        from.smac_type[0] = (uint8_t)(f.type >> 8);
        from.smac_type[1] = (uint8_t)f.type;
    }
    // a connected socket: its peer only
    if (ours && connected(pcb))
        ours = memcmp(from.smac_addr, pcb->foreign.smac_addr, 6) == 0 &&
               (pcb->foreign.smac_sap == 0 || from.smac_sap == pcb->foreign.smac_sap);
    if (!ours) {
        VANTOR_splx(level);
        return 0;
    }
    int total = netMblkChainLen(chain);
    if (f.frameLength < total)
        m_adj(chain, f.frameLength - total);
    m_adj(chain, f.headerLength);
    pcb->received++;
    struct socket *so = pcb->so;
    if (sbappendaddr(&so->so_rcv, &from, sizeof from, chain, nullptr) == 0) {
        m_freem(chain);
        pcb->rxDropped++;
    }
    sowakeup(so, &so->so_rcv);
    VANTOR_splx(level);
    return 1;
}

int macMuxShutdown(void *cookie, void *argument)
{
    int level = VANTOR_splnet();
    MacPcb *pcb = (MacPcb *)argument;
    if (!liveBinding(pcb, cookie)) {
        VANTOR_splx(level);
        return 0;
    }
    // the MUX frees the binding after this
    pcb->binding = nullptr;
    pcb->so->so_error = kShutdownError;
    sowakeup(pcb->so, &pcb->so->so_rcv);
    sowakeup(pcb->so, &pcb->so->so_snd);
    VANTOR_splx(level);
    return 0;
}

void macMuxError(END_OBJ *, void *, void *) {}

namespace {

int macMuxRestart(void *cookie, void *argument)
{
    int level = VANTOR_splnet();
    MacPcb *pcb = (MacPcb *)argument;
    if (!liveBinding(pcb, cookie)) {
        VANTOR_splx(level);
        return 0;
    }
    while (pcb->head != nullptr && pcb->binding != nullptr) {
        M_BLK_ID m = pcb->head;
        pcb->head = m->mNextPkt;
        if (pcb->head == nullptr)
            pcb->tail = nullptr;
        m->mNextPkt = nullptr;
        pcb->count--;
        int rc = muxSend(pcb->binding, m);
        if (rc == END_ERR_BLOCK) {
            // back to the head; the MUX calls again when the driver can send
            m->mNextPkt = pcb->head;
            pcb->head = m;
            if (pcb->tail == nullptr)
                pcb->tail = m;
            pcb->count++;
            break;
        }
        if (rc == 0)
            pcb->sent++;
    }
    VANTOR_splx(level);
    return 0;
}

const struct protosw kProtocols[1] = {{RTOS_SOCK_DGRAM, nullptr, 0, PR_ATOMIC | PR_ADDR, &mac_pr_usrreqs}};
struct domain g_macDomain = {AF_MAC, "MAC", nullptr, kProtocols, kProtocols + 1, nullptr};

} // namespace

extern "C" {

int netmac_init(void)
{
    int level = VANTOR_splnet();
    static bool done;
    if (!done) {
        done = true;
        addDomain(&g_macDomain);
        sockLibAdd(bsdSockLibInit, AF_MAC);
    }
    VANTOR_splx(level);
    return 0;
}

int zvNetProtoInit(void) { return netmac_init(); }

} // extern "C"
