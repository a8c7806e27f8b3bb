// mkbundle: builds a firmware bundle and signs it.
//   mkbundle -o OUT [--product ID] [--type 0|3] [--sign KEY.pem [--sha1]] [--flags N]
//            --pak GROUP\PAK\DATECODE [--installer GUID|--dispatcher] [--revision A.B] FILE[=NAME]...
//            [--pak ...]
// Each FILE goes into the pak under its base name (or NAME). With --sign the bundle carries a
// SHA-256 fingerprint block (--sha1 adds a SHA-1 block before it); without, no block.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "BundleMaker.h"

namespace {

int usage()
{
    fprintf(stderr,
            "usage: mkbundle -o OUT [--product ID] [--type 0|3] [--sign KEY.pem [--sha1]] [--flags N]\n"
            "                --pak GROUP\\PAK\\DATECODE [--installer GUID|--dispatcher] [--revision A.B]\n"
            "                FILE[=NAME]... [--pak ...]\n");
    return 2;
}

// Copies the stream buffer in one step, so bytes pass unchanged. An empty file gives an empty
// string and true, because only a failed open is treated as an error.
bool readFile(const std::string &path, std::string *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// Takes a GUID with or without braces: a leading brace drops the first and the last character. g
// is written only after the whole text has parsed, so a failed call leaves it as it was.
bool parseGuid(const std::string &t, EFI_GUID *g)
{
    unsigned a, b, c, d[8];
    std::string s = t;
    if (!s.empty() && s.front() == '{')
        s = s.substr(1, s.size() - 2);
    // 11 conversions are needed: three leading fields, then the last two groups split into eight
    // single bytes for Data4.
    if (sscanf(s.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
               &d[6], &d[7]) != 11)
        return false;
    g->Data1 = a;
    g->Data2 = (uint16_t)b;
    g->Data3 = (uint16_t)c;
    for (int i = 0; i < 8; ++i)
        g->Data4[i] = (uint8_t)d[i];
    return true;
}

} // namespace

// Arguments are handled in order, and --installer, --dispatcher, --revision and FILE act on the
// latest --pak, so they must follow one. Returns 2 for a bad command line, 1 when reading, signing
// or writing fails.
int main(int argc, char **argv)
{
    bundlemaker::Recipe recipe;
    std::string out, key;
    bool sha1 = false, flagsGiven = false;
    unsigned flags = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. False means the
        // option was the last argument.
        auto next = [&](std::string *v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-o") {
            if (!next(&out))
                return usage();
        } else if (a == "--product") {
            if (!next(&recipe.productId))
                return usage();
        } else if (a == "--type") {
            if (!next(&v))
                return usage();
            recipe.type = (uint8_t)strtoul(v.c_str(), nullptr, 0);
        } else if (a == "--sign") {
            if (!next(&key))
                return usage();
        } else if (a == "--sha1") {
            sha1 = true;
        } else if (a == "--flags") {
            if (!next(&v))
                return usage();
            flags = (unsigned)strtoul(v.c_str(), nullptr, 0);
            flagsGiven = true;
        } else if (a == "--pak") {
            if (!next(&v))
                return usage();
            // Without a first backslash p2 becomes npos too, so one test covers both. For A\B\C p1
            // is 1 and p2 is 3, giving A, B and C; a further backslash would stay in the datecode.
            size_t p1 = v.find('\\'), p2 = p1 == std::string::npos ? p1 : v.find('\\', p1 + 1);
            if (p2 == std::string::npos) {
                fprintf(stderr, "mkbundle: a pak is named GROUP\\PAK\\DATECODE: %s\n", v.c_str());
                return 2;
            }
            bundlemaker::Pak p;
            p.group = v.substr(0, p1);
            p.pak = v.substr(p1 + 1, p2 - p1 - 1);
            p.datecode = v.substr(p2 + 1);
            recipe.paks.push_back(p);
        } else if (a == "--installer" || a == "--dispatcher" || a == "--revision") {
            if (recipe.paks.empty())
                return usage();
            if (a == "--dispatcher") {
                // Only --dispatcher takes no value, so it must be tested before next() consumes an
                // argument.
                recipe.paks.back().installer = DISPATCHER_PAK_GUID;
            } else if (!next(&v)) {
                return usage();
            } else if (a == "--installer" && !parseGuid(v, &recipe.paks.back().installer)) {
                fprintf(stderr, "mkbundle: not a GUID: %s\n", v.c_str());
                return 2;
            } else if (a == "--revision") {
                unsigned r0 = 0, r1 = 0;
                // A part that is missing stays 0: "3" gives 3 and 0, "3.1" gives 3 and 1.
                sscanf(v.c_str(), "%u.%u", &r0, &r1);
                recipe.paks.back().revision[0] = r0;
                recipe.paks.back().revision[1] = r1;
            }
        } else if (!a.empty() && a[0] != '-' && !recipe.paks.empty()) {
            // The first equals sign splits path from name. "fw/a.bin" and "fw/a.bin=" both give
            // a.bin, "fw/a.bin=b" gives b.
            size_t eq = a.find('=');
            std::string path = a.substr(0, eq), name = eq == std::string::npos ? "" : a.substr(eq + 1);
            if (name.empty())
                name = path.substr(path.find_last_of('/') + 1);
            bundlemaker::File f{name, ""};
            if (!readFile(path, &f.data)) {
                fprintf(stderr, "mkbundle: cannot read %s\n", path.c_str());
                return 1;
            }
            recipe.paks.back().files.push_back(f);
        } else {
            return usage();
        }
    }
    if (out.empty() || recipe.paks.empty() || recipe.paks.size() > BUNDLE_MAX_PAKS)
        return usage();
    // An explicit --flags wins over --sign and --sha1. The value must be settled before build(),
    // which takes it in the recipe, and sign() gets the same value, so the announced and the
    // appended blocks agree.
    recipe.fingerprintFlags = flagsGiven ? (uint8_t)flags : key.empty() ? 0x01 : sha1 ? 0x02 : 0x03;
    std::string bundle = bundlemaker::build(recipe);
    if (!key.empty()) {
        std::string error;
        if (!bundlemaker::sign(&bundle, recipe.fingerprintFlags, key, &error)) {
            fprintf(stderr, "mkbundle: %s\n", error.c_str());
            return 1;
        }
    }
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(bundle.data(), (std::streamsize)bundle.size());
    // A failed open is caught here too, since writing to a failed stream leaves it failed.
    if (!f) {
        fprintf(stderr, "mkbundle: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("mkbundle: %s: %zu bytes, %zu paks%s\n", out.c_str(), bundle.size(), recipe.paks.size(),
           key.empty() ? ", unsigned" : ", signed");
    return 0;
}
