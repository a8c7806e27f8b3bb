// The agent's record rebuilt from its two files.
#include <string.h>

#include <vector>

#include "krbLib.h"

extern "C" int krbIsPlaceholderPassword(const char *password)
{
    return password != nullptr &&
           (strcmp(password, KRB_PLACEHOLDER_PASSWORD) == 0 || strcmp(password, KRB_PLACEHOLDER_PASSWORD_START) == 0);
}

extern "C" int krbConfigFromFiles(const char *text, const unsigned char *keytab, size_t keytabLength,
                                  KrbConfigInfo *out, const char *placeholder)
{
    if (text == nullptr || keytab == nullptr || out == nullptr)
        return -1;
    std::vector<char> copy(text, text + strnlen(text, KRB_FILE_MAX));
    copy.push_back('\0');
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    if (validateConfigFile(copy.data(), &c) != 0 ||
        keytabValidate(keytab, keytabLength, &c, nullptr, nullptr, nullptr, nullptr) != 0)
        return -1;
    strncpy(c.keytabPassword, placeholder, sizeof c.keytabPassword - 1);
    c.counter = c.encryptionType == KRB_ETYPE_AES128 || c.encryptionType == KRB_ETYPE_AES256 ? 4096 : 0;
    *out = c;
    return 0;
}
