"""The far side of the MAC-level socket end-to-end test: an 802.1X peer made with scapy. On the
interface given, it sends an EAPOL-Start to the PAE group address and waits for the card's
answer: an EAPOL packet from the card's MAC to this side's MAC carrying an EAP Request/Identity.
Prints the answer and exits 0, or exits 1 when none comes within 20 s."""
import sys

from scapy.all import EAP, EAPOL, AsyncSniffer, Ether, get_if_hwaddr, sendp

PAE_GROUP = "01:80:c2:00:00:03"


def main():
    iface, card = sys.argv[1], sys.argv[2].lower()
    me = get_if_hwaddr(iface)

    def answer(p):
        return Ether in p and p[Ether].type == 0x888E and p[Ether].src.lower() == card

    sniffer = AsyncSniffer(iface=iface, lfilter=answer, count=1, timeout=20,
                           started_callback=lambda: sendp(Ether(dst=PAE_GROUP, src=me) / EAPOL(version=2, type=1),
                                                          iface=iface, verbose=False))
    sniffer.start()
    sniffer.join()
    got = sniffer.results
    if not got:
        print("no EAPOL answer from %s" % card)
        return 1
    p = got[0]
    if p[Ether].dst.lower() != me.lower() or EAPOL not in p or p[EAPOL].type != 0 or EAP not in p:
        print("unexpected answer: %r" % p)
        return 1
    if p[EAP].code != 1 or p[EAP].type != 1:
        print("not an EAP Request/Identity: %r" % p)
        return 1
    print("EAP Request/Identity from %s id %d" % (p[Ether].src, p[EAP].id))
    return 0


if __name__ == "__main__":
    sys.exit(main())
