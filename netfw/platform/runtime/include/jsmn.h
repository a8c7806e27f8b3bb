/* The JSON tokenizer: two passes over a text, tokens with parent links and a kind. */
#ifndef JSMN_H
#define JSMN_H

#include <stddef.h>
#include <stdint.h>

typedef enum { JSMN_PRIMITIVE = 0, JSMN_OBJECT = 1, JSMN_ARRAY = 2, JSMN_STRING = 3 } jsmntype_t;
typedef enum { JSMN_VALUE = 0, JSMN_NAME = 1 } jsmnkind_t;

enum {
    JSMN_ERROR_NOMEM = -1, /* the token array is too small */
    JSMN_ERROR_INVAL = -2, /* invalid character or structure */
    JSMN_ERROR_PART = -3, /* the text ends early */
    JSMN_ERROR_NOTFOUND = -4, /* name not found */
    JSMN_ERROR_ARRAY = -5, /* array elements cannot be located */
};

typedef struct jsmntok_t {
    jsmntype_t type;
    int32_t start; /* first character (after the opening quote of a string) */
    int32_t end; /* one past the last character (the closing quote of a string) */
    int32_t size; /* direct children; an object counts names and values */
    int32_t kind; /* jsmnkind_t: a string followed by a colon is a name */
    int32_t parent; /* enclosing object or array, -1 at top level */
} jsmntok_t;
static_assert(sizeof(jsmntok_t) == 24, "six words");

typedef struct jsmn_parser {
    uint32_t pos;
    uint32_t toknext;
    int32_t toksuper;
} jsmn_parser;

void jsmn_init(jsmn_parser *parser);
/* Without a token array: the number of tokens the text holds. With one: fills it and returns
 * the number of tokens, or a JSMN_ERROR_ code. */
int jsmn_parse(jsmn_parser *parser, const char *js, size_t len, jsmntok_t *tokens, unsigned int numTokens);
jsmntok_t *jsmn_alloc_token(jsmn_parser *parser, jsmntok_t *tokens, size_t numTokens);
void jsmn_fill_token(jsmntok_t *token, jsmntype_t type, int start, int end);
/* Index of the value after the name inside the object, or JSMN_ERROR_NOTFOUND. */
int jsmn_getValueIndex(const char *name, int object, const char *js, const jsmntok_t *tokens, int count);
/* Collects the indexes of the array's direct children; the number collected or
 * JSMN_ERROR_ARRAY when the array is the last token. */
int jsmn_getArrayValueIndexes(int array, const jsmntok_t *tokens, int count, int *indexes);

#endif
