// Button captions in the page language, two builders of whole button tags, and the builders
// that join NLS texts with literal text into the connection's resultText.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "ewsPage.h"
#include "nls.h"
#include "valLib.h"
#include "webuiPage.h"

namespace {

// Supplies the button texts of the web pages, whole button tags, and a few messages joined from
// several texts. A caption function looks its text up by number in the page language through
// caption, which writes it to a static buffer belonging to that function. The two tag builders
// escape such a caption and append it piece by piece with cat to a static tag of kTag bytes.
// concatStrings and stringWithParenthesis write to the connection's resultText instead, so a
// second join on one connection replaces the first. A returned text must be used or copied before
// the same function runs again.
constexpr size_t kTag = 120;
constexpr int kEnglish = 20;

// A caption: the text of id between prefix and suffix, in its own buffer.
char *caption(EwsContext_s *context, char (&buffer)[ZVWEB_NLS_TEXT], int id, const char *prefix = "",
              const char *suffix = "")
{
    // Starts empty, so a lookup that writes nothing leaves a caption of just prefix and suffix.
    char text[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, id, text);
    // snprintf cuts at the end of the buffer and still terminates it; the suffix is the first part
    // to be lost when the text is long.
    snprintf(buffer, sizeof buffer, "%s%s%s", prefix, text, suffix);
    return buffer;
}

size_t textLength(EwsContext_s *context, int id)
{
    char text[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, id, text);
    return strlen(text);
}

// Pieces appended within a tag buffer, cut at its end.
void cat(char *out, size_t &used, const char *text)
{
    // A null piece adds nothing, so a tag builder given null for an attribute still writes that
    // attribute, with an empty value.
    if (text == nullptr)
        return;
    size_t n = strlen(text);
    // One byte is kept for the terminator. With used at 110, a piece of 20 gives 131 > 120 and is
    // cut to 9, which leaves used at 119; later pieces then add 0 bytes. Since used never passes
    // kTag - 1, the subtraction cannot wrap.
    if (used + n + 1 > kTag)
        n = kTag - 1 - used;
    memcpy(out + used, text, n);
    used += n;
    out[used] = 0;
}

} // namespace

extern "C" {

// Every expansion gets its own buffer, so the texts of yesButton and noButton can be held at the
// same time.
#define WEBUI_CAPTION(name, id)              \
    char *name(EwsContext_s *context)        \
    {                                        \
        static char buffer[ZVWEB_NLS_TEXT];  \
        return caption(context, buffer, id); \
    }
WEBUI_CAPTION(reinitialize, 4717)
WEBUI_CAPTION(ClearButton, 687)
WEBUI_CAPTION(reset_default, 4690)
WEBUI_CAPTION(DeleteButton, 4439)
WEBUI_CAPTION(AddButton, 4480)
WEBUI_CAPTION(noButton, 50)
WEBUI_CAPTION(yesButton, 49)
WEBUI_CAPTION(finishbutton, 4152)
WEBUI_CAPTION(viewbutton, 4212)
WEBUI_CAPTION(cancelbutton, 4070)
WEBUI_CAPTION(savebutton, 4334)
WEBUI_CAPTION(refreshbutton, 4074)
WEBUI_CAPTION(saveasbutton, 4358)
WEBUI_CAPTION(applybutton, 4069)
WEBUI_CAPTION(webui_Upgrade_Firmware_Button, 4304)
WEBUI_CAPTION(webui_Clear_Pre_Val_Reinit_Now_Button, 4742)
#undef WEBUI_CAPTION

char *backbutton(EwsContext_s *context)
{
    static char buffer[ZVWEB_NLS_TEXT];
    return caption(context, buffer, 4150, "< ");
}

char *nextbutton(EwsContext_s *context)
{
    static char buffer[ZVWEB_NLS_TEXT];
    return caption(context, buffer, 4154, "", " >");
}

char *configureButton(EwsContext_s *context)
{
    static char buffer[ZVWEB_NLS_TEXT];
    return caption(context, buffer, 4202, "", "...");
}

char *miscbutton(EwsContext_s *context, int id)
{
    static char buffer[ZVWEB_NLS_TEXT];
    return caption(context, buffer, id);
}

char *miscButtonHtml(EwsContext_s *context, int id, const char *type, const char *onclick, const char *valuePrefix,
                     const char *valueSuffix, const char *accesskey, const char *name)
{
    static char out[kTag];
    size_t used = 0;
    out[0] = 0;
    cat(out, used, "<input class=\"buttonPar\" type=\"");
    cat(out, used, type);
    cat(out, used, "\" onclick=\"");
    cat(out, used, onclick);
    cat(out, used, "\" name=\"");
    cat(out, used, name);
    cat(out, used, "\" value = \"");
    cat(out, used, valuePrefix);
    // Only the caption is escaped here. The other arguments go in as they are, so the caller must
    // pass text that already fits inside a quoted attribute.
    cat(out, used, ConvertForHtmlDisplay(miscbutton(context, id)));
    cat(out, used, valueSuffix);
    cat(out, used, "\" accesskey=\"");
    cat(out, used, accesskey);
    cat(out, used, "\" />");
    return out;
}

char *cancelButtonHtml(EwsContext_s *context, const char *type, const char *onclick)
{
    static char out[kTag];
    size_t used = 0;
    out[0] = 0;
    cat(out, used, "<input class=\"buttonA\" type=\"");
    cat(out, used, type);
    cat(out, used, "\" onclick=\"");
    cat(out, used, onclick);
    cat(out, used, "\" value = \"");
    cat(out, used, ConvertForHtmlDisplay(cancelbutton(context)));
    cat(out, used, "\" accesskey=\"c\" />");
    return out;
}

char *concatStringsBuf(EwsContext_s *context, int id, const char *prefix, const char *suffix, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return nullptr;
    char text[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, id, text);
    size_t p = prefix != nullptr ? strlen(prefix) : 0, t = strlen(text), s = suffix != nullptr ? strlen(suffix) : 0;
    // The sum includes the terminator: lengths 10, 20 and 5 need 36 bytes. The test comes before
    // the first write, so a null return leaves out unchanged.
    if (p + t + s + 1 > size)
        return nullptr;
    // prefix may be out itself: it stays where it is.
    if (prefix != nullptr && prefix != out)
        memmove(out, prefix, p);
    memcpy(out + p, text, t);
    if (s > 0)
        memmove(out + p + t, suffix, s);
    out[p + t + s] = 0;
    return out;
}

char *concatStrings(EwsContext_s *context, int id, const char *prefix, const char *suffix)
{
    EwaNetHandle_s *connection = ewsContextNetHandle(context);
    if (connection == nullptr)
        return nullptr;
    size_t length =
        (prefix != nullptr ? strlen(prefix) : 0) + (suffix != nullptr ? strlen(suffix) : 0) + textLength(context, id);
    // length leaves out the terminator, hence >= and not >.
    if (length >= EWA_RESULT_TEXT)
        return nullptr;
    return concatStringsBuf(context, id, prefix, suffix, connection->resultText, EWA_RESULT_TEXT);
}

char *bktCaution(EwsContext_s *context)
{
    char *out = zvwebGetNlsStr(context, 4253);
    if (out == nullptr)
        return nullptr;
    // The joined text goes to resultText, while the pointer returned is the one from the lookup.
    // The result of the join is not checked, so a join that does not fit still returns out.
    concatStrings(context, 6136, out, "");
    return out;
}

char *stringWithParenthesis(EwsContext_s *context, int id1, int id2)
{
    EwaNetHandle_s *connection = ewsContextNetHandle(context);
    if (connection == nullptr)
        return nullptr;
    char a[ZVWEB_NLS_TEXT] = "", b[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, id1, a);
    zvwebGetNlsStrBuf(context, id2, b);
    // The brackets and the space add 3 characters, so the longest accepted pair makes 256
    // characters and fills 257 bytes with its terminator.
    if (strlen(a) + strlen(b) > 253)
        return nullptr;
    size_t used = 0;
    char *out = connection->resultText;
    // The casts give all four elements the type const char *; without them the arrays would decay
    // to char * and the list type could not be deduced.
    for (const char *piece : {(const char *)a, " (", (const char *)b, ")"}) {
        size_t n = strlen(piece);
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = 0;
    return connection->resultText;
}

static char *deleteWarning(EwsContext_s *context, int wiredEnglish, int other)
{
    bool english = zvwebRequestNlsLanguage(context) == kEnglish;
    // The first text needs both conditions: English and isWLAN() other than 1. For
    // getCADeleteWarning that gives 6396; any other language, or isWLAN() equal to 1, gives 6115.
    return zvwebGetNlsStr(context, isWLAN() != 1 && english ? wiredEnglish : other);
}

char *getCADeleteWarning(EwsContext_s *context) { return deleteWarning(context, 6396, 6115); }
char *getCADeleteWarningOnResult(EwsContext_s *context) { return deleteWarning(context, 6397, 6121); }

} // extern "C"
