// The two problem transformations the reader applies after the end of the
// file: several salesmen become one tour through depot copies, and a Steiner
// instance becomes an explicit instance over its required nodes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kls/setup/distance.hpp"
#include "kls/setup/fatal.hpp"
#include "kls/search/search.hpp"
#include "kls/setup/state.hpp"
#include "kls/setup/utilities.hpp"
#include "kls/variants/variants.hpp"

namespace kls {

namespace {

// Moves every node pointer of the engine from the old node array to the
// same record of the new one.
void RebaseNodePointers(KlsNode* old_array, int old_size, KlsNode* new_array, int new_size) {
    // Only pointers into the old array move, keeping the same offset. Example: old+5 becomes
    // grown+5. Null pointers and pointers elsewhere are left as they are.
    auto rebase = [&](KlsNode*& p) {
        if (p != nullptr && p >= old_array && p < old_array + old_size)
            p = new_array + (p - old_array);
    };
    for (int i = 0; i < new_size; ++i) {
        KlsNode& n = new_array[i];
        for (KlsNode** f : {&n.Pred, &n.Suc, &n.SavedPred, &n.SavedSuc, &n.RecordedSuc,
                            &n.PrevRecordedSuc, &n.Dad, &n.Nearest, &n.AuxNext, &n.AuxPrev,
                            &n.MarkNode, &n.FixedPartner1, &n.FixedPartner2, &n.ChainHead,
                            &n.ChainTail, &n.InputTourSuc, &n.InitialTourSuc,
                            &n.SubproblemTourPred, &n.SubproblemTourSuc, &n.MergeTourPred,
                            &n.AddedPartner1, &n.AddedPartner2, &n.DeletedPartner1,
                            &n.DeletedPartner2, &n.SucBackup})
            rebase(*f);
        // Each merge-tour successor array holds MergeTourFileCount entries.
        if (n.MergeTourSucs != nullptr)
            for (int k = 0; k < MergeTourFileCount; ++k)
                rebase(n.MergeTourSucs[k]);
        // Candidate lists end at the entry whose To is null.
        for (KlsCandidate* list : {n.Candidates, n.BackboneCandidates})
            if (list != nullptr)
                for (; list->To != nullptr; ++list)
                    rebase(list->To);
    }
    for (KlsPrecedence* r = SopPrecedences; r != nullptr; r = r->Next) {
        rebase(r->First);
        rebase(r->Second);
    }
    rebase(HeadNode);
    rebase(DepotNode);
}

// Grows the node array of a symmetric instance by `extra` records that start
// as copies of the depot.
void AddDepotCopies(int extra) {
    // Example: Dimension 10 with 2 extra copies gives new_size 13, one more than the new
    // dimension, and the copies become records 11 and 12.
    const int old_dimension = Dimension;
    const int new_size = old_dimension + extra + 1;
    auto* grown = new (std::nothrow) KlsNode[static_cast<std::size_t>(new_size)]();
    if (grown == nullptr)
        FatalError("Out of memory: %d nodes", new_size - 1);
    // A shallow copy of the records, so owned arrays move with them. The rebase must run before
    // the old array is deleted.
    std::copy(NodeArray, NodeArray + NodeArraySize, grown);
    KlsNode* old = NodeArray;
    const int old_size = NodeArraySize;
    RebaseNodePointers(old, old_size, grown, std::min(old_size, new_size));
    delete[] old;  // its owned arrays now belong to the copied records
    NodeArray = grown;
    NodeArraySize = new_size;

    // Each copy starts as the depot but drops the depot's fixed edges, candidates and path data so
    // it never shares the depot's arrays. The demand vector is deep-copied only when
    // DemandDimension > 1, and each copy gets its own zeroed merge-tour array.
    for (int k = old_dimension + 1; k <= old_dimension + extra; ++k) {
        KlsNode* copy = NodeAt(k);
        *copy = *DepotNode;
        copy->Id = k;
        copy->FixedPartner1 = copy->FixedPartner2 = nullptr;
        copy->Candidates = copy->BackboneCandidates = nullptr;
        copy->Precedences = nullptr;
        copy->PathLengths = nullptr;
        copy->Paths = nullptr;
        copy->DemandVector = nullptr;
        if (DepotNode->DemandVector != nullptr && DemandDimension > 1) {
            copy->DemandVector = new int[static_cast<std::size_t>(DemandDimension)];
            std::copy(DepotNode->DemandVector, DepotNode->DemandVector + DemandDimension,
                      copy->DemandVector);
        }
        copy->MergeTourSucs = MergeTourFileCount > 0
                                  ? new KlsNode*[static_cast<std::size_t>(MergeTourFileCount)]()
                                  : nullptr;
    }
}

// Binds the `Salesmen` customers nearest to the depot to routes 1, 2, ...
void AssignRouteTags() {
    // Holds every non-depot node keyed by its distance to the depot. Fewer nodes than Salesmen
    // stop the tagging early.
    HeapCreate(BaseDimension - 1);
    for (int i = 1; i <= BaseDimension; ++i) {
        KlsNode* n = NodeAt(i);
        if (n == DepotNode)
            continue;
        n->Rank = DistanceFn(n, DepotNode);
        HeapLazyInsert(n);
    }
    Heapify();
    for (int route = 1; route <= Salesmen; ++route) {
        KlsNode* n = HeapDeleteMin();
        if (n == nullptr)
            break;
        n->RouteTag = route;
    }
    HeapClear();
    HeapFree();
}

bool IsDepotNumbered(const KlsNode* n) { return n->DepotNumber != 0; }

}  // namespace

void ExpandSalesmen() {
    using namespace ProblemTypeCode;
    if (Salesmen >= Dimension)
        FatalError("SALESMEN >= DIMENSION");
    if (SubproblemSize > 0)
        FatalError("SUBPROBLEM_SIZE > 0: Not implemented for %s instances", TypeName.c_str());
    if (MtspMaxSize < 0)
        MtspMaxSize = Dimension - 1;
    // Example: Dimension 101 and MtspMaxSize 100 give 101 / (100 / 100 + 2) = 33. The max(…, 1)
    // keeps a zero maximum from dividing by zero.
    if (MtspMinSize < 0)
        MtspMinSize = Dimension / ((Dimension - 1) / std::max(MtspMaxSize, 1) + 2);
    if (MtspMinSize > MtspMaxSize)
        FatalError("MTSP_MIN_SIZE > MTSP_MAX_SIZE");
    // Depot is checked against DimensionSaved, before any copies exist.
    if (Depot > DimensionSaved)
        FatalError("DEPOT > DIMENSION");
    DepotNode = NodeAt(Depot);

    if (ProblemType == TSP || ProblemType == ATSP) {
        if (MtspObjective == MtspObjectiveCode::MINSUM)
            PenaltyFn = Penalty_MTSP_MINSUM;
        else if (MtspObjective == MtspObjectiveCode::MINMAX)
            PenaltyFn = Penalty_MTSP_MINMAX;
        else if (MtspObjective == MtspObjectiveCode::MINMAX_SIZE)
            PenaltyFn = Penalty_MTSP_MINMAX_SIZE;
    } else if (ProblemType == CVRP) {
        PenaltyFn = Penalty_CVRP;
    }

    if (ProblemType == TSP || ProblemType == CVRP || ProblemType == CTSP ||
        ProblemType == CBTSP || ProblemType == CBNTSP) {
        const int old_dimension = Dimension;
        BaseDimension = old_dimension;
        bool fixed_edges = false;
        // Any fixed edge turns off the route tagging below.
        for (int i = 1; i <= old_dimension; ++i)
            if (NodeAt(i)->FixedPartner1 != nullptr)
                fixed_edges = true;
        DepotNode->Color = 0;
        // Must run before Dimension is updated, because AddDepotCopies reads the old Dimension as
        // the place where the copies start.
        AddDepotCopies(Salesmen - 1);
        Dimension = DimensionSaved = old_dimension + Salesmen - 1;
        // Links all nodes into one cyclic list in Id order as the starting tour. Every route tag
        // is reset first.
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = NodeAt(i);
            n->RouteTag = 0;
            n->Suc = NodeAt(i < Dimension ? i + 1 : 1);
            n->Pred = NodeAt(i > 1 ? i - 1 : Dimension);
        }
        HeadNode = NodeAt(1);
        if (ProblemType != CTSP && Salesmen <= BaseDimension && MtspMinSize > 0 && !fixed_edges)
            AssignRouteTags();
        // The reader's node heap must hold every node of the grown instance.
        HeapCreate(Dimension);
    }
    for (int i = BaseDimension + 1; i <= DimensionSaved; ++i) {
        KlsNode* copy = NodeAt(i);
        copy->Earliest = DepotNode->Earliest;
        copy->Latest = DepotNode->Latest;
        copy->Demand = DepotNode->Demand;
    }
    BaseDistanceFn = DistanceFn;
    DistanceFn = Distance_DepotCopies;
    WeightType = 20;
}

// Fixed partners cost 0, and forbidden pairs cost a large constant divided by Precision. Two
// depot-numbered nodes also cost 0.
int Distance_DepotCopies(KlsNode* a, KlsNode* b) {
    if (b == a->FixedPartner1 || b == a->FixedPartner2)
        return 0;
    if (Forbidden(a, b))
        return 1073741823 / Precision;
    if (IsDepotNumbered(a) && IsDepotNumbered(b))
        return 0;
    // Here every copy above BaseDimension is measured as the depot itself.
    if (Dimension == DimensionSaved) {
        if (a->Id > BaseDimension)
            a = DepotNode;
        if (b->Id > BaseDimension)
            b = DepotNode;
        return BaseDistanceFn(a, b);
    }
    if (!IsDepotNumbered(a) && !IsDepotNumbered(b))
        return BaseDistanceFn(a, b);
    // d is a reference, so assigning it below rewrites a or b before the base distance is taken.
    KlsNode*& d = IsDepotNumbered(a) ? a : b;
    const KlsNode* e = IsDepotNumbered(a) ? b : a;
    // A customer joined to a depot whose number is 1 .. ExternalSalesmen costs nothing.
    if (e->Id <= BaseDimension && d->DepotNumber >= 1 && d->DepotNumber <= ExternalSalesmen)
        return 0;
    d = d->Id > DimensionSaved ? NodeAt(DepotNode->Id + DimensionSaved) : DepotNode;
    return BaseDistanceFn(a, b);
}

void ReduceSTTSP() {
    const int infinity = 1073741823 / Precision;
    std::vector<KlsNode*> required;
    {
        // Required nodes are numbered 0 .. r-1 in tour order from HeadNode, not in Id order.
        KlsNode* n = HeadNode;
        do {
            if (n->Required) {
                n->RequiredIndex = static_cast<int>(required.size());
                required.push_back(n);
            }
            n = n->Suc;
        } while (n != HeadNode);
    }
    const int r = static_cast<int>(required.size());
    if (r == 0)
        FatalError("STTSP: no required nodes");
    // Rows of r + 1 entries indexed by the new Id 1 .. r.
    auto* matrix = new (std::nothrow) int[static_cast<std::size_t>(r) * (r + 1)]();
    if (matrix == nullptr)
        FatalError("Out of memory: Steiner matrix of %d nodes", r);
    auto row = [&](int index) { return matrix + static_cast<std::size_t>(index) * (r + 1); };
    if (HeapCapacity < Dimension)
        HeapCreate(Dimension);

    // Runs a shortest-path search over the candidate edges from each required root. The root
    // itself is never in the heap. All other nodes start at infinity with the root as parent, and
    // the root's own candidates seed their costs.
    for (KlsNode* root : required) {
        HeapClear();
        root->Dad = nullptr;
        root->HeapIndex = 0;
        root->MinCost = 0;
        for (int i = 1; i <= Dimension; ++i) {
            KlsNode* n = NodeAt(i);
            if (n == root)
                continue;
            n->Dad = root;
            n->Rank = n->MinCost = infinity;
            HeapLazyInsert(n);
        }
        if (root->Candidates != nullptr)
            for (KlsCandidate* c = root->Candidates; c->To != nullptr; ++c) {
                c->To->Dad = root;
                c->To->Rank = c->To->MinCost = c->Cost;
                HeapSiftUp(c->To);
            }
        while (KlsNode* n = HeapDeleteMin()) {
            if (n->Candidates == nullptr)
                continue;
            for (KlsCandidate* c = n->Candidates; c->To != nullptr; ++c) {
                KlsNode* to = c->To;
                // The sum is 64-bit so that infinity plus an edge cost cannot overflow an int.
                const std::int64_t d = static_cast<std::int64_t>(n->MinCost) + c->Cost;
                // Only nodes still in the heap, that is with HeapIndex != 0, can be relaxed.
                if (to->HeapIndex != 0 && d < to->MinCost) {
                    to->Dad = n;
                    to->Rank = to->MinCost = static_cast<int>(d);
                    HeapSiftUp(to);
                }
            }
        }
        delete[] root->PathLengths;
        // Zeroed, so a node reached directly from the root keeps path length 0.
        root->PathLengths = new int[static_cast<std::size_t>(r) + 1]();
        if (root->Paths == nullptr)
            root->Paths = new int*[static_cast<std::size_t>(NodeArraySize)]();
        for (KlsNode* m : required) {
            if (m == root)
                continue;
            row(root->RequiredIndex)[m->RequiredIndex + 1] = m->MinCost / Precision;
            if (m->Dad == root)
                continue;
            std::vector<int> path;
            // Collects the intermediate nodes from m back toward the root, then reverses them.
            // Example: for root→x→y→m the walk gives [y, x] and the path stored is [x, y].
            for (KlsNode* x = m->Dad; x != nullptr && x != root; x = x->Dad)
                path.push_back(x->FileId);
            std::reverse(path.begin(), path.end());
            const std::size_t slot = static_cast<std::size_t>(m->RequiredIndex) + 1;
            root->PathLengths[slot] = static_cast<int>(path.size());
            delete[] root->Paths[slot];
            root->Paths[slot] = new int[path.size()];
            std::copy(path.begin(), path.end(), root->Paths[slot]);
        }
    }
    HeapClear();

    // Fixed edges between required nodes survive the renumbering.
    std::vector<int> partner1(static_cast<std::size_t>(r), -1), partner2(static_cast<std::size_t>(r), -1);
    // Fixed partners are saved as required indices because the node pointers change during
    // compaction. A partner that is not required is dropped.
    for (KlsNode* n : required) {
        if (n->FixedPartner1 != nullptr && n->FixedPartner1->Required)
            partner1[static_cast<std::size_t>(n->RequiredIndex)] = n->FixedPartner1->RequiredIndex;
        if (n->FixedPartner2 != nullptr && n->FixedPartner2->Required)
            partner2[static_cast<std::size_t>(n->RequiredIndex)] = n->FixedPartner2->RequiredIndex;
    }
    // The candidate lists refer to the old numbering.
    for (int i = 1; i <= Dimension; ++i) {
        delete[] NodeAt(i)->Candidates;
        NodeAt(i)->Candidates = nullptr;
    }
    // Compaction: required node k (in node order) moves to record k + 1.
    auto release = [](KlsNode* n) {
        delete[] n->BackboneCandidates;
        delete[] n->MergeTourSucs;
        delete[] n->DemandVector;
        delete[] n->PathLengths;
        if (n->Paths != nullptr) {
            for (int j = 0; j < NodeArraySize; ++j)
                delete[] n->Paths[j];
            delete[] n->Paths;
        }
        *n = KlsNode{};
    };
    const int old_dimension = Dimension;
    const int depot_index = DepotNode != nullptr && DepotNode->Required ? DepotNode->RequiredIndex : 0;
    for (int k = 0; k < r; ++k) {
        KlsNode* from = required[static_cast<std::size_t>(k)];
        KlsNode* to = NodeAt(k + 1);
        // A node already at its target record stays as it is. Otherwise the target's arrays are
        // released first and the source is left as an empty record.
        if (from != to) {
            release(to);
            *to = *from;
            *from = KlsNode{};
        }
    }
    // Records past r held Steiner nodes or vacated sources.
    for (int i = r + 1; i <= old_dimension; ++i)
        release(NodeAt(i));
    delete[] CostMatrix;
    CostMatrix = matrix;
    for (int k = 1; k <= r; ++k) {
        KlsNode* n = NodeAt(k);
        n->Id = k;
        // Node k reads row k-1 of the new matrix, whose columns are indexed by the new Ids.
        n->CostRow = row(k - 1);
        n->Suc = NodeAt(k < r ? k + 1 : 1);
        n->Pred = NodeAt(k > 1 ? k - 1 : r);
        n->Dad = nullptr;
        n->HeapIndex = 0;
        const int p1 = partner1[static_cast<std::size_t>(k - 1)];
        const int p2 = partner2[static_cast<std::size_t>(k - 1)];
        // Saved index p maps back to record p + 1.
        n->FixedPartner1 = p1 >= 0 ? NodeAt(p1 + 1) : nullptr;
        n->FixedPartner2 = p2 >= 0 ? NodeAt(p2 + 1) : nullptr;
    }
    HeadNode = NodeAt(1);
    // depot_index was taken before compaction. A depot that is not required falls back to node 1.
    DepotNode = NodeAt(depot_index + 1);
    Dimension = DimensionSaved = r;
    WeightType = 0;
    DistanceFn = Distance_EXPLICIT;
}

}  // namespace kls
