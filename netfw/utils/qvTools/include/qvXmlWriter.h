/* qvTools::xmlwriter: builds an XML text by start, attribute, text and end calls. Text and
 * attribute values are entity-encoded; an element without content closes as " />". */
#ifndef QV_XML_WRITER_H
#define QV_XML_WRITER_H

#include <stdint.h>

#include "qvString.h"

namespace qvTools {

class xmlwriter {
public:
    enum State { content = 0, startPending = 1, emptyPending = 2 };

    explicit xmlwriter(int initialSize);
    virtual ~xmlwriter();
    xmlwriter(const xmlwriter &) = delete;
    xmlwriter &operator=(const xmlwriter &) = delete;

    void start(const char *name);
    void single(const char *name);
    void attrib(const char *name);
    void attrib(const char *name, const char *value);
    void attrib(const char *name, const string &value);
    void attrib(const char *name, int value);
    /* vtype 0 writes the value in hexadecimal ("0x..."), any other in decimal. */
    void attrib(const char *name, unsigned int value, int vtype);
    void text(const char *text);
    void text(const string &text);
    void text(unsigned int value);
    void end(const char *name = nullptr);
    void newLine();
    void comment(const char *text);
    void pi(const char *text);
    void literal(const char *text);
    static void entityEncode(string &s);

    int state() const { return state_; }
    int depth() const { return count_; }

    static const string seqLt, seqGt, seqGtNewLine, seqLtSlash, seqSpcSlashGtNewLine, seqSpc, seqToStartProcInst,
        seqToEndProcInst, seqToStartComment, seqToEndComment;

private:
    void push(const char *name);
    void pop();
    void attribValue(const char *name, const char *value);
    void flushAttributes();

    int state_;

public:
    string output;

private:
    string attributes_;
    string **stack_;
    int count_;
    int capacity_;
};

} // namespace qvTools

#endif
