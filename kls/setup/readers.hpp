// The engine's keyword-file readers: the parameter file (parameter globals),
// the problem file with its sections (node array, problem globals, function
// slots) and tour files. Called by the bridge's initialisation; every error
// goes through FatalError.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kls {

struct KlsNode;

// Parameter file -----------------------------------------------------------

// Resets every parameter to its default, then applies the keywords of the
// file named by ParameterFileName.
void ReadParameterFile();
// Next line of the file (LF, CR or CR LF ends it; the end is not stored);
// none at end of file with nothing read. Also kept in LineBuffer.
std::optional<std::string> ReadTextLine(std::FILE* file);
// Next token of the current parameter line as YES (1) or NO (0) into *flag;
// none when the line has no further token or it matches neither.
std::optional<std::string> ParseYesNo(int* flag);
// A file-name value: starts a new line when `line` is given, else continues
// the current one; blanks and "=" stay inside the name.
std::optional<std::string> ParseFileName(const std::optional<std::string>& line);
// Trace of every parameter; silent in this system.
void EchoParameters();

// Problem file -------------------------------------------------------------

// Reads the problem file named by ProblemFileName into the engine state.
void ReadProblem();
// Creates the node array for the current Dimension (once per problem).
void AllocateNodes();
// Consistency checks run at the start of the coordinate, weight and edge
// sections.
void CheckSpecification();
// Tour slots a TOUR_SECTION can fill.
enum class TourSlot { ProblemFile, InitialTour, InputTour, SubproblemTour, MergeTour };
// Reads a TOUR_SECTION from `file` into the link fields of `slot` (merge
// tours: `merge_index`).
void ReadTourSection(std::FILE* file, TourSlot slot, int merge_index);
// Reads a tour file into `slot`.
void ReadTourFile(const std::string& file_name, TourSlot slot, int merge_index);

}  // namespace kls
