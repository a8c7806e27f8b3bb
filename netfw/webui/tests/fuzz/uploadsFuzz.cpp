// Fuzz target: the upload receivers of the Kerberos page and the certificate pages, as the web
// server drives them: a file part's name and page, then its bytes in pieces of random sizes,
// several parts in one request. The receivers never write past their buffers (the address
// checker), always take a whole piece, count every byte, and keep exactly the bytes of a file
// that fits.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ewsRuntime.h"
#include "webuiKerb.h"
#include "webuiWizard.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct Reader {
    const uint8_t *p;
    size_t n;
    uint8_t byte() { return n > 0 ? (n--, *p++) : 0; }
    std::string take(size_t count)
    {
        count = count < n ? count : n;
        std::string s((const char *)p, count);
        p += count;
        n -= count;
        return s;
    }
};

const char *const kPages[] = {"/kerberos_config.htm/config", "/websecurity/cert_import.htm/config",
                              "/websecurity/cert_install.html/config", "/index.html"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool up = ewsInit() == 0;
    check(up);
    if (size > 200000)
        return 0;
    Reader in{data, size};
    KrbfileNameInvalid = 0;
    fileNameInvalid = 0;
    for (int part = 0; part < 4 && in.n > 0; part++) {
        EwsContext_s context;
        memset(&context, 0, sizeof context);
        std::string page = kPages[in.byte() % 4];
        context.url = &page[0];
        EwsFileParams_s params;
        memset(&params, 0, sizeof params);
        std::string name = in.take(in.byte() % 24);
        snprintf(params.fileName, sizeof params.fileName, "%s", name.c_str());
        uint32_t length = (uint32_t)in.byte() << 8 | in.byte();
        length = length * 2 % 30000;
        std::string file = in.take(length);
        EwsFileSystem *fs = nullptr;
        bool kerberos = page.rfind("/kerberos_config.htm", 0) == 0;
        void *handle = kerberos ? webuiKrbFilePost(&context, &params, &fs) : webuiCertFilePost(&context, &params, &fs);
        if (handle == nullptr) {
            check(fs == nullptr);
            continue;
        }
        check(fs != nullptr);
        uint32_t kind = KrbFileType;
        for (size_t at = 0; at < file.size();) {
            size_t piece = 1 + in.byte() % 255 * 7;
            piece = piece < file.size() - at ? piece : file.size() - at;
            const uint8_t *bytes = (const uint8_t *)file.data() + at;
            int taken = kerberos ? Krb_write(&context, handle, bytes, (uint32_t)piece)
                                 : cert_write(&context, handle, bytes, (uint32_t)piece);
            check(taken == (int)piece);
            at += piece;
        }
        if (kerberos) {
            uint8_t *buffer = kind == WEBUI_KRB_CONF ? KrbConfFileBuffer : KrbFileBuffer;
            uint32_t count = kind == WEBUI_KRB_CONF ? KrbConfFileLen : KrbFileLen;
            check(count == file.size());
            if (count <= WEBUI_KRB_FILE_MAX)
                check(memcmp(buffer, file.data(), count) == 0);
        } else {
            size_t limit =
                page.find("cert_import") != std::string::npos ? WEBUI_CERT_IMPORT_LIMIT : WEBUI_CERT_INSTALL_LIMIT;
            check(certFileLen == (int32_t)file.size());
            if (file.size() <= limit)
                check(memcmp(certFileBuffer, file.data(), file.size()) == 0);
        }
    }
    unRegisterKrbContext(nullptr);
    unRegisterContext(nullptr);
    check(KrbFileBuffer == nullptr && KrbConfFileBuffer == nullptr && certFileBuffer == nullptr);
    return 0;
}
