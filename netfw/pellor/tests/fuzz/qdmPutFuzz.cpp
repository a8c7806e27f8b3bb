// Fuzz target: the configuration resources' PUT parsers and the discovery tree's splice. The
// first byte chooses the dynamic document's parser, the XMPP settings' or the splice; the rest
// is the body (or the printer's tree), handed over in a buffer of exactly its size. Every text
// ends within its field, at most four port entries are taken, ports fit 16 bits, and the
// spliced tree is the printer's text from "<?xml" with nothing read past its end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pellorQdm.h"

namespace {

void ends(const char *field, size_t size)
{
    if (memchr(field, 0, size) == nullptr)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    int kind = data[0] % 3;
    std::vector<char> body(data + 1, data + size);
    if (kind == 0) {
        PellorQdmDyn v;
        PellorQdm_XMLParse(body.data(), body.size(), &v);
        ends(v.optIn, sizeof v.optIn);
        ends(v.email, sizeof v.email);
        ends(v.sip, sizeof v.sip);
        ends(v.apps, sizeof v.apps);
        ends(v.cloudEmail, sizeof v.cloudEmail);
        ends(v.registrationState, sizeof v.registrationState);
        ends(v.connectionState, sizeof v.connectionState);
    } else if (kind == 1) {
        PellorQdmXmpp v;
        PellorQdmXMPP_XMLParse(body.data(), body.size(), &v);
        ends(v.host, sizeof v.host);
        if (v.entries < 0 || v.entries > 4)
            abort();
        for (int i = 0; i < v.entries; i++)
            if (v.ports[i] > 65535)
                abort();
    } else {
        std::vector<char> out(kPellorQdmTreeMax + 2048);
        int n = pellorQdmSpliceTree(body.data(), body.size(), (data[0] & 4) != 0, out.data(), out.size());
        if (n >= (int)out.size())
            abort();
        if (n > 0 && (memcmp(out.data(), "<?xml", 5) != 0 || out[(size_t)n] != 0))
            abort();
    }
    return 0;
}
