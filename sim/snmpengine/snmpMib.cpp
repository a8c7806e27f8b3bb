// The MIB tree: nodes of arcs sorted by value, leaves at the ends; registration and the
// lookups of Get, Set and GetNext. Every use holds the tree lock; lookups hand out copies.
#include <string.h>

#include "snmpInternal.h"

namespace {

// Keeps the registered leaves in a tree with one level per arc and answers exact and next-in-order
// lookups on it. Adding a leaf creates the missing nodes along its OID, and removing one prunes
// the nodes that become empty. Entries of a node are sorted by arc, so a walk from left to right
// visits leaves in OID order, which the next lookup depends on. A leaf ends its branch, so no
// registered OID is the beginning of another. The four public routines check their arguments, take
// the lock and then work down from the shared root.
struct TreeNode;

struct TreeEntry {
    SnmpArc arc;
    // Both are null only between insertEntry and the allocation that follows it, under the lock.
    TreeNode *node; // exactly one of node and leaf
    SnmpMibLeaf *leaf;
};

struct TreeNode {
    uint32_t count;
    uint32_t capacity;
    TreeEntry *entries;
};

// The root is static and starts empty; prune never frees it.
TreeNode g_root;

// Place of arc in node: the index of the first entry not below it.
uint32_t lowerBound(const TreeNode *node, SnmpArc arc)
{
    // Binary search. For the arcs 1, 3, 6 the arc 4 gives index 2, the place of 6, and the arc 9
    // gives 3, which equals count, so callers must test the index before using it.
    uint32_t lo = 0, hi = node->count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (node->entries[mid].arc < arc)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

TreeEntry *findEntry(TreeNode *node, SnmpArc arc)
{
    uint32_t i = lowerBound(node, arc);
    return i < node->count && node->entries[i].arc == arc ? &node->entries[i] : nullptr;
}

// Opens a gap at the sorted place and returns the new entry with neither node nor leaf, which the
// caller must fill in or remove. The arc must not be present yet. The pointer is good only until
// the next insertion or removal in this node, as both move entries.
TreeEntry *insertEntry(TreeNode *node, SnmpArc arc)
{
    if (node->count == node->capacity) {
        uint32_t capacity = node->capacity ? node->capacity * 2 : 4;
        // The new array is complete before the old one goes, so a failed allocation leaves the
        // node unchanged. Capacity runs 4, 8, 16 and so on.
        TreeEntry *e = (TreeEntry *)snmpdMemoryAlloc(capacity * sizeof(TreeEntry));
        if (e == nullptr)
            return nullptr;
        if (node->count)
            memcpy(e, node->entries, node->count * sizeof(TreeEntry));
        snmpdMemoryFree(node->entries);
        node->entries = e;
        node->capacity = capacity;
    }
    uint32_t i = lowerBound(node, arc);
    memmove(&node->entries[i + 1], &node->entries[i], (node->count - i) * sizeof(TreeEntry));
    node->count++;
    node->entries[i].arc = arc;
    node->entries[i].node = nullptr;
    node->entries[i].leaf = nullptr;
    return &node->entries[i];
}

// Takes out the entry only; its leaf or child node must already be freed.
void removeEntry(TreeNode *node, TreeEntry *e)
{
    uint32_t i = (uint32_t)(e - node->entries);
    memmove(&node->entries[i], &node->entries[i + 1], (node->count - i - 1) * sizeof(TreeEntry));
    node->count--;
    // An empty node owns no array, which is why prune can free such a node with a single call.
    if (node->count == 0) {
        snmpdMemoryFree(node->entries);
        node->entries = nullptr;
        node->capacity = 0;
    }
}

// Removes the nodes left empty along oid (after a failed add or a removal).
void prune(TreeNode *node, int count, const SnmpArc *oid)
{
    if (count == 0)
        return;
    TreeEntry *e = findEntry(node, oid[0]);
    if (e == nullptr || e->node == nullptr)
        return;
    // Deepest level first: removing a child may empty its parent, which is then tested on the way
    // back up.
    prune(e->node, count - 1, oid + 1);
    if (e->node->count == 0) {
        snmpdMemoryFree(e->node);
        removeEntry(node, e);
    }
}

bool leafValid(const SnmpMibLeaf *leaf)
{
    if (!(leaf->type & SNMP_LEAF))
        return false;
    uint32_t access = SNMP_LEAF_ACCESS(leaf->type);
    if (access == 0)
        return false;
    // Bit 1 of the access means readable and needs get; bit 2 means writable and needs both test
    // and set. A leaf with neither bit is refused above.
    if ((access & 1) && leaf->get == nullptr)
        return false;
    if ((access & 2) && (leaf->test == nullptr || leaf->set == nullptr))
        return false;
    return true;
}

// Holds the tree lock for a scope, so each early return releases it. The mutex is not recursive:
// an accept routine runs under it and must not call back into the tree.
class TreeLock {
public:
    TreeLock() { snmpLockTake(SNMP_LOCK_TREE); }
    ~TreeLock() { snmpLockGive(SNMP_LOCK_TREE); }
    TreeLock(const TreeLock &) = delete;
    TreeLock &operator=(const TreeLock &) = delete;
};

void fillHit(SnmpTreeHit *hit, const SnmpMibLeaf *leaf, uint32_t depth, int inside)
{
    hit->leaf = *leaf;
    hit->oidCount = depth;
    hit->inside = inside;
}

struct NextSearch {
    uint32_t count;
    const SnmpArc *name;
    int skipAt;
    SnmpLeafAccept accept;
    void *arg;
    SnmpTreeHit *hit;
};

// The first acceptable leaf in node's subtree at depth d; onPath: node lies on the name's
// path, so entries below the name's arc at d are passed over.
int searchNext(const NextSearch &s, const TreeNode *node, uint32_t d, bool onPath)
{
    // Keeps the writes to hit->oid inside the array.
    if (d >= SNMP_MAX_OID_ARCS)
        return 0;
    uint32_t start = 0;
    // Once the name is used up, or the walk has left its path, the whole node qualifies and the
    // scan starts at 0. With leaves 1.3.5 and 1.3.8 the name 1.3.6 starts at arc 8 and finds 1.3.8
    // with inside 0, while the name 1.3 finds 1.3.5.
    if (onPath && d < s.count)
        start = lowerBound(node, s.name[d]);
    for (uint32_t i = start; i < node->count; i++) {
        const TreeEntry &e = node->entries[i];
        // Written before the entry is judged and overwritten by the next one, so the OID in the
        // hit means something only when the search returns 1.
        s.hit->oid[d] = e.arc;
        bool same = onPath && d < s.count && e.arc == s.name[d];
        if (e.leaf != nullptr) {
            if (same && s.skipAt && d + 1 == s.count)
                continue; // the leaf just served
            if (s.accept != nullptr && !s.accept(e.leaf, s.arg))
                continue;
            // on the path: the name lies at or below the leaf; else the leaf follows it
            fillHit(s.hit, e.leaf, d + 1, same ? 1 : 0);
            return 1;
        }
        // A subtree without an acceptable leaf does not end the search; the loop goes on with the
        // next larger arc.
        if (searchNext(s, e.node, d + 1, same))
            return 1;
    }
    return 0;
}

} // namespace

// Stores a copy of *leaf, so the caller's may go away after the call.
int snmpdLeafAdd(int count, const SnmpArc *oid, const SnmpMibLeaf *leaf)
{
    if (count <= 0 || count > SNMP_MAX_OID_ARCS || oid == nullptr || leaf == nullptr || !leafValid(leaf))
        return SNMP_TREE_EINVAL;
    if (berOidSize((uint32_t)count, oid) == 0 || count < 2)
        return SNMP_TREE_EINVAL;
    TreeLock lock;
    TreeNode *node = &g_root;
    for (int d = 0; d < count; d++) {
        TreeEntry *e = findEntry(node, oid[d]);
        bool last = d == count - 1;
        if (e != nullptr) {
            if (e->leaf != nullptr || last)
                return SNMP_TREE_EEXIST; // a leaf above, or something at the place
            node = e->node;
            continue;
        }
        e = insertEntry(node, oid[d]);
        if (e == nullptr) {
            prune(&g_root, count, oid);
            return SNMP_TREE_ENOMEM;
        }
        if (last) {
            e->leaf = (SnmpMibLeaf *)snmpdMemoryAlloc(sizeof(SnmpMibLeaf));
            if (e->leaf == nullptr) {
                removeEntry(node, e);
                prune(&g_root, count, oid);
                return SNMP_TREE_ENOMEM;
            }
            *e->leaf = *leaf;
            return 0;
        }
        e->node = (TreeNode *)snmpdMemoryAlloc(sizeof(TreeNode));
        if (e->node == nullptr) {
            // The entry has to go before prune runs, because prune stops at an entry without a
            // node and would leave it in the tree.
            removeEntry(node, e);
            prune(&g_root, count, oid);
            return SNMP_TREE_ENOMEM;
        }
        memset(e->node, 0, sizeof(TreeNode));
        node = e->node;
    }
    return SNMP_TREE_EINVAL;
}

int snmpdLeafRemove(int count, const SnmpArc *oid)
{
    if (count <= 0 || count > SNMP_MAX_OID_ARCS || oid == nullptr)
        return SNMP_TREE_EINVAL;
    TreeLock lock;
    TreeNode *node = &g_root;
    for (int d = 0; d < count; d++) {
        TreeEntry *e = findEntry(node, oid[d]);
        if (e == nullptr)
            return SNMP_TREE_ENOENT;
        if (d == count - 1) {
            // An OID that ends at an inner node is not a leaf; the subtree below it is left as it
            // is.
            if (e->leaf == nullptr)
                return SNMP_TREE_ENOENT;
            snmpdMemoryFree(e->leaf);
            removeEntry(node, e);
            prune(&g_root, count - 1, oid);
            return 0;
        }
        if (e->node == nullptr)
            return SNMP_TREE_ENOENT;
        node = e->node;
    }
    return SNMP_TREE_ENOENT;
}

int snmpTreeFind(uint32_t count, const SnmpArc *name, SnmpTreeHit *hit)
{
    TreeLock lock;
    const TreeNode *node = &g_root;
    for (uint32_t d = 0; d < count; d++) {
        const TreeEntry *e = findEntry(const_cast<TreeNode *>(node), name[d]);
        if (e == nullptr)
            return 0;
        hit->oid[d] = e->arc;
        // The first leaf on the way ends the walk, and the remaining arcs of the name are the
        // instance. A name that ends above a leaf finds nothing.
        if (e->leaf != nullptr) {
            fillHit(hit, e->leaf, d + 1, 1);
            return 1;
        }
        node = e->node;
    }
    return 0;
}

int snmpTreeNext(uint32_t count, const SnmpArc *name, int skipAt, SnmpLeafAccept accept, void *arg, SnmpTreeHit *hit)
{
    TreeLock lock;
    NextSearch s = {count, name, skipAt, accept, arg, hit};
    return searchNext(s, &g_root, 0, true);
}
