// Section readers of the problem file and of tour files. Each reads its
// values straight from the stream after its keyword line, across line breaks,
// and reports malformed data through FatalError. Used by ReadProblem and
// ReadTourFile only.
#pragma once

#include <cstdio>

namespace kls {

struct KlsNode;

void ReadNodeCoordSection(std::FILE* in);
void ReadDisplayDataSection(std::FILE* in);
void ReadEdgeWeightSection(std::FILE* in);
void ReadEdgeDataSection(std::FILE* in);
void ReadFixedEdgesSection(std::FILE* in);
void ReadDemandSection(std::FILE* in);
void ReadDraftLimitSection(std::FILE* in);
void ReadServiceTimeSection(std::FILE* in);
void ReadTimeWindowSection(std::FILE* in);
void ReadPickupAndDeliverySection(std::FILE* in);
void ReadDepotSection(std::FILE* in);
void ReadBackhaulSection(std::FILE* in);
void ReadRequiredNodesSection(std::FILE* in);
void ReadCtspSetSection(std::FILE* in);
void ReadGroupSection(std::FILE* in);

// Records a fixed edge on both ends (first free or equal partner slot).
void AddFixedEdge(KlsNode* a, KlsNode* b);

}  // namespace kls
