// The audit texts of an IPsec policy's change (added, deleted, modified), chosen by its keying,
// its IKE version and its identity authentication options against the element's previous
// value.
#include <stdio.h>
#include <string.h>

#include "dmKeys4F.h"
#include "pmKeys.h"
#include "pmPolicy.h"
#include "securityEventLog.h"
#include "syslogInternal.h"
#include "syslogLine.h"
#include "tcpSyslog.h"

namespace {

// Writes the audit text for one changed IPsec policy element. syslogAuditIpsecPolicy reads the
// current and previous values and decides between added, deleted and modified. addedOrDeleted
// picks a text by keying and authentication option; modified picks by the move from one keying to
// another, and sideChanged compares the local and remote sides of a policy that stays IKEv2. The
// texts are printf formats, so their placeholders must agree in number and order with the audit
// call that uses them. Keyings or options outside the known ones select no text, and nothing is
// written for them.
enum class Keying { Manual, Ike1, Ike2, Other };

// The IKE version counts only when the mode is PM_KEYING_IKE. A version other than 1 or 2 gives
// Other, for which there is no text.
Keying keying(const PmIpsecPolicy &p)
{
    if (p.keying.keyingMode == PM_KEYING_MANUAL)
        return Keying::Manual;
    if (p.keying.keyingMode != PM_KEYING_IKE)
        return Keying::Other;
    return p.keying.ike.version == 1 ? Keying::Ike1 : p.keying.ike.version == 2 ? Keying::Ike2 : Keying::Other;
}

// The four texts of an IKEv2 option pair, local first: P pre-shared key, C certificates.
struct Pair {
    // In the added, deleted and changed-to-IKEv2 tables a text takes four strings: policy name,
    // local identity type, remote identity type and source address. For example, cp serves
    // certificates on the local side with a pre-shared key on the remote side.
    const char *pp, *pc, *cp, *cc;
};
// The three texts of an IKEv1 method: pre-shared key, certificates, Kerberos.
struct Method {
    // A text here takes two strings, the policy name and the source address. Only ike.auth selects
    // among the three; the remote option is not consulted.
    const char *psk, *cert, *krb;
};

// Filled by position, so the order psk, cert, krb must be kept: two swapped texts would still
// compile and would report the wrong method.
const Method kAdded = {
    "IPsec policy added; policy_name=\"%s\" item=identity_authentication_option value=Pre-shared_key "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy added; policy_name=\"%s\" item=identity_authentication_option value=Certificates "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy added; policy_name=\"%s\" item=identity_authentication_option value=Kerberos source_IP=\"%s\" "
    "outcome=success"};
// The positions are pp, pc, cp, cc. All four take the same arguments, so a misplaced text would go
// unnoticed by the compiler.
const Pair kAdded2 = {
    "IPsec policy added; policy_name=\"%s\" local_identity_authentication_option=Pre-Shared_Key "
    "local_identity_type=\"%s\" remote_identity_authentication_option=Pre-Shared_Key remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy added; policy_name=\"%s\" local_identity_authentication_option=Pre-Shared_Key "
    "local_identityType=\"%s\" remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy added; policy_name=\"%s\" local_identity_authentication_option=Certificates "
    "local_identityType=\"%s\" remote_identity_authentication_option=Pre-Shared_Key remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy added; policy_name=\"%s\" local_identity_authentication_option=Certificates "
    "local_identityType=\"%s\" remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success"};
// Manual keying has no identity option to choose by, so one text is enough.
const char kAddedManual[] =
    "IPsec policy added; policy_name=\"%s\" item=authentication_method value=Manual_keys "
    "source_IP=\"%s\" outcome=success";
// Used with the element's previous value, because the current one is already free when a deletion
// is reported.
const Method kDeleted = {
    "IPsec policy deleted; policy_name=\"%s\" item=identity_authentication_option value=Pre-shared_key "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy deleted; policy_name=\"%s\" item=identity_authentication_option value=Certificates "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy deleted; policy_name=\"%s\" item=identity_authentication_option value=Kerberos "
    "source_IP=\"%s\" outcome=success"};
const Pair kDeleted2 = {
    "IPsec policy deleted; policy_name=\"%s\" local_identity_authentication_option=Pre-Shared_Key "
    "local_identity_type=\"%s\" remote_identity_authentication_option=Pre-Shared_Key remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy deleted; policy_name=\"%s\" local_identity_authentication_option=Pre-Shared_Key "
    "local_identity_type=\"%s\" remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy deleted; policy_name=\"%s\" local_identity_authentication_option=Certificates "
    "local_identity_type=\"%s\" remote_identity_authentication_option=Pre-Shared_Key remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success",
    "IPsec policy deleted; policy_name=\"%s\" local_identity_authentication_option=Certificates "
    "local_identity_type=\"%s\" remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" "
    "source_IP=\"%s\" outcome=success"};
const char kDeletedManual[] =
    "IPsec policy deleted; policy_name=\"%s\" item=authentication_method value=Manual_keys "
    "source_IP=\"%s\" outcome=success";
// The old IKE version is part of the text, so modified chooses between this text and the next by
// the previous keying.
const char kToManual1[] =
    "IPsec policy modified; policy_name=\"%s\" item=authentication_method value=Manual_keys "
    "old_value=IKEv1 source_IP=\"%s\" outcome=success";
const char kToManual2[] =
    "IPsec policy modified; policy_name=\"%s\" item=authentication_method value=Manual_keys "
    "old_value=IKEv2 source_IP=\"%s\" outcome=success";
// Selected by the new policy's method; the old value is manual keys in all three.
const Method kManualTo1 = {
    "IPsec policy Modified ; policy_name=\"%s\" item=authentication_method value=IKEv1 old_value=Manual_Keys "
    "identity_authentication_option=Pre-Shared_key source_IP=\"%s\" outcome=success",
    "IPsec policy Modified; policy_name=\"%s\" item=authentication_method value=IKEv1 old_value=Manual_Keys "
    "identity_authentication_option=Certificates source_IP=\"%s\" outcome=success",
    "IPsec policy Modified; policy_name=\"%s\" item=authentication_method value=IKEv1 old_value=Manual_Keys "
    "identity_authentication_option=Kerberos source_IP=\"%s\" outcome=success"};
const Pair kManualTo2 = {
    "IPsec policy Modified ; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=Manual_Keys "
    "local_identity_authentication_option=Pre-Shared_Key local_identity_type=\"%s\" "
    "item=remote_identity_authentication_option=Pre-Shared_Key remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy Modified ; policy_name=\"%s\"  item=authentication_type value=IKEv2 old_value=Manual_Keys "
    "local_identity_authentication_option=Pre-shared_key local_identity_type=\"%s\" "
    "item=remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy Modified ; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=Manual_Keys "
    "local_identity_authentication_option=Certificates local_identity_type=\"%s\" "
    "item=remote_identity_authentication_option=Pre-Shared_key remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy Modified ; policy_name=\"%s\"  item=authentication_type value=IKEv2 old_value=Manual_Keys "
    "local_identity_authentication_option=Certificates local_identity_type=\"%s\" "
    "item=remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success"};
// Selected by the new options of both sides. Of the old policy only the IKE version appears, not
// its method.
const Pair kIke1To2 = {
    "IPsec policy modified; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=IKEv1 "
    "local_identity_authentication_option=Pre-Shared_Key local_identity_type=\"%s\" "
    "remote_identity_authentication_option=Pre-Shared_key remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy modified; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=IKEv1 "
    "local_identity_authentication_option=Pre-shared_key local_identity_type=\"%s\" "
    "remote_identity_authentication_option=Certificates remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy modified; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=IKEv1 "
    "local_identity_authentication_option=Certificates local_identity_type=\"%s\" "
    "remote_identity_authentication_option value=Pre-shared_key remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success",
    "IPsec policy modfied; policy_name=\"%s\" item=authentication_type value=IKEv2 old_value=IKEv1 "
    "local_identity_authentication_option=Certificates local_identity_type=\"%s\" "
    "remote_identity_authentication_option value=Certificates remote_identity_type=\"%s\" source_IP=\"%s\" "
    "outcome=success"};
// A move back to IKEv1 is described by a single method, so the identity types drop out and two
// strings are enough.
const Method kIke2To1 = {
    "IPsec policy modified; policy_name=\"%s\" item=authentication_type value=IKEv1 old_value=IKEv2 "
    "identity_authentication_option value=Pre-shared_key source_IP=\"%s\" outcome=success",
    "IPsec policy modified; policy_name=\"%s\"item=authentication_type value=IKEv1 old_value=IKEv2 "
    "identity_authentication_option value=Certificates source_IP=\"%s\" outcome=success",
    "IPsec policy modified; policy_name=\"%s\"item=authentication_type value=IKEv1 old_value=IKEv2 "
    "identity_authentication_option value=Kerberos source_IP=\"%s\" outcome=success"};
// IKEv1 to IKEv1 by old and new method (1 to 3).
const char *const kIke1Methods[3] = {"Pre-shared_key", "Certificates", "Kerberos"};

// One side of an IKEv2 policy: the local or the remote identity.
struct Side {
    // Used as a prefix in the texts and compared with strcmp in sideChanged, so the spelling
    // matters in both places.
    const char *name; // "local", "remote"
    uint32_t option; // 1 pre-shared key, 2 certificates
    // This pointer and the next refer into the policy given to sideOf, so a Side must not outlive
    // that policy.
    const PmIkeIdentity *id;
    const PmIkePsk *psk;
};
// Brings the local and remote fields into one shape so that the same comparison serves both. The
// local option is held in auth, the remote one in remoteAuth.
Side sideOf(const PmIpsecPolicy &p, bool local)
{
    const PmIkeP1Info &i = p.keying.ike;
    return local ? Side{"local", i.auth, &i.localId, &i.localPsk}
                 : Side{"remote", i.remoteAuth, &i.remoteId, &i.remotePsk};
}
// Compares length and bytes only; the identity type is checked separately by the callers. Two
// identities of length 0 are equal.
bool sameId(const PmIkeIdentity *a, const PmIkeIdentity *b)
{
    // A length larger than the array is cut to the array's size, so memcmp stays inside it. Taking
    // n from a alone is enough, because memcmp runs only once the lengths have matched.
    uint32_t n = a->length < sizeof a->value ? a->length : sizeof a->value;
    return a->length == b->length && memcmp(a->value, b->value, n) == 0;
}
bool samePsk(const PmIkePsk *a, const PmIkePsk *b)
{
    // The encoding is compared as well, so equal bytes under a different encoding count as a
    // changed key.
    uint32_t n = a->length < sizeof a->key ? a->length : sizeof a->key;
    return a->encoding == b->encoding && a->length == b->length && memcmp(a->key, b->key, n) == 0;
}

struct Names {
    // One byte longer than the policy's own field, which leaves room for the terminator when the
    // name fills it.
    char policy[sizeof(((PmIpsecPolicy *)nullptr)->name) + 1];
    // getIdType is given no size, so the text it writes must fit these 20 bytes with its
    // terminator.
    char local[20], remote[20];
    char source[46];
};

// Collects the strings the texts share from a single policy: the new value for an addition or
// modification, the previous one for a deletion.
Names namesOf(const PmIpsecPolicy &p)
{
    Names n;
    // The precision stops the copy at the field's size, so a name without a terminator is not read
    // past its end.
    snprintf(n.policy, sizeof n.policy, "%.*s", (int)sizeof p.name, p.name);
    getIdType((int)p.keying.ike.localId.type, n.local);
    getIdType((int)p.keying.ike.remoteId.type, n.remote);
    syslogSourceAddress(n.source, sizeof n.source);
    return n;
}

// The overloads differ only in how many strings they pass on. The types do not tie that number to
// the format, so the caller must pass as many strings as the text has placeholders.
void audit(const char *format, const char *a, const char *b) { securityEventLog(0, 4, format, a, b); }
void audit(const char *format, const char *a, const char *b, const char *c, const char *d)
{
    securityEventLog(0, 4, format, a, b, c, d);
}
void audit(const char *format, const char *a, const char *b, const char *c) { securityEventLog(0, 4, format, a, b, c); }

// Gives nullptr for a method outside the three; callers test for it before writing.
const char *methodText(const Method &m, uint32_t method)
{
    return method == PM_AUTH_PSK        ? m.psk
           : method == PM_AUTH_CERT     ? m.cert
           : method == PM_AUTH_KERBEROS ? m.krb
                                        : nullptr;
}
const char *pairText(const Pair &t, uint32_t local, uint32_t remote)
{
    // Both options are checked first, since the choice below takes whatever is not 1 as
    // certificates. Local 2 with remote 1 gives cp, while local 3 gives nullptr.
    if ((local != 1 && local != 2) || (remote != 1 && remote != 2))
        return nullptr;
    return local == 1 ? (remote == 1 ? t.pp : t.pc) : (remote == 1 ? t.cp : t.cc);
}

// Added or deleted: the text of the policy's own kind.
void addedOrDeleted(const PmIpsecPolicy &p, const char *manual, const Method &v1, const Pair &v2)
{
    Names n = namesOf(p);
    const PmIkeP1Info &i = p.keying.ike;
    const char *t;
    // The keying also fixes the number of arguments: two strings for manual and IKEv1 texts, four
    // for IKEv2.
    switch (keying(p)) {
    case Keying::Manual: audit(manual, n.policy, n.source); break;
    case Keying::Ike1:
        if ((t = methodText(v1, i.auth)) != nullptr)
            audit(t, n.policy, n.source);
        break;
    case Keying::Ike2:
        if ((t = pairText(v2, i.auth, i.remoteAuth)) != nullptr)
            audit(t, n.policy, n.local, n.remote, n.source);
        break;
    default: break;
    }
}

// One side of an IKEv2 policy that stays IKEv2.
void sideChanged(const Side &o, const Side &s, const Names &n, const char *typeName)
{
    // The texts built here are formatted twice. The first pass fills in the side's name and turns
    // %% into %, so item=%s_identity_type becomes item=local_identity_type, and policy_name="%%s"
    // becomes policy_name="%s" for audit to fill.
    char format[400];
    const char *typeOf[2] = {nullptr, nullptr};
    char oldType[20];
    // n holds the type texts of the new policy only, so the old type is looked up here.
    getIdType((int)o.id->type, oldType);
    // New type first, old type second, matching the order of value and old_value in the texts.
    typeOf[0] = typeName;
    typeOf[1] = oldType;
    bool local = strcmp(s.name, "local") == 0;
    // The branches go by old and new option. A switch between pre-shared key and certificates
    // writes one line, without a further comparison of identity or key.
    if (o.option == 1 && s.option == 2) {
        snprintf(format, sizeof format,
                 "IPsec policy modified; policy_name=\"%%s\" item=%s_identity_authentication_option "
                 "value=Certificates old_value=Pre-Shared_Key %s_identity_type=\"%%s\" source_IP=\"%%s\" "
                 "outcome=success",
                 s.name, s.name);
        audit(format, n.policy, typeName, n.source);
    } else if (o.option == 1 && s.option == 1) {
        // These are three separate tests, not alternatives: a side whose type, identity and key
        // all changed writes three lines, in that order.
        if (o.id->type != s.id->type) {
            snprintf(format, sizeof format,
                     "IPsec policy modified; policy_name=\"%%s\" item=%s_identity_type value=\"%%s\" "
                     "old_value=\"%%s\" %s_identity_authentication_option=Pre-Shared_Key source_IP=\"%%s\" "
                     "outcome=success",
                     s.name, s.name);
            audit(format, n.policy, typeOf[0], typeOf[1], n.source);
        }
        if (!sameId(o.id, s.id)) {
            snprintf(format, sizeof format,
                     "IPsec policy modified; policy_name=\"%%s\" item=Identity %s_identity_authentication_option="
                     "Pre-Shared_Key %s_identity_type=\"%%s\" source_IP=\"%%s\" outcome=success",
                     s.name, s.name);
            audit(format, n.policy, typeName, n.source);
        }
        if (!samePsk(o.psk, s.psk)) {
            snprintf(format, sizeof format,
                     "IPsec policy modified; policy_name=\"%%s\" item=Key %s_identity_authentication_option="
                     "Pre-Shared_Key %s_identity_type=\"%%s\" source_IP=\"%%s\" outcome=success",
                     s.name, s.name);
            audit(format, n.policy, typeName, n.source);
        }
    } else if (o.option == 2 && s.option == 1) {
        // The local text carries two spaces where the remote one has one.
        snprintf(format, sizeof format,
                 local ? "IPsec policy modified; policy_name=\"%%s\" item=%s_identity_authentication_option "
                         "value=Pre-Shared_Key  old_value=Certificates %s_identity_type=\"%%s\"  source_IP=\"%%s\" "
                         "outcome=success"
                       : "IPsec policy modified; policy_name=\"%%s\" item=%s_identity_authentication_option "
                         "value=Pre-Shared_Key old_value=Certificates %s_identity_type=\"%%s\" source_IP=\"%%s\" "
                         "outcome=success",
                 s.name, s.name);
        audit(format, n.policy, typeName, n.source);
    } else if (o.option == 2 && s.option == 2 && o.id->type != s.id->type) {
        // Certificates are used before and after, so what is reported is the type, with the new
        // text as value and the old one as old_value.
        snprintf(format, sizeof format,
                 "IPsec policy modified; policy_name=\"%%s\" item=%s_identity_type value=\"%%s\" old_value=\"%%s\" "
                 "%s_identity_authentication_option=Certificates source_IP=\"%%s\" outcome=success",
                 s.name, s.name);
        audit(format, n.policy, typeOf[0], typeOf[1], n.source);
        if (!sameId(o.id, s.id)) {
            snprintf(format, sizeof format,
                     "IPsec policy modified; policy_name=\"%%s\" item=Identity %s_identity_authentication_option="
                     "Certificates %s_identity_type=\"%%s\" source_IP=\"%%s\" outcome=success",
                     s.name, s.name);
            audit(format, n.policy, typeName, n.source);
        }
    }
}

// The pre-shared key counts only while the option is 1; under certificates a difference in the
// stored key does not make the sides differ.
bool sideSame(const Side &o, const Side &s)
{
    return o.option == s.option && o.id->type == s.id->type && sameId(o.id, s.id) &&
           (s.option != 1 || samePsk(o.psk, s.psk));
}

// Chooses by the previous and new keying together. Names and identity types come from the new
// policy p, while o supplies the old keying and options. Moves without a branch, such as those to
// or from Other, write nothing.
void modified(const PmIpsecPolicy &o, const PmIpsecPolicy &p)
{
    Names n = namesOf(p);
    const PmIkeP1Info &i = p.keying.ike;
    Keying was = keying(o), is = keying(p);
    const char *t = nullptr;
    if ((was == Keying::Ike1 || was == Keying::Ike2) && is == Keying::Manual) {
        audit(was == Keying::Ike1 ? kToManual1 : kToManual2, n.policy, n.source);
    } else if (was == Keying::Manual && is == Keying::Ike1) {
        if ((t = methodText(kManualTo1, i.auth)) != nullptr)
            audit(t, n.policy, n.source);
    } else if (was == Keying::Manual && is == Keying::Ike2) {
        if ((t = pairText(kManualTo2, i.auth, i.remoteAuth)) != nullptr)
            audit(t, n.policy, n.local, n.remote, n.source);
    } else if (was == Keying::Ike1 && is == Keying::Ike1) {
        // Here a is the old method and b the new one; both must be 1 to 3 because less one they
        // index kIke1Methods. With a = 1 and b = 3 the line says value=Kerberos
        // old_value=Pre-shared_key. Equal methods are written too, with the same word twice.
        uint32_t a = o.keying.ike.auth, b = i.auth;
        if (a >= 1 && a <= 3 && b >= 1 && b <= 3) {
            char format[300];
            snprintf(format, sizeof format,
                     "IPsec policy modified; policy_name=\"%%s\" item=identity_authentication_option value=%s "
                     "old_value=%s source_IP=\"%%s\" outcome=success",
                     kIke1Methods[b - 1], kIke1Methods[a - 1]);
            audit(format, n.policy, n.source);
        }
    } else if (was == Keying::Ike1 && is == Keying::Ike2) {
        if ((t = pairText(kIke1To2, i.auth, i.remoteAuth)) != nullptr)
            audit(t, n.policy, n.local, n.remote, n.source);
    } else if (was == Keying::Ike2 && is == Keying::Ike1) {
        if ((t = methodText(kIke2To1, i.auth)) != nullptr)
            audit(t, n.policy, n.source);
    } else if (was == Keying::Ike2 && is == Keying::Ike2) {
        // ol and nl are the old and new local sides, orr and nr the old and new remote sides.
        Side ol = sideOf(o, true), nl = sideOf(p, true), orr = sideOf(o, false), nr = sideOf(p, false);
        // The local side goes first, so its lines precede the remote ones when both changed. The
        // type text passed in is the new one.
        sideChanged(ol, nl, n, n.local);
        sideChanged(orr, nr, n, n.remote);
        // With both sides unchanged, sideChanged has written nothing, and one summary line still
        // records the modification. A difference on either side suppresses it.
        if (sideSame(ol, nl) && sideSame(orr, nr)) {
            // Unlike the other Pair tables, these texts take only the policy name and the source
            // address. The old and new options can be fixed in the text because sideSame has found
            // them equal.
            static const Pair kSummary = {
                "IPsec policy modified; policy_name=\"%s\" item=identity_authentication_option value=Pre-Shared_Key "
                "old_value=Pre-Shared_Key source_IP=\"%s\" outcome=success",
                "IPsec policy modified; policy_name=\"%s\" item=local_identity_authentication_option "
                "value=Pre-Shared_Key old_value=Pre-Shared_Key item=remote_identity_authentication_option "
                "value=Certificates old_value=Certificates source_IP=\"%s\" outcome=success",
                "IPsec policy modified; policy_name=\"%s\" item=local_identity_authentication_option "
                "value=Certificates old_value=Certificates item=remote_identity_authentication_option "
                "value=Pre-Shared_Key old_value=Pre-Shared_Key source_IP=\"%s\" outcome=success",
                "IPsec policy modified; policy_name=\"%s\" item=identity_authentication_option value=Certificates "
                "old_value=Certificates source_IP=\"%s\" outcome=success"};
            // The check is still needed here: sideSame proves the options equal, not that they are
            // 1 or 2.
            if ((t = pairText(kSummary, nl.option, nr.option)) != nullptr)
                audit(t, n.policy, n.source);
        }
    }
}

} // namespace

void syslogAuditIpsecPolicy(uint32_t index)
{
    PmIpsecPolicy now, before;
    // Both values are needed to tell the cases apart. If either read returns nonzero, the error
    // count goes up by one and nothing is written.
    if (getPmArrayStruct(cKeyPmIpsecPolicy, &now, index) != 0 ||
        pmGetShadowRecord(cKeyPmIpsecPolicy, &before, index) != 0) {
        uSyslogErrCount++;
        return;
    }
    // Free to custom is an addition, described from now; custom to free is a deletion, described
    // from before, which still holds the policy's data. Two custom values count as a modification
    // only under the same name, so a renamed element writes nothing.
    if (before.type == PM_KIND_FREE && now.type == PM_KIND_CUSTOM)
        addedOrDeleted(now, kAddedManual, kAdded, kAdded2);
    else if (before.type == PM_KIND_CUSTOM && now.type == PM_KIND_FREE)
        addedOrDeleted(before, kDeletedManual, kDeleted, kDeleted2);
    else if (before.type == PM_KIND_CUSTOM && now.type == PM_KIND_CUSTOM &&
             strncmp(before.name, now.name, sizeof now.name) == 0)
        modified(before, now);
}
