// Prints the conversions for the check against Python's codecs:
//   line "set N": for every code point 1 to 0xFFFF the byte in set N ("--" when the set
//   has none); line "macroman" / "latin1": the code point of every byte 0x80 to 0xFF;
//   line "roman8": the ISO 8859-1 byte of every Roman-8 byte 0xA0 to 0xFF.
#include <stdio.h>

#include "nls.h"

int main()
{
    const int sets[] = {0, 2, 3, 5, 6, 126, 127};
    for (int set : sets) {
        printf("set %d", set);
        for (unsigned cp = 1; cp <= 0xFFFF; cp++) {
            char utf8[4], out[4];
            nlsConvertUnicodeUCS2ToUnicodeUTF8((uint16_t)cp, utf8);
            int complete = 0;
            nlsConvertStringUnicodeUTF8ToLegacy(utf8, out, set, &complete);
            if (complete)
                printf(" %02x", (unsigned char)out[0]);
            else
                printf(" --");
        }
        printf("\n");
    }
    for (int which = 0; which < 2; which++) {
        printf(which == 0 ? "macroman" : "latin1");
        for (int b = 0x80; b <= 0xFF; b++) {
            char in[2] = {(char)b, 0}, out[8];
            if (which == 0)
                nlsConvertStringAppleMacRomanToUnicodeUTF8(in, out);
            else
                nlsConvertStringISO_8859_1ToUnicodeUTF8(in, out);
            uint16_t cp;
            nlsConvertUnicodeUTF8ToUnicodeUCS2(out, &cp);
            printf(" %04x", cp);
        }
        printf("\n");
    }
    printf("roman8");
    for (int b = 0xA0; b <= 0xFF; b++) {
        char in[2] = {(char)b, 0}, out[2];
        nlsConvertStringQVRoman8ToISO_8859_1(in, out);
        printf(" %02x", (unsigned char)out[0]);
    }
    printf("\n");
    return 0;
}
