// Fuzz target: the XMPP client's stanza dispatch over input from the server. The input is cut
// at its zero bytes into stanza texts, each handed to the dispatch as the receive step would
// (in the buffer of received text, scanned to its first tag). The connection has no socket, so
// every reply fails and closes it; the configuration names no cloud, so no relay socket is
// opened. The buffer's count stays within the buffer and the session table stays sound.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "xmppInternal.h"

void xmppDataInit(void);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool made;
    if (!made) {
        xmppDataInit();
        made = true;
    }
    const uint8_t *at = data;
    const uint8_t *end = data + size;
    while (at < end) {
        const uint8_t *zero = (const uint8_t *)memchr(at, 0, (size_t)(end - at));
        size_t n = (size_t)((zero != nullptr ? zero : end) - at);
        if (n > XMPP_BUFFER_SIZE)
            n = XMPP_BUFFER_SIZE;
        xmppLock();
        xmpp_stream_t &st = xmpp_streams[0];
        st.state = XMPP_STATE_ACTIVE;
        st.fd = -1;
        strcpy(xmpp_config.printer_jid, "prn@cloud.test/card");
        memcpy(_xmpp_in, at, n);
        _xmpp_in_received = (int)n;
        _xmpp_in[n] = 0;
        xml_element_t e = {};
        int kind;
        while ((kind = xmpp_get_next_xml_element(_xmpp_in, _xmpp_in_received, &e)) == XML_KIND_OTHER) {}
        if (kind > 0)
            _process_stanza(0, &e);
        if (_xmpp_in_received < 0 || _xmpp_in_received > XMPP_BUFFER_SIZE || _xmpp_in[_xmpp_in_received] != 0)
            abort();
        for (const xmpp_ibb_session_t &s : _ibb_sessions)
            if (s.fd >= 0 || (s.block_size != 0 && s.block_size != XMPP_IBB_BLOCK_SIZE) || s.sid[39] != 0)
                abort();
        _close_stream(0, 0, 0);
        xmppUnlock();
        at += n + 1;
    }
    return 0;
}
