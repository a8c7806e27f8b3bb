// Page archives into the document table and out again, the archive texts, and the dictionary
// decompressor of compressed bodies.
#include <stdlib.h>
#include <string.h>

#include "ewsArchive.h"
#include "ewaNet.h"
#include "ewsPage.h"
#include "vslBytes.h"

namespace {

// Reads a big-endian 32-bit field. The archive links its parts by byte offsets from its own start,
// so the same data works at whatever address it sits.
uint32_t word(const uint8_t *data, uint32_t offset) { return getBe32(data + offset); }

// Offset 0 stands for an absent text and gives null; other offsets give a pointer into the archive
// itself, so the text lives only as long as the archive data.
const char *text(const uint8_t *data, uint32_t offset) { return offset == 0 ? nullptr : (const char *)data + offset; }

// Walks the one hash bucket the URL falls in. The callers hold the task lock, because the chain
// may change under them otherwise.
EwsDocument *findEntry(const char *url)
{
    for (EwsDocument *d = ews_state->documents[ewsFileHash(url)]; d != nullptr; d = d->bucketNext)
        if (d->url != nullptr && strcmp(d->url, url) == 0)
            return d;
    return nullptr;
}

// Takes an entry out of its archive: a registered one stays in the table, unloaded.
void dropEntry(EwsDocument *d)
{
    // Flags other than LOADED and the URL survive, so a later install finds the entry by its URL
    // and fills it again.
    if (d->flags & EWS_DOC_REGISTERED) {
        d->flags &= ~EWS_DOC_LOADED;
        d->archive = d->archiveData = d->descriptor = nullptr;
        d->schemaTable = d->schemaDescriptor = nullptr;
        d->realm = nullptr;
        d->archiveNext = nullptr;
    } else {
        ewsFileHashDelete(d);
    }
}

// Walks by the address of each link, so the head of the list and a middle entry are taken out the
// same way. An entry not in the list changes nothing.
void unlinkFromArchive(EwsArchive *a, EwsDocument *d)
{
    for (EwsDocument **p = &a->installed; *p != nullptr; p = &(*p)->archiveNext)
        if (*p == d) {
            *p = d->archiveNext;
            d->archiveNext = nullptr;
            return;
        }
}

} // namespace

extern "C" {

const char *ewsDocumentArchiveName(const uint8_t *data) { return text(data, word(data, EWS_DA_NAME)); }
const char *ewsDocumentArchiveDate(const uint8_t *data) { return text(data, word(data, EWS_DA_DATE)); }
const char *ewsDocumentArchiveDate1036(const uint8_t *data) { return text(data, word(data, EWS_DA_DATE1036)); }

int ewsDocumentInstallArchive(EwsArchive *archive, const uint8_t *data)
{
    if (archive == nullptr || data == nullptr || ews_state == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    // The lock is not recursive: entries and realms are made (each under the lock) before the
    // entry is taken into the archive under it.
    const uint8_t *schema = nullptr;
    // The first schema entry in the chain serves the whole block, wherever it stands, so it has to
    // be found before any document is installed. The chain ends at offset 0.
    for (uint32_t at = word(data, EWS_DA_FIRST); at != 0; at = word(data, at + EWS_OD_NEXT))
        if ((data[at + EWS_OD_KIND] & EWS_KIND_MASK) == EWS_DOC_KIND_SCHEMA) {
            schema = data + at;
            break;
        }
    const uint8_t *schemaNodes = schema != nullptr ? data + getBe32(schema + EWS_OD_NODES) : nullptr;
    bool readied = false;
    for (uint32_t at = word(data, EWS_DA_FIRST); at != 0; at = word(data, at + EWS_OD_NEXT)) {
        const uint8_t *od = data + at;
        if ((od[EWS_OD_KIND] & EWS_KIND_MASK) == EWS_DOC_KIND_SCHEMA)
            continue;
        // The URL points into the archive data, which therefore has to stay in place while its
        // documents are installed.
        const char *url = (const char *)data + getBe32(od + EWS_OD_URL);
        ewaTaskLock();
        EwsDocument *d = findEntry(url);
        ewaTaskUnlock();
        if (d != nullptr && d->archive != nullptr) {
            // one entry, one archive list: a second archive never takes it over
            ewsRuntimeLog("ewsDocumentInstallArchive: %s is installed already, not installed again\n", url);
            continue;
        }
        // An entry that exists without an archive is reused with its own URL text; only an unknown
        // URL gets a new one.
        if (d == nullptr) {
            d = ewsFileHashInsert(ewsFileHash(url));
            if (d == nullptr) {
                ewsRuntimeLog("ewsDocumentInstallArchive: no resources\n");
                // Rolls back what this call has installed. The removal goes by the archive, so
                // blocks installed into it earlier go too, unless it is in use, when nothing is
                // removed.
                ewsDocumentRemoveArchive(archive);
                return EWS_STATUS_NO_RESOURCES;
            }
            d->url = (char *)url; // the archive's own text
        }
        uint32_t realmName = getBe32(od + EWS_OD_REALM);
        // Makes the realm if the name is new and takes the task lock itself, so it has to run
        // before the lock below.
        EwsAuthRealm *realm = realmName != 0 ? ewsAuthRealmGet((const char *)data + realmName) : nullptr;
        if (realmName != 0 && realm == nullptr) {
            // The same pointer, not just equal text, shows that the entry took its URL from this
            // block. It is not in the installed list yet, so the rollback below would not reach
            // it.
            if (d->url == url && !(d->flags & EWS_DOC_REGISTERED))
                ewsFileHashDelete(d);
            ewsRuntimeLog("ewsDocumentInstallArchive: no resources\n");
            ewsDocumentRemoveArchive(archive);
            return EWS_STATUS_NO_RESOURCES;
        }
        ewaTaskLock();
        d->flags |= EWS_DOC_LOADED;
        d->archiveNext = archive->installed;
        archive->installed = d;
        d->archive = archive;
        d->archiveData = data;
        d->descriptor = od;
        d->schemaTable = schemaNodes;
        d->schemaDescriptor = schema;
        d->realm = realm;
        // Requests parked on this entry start over from the setup state, now with a document. Each
        // is unlinked before it is made ready, so its next field is free for another list.
        while (d->waiting != nullptr) {
            EwsContext_s *c = d->waiting;
            d->waiting = c->next;
            c->next = nullptr;
            c->list = 0;
            c->state = EWS_STATE_SETUP;
            c->subState = 0;
            c->document = d;
            ewsContextMakeReady(c);
            readied = true;
        }
        ewaTaskUnlock();
    }
    // One wakeup after the loop, with the lock released, serves all the requests made ready.
    if (readied)
        ewaResumeWakeup();
    return 0;
}

int ewsDocumentRemoveArchive(EwsArchive *archive)
{
    if (archive == nullptr)
        return EWS_STATUS_NOT_FOUND;
    ewaTaskLock();
    // A count above zero refuses the removal before anything has been changed.
    if (archive->useCount != 0) {
        ewaTaskUnlock();
        return EWS_STATUS_IN_USE;
    }
    // Taking the whole list under the lock leaves this call its only holder, so the entries can be
    // dropped after the lock is released.
    EwsDocument *list = archive->installed;
    archive->installed = nullptr;
    ewaTaskUnlock();
    while (list != nullptr) {
        EwsDocument *d = list;
        // The next link is read first, because dropEntry may delete the entry.
        list = d->archiveNext;
        d->archiveNext = nullptr;
        dropEntry(d);
    }
    return 0;
}

int ewsDocumentRemoveDataArchive(const uint8_t *data)
{
    if (data == nullptr || ews_state == nullptr)
        return EWS_STATUS_NOT_FOUND;
    // One hold of the lock covers both passes: the first only checks, the second unlinks. A
    // refusal thus leaves every document in place, and no count is checked under one hold and
    // acted on under another.
    ewaTaskLock();
    // refused while a document of it is being served, as the whole archive's removal is
    for (uint32_t at = word(data, EWS_DA_FIRST); at != 0; at = word(data, at + EWS_OD_NEXT)) {
        EwsDocument *d = findEntry((const char *)data + word(data, at + EWS_OD_URL));
        if (d != nullptr && d->archiveData == data && ((const EwsArchive *)d->archive)->useCount != 0) {
            ewaTaskUnlock();
            return EWS_STATUS_IN_USE;
        }
    }
    EwsDocument *list = nullptr;
    for (uint32_t at = word(data, EWS_DA_FIRST); at != 0; at = word(data, at + EWS_OD_NEXT)) {
        EwsDocument *d = findEntry((const char *)data + word(data, at + EWS_OD_URL));
        if (d == nullptr || d->archiveData != data || d->archive == nullptr)
            continue; // another archive's document of the same URL stays
        unlinkFromArchive((EwsArchive *)d->archive, d);
        // The link freed by the unlinking now chains a private list, which is dropped once the
        // lock is released.
        d->archiveNext = list;
        list = d;
    }
    ewaTaskUnlock();
    while (list != nullptr) {
        EwsDocument *d = list;
        list = d->archiveNext;
        d->archiveNext = nullptr;
        dropEntry(d);
    }
    return 0;
}

// ---- decompressor

int ewDecompressInit(EwDecompressState *s, const uint8_t *dictionary, const uint8_t *source)
{
    if (dictionary == nullptr || source == nullptr)
        return -1;
    // Clears the bit buffer and any pending expansion, so decoding starts on a byte boundary of
    // the source.
    memset(s, 0, sizeof *s);
    s->dictionary = dictionary;
    s->codeWidth = dictionary[1];
    s->tableSize = (uint32_t)dictionary[2] << 8 | dictionary[3];
    // After an 8-byte header come three tables of tableSize bytes each, then the expansion texts.
    // With 300 entries, low starts at 8, high at 308, lengths at 608 and text at 908.
    s->low = dictionary + 8;
    s->high = s->low + s->tableSize;
    s->lengths = s->high + s->tableSize;
    s->text = s->lengths + s->tableSize;
    s->source = source;
    return 0;
}

// The caller owns the state and gives it back through ewDecompressEnd. Null means a missing
// argument or no memory.
EwDecompressState *ewDecompressBegin(const uint8_t *dictionary, const uint8_t *source)
{
    if (dictionary == nullptr || source == nullptr)
        return nullptr;
    EwDecompressState *s = (EwDecompressState *)malloc(sizeof(EwDecompressState));
    if (s != nullptr)
        ewDecompressInit(s, dictionary, source);
    return s;
}

void ewDecompressEnd(EwDecompressState *state) { free(state); }

int ewDecompressInput(EwDecompressState *s) { return *s->source++; }

// Yields up to count bytes and can be called again to go on where it stopped, even inside an
// expansion. A null output skips the bytes but moves the state on just the same. The source has no
// length here, so count is what ends the reading.
uint32_t ewDecompressRead(EwDecompressState *s, uint8_t *output, uint32_t count)
{
    uint32_t n = 0;
    while (n < count) {
        if (s->expansionLeft > 0) {
            uint32_t take = s->expansionLeft < count - n ? s->expansionLeft : count - n;
            if (output != nullptr)
                memcpy(output + n, s->expansion, take);
            s->expansion += take;
            s->expansionLeft -= take;
            n += take;
            continue;
        }
        if (s->codeWidth == 0 || s->codeWidth > 16)
            break; // not a dictionary this decompressor reads
        // Codes are packed low bits first. With 12-bit codes the first takes two bytes and leaves
        // 4 bits over, so the second needs only one more. At most 23 bits are ever held.
        while (s->bitCount < s->codeWidth) {
            s->bits |= (uint32_t)ewDecompressInput(s) << s->bitCount;
            s->bitCount += 8;
        }
        uint32_t code = s->bits & ((1u << s->codeWidth) - 1u);
        s->bits >>= s->codeWidth;
        s->bitCount -= s->codeWidth;
        if (code < 256) {
            if (output != nullptr)
                output[n] = (uint8_t)code;
            // Codes below 256 are the byte itself.
            n++;
        } else if (code - 256 < s->tableSize) {
            // Code 258 is entry 2; with high 1 and low 4 its text starts at 260. The next turn of
            // the loop copies it. A code past the table yields nothing.
            uint32_t i = code - 256;
            s->expansion = s->text + ((uint32_t)s->high[i] << 8 | s->low[i]);
            s->expansionLeft = s->lengths[i];
        }
    }
    return n;
}

// Keeps the position only, not the dictionary pointers, so it has to be restored into a state set
// up with the same dictionary. The source bytes are not copied either.
void ewDecompressSaveContext(const EwDecompressState *s, EwDecompressSave *save)
{
    save->expansion = s->expansion;
    save->expansionLeft = s->expansionLeft;
    save->tableSize = s->tableSize;
    save->codeWidth = s->codeWidth;
    save->bits = s->bits;
    save->bitCount = s->bitCount;
    save->source = s->source;
}

void ewDecompressRestoreContext(EwDecompressState *s, const EwDecompressSave *save)
{
    s->expansion = save->expansion;
    s->expansionLeft = save->expansionLeft;
    s->tableSize = save->tableSize;
    s->codeWidth = save->codeWidth;
    s->bits = save->bits;
    s->bitCount = save->bitCount;
    s->source = save->source;
}

} // extern "C"
