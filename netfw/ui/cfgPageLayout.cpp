// The page layout: components on lines, lines in a column, sections, the fold into two columns,
// the numbered line vector with its breaks and texts.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "cfgPage.h"
#include "dmKeys0B.h"
#include "dmLib.h"
#include "pruiNls.h"

// Builds a page as a chain of lines, each owning a chain of components, and renders it line by
// line on request. The PageFormatStandard and PageFormatEnhanced constructors fill a temporary
// CpColumn through makePage; the enhanced one then folds it into two columns, and vectorize moves
// the components into a numbered array the page owns. Section functions run again whenever getText
// prints a line, so a text shows the values of that moment in the language asked for. Each
// component writes its part and passes the remaining room to the next, and the byte counts add up
// on the way back.
const char cCpGapToken[] = "&-(cgap~:{res}\\X;";

namespace {

constexpr uint32_t kHeadingId = 89;
constexpr int kGapColumns = 10;
constexpr int kCellLimit = 40;
// As a title id, makes CpBlockTitle ask the section function for its title (item -1) instead of
// looking the id up.
constexpr uint32_t kTitleFromSection = 69;
// Used where the texts are only counted or go into a diagnostic description.
constexpr int kCountLanguage = 20;

// Length of the UTF-8 sequence starting with c (1 for a stray byte).
size_t sequenceLength(unsigned char c)
{
    if (c >= 0xF0 && c <= 0xF7)
        return 4;
    // Bytes from 0xF8 up fail the test above and end here as single bytes; continuation bytes fall
    // through to the last return.
    if (c >= 0xE0)
        return c <= 0xEF ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

// The longest prefix of n bytes of text that ends on a character boundary.
size_t boundary(const char *text, size_t n)
{
    size_t at = 0;
    while (at < n && text[at] != '\0') {
        size_t k = sequenceLength((unsigned char)text[at]);
        // A sequence that would pass n is left out whole: "a" and a two-byte character with n = 2
        // give 1.
        if (at + k > n)
            break;
        at += k;
    }
    return at;
}

int clampWidth(int width) { return width < 0 ? 0 : width > cCpMaxColumns ? cCpMaxColumns : width; }

} // namespace

int cpColumns(const char *text) { return text == nullptr ? 0 : pruiGetUtf8CharCount(const_cast<char *>(text), 0); }

void cpCutColumns(char *text, int columns)
{
    if (text == nullptr)
        return;
    // cpColumns passes 0 to the same library call merely to count, so a cut to nothing is done
    // here instead.
    if (columns <= 0) {
        text[0] = '\0';
        return;
    }
    pruiGetUtf8CharCount(text, (unsigned)columns);
}

int cpAppend(char *out, size_t room, const char *text)
{
    if (out == nullptr || room == 0)
        return 0;
    // One byte is kept for the terminator. The count returned leaves the terminator out, so the
    // next append at out plus that count overwrites it.
    size_t n = boundary(text, strnlen(text, room - 1));
    memcpy(out, text, n);
    out[n] = '\0';
    return (int)n;
}

int cpBlanks(char *out, size_t room, int columns)
{
    if (out == nullptr || room == 0)
        return 0;
    size_t n = columns < 0 ? 0 : (size_t)columns;
    if (n > room - 1)
        n = room - 1;
    memset(out, ' ', n);
    out[n] = '\0';
    return (int)n;
}

int cpFormat(char *buffer, const char *format, ...)
{
    // Twice the line size, so that the cut to 255 bytes is made by cpAppend on a character
    // boundary and not by vsnprintf in the middle of a character.
    char text[2 * cCpLineSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    return cpAppend(buffer, cCpLineSize, text);
}

// ---- components

CpComponent::CpComponent(int width) : width(width) {}

CpComponent::~CpComponent() = default;

int CpComponent::print(char *buffer, size_t room, qvLanguage_t language) { return printNext(buffer, room, language); }

int CpComponent::show(char *buffer, size_t room) { return showNext(buffer, room); }

int CpComponent::printNext(char *buffer, size_t room, qvLanguage_t language)
{
    // Terminates the text first, so the buffer holds a valid string even when no component follows
    // or only the terminator fits.
    if (buffer != nullptr && room > 0)
        buffer[0] = '\0';
    return next != nullptr && room > 1 ? next->print(buffer, room, language) : 0;
}

int CpComponent::showNext(char *buffer, size_t room)
{
    if (buffer != nullptr && room > 0)
        buffer[0] = '\0';
    return next != nullptr && room > 1 ? next->show(buffer, room) : 0;
}

void CpComponent::addComponent(CpComponent *component)
{
    // Goes to the end of the chain; component may itself head a chain, which is how merge moves a
    // whole line.
    CpComponent *at = this;
    while (at->next != nullptr)
        at = at->next;
    at->next = component;
}

// Everything behind component leaves the chain with it, and none of it is deleted: the caller must
// hold on to the pointer.
void CpComponent::cutComponent(CpComponent *component)
{
    for (CpComponent *at = this; at != nullptr; at = at->next)
        if (at->next == component) {
            at->next = nullptr;
            return;
        }
}

// The cap applies to a cell put on a line directly; CpColumn::add replaces the width with the
// column's.
CpCell::CpCell(int width) : CpComponent(width > kCellLimit ? kCellLimit : width) {}

CpBlock::CpBlock(CpSectionFunc function, int index, int width)
    : CpCell(width), function(function), index(index), pageWidth(width)
{}

// Label "Port", value "80" and width 12: 8 columns remain after the label, one takes the colon,
// and 5 blanks push the value to the right edge. Label and value are each cut to the width first,
// and out must hold cCpLineSize bytes.
void CpBlock::formatColumnText(const char *label, const char *value, int width, char *out)
{
    int w = clampWidth(width);
    char l[cCpLineSize], v[cCpLineSize];
    cpAppend(l, sizeof l, label);
    cpAppend(v, sizeof v, value);
    cpCutColumns(l, w);
    cpCutColumns(v, w);
    int at = 0;
    if (l[0] == '\0') {
        at = cpAppend(out, cCpLineSize, v);
        cpBlanks(out + at, cCpLineSize - at, w - cpColumns(v));
    } else {
        int r = w - cpColumns(l);
        at = cpAppend(out, cCpLineSize, l);
        // Fewer than two columns remain, too few for the colon and one column of value, so the
        // label stands alone, padded to the width.
        if (r - 1 < 1) {
            cpBlanks(out + at, cCpLineSize - at, w - cpColumns(l));
        } else {
            cpCutColumns(v, r - 1);
            at += cpAppend(out + at, cCpLineSize - at, ":");
            at += cpBlanks(out + at, cCpLineSize - at, r - 1 - cpColumns(v));
            cpAppend(out + at, cCpLineSize - at, v);
        }
    }
    cpCutColumns(out, w);
}

int CpBlock::print(char *buffer, size_t room, qvLanguage_t language)
{
    char label[cCpLineSize] = "", value[cCpLineSize] = "", line[cCpLineSize] = "";
    // A refused item still prints blanks over its full width; otherwise the right column of a
    // folded line would move left.
    if (function != nullptr && function(index, label, value, width, language) >= 0) {
        label[cCpLineSize - 1] = value[cCpLineSize - 1] = '\0';
        formatColumnText(label, value, width, line);
    } else {
        cpBlanks(line, sizeof line, clampWidth(width));
    }
    int n = cpAppend(buffer, room, line);
    // n stays below room unless both are 0, so the unsigned room - n cannot wrap; the other print
    // and show methods rely on the same.
    return n + printNext(buffer + n, room - n, language);
}

int CpBlock::show(char *buffer, size_t room)
{
    char text[64];
    snprintf(text, sizeof text, "$w(%3d)$bc(0x%0x,%2d)", width, (unsigned)(uintptr_t)function, index);
    int n = cpAppend(buffer, room, text);
    return n + showNext(buffer + n, room - n);
}

CpBlockTitle::CpBlockTitle(CpSectionFunc function, uint32_t titleId)
    : CpCell(kCellLimit), function(function), titleId(titleId)
{}

int CpBlockTitle::print(char *buffer, size_t room, qvLanguage_t language)
{
    int w = clampWidth(width);
    char text[cCpLineSize] = "", title[cCpLineSize], line[cCpLineSize];
    if (titleId == kTitleFromSection && function != nullptr) {
        char value[cCpLineSize] = "";
        if (function(-1, text, value, width, language) < 0)
            text[0] = '\0';
        text[cCpLineSize - 1] = '\0';
    } else {
        pruiNlsGetString(titleId, text, language);
    }
    cpFormat(title, " %s ", text);
    // Width 21 and the title " IPv4 " of 6 columns: 7 dashes on the left and 8 on the right, since
    // the right side fills whatever the halving leaves. A title wider than the line gets no dashes
    // and is cut below.
    int left = (w - cpColumns(title)) / 2;
    if (left < 0)
        left = 0;
    int at = 0;
    for (int k = 0; k < left && at < cCpLineSize - 1; k++)
        line[at++] = '-';
    line[at] = '\0';
    at += cpAppend(line + at, sizeof line - at, title);
    for (int k = cpColumns(line); k < w && at < cCpLineSize - 1; k++)
        line[at++] = '-';
    line[at] = '\0';
    cpCutColumns(line, w);
    int n = cpAppend(buffer, room, line);
    return n + printNext(buffer + n, room - n, language);
}

int CpBlockTitle::show(char *buffer, size_t room)
{
    char text[cCpLineSize] = "", out[cCpLineSize];
    pruiNlsGetString(titleId, text, kCountLanguage);
    // The precision in "%.20s" counts bytes, so the text is first shortened to a character
    // boundary within 20 bytes.
    text[boundary(text, 20)] = '\0';
    cpFormat(out, "$w(%3d)$bt(0x%0x):%.20s", width, (unsigned)(uintptr_t)function, text);
    int n = cpAppend(buffer, room, out);
    return n + showNext(buffer + n, room - n);
}

CpGap::CpGap(int width, bool token) : CpCell(width), token(token) {}

int CpGap::print(char *buffer, size_t room, qvLanguage_t language)
{
    int n = token ? cpAppend(buffer, room, cCpGapToken) : cpBlanks(buffer, room, width);
    return n + printNext(buffer + n, room - n, language);
}

int CpGap::show(char *buffer, size_t room)
{
    char text[32];
    snprintf(text, sizeof text, "$gp(%3d)", width);
    int n = cpAppend(buffer, room, text);
    return n + showNext(buffer + n, room - n);
}

CpBlockGap::CpBlockGap(int width) : CpBlock(nullptr, 0, width) {}

int CpBlockGap::print(char *buffer, size_t room, qvLanguage_t language)
{
    int n = cpBlanks(buffer, room, clampWidth(width));
    return n + printNext(buffer + n, room - n, language);
}

int CpBlockGap::show(char *buffer, size_t room)
{
    char text[32];
    snprintf(text, sizeof text, "$w(%3d)$bx( x, x)", width);
    int n = cpAppend(buffer, room, text);
    return n + showNext(buffer + n, room - n);
}

// ---- lines

CpLine::CpLine() : CpComponent(kCellLimit) {}

CpLine::~CpLine() { clearComponents(); }

void CpLine::clearComponents()
{
    // Deleting a component does not delete the one behind it, so the chain is taken apart here one
    // by one.
    while (first != nullptr) {
        CpComponent *c = first;
        first = c->next;
        c->next = nullptr;
        delete c;
    }
}

// Takes over the pointer to the components without copying them, and leaves nextLine alone. Both
// lines then own one chain, so the caller must clear other.first at once, as vectorize does, or it
// would be deleted twice. Components already on the target are not released.
CpLine &CpLine::operator=(const CpLine &other)
{
    if (this != &other) {
        first = other.first;
        width = other.width;
        format = other.format;
        lineIndex = other.lineIndex;
    }
    return *this;
}

int CpLine::print(char *buffer, size_t room, qvLanguage_t language)
{
    if (buffer != nullptr && room > 0)
        buffer[0] = '\0';
    return first != nullptr && room > 1 ? first->print(buffer, room, language) : 0;
}

int CpLine::show(char *buffer, size_t room)
{
    char text[64];
    snprintf(text, sizeof text, "$Idx(%2d)$Sec(0x%02X)$Fmt(0x%02X)", lineIndex, (unsigned)(format >> 24),
             (unsigned)(format & 0xFFu));
    int n = cpAppend(buffer, room, text);
    return n + (first != nullptr ? first->show(buffer + n, room - n) : 0);
}

void CpLine::add(CpComponent *component)
{
    if (first == nullptr)
        first = component;
    else
        first->addComponent(component);
}

void CpLine::add(CpLine *line)
{
    CpLine *at = this;
    while (at->nextLine != nullptr)
        at = at->nextLine;
    at->nextLine = line;
    // Numbers continue from the line before, so they hold only while lines are appended; fold and
    // resequence count afresh after other changes.
    line->lineIndex = at->lineIndex + 1;
}

void CpLine::cut(CpComponent *component)
{
    if (first == component)
        first = nullptr;
    else if (first != nullptr)
        first->cutComponent(component);
}

void CpLine::cut(CpLine *line)
{
    for (CpLine *at = this; at != nullptr; at = at->nextLine)
        if (at->nextLine == line) {
            at->nextLine = nullptr;
            return;
        }
}

void CpLine::merge(CpLine *right, int gapWidth, bool token)
{
    // Keeps the section mark of either side, so a page may break where only the right column
    // begins a section.
    format |= right->format;
    add(new CpGap(gapWidth, token));
    add(right->first);
    // The components now belong to this line; without this, fold's delete of the right line would
    // destroy them.
    right->first = nullptr;
}

// ---- the column

CpColumn::CpColumn(int width, bool gapToken) : columnWidth(width), gapToken(gapToken)
{
    // A column starts with one empty line numbered 0, so current and bookmark point to a line from
    // the start. Until fold or resequence counts from 1, lineCount is one less than the number of
    // lines.
    firstLine = bookmark = current = new CpLine;
    firstLine->width = width;
}

CpColumn::~CpColumn()
{
    while (firstLine != nullptr) {
        CpLine *l = firstLine;
        firstLine = l->nextLine;
        delete l;
    }
}

CpLine *CpColumn::newLine()
{
    CpLine *line = new CpLine;
    line->width = columnWidth;
    current->add(line);
    current = line;
    lineCount = line->lineIndex;
    return line;
}

void CpColumn::add(CpComponent *component)
{
    // Lifts the cap set by CpCell: in a column 60 wide, a block prints in 60 columns.
    component->width = columnWidth;
    if (current == nullptr)
        newLine();
    current->add(component);
}

void CpColumn::newVerticalSpace(CpComponent *component)
{
    // The space gets a line of its own, and an empty line is left as the current one for whatever
    // comes next.
    if (current->first != nullptr)
        newLine();
    add(component);
    newLine();
}

void CpColumn::setBookmark()
{
    if (current->first != nullptr)
        newLine();
    // Folding starts at this line; those before it stay in one column.
    bookmark = current;
}

// Numbers the lines from 1 and deletes the empty ones at the end, such as the one newVerticalSpace
// leaves. A CpBlockGap line counts as filled and stays. With no filled line at all the count
// becomes 0 and the lines are kept.
void CpColumn::resequence()
{
    CpLine *last = nullptr;
    int number = 0;
    for (CpLine *l = firstLine; l != nullptr; l = l->nextLine) {
        l->lineIndex = ++number;
        if (l->first != nullptr)
            last = l;
    }
    if (last == nullptr) {
        lineCount = 0;
        return;
    }
    CpLine *rest = last->nextLine;
    last->nextLine = nullptr;
    while (rest != nullptr) {
        CpLine *l = rest;
        rest = l->nextLine;
        if (bookmark == l)
            bookmark = last;
        delete l;
    }
    // Both end on the last filled line, so neither points to a deleted one.
    bookmark = last;
    current = last;
    lineCount = last->lineIndex;
}

void CpColumn::fold()
{
    // Makes sure the current line is empty: it is the end mark of the right half and stays behind
    // the folded lines.
    if (current->first != nullptr)
        newLine();
    int number = 0;
    for (CpLine *l = firstLine; l != nullptr; l = l->nextLine)
        l->lineIndex = ++number;
    int first = bookmark->lineIndex, last = current->lineIndex;
    // The middle of the lines to fold. With sections starting at 1, 11 and 21 and the empty line
    // at 31, the target is 16; 11 and 21 are both 5 away, and the earlier one is taken.
    int target = first + (last - first + 1) / 2;
    CpLine *chosen = nullptr;
    int best = 0;
    for (CpLine *l = bookmark; l != nullptr; l = l->nextLine) {
        if ((l->format & cCpSectionStart) == 0)
            continue;
        int distance = l->lineIndex > target ? l->lineIndex - target : target - l->lineIndex;
        if (chosen != nullptr && distance >= best) {
            // Line numbers only rise, so once the distance grows past the best no later section
            // can be nearer.
            if (distance > best)
                break;
            continue;
        }
        chosen = l;
        best = distance;
    }
    // Without a second section to move, the column stays as it is. Past this test both halves have
    // at least one line, which left.front() and left.back() need.
    if (chosen == nullptr || chosen == bookmark || chosen == current || chosen == firstLine)
        return;
    // Left: bookmark up to the chosen line; right: the chosen line up to the current one.
    std::vector<CpLine *> left, right;
    // The line ahead of the bookmark, needed to hook the folded lines in again; null when folding
    // starts at the first line.
    CpLine *before = nullptr;
    for (CpLine *l = firstLine; l != bookmark; l = l->nextLine)
        before = l;
    for (CpLine *l = bookmark; l != chosen; l = l->nextLine)
        left.push_back(l);
    for (CpLine *l = chosen; l != current; l = l->nextLine)
        right.push_back(l);
    for (size_t k = 0; k < right.size(); k++) {
        if (k == left.size()) {
            // The left column ran out: a new left line keeps the right text in its column.
            CpLine *line = new CpLine;
            line->width = columnWidth;
            line->add(new CpGap(columnWidth, false));
            left.push_back(line);
        }
        left[k]->merge(right[k], kGapColumns, gapToken);
        // Only the emptied line goes; merge has moved its components to the left one.
        delete right[k];
    }
    // Links the left lines again, including those added for a longer right half; the links of the
    // deleted right lines drop out.
    for (size_t k = 0; k + 1 < left.size(); k++)
        left[k]->nextLine = left[k + 1];
    left.back()->nextLine = current;
    if (before != nullptr)
        before->nextLine = left.front();
    else
        firstLine = left.front();
    bookmark = left.front();
    number = 0;
    for (CpLine *l = firstLine; l != nullptr; l = l->nextLine)
        l->lineIndex = ++number;
    lineCount = current->lineIndex;
}

int CpColumn::print(char *buffer, size_t room, qvLanguage_t language)
{
    size_t at = 0;
    for (CpLine *l = firstLine; l != nullptr && at + 1 < room; l = l->nextLine) {
        at += (size_t)l->print(buffer + at, room - at, language);
        at += (size_t)cpAppend(buffer + at, room - at, "\n");
    }
    return (int)at;
}

int CpColumn::show(char *buffer, size_t room)
{
    size_t at = 0;
    for (CpLine *l = firstLine; l != nullptr && at + 1 < room; l = l->nextLine) {
        at += (size_t)l->show(buffer + at, room - at);
        at += (size_t)cpAppend(buffer + at, room - at, "\n");
    }
    return (int)at;
}

// ---- pages

PageFormat::~PageFormat() { delete[] lines; }

void PageFormat::makePage(CpColumn &column, int page, int width) { makePageMirlPlatform(*this, column, page, width); }

// Appends a title line, one line per item and a blank line. With count, the function is asked for
// items until it answers below 0: when lines is 10 and item 4 is refused, items 0 to 3 are laid
// out. Without count all the lines are laid out, and a refused item prints blank.
void PageFormat::section(CpColumn &column, uint32_t titleId, CpSectionFunc function, int lines, int width, bool count)
{
    (void)width;
    // Set before the title is added, on the line that receives it; fold and findPageBreak look for
    // this mark.
    column.current->format |= cCpSectionStart;
    column.add(new CpBlockTitle(function, titleId));
    column.newLine();
    int items = lines;
    if (count) {
        items = 0;
        char label[cCpLineSize], value[cCpLineSize];
        while (items < lines) {
            label[0] = value[0] = '\0';
            if (function(items, label, value, column.columnWidth, kCountLanguage) < 0)
                break;
            items++;
        }
    }
    for (int k = 0; k < items; k++) {
        column.add(new CpBlock(function, k, column.columnWidth));
        column.newLine();
    }
    column.newVerticalSpace(new CpBlockGap(column.columnWidth));
}

void PageFormat::vectorize(CpColumn &column, int maximum)
{
    column.resequence();
    // Lines past the maximum are dropped: they stay in the column and are deleted with it.
    int n = column.lineCount < maximum ? column.lineCount : maximum;
    delete[] lines;
    lines = n > 0 ? new CpLine[n] : nullptr;
    lineCount = n;
    CpLine *from = column.firstLine;
    for (int k = 0; k < n && from != nullptr; k++, from = from->nextLine) {
        lines[k] = *from;
        // The array line owns the components from here on; the column's destructor must not find
        // them.
        from->first = nullptr;
        lines[k].lineIndex = k + 1;
        lines[k].nextLine = k + 1 < n ? &lines[k + 1] : nullptr;
    }
}

int PageFormat::findPageBreak(int line, int *result) const
{
    if (result == nullptr)
        return -1;
    if (lines == nullptr || lineCount == 0) {
        // A page without sections still prints its heading.
        *result = line == 0 ? 1 : line;
        return 0;
    }
    if (line == 0) {
        *result = 1;
        return 0;
    }
    if (line < 0 || line > lineCount) {
        *result = line;
        return -1;
    }
    for (int k = line + 1; k <= lineCount; k++)
        if (lines[k - 1].format >= cCpSectionStart) {
            *result = k;
            return 0;
        }
    *result = lineCount + 1;
    return 0;
}

int PageFormat::getText(int line, char *buffer, uint32_t *format, qvLanguage_t language) const
{
    // Cleared first, so the caller gets 0 on the paths that return without a line.
    if (format != nullptr)
        *format = 0;
    if (buffer == nullptr)
        return -1;
    buffer[0] = '\0';
    if (line == 0) {
        // The heading is not in the array; its format word is 1.
        if (format != nullptr)
            *format = 1;
        return pruiNlsGetString(kHeadingId, buffer, language);
    }
    if (lines == nullptr || lineCount == 0)
        return 0;
    if (line < 0 || line > lineCount)
        return -1;
    const CpLine &l = lines[line - 1];
    if (format != nullptr)
        *format = l.format;
    // print is not const, hence the cast, though CpLine's own print changes nothing in the line.
    return const_cast<CpLine &>(l).print(buffer, cCpLineSize, language);
}

PageFormatStandard::PageFormatStandard(int page, int width)
{
    CpColumn column(width, false);
    makePage(column, page, width);
    vectorize(column, 200);
}

PageFormatEnhanced::PageFormatEnhanced(int maximum, int page, int width)
{
    CpColumn column(width, true);
    column.setBookmark();
    makePage(column, page, width);
    // Must come before vectorize, which takes the components out of the column.
    column.fold();
    vectorize(column, maximum);
}
