// A test program of the harness: the four reads of the dialogue behind a menu, with the
// console and keyboard of the ARM build, so that keyboard sessions can drive them.
//   readprobe [run string]
#include "memprobe.h"

int main(int argc, char** argv) {
  dialogue_start(arm_dialogue_settings());
  if (argc > 1) dialogue_set_runstring(argv[1]);
  int choice = 0, dec = 0;
  uint32_t hex = 0;
  char ch = '?';
  char text[16] = "";
  menu_loop(
      &choice, [] { out_printf("\nRead probe:\n1 - decimal\n2 - hexadecimal\n3 - character\n4 - text\n99 - return\n"); }, [&](int c) {
    switch (c) {
      case 1:
        prompt_dec("Decimal -> ", &dec);
        out_printf("value: %d\n", dec);
        return MENU_NEXT;
      case 2:
        prompt_hex("Hexadecimal -> ", &hex);
        out_printf("value: 0x%X\n", hex);
        return MENU_NEXT;
      case 3:
        prompt_char("Character -> ", &ch);
        out_printf("value: %c\n", ch);
        return MENU_NEXT;
      case 4:
        prompt_text("Text -> ", text, sizeof text);
        out_printf("value: [%s]\n", text);
        return MENU_NEXT;
      default: return MENU_INVALID;
    } });
  return 1;
}
