// EAP-TLS (type 13): the card proves itself with its identity certificate; on success the
// session keys go to the key store.
#include <stdlib.h>
#include <string.h>

#include "doxTlsInternal.h"

namespace {
Dot1xTlsPort *g_records = nullptr;
int g_count = 0;
} // namespace

extern "C" {

int dox_tls_recv(int port, const DoxFrame *frame)
{
    return port >= 0 && port < g_count ? dox_tls_handler(port, frame, g_records, nullptr) : 0;
}

int dox_tls_activate(int portCount)
{
    for (int i = 0; i < g_count; ++i) { // contexts of an earlier activation
        doxTlsResetRecord(&g_records[i]);
        tai_context_free(g_records[i].context);
    }
    free(g_records);
    g_count = 0;
    g_records = portCount > 0 ? static_cast<Dot1xTlsPort *>(calloc((size_t)portCount, sizeof(Dot1xTlsPort))) : nullptr;
    if (g_records == nullptr)
        return -1;
    g_count = portCount;
    return 0;
}

void dox_tls_reset(int port)
{
    if (port >= 0 && port < g_count)
        doxTlsResetRecord(&g_records[port]);
}

void freeTLSSSLContext(void)
{
    if (g_count == 0)
        return;
    doxTlsResetRecord(&g_records[0]);
    tai_context_free(g_records[0].context);
    g_records[0].context = nullptr;
}

int dox_save_keys(int port)
{
    if (port < 0 || port >= g_count)
        return -1;
    uint8_t material[128];
    int length = sizeof material;
    if (!tai_eap_key_derivation(g_records[port].connection, material, &length)) {
        dox_error(514, "EAP-TLS key derivation failed");
        return -1;
    }
    dox_rc4_set_keys(port, material + 32, 32, material, 32);
    memset(material, 0, sizeof material);
    return 0;
}

int dot1x_tls_init(void)
{
    return dox_handler_add(DOX_EAPOL_EAP, DOX_TYPE_TLS, dox_tls_recv, nullptr, dox_tls_activate, dox_tls_reset) !=
                   nullptr
               ? 0
               : -1;
}

} // extern "C"
