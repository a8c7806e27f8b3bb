/* The XMPP client's tag scanner: finds tags, attributes, namespace declarations and element
 * contents in place in the received stream text. It knows tags only: no entities, no
 * well-formedness, and only space and tab are blanks. The buffer holds text plus a zero at
 * the given length; the scanner never reads past that length and never changes the buffer.
 * Null pointers, an empty element name or an over-long attribute name are the caller's faults
 * (the fatal entry); everything that comes from the stream is answered by a result. */
#ifndef XMPP_SCANNER_H
#define XMPP_SCANNER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of a scanned tag (the record's kind, and the scanners' results). */
enum {
    XML_KIND_FRESH = 0, /* a record not used yet: a scan starts at the buffer start */
    XML_KIND_OTHER = 1, /* "<?" or "<!": processing instruction, comment, declaration */
    XML_KIND_EMPTY = 2, /* an empty element, closed by "/>" */
    XML_KIND_START = 3, /* a start tag */
    XML_KIND_END = 4, /* an end tag */
    XML_KIND_STOP = -1, /* the record cannot continue a scan */
    XML_KIND_PARTIAL = -2, /* a "<" without its ">": more data needed */
    XML_KIND_NONE = -3, /* no "<" left: more data needed */
    XML_KIND_MALFORMED = -4, /* a tag or content the stream must not hold ("</x/>", an end tag
                                at the wrong depth): the stream is refused */
};

/* One scanned tag, also the cursor of a scan. Names point into the buffer, unterminated. */
typedef struct xml_element_t {
    char *start; /* the tag's "<" */
    int32_t length; /* up to and including its ">" */
    char *prefix; /* namespace prefix, null when none */
    int32_t prefix_length;
    char *name; /* local name */
    int32_t name_length;
    int32_t kind;
} xml_element_t;

/* The next tag after the one the record describes (from the buffer start for a fresh record);
 * the new kind. */
int xmpp_get_next_xml_element(char *buffer, int length, xml_element_t *element);
/* Scans on to the next start or empty tag of that local name, counting the nesting in *depth
 * (may be null); the found tag's kind, or the scan result that ended the search. A record of
 * kind below 1 starts at the buffer start. */
int xmpp_find_next_xml_element(char *buffer, int length, const char *name, xml_element_t *element, int *depth);
/* The content of the start tag the record describes: its length (0 for other kinds), with
 * *content right after the start tag; a negative scan result while the element is incomplete
 * (-2, -3) or malformed (-4). */
int xmpp_get_xml_payload(char *buffer, int length, const xml_element_t *element, char **content);
/* The value of an attribute of a start or empty tag, copied zero-terminated into out (size
 * bytes): its length, 0 when absent, -1 for another kind or a value that does not fit. The
 * name is searched as plain text followed by "=", so the first occurrence wins ("id" matches
 * in "sid="). */
int xmpp_get_xml_attribute(const xml_element_t *element, const char *name, char *out, int size);
/* The namespace declaration of the tag's prefix ("xmlns:p=") or, without a prefix, "xmlns=":
 * its length, 0 when absent, -1 when it does not fit. */
int xmpp_get_xml_namespace(const xml_element_t *element, char *out, int size);

#ifdef __cplusplus
}
#endif
#endif
