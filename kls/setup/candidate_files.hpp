// Candidate, edge, penalty (PI) and tour files of the engine. The candidate
// builder reads and writes the first three on every initialisation; the
// search writes tours through WriteTourFile. With no file named in the
// parameters (the system's case) every reader answers "nothing read" and
// every writer returns at once without touching a file.
#pragma once

#include <cstdint>
#include <string>

namespace kls {

// 1 when candidate sets were read from the CANDIDATE_FILE list, else 0.
int ReadCandidates(int max_candidates);
// 1 when extra edges were read from the EDGE_FILE list, else 0.
int ReadEdges(int max_candidates);
// 1 when the node penalties are in place (read now or earlier), else 0.
int ReadPenalties();
// Forgets that penalties were read, for a full engine reset in tests (the
// bridge's reset keeps it for the life of the process).
void ResetPenaltyLatch();
// Writes the candidate sets to the first CANDIDATE_FILE name.
void WriteCandidateFile();
// Writes the node penalties to PI_FILE.
void WritePiFile();
// The name with every "$" replaced by the cost (and penalty when non-zero).
std::string ExpandFileName(const std::string& name, std::int64_t cost);
// Writes `tour` (Ids in positions 1..DimensionSaved) as a TSPLIB tour file;
// returns at once for an empty name.
void WriteTourFile(const std::string& name, const int* tour, std::int64_t cost);

}  // namespace kls
