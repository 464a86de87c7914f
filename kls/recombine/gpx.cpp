// The GPX2 partition crossover: common edges and ghosts, the A/B labelling of
// the candidate components, portals, the simplified feasibility test, the
// three fusion stages and the offspring.
#include "kls/recombine/gpx.hpp"

#include <algorithm>
#include <climits>
#include <new>

#include "kls/setup/fatal.hpp"
#include "kls/setup/state.hpp"

namespace kls {

int Gpx2Size = 0;
// Maps each crossover vertex index to its node. Gpx2_EdgeCost reads it, so it must hold an entry
// for every index of the parents.
std::vector<KlsNode*> Gpx2NodeOrder;
// The number of candidate components left by the labelling of the latest crossover, written by
// Gpx2_CrossoverWith.
std::uint64_t Gpx2Components = 0;

namespace {

// These are the values of decided[owner] and of the trial distribution. A keeps a degree-four
// vertex before its ghost in the red order and B swaps the two; undecided pairs follow whichever
// trial distribution is being built.
constexpr char kUndecided = 0, kDistributionA = 1, kDistributionB = 2;
// Caps the labelling rounds in Gpx2_Components. When the cap is reached, every remaining A cycle
// is fixed at once.
constexpr int kLabellingIterations = 1000;
// Caps the final repeats of Gpx2_FusePartitions. The loop also stops at the first repeat that
// makes no component feasible.
constexpr int kVisitedOnceRepeats = 1001;

// These are cyclic neighbours of an index in a sequence of `size` entries. For example, Next(4, 5)
// is 0 and Prev(0, 5) is 4.
int Next(int i, int size) { return i + 1 == size ? 0 : i + 1; }
int Prev(int i, int size) { return i == 0 ? size - 1 : i - 1; }

// True for a degree-four vertex and for its ghost alike, because owner maps the ghost back to the
// vertex whose ghost entry is set.
bool IsPairMember(const Gpx2Partition& p, int x) { return p.ghost[static_cast<std::size_t>(p.owner[static_cast<std::size_t>(x)])] >= 0; }

// The ghost of a vertex, or the vertex a ghost belongs to.
int Gpx2_PickLabel(const Gpx2Partition& p, int x) {
    // Only pair members give a vertex here. For any other vertex, x equals its owner and the
    // result is the ghost entry -1.
    const int o = p.owner[static_cast<std::size_t>(x)];
    return x == o ? p.ghost[static_cast<std::size_t>(o)] : o;
}

// A decision already fixed by FixCycle overrides the trial distribution, so only undecided pairs
// follow the argument.
bool IsSwapped(const Gpx2Partition& p, int owner, char distribution) {
    const char d = p.decided[static_cast<std::size_t>(owner)];
    return (d == kUndecided ? distribution : d) == kDistributionB;
}

// Vertex at a position of the red tour when the undecided pairs take `distribution`.
int RedAt(const Gpx2Partition& p, int position, char distribution) {
    // red_base lists each vertex directly followed by its ghost. Under a swap, the position of the
    // vertex yields the ghost and the ghost's position yields the vertex, which reverses the pair
    // in the red order.
    const int x = p.red_base[static_cast<std::size_t>(position)];
    if (!IsPairMember(p, x))
        return x;
    return IsSwapped(p, p.owner[static_cast<std::size_t>(x)], distribution) ? Gpx2_PickLabel(p, x) : x;
}

// Red partner over the non-common red edge of a vertex with a ghost pair
// involved, under a distribution (the swapped case reverses the pair).
int Gpx2_ChooseCase(const Gpx2Partition& p, int x, char distribution) {
    // Under a swap, x sits at its partner's base position, so its neighbours are read from there.
    // Of the two red neighbours, the one equal to the common partner is the shared edge and the
    // other one is returned.
    int position = p.red_base_position[static_cast<std::size_t>(x)];
    if (IsPairMember(p, x) && IsSwapped(p, p.owner[static_cast<std::size_t>(x)], distribution))
        position = p.red_base_position[static_cast<std::size_t>(Gpx2_PickLabel(p, x))];
    const int pred = RedAt(p, Prev(position, p.size), distribution);
    const int succ = RedAt(p, Next(position, p.size), distribution);
    const int partner = p.common_partner[static_cast<std::size_t>(x)];
    if (pred == partner)
        return succ;
    if (succ == partner)
        return pred;
    FatalError("GPX2: vertex %d has no common red edge", x);
}

// Turns a failed consistency check into a fatal error carrying the given message.
void Assert(bool condition, const char* what) {
    if (!condition)
        FatalError("GPX2: %s", what);
}

// Cycles of the non-common edges over the unlabelled vertices under one
// distribution of the undecided pairs.
struct Cycles {
    // Holds the cycle index of each vertex. The value -1 also covers vertices labelled in earlier
    // rounds, so a common partner there counts as a portal.
    std::vector<int> id;       // per vertex, -1 when labelled
    // start has a leading 0 and one end offset per cycle. Cycle c is vertices[start[c],
    // start[c+1]), and count() is start.size() - 1.
    std::vector<int> start;    // offsets into vertices (one past the end appended)
    std::vector<int> vertices;
    // Counts, per cycle, the vertices whose common partner lies outside it.
    // Gpx2_CountBorderEntries may lower this count to 2.
    std::vector<int> portals;
    // Set only under distribution B, for a cycle holding a pair already decided A; fixing it would
    // contradict that decision.
    std::vector<char> blocked;

    int count() const { return static_cast<int>(start.size()) - 1; }
    int size(int c) const { return start[static_cast<std::size_t>(c) + 1] - start[static_cast<std::size_t>(c)]; }
};

// Traces each cycle by alternating a blue free edge (to blue_free) and a red free edge (through
// Gpx2_ChooseCase), adding two vertices per step until the walk returns to its start. The step cap
// of p.size stops a walk that never closes. A cycle starts at its smallest unlabelled vertex, so
// cycles are numbered in that order.
void Gpx2_BuildVertexTable(const Gpx2Partition& p, char distribution, Cycles& cycles) {
    const auto n = static_cast<std::size_t>(p.size);
    cycles.id.assign(n, -1);
    cycles.start.assign(1, 0);
    cycles.vertices.clear();
    cycles.portals.clear();
    cycles.blocked.clear();
    for (int x = 0; x < p.size; ++x) {
        if (p.label[static_cast<std::size_t>(x)] >= 0 || cycles.id[static_cast<std::size_t>(x)] >= 0)
            continue;
        const int c = cycles.count();
        int current = x;
        int steps = 0;
        do {
            Assert(p.label[static_cast<std::size_t>(current)] < 0 && cycles.id[static_cast<std::size_t>(current)] < 0,
                   "component cycles overlap");
            cycles.id[static_cast<std::size_t>(current)] = c;
            cycles.vertices.push_back(current);
            // Every unlabelled vertex has exactly one common blue edge, so blue_free is set.
            // Meeting a vertex that is labelled or already traced means two cycles would share it.
            const int y = p.blue_free[static_cast<std::size_t>(current)];
            Assert(y >= 0 && p.label[static_cast<std::size_t>(y)] < 0 && cycles.id[static_cast<std::size_t>(y)] < 0,
                   "component cycles overlap");
            cycles.id[static_cast<std::size_t>(y)] = c;
            cycles.vertices.push_back(y);
            // Which red neighbour follows depends on the distribution, so the same vertices can
            // form different cycles under A and under B.
            current = Gpx2_ChooseCase(p, y, distribution);
            steps += 2;
            Assert(steps <= p.size, "a component cycle does not close");
        } while (current != x);
        cycles.start.push_back(static_cast<int>(cycles.vertices.size()));
    }
    const int count = cycles.count();
    cycles.portals.assign(static_cast<std::size_t>(count), 0);
    cycles.blocked.assign(static_cast<std::size_t>(count), 0);
    for (int c = 0; c < count; ++c) {
        for (int k = cycles.start[static_cast<std::size_t>(c)]; k < cycles.start[static_cast<std::size_t>(c) + 1]; ++k) {
            const int x = cycles.vertices[static_cast<std::size_t>(k)];
            // The common partner leads out of this cycle, either into another cycle or to a
            // labelled vertex (id -1), so x is a portal.
            if (cycles.id[static_cast<std::size_t>(p.common_partner[static_cast<std::size_t>(x)])] != c)
                ++cycles.portals[static_cast<std::size_t>(c)];
            // A pair member whose pair was fixed to A cannot take B, so this whole B cycle is
            // unusable.
            if (distribution == kDistributionB && IsPairMember(p, x) &&
                p.decided[static_cast<std::size_t>(p.owner[static_cast<std::size_t>(x)])] == kDistributionA)
                cycles.blocked[static_cast<std::size_t>(c)] = 1;
        }
    }
}

// Boundary crossings of the blue tour per cycle; a cycle crossed exactly
// twice counts as two portals whatever its common partners say.
void Gpx2_CountBorderEntries(const Gpx2Partition& p, Cycles& cycles) {
    // crossings[c] counts the blue edges with exactly one end in cycle c. Edges inside one cycle,
    // or between two labelled vertices (both id -1), are skipped.
    std::vector<int> crossings(static_cast<std::size_t>(cycles.count()), 0);
    for (int i = 0; i < p.size; ++i) {
        const int a = cycles.id[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(i)])];
        const int b = cycles.id[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(Next(i, p.size))])];
        if (a == b)
            continue;
        if (a >= 0)
            ++crossings[static_cast<std::size_t>(a)];
        if (b >= 0)
            ++crossings[static_cast<std::size_t>(b)];
    }
    // Example: a cycle whose four common partners all lie elsewhere has 4 portals. If the blue
    // tour enters and leaves it only once, it has two crossings and its portal count becomes 2.
    for (int c = 0; c < cycles.count(); ++c)
        if (cycles.portals[static_cast<std::size_t>(c)] > 2 && crossings[static_cast<std::size_t>(c)] == 2)
            cycles.portals[static_cast<std::size_t>(c)] = 2;
}

// Vertices with both blue edges common get no common partner in Gpx2_InsertGhosts. Each becomes
// its own one-vertex component with a fresh label, which keeps it out of every cycle trace.
void Gpx2_MarkBothInside(Gpx2Partition& p, int& next_label) {
    for (int x = 0; x < p.size; ++x)
        if (p.common_partner[static_cast<std::size_t>(x)] < 0)
            p.label[static_cast<std::size_t>(x)] = next_label++;
}

// Gives cycle c the next label and decides its undecided pairs.
void FixCycle(Gpx2Partition& p, const Cycles& cycles, int c, char distribution, int& next_label) {
    // Every vertex of the cycle gets the same new label. A pair decided earlier keeps its
    // decision; an undecided one takes `distribution`.
    const int label = next_label++;
    for (int k = cycles.start[static_cast<std::size_t>(c)]; k < cycles.start[static_cast<std::size_t>(c) + 1]; ++k) {
        const int x = cycles.vertices[static_cast<std::size_t>(k)];
        p.label[static_cast<std::size_t>(x)] = label;
        if (IsPairMember(p, x)) {
            char& d = p.decided[static_cast<std::size_t>(p.owner[static_cast<std::size_t>(x)])];
            if (d == kUndecided)
                d = distribution;
        }
    }
}

// Smallest cycle size and its representative (a later one of that size with
// two portals replaces the first); size INT_MAX when there is none.
void SmallestCycle(const Cycles& cycles, bool skip_blocked, int& size, int& representative) {
    // Ties go to a later cycle with exactly two portals. For example, sizes 4, 4, 4 with portals
    // 3, 2, 2 pick the third. A representative of -1 with size INT_MAX means no cycle qualified.
    size = INT_MAX;
    representative = -1;
    for (int c = 0; c < cycles.count(); ++c) {
        if (skip_blocked && cycles.blocked[static_cast<std::size_t>(c)])
            continue;
        const int s = cycles.size(c);
        if (s < size) {
            size = s;
            representative = c;
        } else if (s == size && cycles.portals[static_cast<std::size_t>(c)] == 2) {
            representative = c;
        }
    }
}

// Dense renumbering of the labels, keeping their order.
int Gpx2_CompactLabels(std::vector<int>& label) {
    // Expects every entry to be a non-negative label. Example: {0, 3, 3, 7} becomes {0, 1, 1, 2}
    // and 3 is returned.
    int max_label = -1;
    for (int l : label)
        max_label = std::max(max_label, l);
    std::vector<char> used(static_cast<std::size_t>(max_label) + 1, 0);
    for (int l : label)
        used[static_cast<std::size_t>(l)] = 1;
    std::vector<int> renumber(used.size(), -1);
    int count = 0;
    for (std::size_t l = 0; l < used.size(); ++l)
        if (used[l])
            renumber[l] = count++;
    for (int& l : label)
        l = renumber[static_cast<std::size_t>(l)];
    return count;
}

// Position of every vertex in a sequence.
std::vector<int> Positions(const std::vector<int>& sequence) {
    // The sequence must be a permutation of 0..size-1, and the result is its inverse.
    std::vector<int> position(sequence.size());
    for (std::size_t i = 0; i < sequence.size(); ++i)
        position[static_cast<std::size_t>(sequence[i])] = static_cast<int>(i);
    return position;
}

// Keeps at most two distinct neighbours, each with a connection count. neighbour_count rises once
// per new neighbour among the first two and once per connection beyond them, so a value above 2
// means a third neighbour was met.
void RecordNeighbour(Gpx2Partition& p, int c, int d) {
    auto& n = p.neighbours[static_cast<std::size_t>(c)];
    auto& k = p.connections[static_cast<std::size_t>(c)];
    for (int s = 0; s < 2; ++s) {
        if (n[static_cast<std::size_t>(s)] == d) {
            ++k[static_cast<std::size_t>(s)];
            return;
        }
        if (n[static_cast<std::size_t>(s)] < 0) {
            n[static_cast<std::size_t>(s)] = d;
            k[static_cast<std::size_t>(s)] = 1;
            ++p.neighbour_count[static_cast<std::size_t>(c)];
            return;
        }
    }
    // A third or later neighbour is only counted, once per connection.
    ++p.neighbour_count[static_cast<std::size_t>(c)];
}

// Portals are appended in sequence order. An entry is recorded where the previous vertex has
// another label, and an exit where the next one does. A vertex visited alone gives an entry
// followed by an exit, and one-vertex components get none.
void CollectPortals(const Gpx2Partition& p, const std::vector<int>& sequence,
                    std::vector<std::vector<Gpx2Portal>>& portals) {
    const int n = p.size;
    for (int i = 0; i < n; ++i) {
        const int x = sequence[static_cast<std::size_t>(i)];
        const int c = p.label[static_cast<std::size_t>(x)];
        if (p.component_size[static_cast<std::size_t>(c)] < 2)
            continue;
        const int before = p.label[static_cast<std::size_t>(sequence[static_cast<std::size_t>(Prev(i, n))])];
        const int after = p.label[static_cast<std::size_t>(sequence[static_cast<std::size_t>(Next(i, n))])];
        if (before != c)
            portals[static_cast<std::size_t>(c)].push_back({x, i, true});
        if (after != c)
            portals[static_cast<std::size_t>(c)].push_back({x, i, false});
    }
}

// The inside paths of one tour as (entry, exit) portal pairs, smaller
// vertex first, sorted (entry k with exit k; a list that opens with an exit
// closes with its entry). False when entries and exits do not alternate.
bool PairPortals(const std::vector<Gpx2Portal>& list, std::vector<std::array<int, 2>>& pairs) {
    // Example: [exit 5, entry 2, exit 9, entry 4] opens with an exit, so pairing starts at index
    // 1. It gives (2,9), then (4,5) after the wrap. An odd count cannot pair off.
    const std::size_t n = list.size();
    pairs.clear();
    if (n % 2 != 0)
        return false;
    const std::size_t first = !list.empty() && !list.front().entry ? 1 : 0;
    for (std::size_t k = 0; k < n; k += 2) {
        const Gpx2Portal& entry = list[(first + k) % n];
        const Gpx2Portal& exit = list[(first + k + 1) % n];
        if (!entry.entry || exit.entry)
            return false;
        pairs.push_back({std::min(entry.vertex, exit.vertex), std::max(entry.vertex, exit.vertex)});
    }
    std::sort(pairs.begin(), pairs.end());
    return true;
}

// target maps each old label to a new one. New labels stay below the original count, so the
// per-component arrays need no resizing, and a merged-away label is left with size 0.
void Relabel(Gpx2Partition& p, const std::vector<int>& target) {
    for (int& l : p.label)
        l = target[static_cast<std::size_t>(l)];
}

// Only infeasible components of at least two vertices may be merged; Ignored ones are singletons
// or already emptied.
bool IsFusable(const Gpx2Partition& p, int c) {
    return p.feasible[static_cast<std::size_t>(c)] == kGpx2Infeasible &&
           p.component_size[static_cast<std::size_t>(c)] >= 2;
}

int EntryCount(const std::vector<Gpx2Portal>& list) {
    int count = 0;
    for (const Gpx2Portal& q : list)
        count += q.entry ? 1 : 0;
    return count;
}

// Root of x in a union-find forest.
int Gpx2_LabelComponent(std::vector<int>& parent, int x) {
    // Uses path halving: each node visited on the climb is pointed at its grandparent.
    while (parent[static_cast<std::size_t>(x)] != x) {
        parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        x = parent[static_cast<std::size_t>(x)];
    }
    return x;
}

// Groups of components joined by the edges; every group maps to its
// smallest member.
std::vector<int> Gpx2_ConnectedComponents(int count, const std::vector<std::array<int, 2>>& edges) {
    // Roots are joined under the smaller index, so every root is its group's smallest member, and
    // the last loop flattens the forest. Example: edges {3,1} and {1,5} over six components map 3
    // and 5 to 1 and leave the rest unchanged.
    std::vector<int> parent(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c)
        parent[static_cast<std::size_t>(c)] = c;
    for (const auto& e : edges) {
        const int a = Gpx2_LabelComponent(parent, e[0]);
        const int b = Gpx2_LabelComponent(parent, e[1]);
        if (a != b)
            parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
    }
    for (int c = 0; c < count; ++c)
        parent[static_cast<std::size_t>(c)] = Gpx2_LabelComponent(parent, c);
    return parent;
}

// Items of the group-fusion walk along one tour.
void GroupEdges(const Gpx2Partition& p, const std::vector<int>& sequence, const std::vector<char>& eligible,
                const std::vector<char>& marked, std::vector<std::array<int, 2>>& edges) {
    // Items are the vertices where the tour enters or leaves an eligible component, in tour order
    // with all other vertices skipped. Consecutive items of different components, both unmarked,
    // give a fusion edge, and the item list wraps round. Fewer than two items give no edges.
    const int n = p.size;
    std::vector<int> items;
    for (int i = 0; i < n; ++i) {
        const int x = sequence[static_cast<std::size_t>(i)];
        const int c = p.label[static_cast<std::size_t>(x)];
        if (!eligible[static_cast<std::size_t>(c)])
            continue;
        if (p.label[static_cast<std::size_t>(sequence[static_cast<std::size_t>(Prev(i, n))])] != c ||
            p.label[static_cast<std::size_t>(sequence[static_cast<std::size_t>(Next(i, n))])] != c)
            items.push_back(x);
    }
    const std::size_t k = items.size();
    if (k < 2)
        return;
    for (std::size_t i = 0; i < k; ++i) {
        const int a = items[i];
        const int b = items[(i + 1) % k];
        const int ca = p.label[static_cast<std::size_t>(a)];
        const int cb = p.label[static_cast<std::size_t>(b)];
        if (ca != cb && !marked[static_cast<std::size_t>(a)] && !marked[static_cast<std::size_t>(b)])
            edges.push_back({ca, cb});
    }
}

}  // namespace

// Sizes the per-component arrays to count, with every component Ignored and no neighbours. It is
// called once after labelling, and later fusions keep these sizes.
void Gpx2_AllocPartitions(Gpx2Partition& p, int count) {
    const auto n = static_cast<std::size_t>(count);
    p.component_size.assign(n, 0);
    p.feasible.assign(n, kGpx2Ignored);
    p.blue_portals.assign(n, {});
    p.red_portals.assign(n, {});
    p.neighbours.assign(n, {-1, -1});
    p.connections.assign(n, {0, 0});
    p.neighbour_count.assign(n, 0);
}

// Returns the Pi-adjusted cost of two parent indices divided by Precision. The division is integer
// division, so the result truncates toward zero.
std::int64_t Gpx2_EdgeCost(int i, int j) {
    KlsNode* a = Gpx2NodeOrder[static_cast<std::size_t>(i)];
    KlsNode* b = Gpx2NodeOrder[static_cast<std::size_t>(j)];
    return (static_cast<std::int64_t>(CostFn(a, b)) - a->Pi - b->Pi) / Precision;
}

// blue and red must be permutations of 0..m-1. blue_succ_common[v] says the edge from v to its
// blue successor is also a red edge in either direction. degree4[v] is set when none of v's four
// tour edges, two per tour, is shared.
void Gpx2_CommonEdges(Gpx2Partition& p, std::span<const int> blue, std::span<const int> red) {
    const int m = static_cast<int>(blue.size());
    p.m = m;
    const std::vector<int> bpos = Positions(std::vector<int>(blue.begin(), blue.end()));
    const std::vector<int> rpos = Positions(std::vector<int>(red.begin(), red.end()));
    p.blue_succ_common.assign(static_cast<std::size_t>(m), 0);
    p.degree4.assign(static_cast<std::size_t>(m), 0);
    std::vector<char> red_succ_common(static_cast<std::size_t>(m), 0);
    for (int v = 0; v < m; ++v) {
        const int bs = blue[static_cast<std::size_t>(Next(bpos[static_cast<std::size_t>(v)], m))];
        const int bp = blue[static_cast<std::size_t>(Prev(bpos[static_cast<std::size_t>(v)], m))];
        const int rs = red[static_cast<std::size_t>(Next(rpos[static_cast<std::size_t>(v)], m))];
        const int rp = red[static_cast<std::size_t>(Prev(rpos[static_cast<std::size_t>(v)], m))];
        p.blue_succ_common[static_cast<std::size_t>(v)] = bs == rs || bs == rp;
        red_succ_common[static_cast<std::size_t>(v)] = rs == bs || rs == bp;
    }
    for (int v = 0; v < m; ++v) {
        const int bp = blue[static_cast<std::size_t>(Prev(bpos[static_cast<std::size_t>(v)], m))];
        const int rp = red[static_cast<std::size_t>(Prev(rpos[static_cast<std::size_t>(v)], m))];
        p.degree4[static_cast<std::size_t>(v)] =
            !p.blue_succ_common[static_cast<std::size_t>(v)] && !p.blue_succ_common[static_cast<std::size_t>(bp)] &&
            !red_succ_common[static_cast<std::size_t>(v)] && !red_succ_common[static_cast<std::size_t>(rp)];
    }
}

// Gives each degree-four vertex a ghost, numbered from m upward, placed right after it in both
// tours and joined to it by an edge flagged common. After this, each vertex has either one common
// and one free blue edge or two common ones. blue_common[i] flags the edge from blue[i] to its
// successor.
void Gpx2_InsertGhosts(Gpx2Partition& p, std::span<const int> blue, std::span<const int> red) {
    const int m = p.m;
    p.ghost.assign(static_cast<std::size_t>(m), -1);
    int size = m;
    for (int v = 0; v < m; ++v)
        if (p.degree4[static_cast<std::size_t>(v)])
            p.ghost[static_cast<std::size_t>(v)] = size++;
    p.size = size;
    const auto n = static_cast<std::size_t>(size);
    p.owner.resize(n);
    for (int v = 0; v < m; ++v) {
        p.owner[static_cast<std::size_t>(v)] = v;
        if (p.ghost[static_cast<std::size_t>(v)] >= 0)
            p.owner[static_cast<std::size_t>(p.ghost[static_cast<std::size_t>(v)])] = v;
    }
    p.blue.clear();
    p.blue_common.clear();
    p.red_base.clear();
    for (int v : blue) {
        p.blue.push_back(v);
        const int g = p.ghost[static_cast<std::size_t>(v)];
        if (g >= 0) {
            // The edge to the ghost is common; the ghost takes over v's flag.
            p.blue_common.push_back(1);
            p.blue.push_back(g);
        }
        p.blue_common.push_back(p.blue_succ_common[static_cast<std::size_t>(v)]);
    }
    for (int v : red) {
        p.red_base.push_back(v);
        if (p.ghost[static_cast<std::size_t>(v)] >= 0)
            p.red_base.push_back(p.ghost[static_cast<std::size_t>(v)]);
    }
    p.red_base_position = Positions(p.red_base);
    p.red = p.red_base;
    // Decisions are kept per original vertex and read through owner, so a vertex and its ghost
    // share one entry.
    p.decided.assign(static_cast<std::size_t>(m), kUndecided);

    p.common_partner.assign(n, -1);
    p.blue_free.assign(n, -1);
    // Example: blue p, v, s with v of degree four becomes p, v, g, s. v gets common partner g and
    // free neighbour p. g gets common partner v and free neighbour s, because g carries v's
    // unshared successor flag.
    for (int i = 0; i < size; ++i) {
        const int x = p.blue[static_cast<std::size_t>(i)];
        const int pred = p.blue[static_cast<std::size_t>(Prev(i, size))];
        const int succ = p.blue[static_cast<std::size_t>(Next(i, size))];
        const bool pred_common = p.blue_common[static_cast<std::size_t>(Prev(i, size))] != 0;
        const bool succ_common = p.blue_common[static_cast<std::size_t>(i)] != 0;
        if (pred_common && succ_common)
            continue;  // inside a shared path
        Assert(pred_common || succ_common, "a vertex without a common edge remains after the ghosts");
        p.common_partner[static_cast<std::size_t>(x)] = pred_common ? pred : succ;
        p.blue_free[static_cast<std::size_t>(x)] = pred_common ? succ : pred;
    }
}

// Each round rebuilds the cycles under both trial distributions and picks the smaller of the two
// smallest cycles, breaking ties by portals with two preferred. It then fixes every cycle of that
// distribution no larger than the other side's smallest, so each round labels at least the chosen
// representative. When no cycle remains or the cap is hit, all A cycles are fixed.
void Gpx2_Components(Gpx2Partition& p) {
    p.label.assign(static_cast<std::size_t>(p.size), -1);
    int next_label = 0;
    Gpx2_MarkBothInside(p, next_label);
    Cycles a_cycles, b_cycles;
    for (int iteration = 0;; ++iteration) {
        Gpx2_BuildVertexTable(p, kDistributionA, a_cycles);
        Gpx2_BuildVertexTable(p, kDistributionB, b_cycles);
        Gpx2_CountBorderEntries(p, a_cycles);
        Gpx2_CountBorderEntries(p, b_cycles);
        int u = 0, a = -1, w = 0, b = -1;
        SmallestCycle(a_cycles, false, u, a);
        // B cycles that would undo an A decision are left out of the choice.
        SmallestCycle(b_cycles, true, w, b);
        if ((a < 0 && b < 0) || iteration >= kLabellingIterations) {
            for (int c = 0; c < a_cycles.count(); ++c)
                FixCycle(p, a_cycles, c, kDistributionA, next_label);
            break;
        }
        bool choose_b = false;
        // Size decides first. On equal sizes, an A representative with two portals wins; otherwise
        // B wins if its representative has two portals or fewer portals than A's.
        if (w < u) {
            choose_b = true;
        } else if (u < w) {
            choose_b = false;
        } else if (a < 0) {
            choose_b = true;
        } else if (b < 0 || a_cycles.portals[static_cast<std::size_t>(a)] == 2) {
            choose_b = false;
        } else {
            const int pa = a_cycles.portals[static_cast<std::size_t>(a)];
            const int pb = b_cycles.portals[static_cast<std::size_t>(b)];
            choose_b = pb == 2 || pb < pa;
        }
        if (choose_b) {
            for (int c = 0; c < b_cycles.count(); ++c)
                if (!b_cycles.blocked[static_cast<std::size_t>(c)] && b_cycles.size(c) <= u)
                    FixCycle(p, b_cycles, c, kDistributionB, next_label);
        } else {
            for (int c = 0; c < a_cycles.count(); ++c)
                if (b < 0 || a_cycles.size(c) <= w)
                    FixCycle(p, a_cycles, c, kDistributionA, next_label);
        }
    }
    // Labels from singleton inside vertices and from fixed cycles are renumbered densely. Then red
    // is rewritten with the final decisions, with any undecided pair taking A.
    p.candidate_count = p.size == 0 ? 0 : Gpx2_CompactLabels(p.label);
    for (int i = 0; i < p.size; ++i)
        p.red[static_cast<std::size_t>(i)] = RedAt(p, i, kDistributionA);
}

// Rebuilds sizes, the portals of both tours, and the blue-tour neighbours from the current labels.
// It must be rerun after every relabelling and before Gpx2_FeasibleTest. Each blue edge between
// two labels is recorded from each side that has at least two vertices.
void Gpx2_PartitionInfo(Gpx2Partition& p) {
    const int count = static_cast<int>(p.component_size.size());
    for (int c = 0; c < count; ++c) {
        p.component_size[static_cast<std::size_t>(c)] = 0;
        p.blue_portals[static_cast<std::size_t>(c)].clear();
        p.red_portals[static_cast<std::size_t>(c)].clear();
        p.neighbours[static_cast<std::size_t>(c)] = {-1, -1};
        p.connections[static_cast<std::size_t>(c)] = {0, 0};
        p.neighbour_count[static_cast<std::size_t>(c)] = 0;
    }
    for (int l : p.label)
        ++p.component_size[static_cast<std::size_t>(l)];
    CollectPortals(p, p.blue, p.blue_portals);
    CollectPortals(p, p.red, p.red_portals);
    for (int i = 0; i < p.size; ++i) {
        const int c = p.label[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(i)])];
        const int d = p.label[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(Next(i, p.size))])];
        if (c == d)
            continue;
        if (p.component_size[static_cast<std::size_t>(c)] >= 2)
            RecordNeighbour(p, c, d);
        if (p.component_size[static_cast<std::size_t>(d)] >= 2)
            RecordNeighbour(p, d, c);
    }
}

// A single red entry means one inside path, which counts as feasible without looking at blue.
// Otherwise the blue and red inside paths must join the same portal pairs, compared after sorting.
int Gpx2_FeasibleTest(const Gpx2Partition& p, int component) {
    const auto c = static_cast<std::size_t>(component);
    if (p.component_size[c] < 2)
        return kGpx2Ignored;
    const std::vector<Gpx2Portal>& blue = p.blue_portals[c];
    const std::vector<Gpx2Portal>& red = p.red_portals[c];
    const int red_entries = EntryCount(red);
    if (red_entries == 0)
        return kGpx2Infeasible;
    if (red_entries == 1)
        return kGpx2Feasible;
    if (blue.size() != red.size())
        return kGpx2Infeasible;
    // Simplified graphs: each inside path joins its entry and its exit; every
    // portal has the same neighbour in both exactly when the pairs agree.
    std::vector<std::array<int, 2>> blue_pairs, red_pairs;
    if (!PairPortals(blue, blue_pairs) || !PairPortals(red, red_pairs))
        return kGpx2Infeasible;
    return blue_pairs == red_pairs ? kGpx2Feasible : kGpx2Infeasible;
}

// Lists the infeasible components in the order the blue tour enters them, merging consecutive
// repeats and the wrap-around run. A component listed once becomes feasible. Example: [3, 5, 3, 7]
// marks 5 and 7, while [4, 5, 4] shrinks to [4, 5] and marks both. Labels are not changed, and it
// returns how many components it marked.
int Gpx2_FusePartitions(Gpx2Partition& p) {
    std::vector<int> order;
    for (int i = 0; i < p.size; ++i) {
        const int c = p.label[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(i)])];
        const int before = p.label[static_cast<std::size_t>(p.blue[static_cast<std::size_t>(Prev(i, p.size))])];
        if (before == c || p.feasible[static_cast<std::size_t>(c)] != kGpx2Infeasible)
            continue;
        if (order.empty() || order.back() != c)
            order.push_back(c);
    }
    while (order.size() > 1 && order.back() == order.front())
        order.pop_back();
    std::vector<int> occurrences(p.feasible.size(), 0);
    for (int c : order)
        ++occurrences[static_cast<std::size_t>(c)];
    int made = 0;
    for (std::size_t c = 0; c < occurrences.size(); ++c) {
        if (occurrences[c] == 1) {
            p.feasible[c] = kGpx2Feasible;
            ++made;
        }
    }
    return made;
}

// Merges each fusable component that has one or two recorded neighbours into its only neighbour,
// or into the one with more connections (the second on a tie), provided that neighbour is fusable.
// A component takes part in at most one merge per call. Labels are then redirected, the info is
// rebuilt, the targets are retested and the emptied sources set Ignored. Returns the number of
// merges.
int Gpx2_FeasibleFuse(Gpx2Partition& p) {
    const int count = static_cast<int>(p.feasible.size());
    std::vector<char> involved(static_cast<std::size_t>(count), 0);
    std::vector<int> target(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c)
        target[static_cast<std::size_t>(c)] = c;
    std::vector<int> targets;
    for (int c = 0; c < count; ++c) {
        const auto cs = static_cast<std::size_t>(c);
        const int neighbours = p.neighbour_count[cs];
        if (!IsFusable(p, c) || involved[cs] || neighbours < 1 || neighbours > 2)
            continue;
        int d = p.neighbours[cs][0];
        if (neighbours == 2)
            d = p.connections[cs][0] > p.connections[cs][1] ? p.neighbours[cs][0] : p.neighbours[cs][1];
        const auto ds = static_cast<std::size_t>(d);
        if (d < 0 || !IsFusable(p, d) || involved[ds])
            continue;
        target[cs] = d;
        involved[cs] = involved[ds] = 1;
        targets.push_back(d);
    }
    if (targets.empty())
        return 0;
    Relabel(p, target);
    Gpx2_PartitionInfo(p);
    for (int d : targets)
        p.feasible[static_cast<std::size_t>(d)] = Gpx2_FeasibleTest(p, d);
    for (int c = 0; c < count; ++c)
        if (target[static_cast<std::size_t>(c)] != c)
            p.feasible[static_cast<std::size_t>(c)] = kGpx2Ignored;  // now empty
    return static_cast<int>(targets.size());
}

// Groups eligible components that follow one another at their borders in either tour and merges
// each group into its smallest label. Merged-away labels become Ignored, and surviving eligible
// ones are retested. Returns how many labels were merged away.
int Gpx2_FuseMore(Gpx2Partition& p) {
    const int count = static_cast<int>(p.feasible.size());
    std::vector<char> eligible(static_cast<std::size_t>(count), 0);
    for (int c = 0; c < count; ++c)
        eligible[static_cast<std::size_t>(c)] =
            IsFusable(p, c) && EntryCount(p.blue_portals[static_cast<std::size_t>(c)]) >= 1;
    // A vertex that opens or closes its component's portals in both tours
    // keeps the group walk from joining across it. The second parent may run
    // the other way round, so opening in one tour and closing in the other
    // counts too.
    std::vector<char> marked(static_cast<std::size_t>(p.size), 0);
    for (int c = 0; c < count; ++c) {
        if (!eligible[static_cast<std::size_t>(c)])
            continue;
        const auto& blue = p.blue_portals[static_cast<std::size_t>(c)];
        const auto& red = p.red_portals[static_cast<std::size_t>(c)];
        auto first_entry = [](const std::vector<Gpx2Portal>& list) {
            for (const Gpx2Portal& q : list)
                if (q.entry)
                    return q.vertex;
            return -1;
        };
        auto last_exit = [](const std::vector<Gpx2Portal>& list) {
            for (auto it = list.rbegin(); it != list.rend(); ++it)
                if (!it->entry)
                    return it->vertex;
            return -1;
        };
        // first_entry and last_exit give -1 when a list lacks such a portal. The x >= 0 check
        // keeps that value from marking anything.
        const int blue_ends[2] = {first_entry(blue), last_exit(blue)};
        const int red_ends[2] = {first_entry(red), last_exit(red)};
        for (int x : blue_ends)
            if (x >= 0 && (x == red_ends[0] || x == red_ends[1]))
                marked[static_cast<std::size_t>(x)] = 1;
    }
    std::vector<std::array<int, 2>> edges;
    GroupEdges(p, p.blue, eligible, marked, edges);
    GroupEdges(p, p.red, eligible, marked, edges);
    if (edges.empty())
        return 0;
    const std::vector<int> target = Gpx2_ConnectedComponents(count, edges);
    int merges = 0;
    for (int c = 0; c < count; ++c)
        merges += target[static_cast<std::size_t>(c)] != c ? 1 : 0;
    Relabel(p, target);
    Gpx2_PartitionInfo(p);
    for (int c = 0; c < count; ++c) {
        if (target[static_cast<std::size_t>(c)] != c)
            p.feasible[static_cast<std::size_t>(c)] = kGpx2Ignored;  // now empty
        else if (eligible[static_cast<std::size_t>(c)])
            p.feasible[static_cast<std::size_t>(c)] = Gpx2_FeasibleTest(p, c);
    }
    return merges;
}

// Costs each tour's edges per feasible component (both ends inside it) and outside it, using
// owners so a ghost costs like its vertex. Outside edges and every non-feasible component come
// from the tour with the cheaper outside total. Each feasible component comes from its own cheaper
// inside total, with blue on ties. The returned cost is the sum of these minima.
std::int64_t off_gen(const Gpx2Partition& p, std::span<int> offspring) {
    const int n = p.size;
    const std::size_t count = p.feasible.size();
    std::vector<std::int64_t> inside_blue(count, 0), inside_red(count, 0);
    std::int64_t outside_blue = 0, outside_red = 0;
    auto add = [&](const std::vector<int>& sequence, std::vector<std::int64_t>& inside, std::int64_t& outside) {
        for (int i = 0; i < n; ++i) {
            const int a = sequence[static_cast<std::size_t>(i)];
            const int b = sequence[static_cast<std::size_t>(Next(i, n))];
            const int oa = p.owner[static_cast<std::size_t>(a)];
            const int ob = p.owner[static_cast<std::size_t>(b)];
            if (oa == ob)
                continue;  // a vertex and its ghost: no edge of the tour
            const std::int64_t cost = p.cost(oa, ob);
            const int c = p.label[static_cast<std::size_t>(a)];
            if (c == p.label[static_cast<std::size_t>(b)] && p.feasible[static_cast<std::size_t>(c)] == kGpx2Feasible)
                inside[static_cast<std::size_t>(c)] += cost;
            else
                outside += cost;
        }
    };
    add(p.blue, inside_blue, outside_blue);
    add(p.red, inside_red, outside_red);

    const std::vector<int> blue_position = Positions(p.blue);
    const std::vector<int> red_position = Positions(p.red);
    // On a tie the outside stays blue, since red is taken only when strictly cheaper.
    const bool outside_takes_red = outside_red < outside_blue;
    std::int64_t cost = std::min(outside_blue, outside_red);
    std::vector<char> takes_red(count, outside_takes_red ? 1 : 0);
    for (std::size_t c = 0; c < count; ++c) {
        if (p.feasible[c] != kGpx2Feasible)
            continue;
        takes_red[c] = inside_red[c] < inside_blue[c] ? 1 : 0;
        cost += std::min(inside_red[c], inside_blue[c]);
    }
    auto neighbours = [&](int x, int& first, int& second) {
        // A vertex's component decides which tour supplies its two neighbours.
        const bool red = takes_red[static_cast<std::size_t>(p.label[static_cast<std::size_t>(x)])] != 0;
        const std::vector<int>& sequence = red ? p.red : p.blue;
        const int i = (red ? red_position : blue_position)[static_cast<std::size_t>(x)];
        first = sequence[static_cast<std::size_t>(Prev(i, n))];
        second = sequence[static_cast<std::size_t>(Next(i, n))];
    };
    // Walks the offspring from vertex 0, taking from each vertex the neighbour in its component's
    // chosen tour that is not the one just left. Ghosts are walked through but not written, so
    // exactly m originals must come out.
    std::vector<char> visited(static_cast<std::size_t>(n), 0);
    int previous = -1, current = 0, written = 0;
    for (int step = 0; step < n; ++step) {
        Assert(!visited[static_cast<std::size_t>(current)], "the offspring closes before visiting every vertex");
        visited[static_cast<std::size_t>(current)] = 1;
        if (current < p.m) {
            Assert(written < p.m, "the offspring visits too many vertices");
            offspring[static_cast<std::size_t>(written++)] = current;
        }
        int first = 0, second = 0;
        neighbours(current, first, second);
        Assert(first != second, "a vertex of the offspring has coinciding neighbours");
        int next = first;
        // On the first step either neighbour would do, so the predecessor is taken; after that,
        // the neighbour equal to previous is excluded.
        if (previous >= 0) {
            Assert(first == previous || second == previous, "the offspring's adjacencies disagree");
            next = first == previous ? second : first;
        }
        previous = current;
        current = next;
    }
    // After n steps the walk must be back at vertex 0, and vertex 0 must list the last vertex as a
    // neighbour; together these close a single cycle.
    Assert(current == 0 && written == p.m, "the offspring is not one cycle over every vertex");
    int first = 0, second = 0;
    neighbours(0, first, second);
    Assert(first == previous || second == previous, "the offspring's adjacencies disagree");
    return cost;
}

std::int64_t Gpx2_CrossoverWith(std::span<const int> blue, std::span<const int> red, std::span<int> offspring,
                                const Gpx2CostFunction& cost, Gpx2Partition* keep) {
    // The partition is reset and is either kept for the caller or discarded. Stages run in this
    // order: common edges, ghosts, labelling, info and first tests, one visited-once fusion, three
    // neighbour-fusion passes, group fusion, repeated visited-once fusion, then the offspring.
    // Allocation failures end in a fatal error.
    try {
        Gpx2Partition local;
        Gpx2Partition& p = keep != nullptr ? *keep : local;
        p = Gpx2Partition{};
        p.cost = cost;
        Assert(blue.size() == red.size() && offspring.size() == blue.size(), "parent sizes differ");
        // Empty parents return 0 and leave the offspring untouched.
        if (blue.empty())
            return 0;
        Gpx2_CommonEdges(p, blue, red);
        Gpx2_InsertGhosts(p, blue, red);
        Gpx2_Components(p);
        // Recorded before any fusion, so it counts the candidate components of labelling alone.
        Gpx2Components = static_cast<std::uint64_t>(p.candidate_count);

        Gpx2_AllocPartitions(p, p.candidate_count);
        Gpx2_PartitionInfo(p);
        for (int c = 0; c < p.candidate_count; ++c)
            p.feasible[static_cast<std::size_t>(c)] = Gpx2_FeasibleTest(p, c);
        Gpx2_FusePartitions(p);
        for (int pass = 0; pass < 3; ++pass)
            Gpx2_FeasibleFuse(p);
        Gpx2_FuseMore(p);
        for (int repeat = 0; repeat < kVisitedOnceRepeats; ++repeat)
            if (Gpx2_FusePartitions(p) == 0)
                break;
        return off_gen(p, offspring);
    } catch (const std::bad_alloc&) {
        FatalError("Allocation Error");
    }
}

// Uses Gpx2_EdgeCost, so Gpx2NodeOrder must hold a node for every parent index before the call.
std::int64_t Gpx2_Crossover(std::span<const int> blue, std::span<const int> red, std::span<int> offspring) {
    return Gpx2_CrossoverWith(blue, red, offspring, Gpx2_EdgeCost);
}

}  // namespace kls
