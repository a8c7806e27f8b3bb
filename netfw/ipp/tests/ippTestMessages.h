// Request bodies as a client writes them and responses decoded to (group, name, value), for
// the operations' request tables.
#ifndef IPP_TEST_MESSAGES_H
#define IPP_TEST_MESSAGES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace {

// Builds requests byte by byte, high byte first, and parses replies of the same layout. A Body
// starts with the eight-byte header, its methods append in call order and return the object for
// chaining, and the closing tag is added only to the string handed out. Decoding files each named
// attribute under the group tag last seen, which the lookups by group then rely on.
std::string be16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

struct Body {
    std::string b;
    Body(uint16_t op, int32_t id = 9, uint8_t major = 2, uint8_t minor = 0)
    {
        b = std::string{(char)major, (char)minor} + be16(op) + be32((uint32_t)id);
    }
    Body &attr(uint8_t tag, const std::string &name, const std::string &value)
    {
        // For example, copies = 1 becomes 21, 00 06, the name, 00 04, 00 00 00 01. Lengths keep
        // only 16 bits, so a name or value above 65535 bytes would be written with a wrong length.
        b += (char)tag + be16((int)name.size()) + name + be16((int)value.size()) + value;
        return *this;
    }
    Body &ops(const std::string &charset = "utf-8")
    {
        b += '\x01';
        attr(0x47, "attributes-charset", charset);
        attr(0x48, "attributes-natural-language", "en");
        return attr(0x45, "printer-uri", "ipp://127.0.0.1/ipp/port1");
    }
    // The operation group with the charset and language only.
    Body &opsOnly(const std::string &charset = "utf-8")
    {
        b += '\x01';
        attr(0x47, "attributes-charset", charset);
        return attr(0x48, "attributes-natural-language", "en");
    }
    // A further value of the attribute before.
    Body &more(uint8_t tag, const std::string &value) { return attr(tag, "", value); }
    Body &uri(const std::string &v) { return attr(0x45, "document-uri", v); }
    Body &last(uint8_t v = 1) { return attr(0x22, "last-document", std::string(1, (char)v)); }
    Body &jobId(uint32_t v) { return attr(0x21, "job-id", be32(v)); }
    // Opens the job group first, so operation attributes have to be appended before this call.
    Body &copies(uint32_t v)
    {
        b += '\x02';
        return attr(0x21, "copies", be32(v));
    }
    // Works on a copy: the body itself stays open and can be extended afterwards.
    std::string end() const { return b + '\x03'; }
};

struct Attribute {
    int group;
    std::string name;
    std::string value;
};

struct Decoded {
    int major = -1, minor = -1, status = -1;
    int32_t requestId = 0;
    bool ended = false; // the end tag came, and nothing after it
    std::vector<Attribute> attributes;
    std::vector<std::string> in(int g) const
    {
        std::vector<std::string> names;
        for (const Attribute &a : attributes)
            if (a.group == g)
                names.push_back(a.name);
        return names;
    }
    // Gives the first match; the marker text keeps a missing attribute apart from one with an
    // empty value.
    std::string value(int g, const std::string &name) const
    {
        for (const Attribute &a : attributes)
            if (a.group == g && a.name == name)
                return a.value;
        return "(absent)";
    }
};

Decoded decode(const uint8_t *p, int n)
{
    Decoded d;
    // Eight header bytes and the end tag are the least a message can have; anything shorter leaves
    // the fields at -1.
    if (n < 9)
        return d;
    d.major = p[0], d.minor = p[1], d.status = p[2] << 8 | p[3];
    d.requestId = (int32_t)((uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7]);
    int k = 8, g = 0;
    while (k < n) {
        uint8_t tag = p[k++];
        if (tag == 3) {
            d.ended = k == n;
            break;
        }
        // Tags below 0x10 delimit groups and carry no lengths, so only the current group changes.
        if (tag < 0x10) {
            g = tag;
            continue;
        }
        if (k + 4 > n)
            break;
        int nameLength = p[k] << 8 | p[k + 1];
        // The two bytes of the value length must fit as well, since they are read next. A
        // truncated message stops here with `ended` false and the earlier attributes kept.
        if (k + 2 + nameLength + 2 > n)
            break;
        std::string name((const char *)p + k + 2, (size_t)nameLength);
        k += 2 + nameLength;
        int valueLength = p[k] << 8 | p[k + 1];
        if (k + 2 + valueLength > n)
            break;
        std::string value((const char *)p + k + 2, (size_t)valueLength);
        k += 2 + valueLength;
        // An empty name marks a further value of the attribute before; it is skipped, so only
        // first values are recorded.
        if (!name.empty())
            d.attributes.push_back({g, name, value});
    }
    return d;
}

} // namespace

#endif
