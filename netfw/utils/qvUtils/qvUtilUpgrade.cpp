// Firmware upgrade by TFTP: "<server> <version> <part number> <file>".
#include <stdio.h>
#include <string.h>

#include "qvUtilLine.h"
#include "dmKeys01.h"
#include "dmKeys09.h"

extern "C" int qvUtilStrTcpTftpUpgrade(void *session, int, char *text, int, int)
{
    if (text == nullptr)
        return QVU_OUT_OF_RANGE;
    char copy[QVL_LINE_MAX + 1];
    snprintf(copy, sizeof copy, "%s", text);
    char *words[QVL_WORDS];
    qvUtil_get_words(copy, words, QVL_WORDS, nullptr);
    char part[9] = {}, revision[33] = {};
    if (qvUtilGetStrValue(session, mirlKeySuPartNum, part, sizeof part, 0) < 0 ||
        qvUtilGetStrValue(session, mirlKeySuFwRev, revision, sizeof revision, 0) < 0)
        return QVU_DM_GET_ERROR;
    if (words[1] == nullptr || words[2] == nullptr)
        return QVU_OUT_OF_RANGE;
    if (strcmp(words[2], part) != 0)
        return QVU_OUT_OF_RANGE;
    if (!strcmp(words[1], revision))
        return 0;
    // A downloaded image may only be installed after its signature was checked.
    if (!fwImageSignatureCheckAvailable())
        return QVL_UPGRADE_UNCHECKED;
    char value[77];
    snprintf(value, sizeof value, "%.76s", words[0]);
    size_t n = strlen(value);
    if (words[3] != nullptr && n + 1 + strlen(words[3]) <= 76)
        snprintf(value + n, sizeof value - n, " %s", words[3]);
    else if (n < 76)
        strcat(value, " ");
    return tmSetValue(session, mirlKeyTcpConfigUpgrade, value, (int)strlen(value) + 1, 0, 0);
}
