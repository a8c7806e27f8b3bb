// The library's context for the agent: a profile of given relations (nothing of the host's
// configuration is read) and the card's clock as the library's time.
#ifndef KRB_CONTEXT_H
#define KRB_CONTEXT_H

#include <krb5.h>

#include <string>
#include <utility>
#include <vector>

// Relations by their path ("libdefaults/default_realm"); several values may share a path.
struct KrbRelations {
    std::vector<std::pair<std::string, std::string>> values;
};

// A context and the relations it reads, which live as long as it does.
struct KrbLibrary {
    KrbRelations relations;
    krb5_context context = nullptr;

    bool open();
    ~KrbLibrary();
};

#endif
