/* The catalogue of a test module: validation of a test's arguments, the usage texts and the XML
   catalogue (UTF-16 with its byte-order mark). */
#include <stdio.h>
#include <string.h>

#include "PbLib.h"
#include "UdmFramework.h"

/* ---- A growing text ---- */

typedef struct {
    /* Owned by the TEXT. It stays NULL until the first add, and whoever declares the TEXT releases
       it with PbFree. */
    CHAR8 *Data;
    /* Length leaves out the terminating zero, so Capacity must be at least Length + 1 once Data is
       set. */
    UINTN Length, Capacity;
    /* Stays set after a failed allocation. Later adds then do nothing, so a set flag means the
       text is incomplete. */
    BOOLEAN Failed;
} TEXT;

/* Appends N bytes of S and keeps Data zero-terminated. An add with N = 0 on an empty TEXT still
   allocates, so Data becomes an empty string instead of NULL. */
static VOID textAdd(TEXT *T, const CHAR8 *S, UINTN N)
{
    if (T->Failed)
        return;
    if (T->Length + N + 1 > T->Capacity) {
        /* Capacity starts at 256 and doubles until the text and its terminator fit: with Length
           250 and N 10, 261 bytes are needed, so 256 becomes 512. */
        UINTN cap = T->Capacity ? T->Capacity : 256;
        while (cap < T->Length + N + 1)
            cap *= 2;
        CHAR8 *d = PbAlloc(cap);
        if (!d) {
            /* The old block stays in T->Data, so the caller's PbFree still releases it. */
            T->Failed = TRUE;
            return;
        }
        if (T->Data)
            memcpy(d, T->Data, T->Length);
        PbFree(T->Data);
        T->Data = d;
        T->Capacity = cap;
    }
    memcpy(T->Data + T->Length, S, N);
    T->Length += N;
    T->Data[T->Length] = 0;
}

/* A NULL string adds nothing, so optional descriptor texts can be passed without a check. */
static VOID textPut(TEXT *T, const CHAR8 *S) { textAdd(T, S ? S : "", S ? strlen(S) : 0); }

/* An attribute value with the XML specials escaped. */
static VOID textAttribute(TEXT *T, const CHAR8 *Name, const CHAR8 *Value)
{
    textPut(T, " ");
    textPut(T, Name);
    textPut(T, "=\"");
    for (const CHAR8 *p = Value ? Value : ""; *p; ++p) {
        switch (*p) {
        case '&': textPut(T, "&amp;"); break;
        case '"': textPut(T, "&quot;"); break;
        case '<': textPut(T, "&lt;"); break;
        case '>': textPut(T, "&gt;"); break;
        default:
            /* Control characters, line breaks included, become a space. The cast keeps bytes from
               0x80 up from comparing as negative where CHAR8 is signed, which would blank them
               too. */
            if ((UINT8)*p < 0x20)
                textPut(T, " ");
            else
                textAdd(T, p, 1);
        }
    }
    textPut(T, "\"");
}

/* Help text line by line (a message holds at most 999 characters). */
static VOID printLines(const TEXT *T)
{
    /* After a failed allocation nothing is printed, rather than a text cut off in the middle. */
    if (T->Failed || !T->Data)
        return;
    const CHAR8 *p = T->Data;
    while (*p) {
        const CHAR8 *nl = strchr(p, '\n');
        /* The piece includes its newline, so the next round starts on the following line. */
        UINTN n = nl ? (UINTN)(nl - p + 1) : strlen(p);
        /* A longer line goes out in several messages: 2000 characters become 900, 900 and 200. The
           pieces join up because no newline is added between them. */
        if (n > 900)
            n = 900;
        UdmPrintHelp(15, "%.*s", (int)n, p);
        p += n;
    }
}

static const CHAR8 *shortType(UINT32 Type)
{
    return Type == UdmArgString ? "STR" : Type == UdmArgInteger ? "INT" : Type == UdmArgBoolean ? "BOOL" : "";
}

static const CHAR8 *longType(UINT32 Type)
{
    return Type == UdmArgString ? "string" : Type == UdmArgInteger ? "integer" : Type == UdmArgBoolean ? "boolean" : "";
}

/* ---- The OptionValue table ---- */

static UDM_OPTION_VALUE gValues[UDM_OPTION_VALUES_MAX];
/* Entries of gValues below this count are in use. UdmValidateTestArguments adds defaults here too,
   so finding a name afterwards does not prove that the option was given. */
static UINTN gValueCount;

/* Finds the entry by exact, case-sensitive name, with Occurrence counted from 0. Occurrence drops
   on a name match alone: for -drives, -test, -drives, occurrence 1 of -drives is index 2. The
   result points into the static table, so it must not be used after UdmOptionReset. */
UDM_OPTION_VALUE *UdmOptionFind(const CHAR8 *Name, UINTN Occurrence)
{
    for (UINTN i = 0; i < gValueCount; ++i)
        if (!strcmp(gValues[i].Name, Name) && Occurrence-- == 0)
            return &gValues[i];
    return NULL;
}

UINTN UdmOptionCount(VOID) { return gValueCount; }
/* The old entries stay in memory and are overwritten as the table fills again. */
VOID UdmOptionReset(VOID) { gValueCount = 0; }

/* ---- Validation ---- */

const UDM_TEST_DESCRIPTOR *UdmFindTest(const UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, const CHAR8 *TestName)
{
    if (!TestName || !*TestName)
        return NULL;
    /* The list ends at an entry whose Name is NULL. Case is ignored, and the first match wins. */
    for (const UDM_TEST_DESCRIPTOR *t = Descriptor->Tests; t->Name; ++t)
        if (!UdmCompareNoCase(t->Name, TestName))
            return t;
    return NULL;
}

/* Checks one value against its descriptor and converts it in place. TypeTag tells what Value
   holds, a text pointer or a number, so a value already converted is not parsed again. Range and
   list errors clear ok and go on, so one call can report several. */
static BOOLEAN validateEntry(const UDM_ARGUMENT_DESCRIPTOR *A, UDM_OPTION_VALUE *V)
{
    /* The tag has to be tested as well as the value, because a converted integer 0 or a false
       boolean is also stored as zero. */
    if (A->Type != UdmArgNone && V->TypeTag == UdmArgString && !V->Value) {
        UdmPrintError("missing argument for %s option\r\n", A->Name);
        return FALSE;
    }
    BOOLEAN ok = TRUE;
    if (A->Type == UdmArgInteger) {
        if (V->TypeTag != UdmArgInteger) {
            /* Going through INT32 extends the sign, so -1 is stored as all ones and reads back as
               -1 in the cast below. */
            V->Value = (UINTN)(INT32)UdmParseNumber((const CHAR8 *)V->Value, NULL, FALSE);
            V->TypeTag = UdmArgInteger;
        }
        INT32 v = (INT32)V->Value;
        /* The bounds are texts in the descriptor, and both are inclusive: with Low "1", 1 passes
           and 0 is refused. */
        if (A->Low && v < (INT32)UdmParseNumber(A->Low, NULL, FALSE)) {
            UdmPrintError("option %s argument should be above minimum value of %s\r\n", A->Name, A->Low);
            ok = FALSE;
        }
        if (A->High && v > (INT32)UdmParseNumber(A->High, NULL, FALSE)) {
            UdmPrintError("option %s argument should be below maximum value of %s\r\n", A->Name, A->High);
            ok = FALSE;
        }
    } else if (A->Type == UdmArgBoolean) {
        if (V->TypeTag != UdmArgBoolean) {
            int b = UdmBooleanText((const CHAR8 *)V->Value);
            if (b < 0) {
                UdmPrintError("boolean argument required for %s option ('%s' was given)\r\n", A->Name,
                              (const CHAR8 *)V->Value);
                return FALSE;
            }
            V->Value = (UINTN)b;
            V->TypeTag = UdmArgBoolean;
        }
    } else if (A->Type == UdmArgString) {
        const CHAR8 *s = (const CHAR8 *)V->Value;
        /* String bounds compare as text without regard to case, not as numbers. */
        if (A->Low && UdmCompareNoCase(s, A->Low) < 0) {
            UdmPrintError("option %s argument should be above minimum value of %s\r\n", A->Name, A->Low);
            ok = FALSE;
        }
        if (A->High && UdmCompareNoCase(s, A->High) > 0) {
            UdmPrintError("option %s argument should be below maximum value of %s\r\n", A->Name, A->High);
            ok = FALSE;
        }
        /* The list ends with a NULL pointer. A match ignores case and leaves Value as it was
           given, so later users must not expect the list's spelling. */
        if (A->List) {
            BOOLEAN found = FALSE;
            for (const CHAR8 *const *l = A->List; *l && !found; ++l)
                found = !UdmCompareNoCase(s, *l);
            if (!found) {
                UdmPrintError("option %s argument is not within list of allowed values\r\n", A->Name);
                ok = FALSE;
            }
        }
        V->TypeTag = UdmArgString;
    } else {
        V->TypeTag = UdmArgNone;
    }
    return ok;
}

/* Walks the arguments the test declares, not the options given, so an option the test does not
   declare is not reported here. It stops at the first argument that fails, and values converted
   before that stay converted. */
BOOLEAN UdmValidateTestArguments(const UDM_DIAGNOSTIC_DESCRIPTOR *Descriptor, const CHAR8 *TestName)
{
    const UDM_TEST_DESCRIPTOR *t = UdmFindTest(Descriptor, TestName);
    if (!t) {
        UdmPrintError("unknown test %s\r\n", TestName ? TestName : "");
        return FALSE;
    }
    if (!t->Arguments) {
        UdmPrintDebug("test %s carries no known arguments\r\n", t->Name);
        return TRUE;
    }
    for (const UDM_ARGUMENT_DESCRIPTOR *a = t->Arguments; a->Name; ++a) {
        UDM_OPTION_VALUE *v = UdmOptionFind(a->Name, 0);
        if (!v) {
            if (a->Required) {
                UdmPrintError("missing mandatory option %s\r\n", a->Name);
                return FALSE;
            }
            /* The default is tagged as a string so that it takes the same conversion and checks as
               a given value. A missing default becomes an empty string, since validateEntry
               reports a NULL one as a missing argument. */
            UDM_OPTION_VALUE local = {a->Name, UdmArgString, (UINTN)(a->Default ? a->Default : ""), 0};
            if (gValueCount < UDM_OPTION_VALUES_MAX) {
                gValues[gValueCount] = local;
                v = &gValues[gValueCount++];
            } else {
                /* With the table full the default is still checked, but it is not stored, so a
                   later UdmOptionFind does not return it. */
                if (!validateEntry(a, &local))
                    return FALSE;
                continue;
            }
        }
        /* Checks repeated options too. With two entries of one name, v is occurrence 0, then 1,
           and the lookup of occurrence 2 returns NULL and ends the loop. */
        for (UINTN k = 1; v; v = UdmOptionFind(a->Name, k++))
            if (!validateEntry(a, v))
                return FALSE;
    }
    return TRUE;
}

/* ---- Usage ---- */

static VOID synopsis(TEXT *T, const UDM_TEST_DESCRIPTOR *Test)
{
    /* Optional arguments stand in brackets and typed ones show their type, as in "-test=smart
       [-drives=STR]". */
    textPut(T, "-test=");
    textPut(T, Test->Name);
    for (const UDM_ARGUMENT_DESCRIPTOR *a = Test->Arguments; a && a->Name; ++a) {
        textPut(T, " ");
        if (!a->Required)
            textPut(T, "[");
        textPut(T, a->Name);
        if (a->Type != UdmArgNone) {
            textPut(T, "=");
            textPut(T, shortType(a->Type));
        }
        if (!a->Required)
            textPut(T, "]");
    }
}

static const struct {
    const CHAR8 *Name, *Description;
} gGeneralOptions[] = {
    {"-help", "Print general or test usage."},
    {"-debug", "Print debug traces."},
    {"-version", "Print diagnostic's version."},
    {"-catalog", "Print diagnostic's XML information."},
};

static VOID generalUsage(const UDM_DIAGNOSTIC_DESCRIPTOR *D)
{
    TEXT t = {0};
    static const CHAR8 *const shown[] = {"-version", "-catalog", "-?"};
    textPut(&t, "Usage: ");
    textPut(&t, D->Name);
    textPut(&t, " <test>");
    for (UINTN i = 0; i < 3; ++i) {
        textPut(&t, " | ");
        textPut(&t, shown[i]);
    }
    textPut(&t, "\r\n");
    /* The outer loop follows shown, so the descriptions come in the order of the usage line and
       not in that of gGeneralOptions. */
    for (UINTN i = 0; i < 3; ++i)
        for (UINTN g = 0; g < sizeof gGeneralOptions / sizeof gGeneralOptions[0]; ++g)
            if (!strcmp(shown[i], gGeneralOptions[g].Name)) {
                textPut(&t, "  ");
                textPut(&t, gGeneralOptions[g].Name);
                textPut(&t, ": ");
                textPut(&t, gGeneralOptions[g].Description);
                textPut(&t, "\r\n");
            }
    textPut(&t, "  Available tests are:\r\n");
    for (const UDM_TEST_DESCRIPTOR *x = D->Tests; x->Name; ++x) {
        textPut(&t, "  ");
        synopsis(&t, x);
        textPut(&t, "\r\n");
    }
    printLines(&t);
    PbFree(t.Data);
}

static VOID testUsage(const UDM_DIAGNOSTIC_DESCRIPTOR *D, const UDM_TEST_DESCRIPTOR *Test)
{
    TEXT t = {0};
    UdmPrintHelp(15, "%s's %s test:\r\n  %s\r\n", D->Name, Test->Name, Test->Description);
    synopsis(&t, Test);
    UdmPrintHelp(15, "%sUsage: %s %s\r\n", "", D->Name, t.Data ? t.Data : "");
    PbFree(t.Data);
    for (const UDM_ARGUMENT_DESCRIPTOR *a = Test->Arguments; a && a->Name; ++a) {
        TEXT l = {0};
        textPut(&l, a->Name);
        if (a->Type != UdmArgNone) {
            textPut(&l, "=");
            textPut(&l, shortType(a->Type));
        }
        textPut(&l, ": ");
        textPut(&l, a->Description);
        /* snprintf cuts a range text that is longer than the buffer. */
        CHAR8 note[160];
        if (a->Low && a->High)
            snprintf(note, sizeof note, " Value range=%s..%s.", a->Low, a->High);
        else if (a->Low)
            snprintf(note, sizeof note, " Value range=%s or higher.", a->Low);
        else if (a->High)
            snprintf(note, sizeof note, " Value range=%s or lower.", a->High);
        else
            note[0] = 0;
        textPut(&l, note);
        if (a->List) {
            textPut(&l, " Possible values=");
            for (const CHAR8 *const *x = a->List; *x; ++x) {
                if (x != a->List)
                    textPut(&l, "|");
                textPut(&l, *x);
            }
            textPut(&l, ".");
        }
        if (a->Default) {
            textPut(&l, " Default=");
            if (a->Type == UdmArgBoolean) {
                /* Prints one spelling, whichever form of true or false the descriptor uses. */
                textPut(&l, UdmBooleanText(a->Default) == 1 ? "true" : "false");
            } else if (a->Type == UdmArgInteger) {
                textPut(&l, a->Default);
            } else {
                textPut(&l, "\"");
                textPut(&l, a->Default);
                textPut(&l, "\"");
            }
            textPut(&l, ".");
        }
        if (!l.Failed && l.Data)
            UdmPrintHelp(15, "  %s\r\n", l.Data);
        PbFree(l.Data);
    }
}

/* Tries Name first, then the selected test, and prints the general usage when neither names a
   test. An empty candidate is skipped silently, an unknown one is reported. */
VOID UdmPrintUsage(const CHAR8 *Name)
{
    const UDM_DIAGNOSTIC_DESCRIPTOR *d = gUdm.Descriptor;
    const CHAR8 *candidates[2] = {Name, gUdm.SelectedTest};
    for (UINTN i = 0; i < 2; ++i) {
        const CHAR8 *c = candidates[i];
        if (!c || !*c)
            continue;
        const UDM_TEST_DESCRIPTOR *t = UdmFindTest(d, c);
        if (t) {
            testUsage(d, t);
            return;
        }
        UdmPrintInfo("'%s' is not a valid %s test.\r\n", c, d->Name);
    }
    generalUsage(d);
}

/* ---- The catalogue ---- */

VOID UdmResolvePath(const CHAR8 *Name, CHAR8 *Out, UINTN OutSize)
{
    /* Turns Name into an absolute path with backslashes and without "." or ".." parts. ImageDir is
       put in front with no separator added, so it has to end with one. OutSize must be at least 1. */
    CHAR8 full[1024];
    if (Name[0] == '/' || Name[0] == '\\')
        snprintf(full, sizeof full, "%s", Name);
    else
        snprintf(full, sizeof full, "%s%s", gUdm.ImageDir, Name);
    for (CHAR8 *p = full; *p; ++p)
        if (*p == '/')
            *p = '\\';
    UINTN len = 0;
    Out[0] = 0;
    CHAR8 *save = NULL;
    /* strtok_r skips empty parts, so doubled separators collapse. It also writes into its input,
       which is why the work is done on a copy. */
    for (CHAR8 *part = strtok_r(full, "\\", &save); part; part = strtok_r(NULL, "\\", &save)) {
        if (!strcmp(part, "..")) {
            /* Drops the last part with its separator: "\efi\diag" goes from length 9 back to 5,
               then to 4, leaving "\efi". At the root there is nothing to drop. */
            while (len && Out[len - 1] != '\\')
                --len;
            if (len)
                --len;
            Out[len] = 0;
        } else if (strcmp(part, ".")) {
            UINTN n = strlen(part);
            /* Counts the separator, the part and the terminator: at length 9, a part of 5 needs 16
               bytes. A part that does not fit ends the loop with the parts before it kept whole. */
            if (len + 1 + n + 1 > OutSize)
                break;
            Out[len++] = '\\';
            memcpy(Out + len, part, n + 1);
            len += n;
        }
    }
    if (!len && OutSize > 1) {
        Out[0] = '\\';
        Out[1] = 0;
    }
}

/* Returns a new file holding just the byte-order mark, which the caller must close, or NULL, on
   which UdmPrintCatalog prints to the console. */
static EFI_FILE_PROTOCOL *prepareCatalogFile(const CHAR8 *FileName)
{
    if (!gUdm.FileSystem)
        return NULL;
    CHAR8 path[512];
    UdmResolvePath(FileName, path, sizeof path);
    CHAR16 wide[512];
    PbAsciiToStr(path, wide, 512);
    EFI_FILE_PROTOCOL *root = NULL, *f = NULL;
    if (EFI_ERROR(gUdm.FileSystem->OpenVolume(gUdm.FileSystem, &root)))
        return NULL;
    /* An existing file is removed first, because opening it with the create mode would keep its
       contents and a shorter catalogue would leave the old tail. Delete also closes the handle, so
       no Close follows. */
    if (!EFI_ERROR(root->Open(root, &f, wide, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
        f->Delete(f);
    f = NULL;
    EFI_STATUS s = root->Open(root, &f, wide, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    root->Close(root);
    if (EFI_ERROR(s))
        return NULL;
    /* The mark U+FEFF in little-endian order, matching the CHAR16 units written after it. */
    UINT8 bom[2] = {0xFF, 0xFE};
    UINTN n = 2;
    if (EFI_ERROR(f->Write(f, &n, bom)) || n != 2) {
        f->Close(f);
        return NULL;
    }
    return f;
}

VOID UdmPrintCatalog(const CHAR8 *FileName)
{
    const UDM_DIAGNOSTIC_DESCRIPTOR *d = gUdm.Descriptor;
    EFI_FILE_PROTOCOL *f = FileName && *FileName ? prepareCatalogFile(FileName) : NULL;
    UdmPrintDebug("printing catalog to %s\r\n", f ? FileName : "console");
    TEXT t = {0};
    textPut(&t, "<DIAGNOSTIC");
    textAttribute(&t, "Name", d->Name);
    textAttribute(&t, "FileName", d->FileName);
    textAttribute(&t, "Version", d->Version);
    textPut(&t, ">\r\n");
    for (const UDM_TEST_DESCRIPTOR *x = d->Tests; x->Name; ++x) {
        textPut(&t, " <TEST");
        textAttribute(&t, "Name", x->Name);
        textAttribute(&t, "Description", x->Description);
        textPut(&t, ">\r\n");
        for (const UDM_ARGUMENT_DESCRIPTOR *a = x->Arguments; a && a->Name; ++a) {
            textPut(&t, "  <ARGUMENT");
            textAttribute(&t, "Name", a->Name);
            textAttribute(&t, "Value", a->Default ? a->Default : "");
            textAttribute(&t, "Type", longType(a->Type));
            textAttribute(&t, "Description", a->Description);
            textAttribute(&t, "Required", a->Required ? "true" : "false");
            /* Low, High and List appear just where the descriptor has them, while Value is written
               even without a default, as an empty attribute. */
            if (a->Low)
                textAttribute(&t, "Low", a->Low);
            if (a->High)
                textAttribute(&t, "High", a->High);
            if (a->List) {
                /* The values are joined first so that textAttribute escapes the whole list as one
                   attribute. */
                TEXT l = {0};
                for (const CHAR8 *const *s = a->List; *s; ++s) {
                    if (s != a->List)
                        textPut(&l, ",");
                    textPut(&l, *s);
                }
                textAttribute(&t, "List", l.Data ? l.Data : "");
                PbFree(l.Data);
            }
            textPut(&t, " />\r\n");
        }
        textPut(&t, " </TEST>\r\n");
    }
    textPut(&t, "</DIAGNOSTIC>");
    /* Output waits until the text is complete, so a failed allocation does not leave half an XML
       document. */
    if (!t.Failed && t.Data) {
        if (f) {
            UINTN chars = t.Length;
            CHAR16 *wide = PbAlloc((chars + 1) * sizeof(CHAR16));
            if (wide) {
                /* Each byte becomes one CHAR16. The cast prevents sign extension: 0xE9 becomes
                   0x00E9, not 0xFFE9. */
                for (UINTN i = 0; i < chars; ++i)
                    wide[i] = (UINT8)t.Data[i];
                /* Write takes a size in bytes: 1000 characters make 2000. The terminator is left
                   out. */
                UINTN bytes = chars * sizeof(CHAR16);
                /* This position value means the end of the file, so the text follows the
                   byte-order mark. */
                f->SetPosition(f, 0xFFFFFFFFFFFFFFFFull);
                f->Write(f, &bytes, wide);
                PbFree(wide);
            }
        } else {
            textPut(&t, "\r\n");
            printLines(&t);
        }
    }
    /* Echo is also turned off when a file was named but could not be prepared, since the catalogue
       then went to the console. */
    if (f)
        f->Close(f);
    else
        gUdm.Echo = FALSE;
    PbFree(t.Data);
}
