// The JSON tokenizer.
#include "jsmn.h"
#include "lmLib.h"

#include <string.h>

// Splits JSON text into a flat token array that the caller owns, without copying text: a token
// holds offsets into the input, and its parent index links it to its container. The parser carries
// the position, the next free token and the current container, so jsmn_init must run before
// jsmn_parse. A pass with null tokens just counts; it moves the position, so the filling pass
// needs jsmn_init again. The two lookup functions walk the finished array through the parent
// links.
void jsmn_init(jsmn_parser *parser)
{
    parser->pos = 0;
    parser->toknext = 0;
    parser->toksuper = -1;
}

// Hands out the next slot, or null with toknext unchanged when the array is full. start and end at
// -1 mark a slot not yet filled; type is left for the caller to set.
jsmntok_t *jsmn_alloc_token(jsmn_parser *parser, jsmntok_t *tokens, size_t numTokens)
{
    if (parser->toknext >= numTokens)
        return nullptr;
    jsmntok_t *t = &tokens[parser->toknext++];
    t->start = t->end = -1;
    t->size = 0;
    t->kind = JSMN_VALUE;
    t->parent = -1;
    return t;
}

void jsmn_fill_token(jsmntok_t *token, jsmntype_t type, int start, int end)
{
    token->type = type;
    token->start = start;
    token->end = end;
    token->size = 0;
}

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Reads a number or word up to a delimiter, which has to be there: "12," gives a token from 0 to
// 2, while "12" at the end of the input gives JSMN_ERROR_PART, since more digits could follow.
int parsePrimitive(jsmn_parser *parser, const char *js, size_t len, jsmntok_t *tokens, size_t numTokens)
{
    uint32_t start = parser->pos;
    for (; parser->pos < len && js[parser->pos] != '\0'; parser->pos++) {
        unsigned char c = (unsigned char)js[parser->pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') {
            if (tokens == nullptr) {
                parser->pos--;
                return 0;
            }
            jsmntok_t *t = jsmn_alloc_token(parser, tokens, numTokens);
            if (t == nullptr) {
                parser->pos = start;
                return JSMN_ERROR_NOMEM;
            }
            jsmn_fill_token(t, JSMN_PRIMITIVE, (int)start, (int)parser->pos);
            t->parent = parser->toksuper;
            // The loop in jsmn_parse steps on after each token; stepping back makes it land on the
            // delimiter, so that a closing bracket is still handled.
            parser->pos--;
            return 0;
        }
        if (c < 32 || c > 126) {
            parser->pos = start;
            return JSMN_ERROR_INVAL;
        }
    }
    parser->pos = start;
    return JSMN_ERROR_PART;
}

// Leaves pos on the closing quote, or back on the opening one after a failure, so that a later
// call with more tokens or input can start the string again.
int parseString(jsmn_parser *parser, const char *js, size_t len, jsmntok_t *tokens, size_t numTokens)
{
    uint32_t start = parser->pos;
    parser->pos++;
    for (; parser->pos < len && js[parser->pos] != '\0'; parser->pos++) {
        char c = js[parser->pos];
        if (c == '"') {
            if (tokens == nullptr)
                return 0;
            jsmntok_t *t = jsmn_alloc_token(parser, tokens, numTokens);
            if (t == nullptr) {
                parser->pos = start;
                return JSMN_ERROR_NOMEM;
            }
            // The quotes stay outside: "ab" at position 0 gives start 1 and an exclusive end of 3.
            // Escapes stay as written.
            jsmn_fill_token(t, JSMN_STRING, (int)start + 1, (int)parser->pos);
            t->parent = parser->toksuper;
            return 0;
        }
        if (c == '\\' && parser->pos + 1 < len) {
            parser->pos++;
            switch (js[parser->pos]) {
            case '"':
            case '/':
            case '\\':
            case 'b':
            case 'f':
            case 'r':
            case 'n':
            case 't': break;
            case 'u':
                parser->pos++;
                for (int i = 0; i < 4 && parser->pos < len && js[parser->pos] != '\0'; i++) {
                    if (!isHex(js[parser->pos])) {
                        parser->pos = start;
                        return JSMN_ERROR_INVAL;
                    }
                    parser->pos++;
                }
                // The outer loop steps on by itself, so this goes back by one character.
                parser->pos--;
                break;
            default: parser->pos = start; return JSMN_ERROR_INVAL;
            }
        }
    }
    parser->pos = start;
    return JSMN_ERROR_PART;
}

} // namespace

// Returns the number of tokens or a JSMN_ERROR code. A value has the object as its parent, not its
// name, so both count in the object's size: {"a":1} has size 2.
int jsmn_parse(jsmn_parser *parser, const char *js, size_t len, jsmntok_t *tokens, unsigned int numTokens)
{
    int count = (int)parser->toknext;
    for (; parser->pos < len && js[parser->pos] != '\0'; parser->pos++) {
        unsigned char c = (unsigned char)js[parser->pos];
        if (c < 9 || c > 125)
            return JSMN_ERROR_INVAL;
        switch (c) {
        case '{':
        case '[': {
            count++;
            if (tokens == nullptr)
                break;
            jsmntok_t *t = jsmn_alloc_token(parser, tokens, numTokens);
            if (t == nullptr)
                return JSMN_ERROR_NOMEM;
            if (parser->toksuper != -1) {
                tokens[parser->toksuper].size++;
                t->parent = parser->toksuper;
            }
            t->type = c == '{' ? JSMN_OBJECT : JSMN_ARRAY;
            t->start = (int)parser->pos;
            t->kind = JSMN_VALUE;
            parser->toksuper = (int)parser->toknext - 1;
            break;
        }
        case '}':
        case ']': {
            if (tokens == nullptr)
                break;
            jsmntype_t type = c == '}' ? JSMN_OBJECT : JSMN_ARRAY;
            if (parser->toknext < 1)
                return JSMN_ERROR_INVAL;
            // Starts at the newest token and climbs the parent links to the innermost container
            // still open. "[1}" meets an open array of the wrong type and is refused.
            jsmntok_t *t = &tokens[parser->toknext - 1];
            for (;;) {
                if (t->start != -1 && t->end == -1) {
                    if (t->type != type)
                        return JSMN_ERROR_INVAL;
                    t->end = (int)parser->pos + 1;
                    parser->toksuper = t->parent;
                    break;
                }
                if (t->parent == -1)
                    break; // closes nothing: ignored
                t = &tokens[t->parent];
            }
            break;
        }
        case '"': {
            int r = parseString(parser, js, len, tokens, numTokens);
            if (r < 0)
                return r;
            count++;
            if (parser->toksuper != -1 && tokens != nullptr)
                tokens[parser->toksuper].size++;
            break;
        }
        case '\t':
        case '\r':
        case '\n':
        case ' ':
        case ',': break;
        case ':':
            if (tokens == nullptr)
                break;
            // A colon marks the token just before it, which must be a string, as a name;
            // jsmn_getValueIndex looks for this mark.
            if (parser->toknext < 1 || tokens[parser->toknext - 1].type != JSMN_STRING)
                return JSMN_ERROR_INVAL;
            tokens[parser->toknext - 1].kind = JSMN_NAME;
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
        case 'f':
        case 'n':
        case 't': {
            int r = parsePrimitive(parser, js, len, tokens, numTokens);
            if (r < 0)
                return r;
            count++;
            if (parser->toksuper != -1 && tokens != nullptr)
                tokens[parser->toksuper].size++;
            break;
        }
        default: return JSMN_ERROR_INVAL;
        }
    }
    // A container left open means that the input stopped too early. A counting pass has no tokens
    // to check.
    if (tokens != nullptr) {
        for (int i = (int)parser->toknext - 1; i >= 0; i--)
            if (tokens[i].start != -1 && tokens[i].end == -1)
                return JSMN_ERROR_PART;
    }
    return count;
}

// Tokens lie in the order in which they open, so a value comes right after its name: in {"a":1}
// the name is token 1 and the result 2. Names are compared as raw bytes, escapes included, and the
// first of two equal names wins.
int jsmn_getValueIndex(const char *name, int object, const char *js, const jsmntok_t *tokens, int count)
{
    if (name == nullptr || tokens == nullptr || object < 0 || object >= count)
        return JSMN_ERROR_NOTFOUND;
    size_t n = strlen(name);
    for (int i = object; i < count; i++) {
        const jsmntok_t &t = tokens[i];
        if (t.type == JSMN_STRING && t.kind == JSMN_NAME && t.parent == object && (size_t)(t.end - t.start) == n &&
            memcmp(js + t.start, name, n) == 0)
            return i + 1;
    }
    return JSMN_ERROR_NOTFOUND;
}

// Stores at most tokens[array].size indexes, which is the room the caller must give. For [[1,2],3]
// it stores 1 and 4 and returns 2, as the parent test passes over the inner elements. An array
// that is the last token gives JSMN_ERROR_ARRAY.
int jsmn_getArrayValueIndexes(int array, const jsmntok_t *tokens, int count, int *indexes)
{
    if (tokens[array].type != JSMN_ARRAY)
        lmcLog(16, 0x8450019cu, "jsmn", 0x19c, LM_MODULE_ALLOC, 99, 10, "[%s:%d] : Fatal Error Encountered", "jsmn",
               0x19c);
    if (array + 1 >= count)
        return JSMN_ERROR_ARRAY;
    int found = 0;
    for (int i = array + 1; i < count && found < tokens[array].size; i++)
        if (tokens[i].parent == array)
            indexes[found++] = i;
    return found;
}
