// deck.h: the input deck on standard input, read record by record.
#pragma once

#include <initializer_list>
#include <string_view>

#include "common/records.h"
#include "common/run_parameters.h"
#include "input/detector_file.h"

struct RunState;

/// Reads one deck record; an unreadable value or the end of the input ends the run with a
/// message naming the line, the record and the field.
void readDeckRecord(RecordReader& deck, std::string_view record,
                    std::initializer_list<Field> fields);

/// Reads one record holding one answer into `answer`; true for 'y' or 'Y'.
bool readYesNo(RecordReader& deck, char& answer, std::string_view record);

/// Records E1 to E5: whether the solid-angle estimate is wanted and its geometry. Fills
/// `estimate` (and `params.targetRelError`); returns `estimate.wanted`.
bool readEstimateBlock(RecordReader& deck, RunParameters& params, EstimateRequest& estimate);

/// What readMainDeck does with the files that records M44 and M45 name.
enum class NamedFiles {
    open,   // a run: read the detector file, create the summary file
    leave,  // the records and their checks alone (a fuzz harness must not create files by name)
};

/// Records M1 to M45 with their checks, corrections and messages (on `run.console`, which the
/// deck's and the detector file's readers take), from `run.deck` into
/// `run.params` and `run.materials`; reads the detector file named in M44 into `run.detector`
/// (left open in `detectorFile`) and creates the summary file named in M45
/// (`run.summaryFile`), unless `files` says to leave them. Returns false, having read nothing
/// more, when M1 declines the simulation.
bool readMainDeck(RunState& run, DetectorFile& detectorFile, NamedFiles files = NamedFiles::open);
