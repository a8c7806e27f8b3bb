// The cloud connector's configuration resources on the web server ("/PellorManifest.xml",
// "/Pellor/...") and its entry in the printer's discovery tree: the documents, the PUT parsers
// and what they apply.
#ifndef PELLOR_QDM_H
#define PELLOR_QDM_H

#include <stddef.h>
#include <stdint.h>

struct EwsContext_s;

// The largest PUT body with its terminator; a longer one is refused whole.
constexpr size_t kPellorQdmBodyMax = 4000;
// The printer's discovery tree as kept.
constexpr size_t kPellorQdmTreeMax = 5120;

// What a PUT body of the dynamic document names (an empty text: not named).
struct PellorQdmDyn {
    char optIn[10];
    char email[20], sip[20], apps[20]; // the allowed services
    char cloudEmail[20], cloudSip[20], cloudApps[20]; // parsed, never applied
    char registrationState[20];
    char connectionState[20];
};

// What a PUT body of the XMPP settings names.
struct PellorQdmXmpp {
    char host[256]; // empty: not named
    uint32_t ports[4];
    uint32_t priorities[4];
    int entries; // port entries taken (at most 4)
    bool hasWhitespace, hasBackoff;
    uint32_t whitespace, backoff; // seconds
};

// Parse results.
enum class PellorQdmParse { Ok, ReadOnly, Malformed };

PellorQdmParse PellorQdm_XMLParse(const char *body, size_t length, PellorQdmDyn *out);
PellorQdmParse PellorQdmXMPP_XMLParse(const char *body, size_t length, PellorQdmXmpp *out);
// Write the keys a body named (the dynamic document's also asks the manager to push the
// switches); 0, or -1 when a key refused its value.
int PellorOperResult(const PellorQdmDyn &values);
int PellorXMPPOperResult(const PellorQdmXmpp &values);

// The documents, formatted into out (size bytes): their length, or -1 when they do not fit.
int pellorQdmManifest(char *out, size_t size);
int pellorQdmCapabilities(char *out, size_t size);
// The cloud's three switches as read for this document (null: "disabled" for all three).
struct PellorQdmCloudSwitches {
    bool email, sip, apps;
};
int pellorQdmDynamic(char *out, size_t size, const PellorQdmCloudSwitches *cloud);
int pellorQdmXmppSettings(char *out, size_t size);
int pellorQdmEmail(char *out, size_t size);
int pellorQdmSignature(char *out, size_t size);
// The served tree from the printer's (length bytes): the printer's text from "<?xml" to 18
// characters past its first "ZVK", then the card's block; -1 when either is missing or the
// result does not fit.
int pellorQdmSpliceTree(const char *printer, size_t length, bool senwell, char *out, size_t size);

// The discovery tree fetch: 0 not fetched, 1 under way, 2 kept.
int pellorQdmTreeState(void);
// Forgets the kept tree (as at a start).
void pellorQdmTreeReset(void);

extern "C" {
int PellorQdmInit(void);
const char *PellorQdmHook(EwsContext_s *context, const char *url);
int PellorQdmPutHandler(void *request);
}

#endif
