// The restricted "krb5.conf" parser: lines into a tree of sections, subsections and relations,
// then the tree checked against the few names the card accepts.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "krbLib.h"

namespace {

enum class Kind { Relation = 1, Section = 2, Subsection = 3 };

struct Node {
    Kind kind;
    std::string name;
    std::string value;
    int parent; // -1: top level
};

// Nodes in document order, which is the tree's depth-first order.
struct Tree {
    std::vector<Node> nodes;
    int parent = -1;
    int depth = 0;
};

constexpr size_t kKdcMax = 255;
constexpr uint32_t kDefaultSkew = 300;

std::string stripped(const char *begin, const char *end)
{
    while (begin < end && isspace((unsigned char)*begin))
        begin++;
    while (end > begin && isspace((unsigned char)end[-1]))
        end--;
    return std::string(begin, (size_t)(end - begin));
}

bool parseLine(Tree &t, const char *begin, const char *end)
{
    std::string line = stripped(begin, end);
    if (line.empty() || line[0] == '#')
        return true;
    if (line[0] == '[') {
        size_t close = line.find(']');
        if (close == std::string::npos)
            return false;
        std::string name = stripped(line.data() + 1, line.data() + close);
        t.nodes.push_back({Kind::Section, name, "", -1});
        t.parent = (int)t.nodes.size() - 1;
        return true;
    }
    if (line[0] == '}') {
        if (t.depth == 0 || t.parent < 0)
            return false;
        t.depth--;
        t.parent = t.nodes[(size_t)t.parent].parent;
        return true;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string name = stripped(line.data(), line.data() + eq);
    std::string value = stripped(line.data() + eq + 1, line.data() + line.size());
    if (name.empty() || value.empty())
        return false;
    if (value == "{") {
        t.nodes.push_back({Kind::Subsection, name, "", t.parent});
        t.depth++;
        t.parent = (int)t.nodes.size() - 1;
    } else
        t.nodes.push_back({Kind::Relation, name, value, t.parent});
    return true;
}

bool isDecimal(const std::string &v) { return atoi(v.c_str()) != 0 || v == "0"; }

struct Check {
    bool libdefaults = false, realms = false, defaultRealm = false, clockskew = false, kdc = false;
    std::string realm;
    bool realmSet = false;
    std::string kdcServer;
    uint32_t skew = kDefaultSkew;

    bool sameRealm(const std::string &name)
    {
        if (!realmSet) {
            realm = name;
            realmSet = true;
            return true;
        }
        return realm == name;
    }
};

bool checkNode(const Tree &t, const Node &n, Check &c)
{
    const Node *parent = n.parent >= 0 ? &t.nodes[(size_t)n.parent] : nullptr;
    switch (n.kind) {
    case Kind::Section: {
        bool *seen = n.name == "libdefaults" ? &c.libdefaults : n.name == "realms" ? &c.realms : nullptr;
        if (seen == nullptr || *seen)
            return false;
        *seen = true;
        return true;
    }
    case Kind::Subsection:
        return parent != nullptr && parent->kind == Kind::Section && parent->name == "realms" && c.sameRealm(n.name);
    case Kind::Relation:
        if (parent == nullptr)
            return false;
        if (parent->kind == Kind::Section && parent->name == "libdefaults") {
            if (n.name == "default_realm") {
                if (c.defaultRealm)
                    return false;
                c.defaultRealm = true;
                return c.sameRealm(n.value);
            }
            if (n.name == "clockskew") {
                if (c.clockskew || !isDecimal(n.value))
                    return false;
                c.clockskew = true;
                c.skew = (uint32_t)atoi(n.value.c_str());
                return true;
            }
            return false;
        }
        if (parent->kind == Kind::Subsection && n.name == "kdc") {
            if (c.kdc || n.value.size() > kKdcMax)
                return false;
            c.kdc = true;
            c.kdcServer = n.value;
            return true;
        }
        return false;
    }
    return false;
}

} // namespace

extern "C" int validateConfigFile(char *text, KrbConfigInfo *out)
{
    if (text == nullptr || text[0] == '\0' || out == nullptr)
        return -1;
    for (char *p = text; *p != '\0'; p++)
        if (*p == '\r')
            *p = '\n';
    Tree t;
    for (const char *line = text; *line != '\0';) {
        const char *end = strchr(line, '\n');
        if (end == nullptr)
            end = line + strlen(line);
        if (!parseLine(t, line, end))
            return -1;
        line = *end == '\n' ? end + 1 : end;
    }
    Check c;
    for (const Node &n : t.nodes)
        if (!checkNode(t, n, c))
            return -1;
    if (!c.libdefaults || !c.realms)
        return -1;
    memset(out->kdcServer, 0, sizeof out->kdcServer);
    memcpy(out->kdcServer, c.kdcServer.data(), c.kdcServer.size());
    out->clockSkew = c.skew;
    return 0;
}

extern "C" int krbConfigText(const KrbConfigInfo *config, char *out, size_t size)
{
    char principal[sizeof config->principalRealm];
    snprintf(principal, sizeof principal, "%.*s", (int)sizeof principal - 1, config->principalRealm);
    const char *at = strchr(principal, '@');
    const char *realm = at != nullptr ? at + 1 : "";
    char kdc[sizeof config->kdcServer];
    snprintf(kdc, sizeof kdc, "%.*s", (int)sizeof kdc - 1, config->kdcServer);
    int n = snprintf(out, size, "[libdefaults]\n default_realm = %s\n clockskew = %d\n[realms]\n%s = {\nkdc = %s \n}",
                     realm, (int)config->clockSkew, realm, kdc);
    return n < 0 || (size_t)n >= size ? -1 : n;
}
