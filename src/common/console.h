// console.h: where the console lines of a run go. The libraries never write to the process's
// standard output or standard error: every line goes to the sink its caller gives. The command
// line points the sink at standard output; the page, a fit or another program take the lines as
// values, in a buffer or one by one through a receiver of their own.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/fields.h"

/// One step of the particle loop's progress scale: the scale drawn (`width` dashes), one mark
/// made, or the scale closed. `done` counts the marks made so far (after this one) and `total`
/// the marks the loop makes in all, so that done / total is the share of the decays followed.
struct DecayProgress {
    enum class Step { start, mark, end };
    Step step = Step::mark;
    int done = 0;
    int total = 0;
    int width = 0;  // dashes of the scale, one per mark it is drawn for
};

/// A caller that takes the console as values, each line as it comes (without its line end).
/// Any of the three may be empty.
struct LineReceiver {
    std::function<void(std::string_view line)> line;
    /// The warnings among the lines (deck, detector file, nuclide library, source tables), once
    /// more, after `line` has had them.
    std::function<void(std::string_view warning)> warning;
    /// The progress scale as numbers; it is not among the lines.
    std::function<void(const DecayProgress&)> progress;
};

/// Where lines go: each target that is set has every line. A file and a buffer take the text as
/// the command line prints it (the progress scale included), a receiver takes values. A sink
/// with no target drops the lines.
struct LineSink {
    std::FILE* file = nullptr;
    std::string* buffer = nullptr;
    const LineReceiver* receiver = nullptr;
};

/// The sink that drops every line.
inline constexpr LineSink noLines{};

inline LineSink fileSink(std::FILE* file) { return LineSink{file, nullptr, nullptr}; }
inline LineSink bufferSink(std::string& buffer) { return LineSink{nullptr, &buffer, nullptr}; }
inline LineSink receiverSink(const LineReceiver& receiver)
{
    return LineSink{nullptr, nullptr, &receiver};
}

/// Writes `text` as one line.
void writeLine(const LineSink& sink, std::string_view text);
inline void writeLine(const LineSink& sink, const FormattedLine& line)
{
    writeLine(sink, lineText(line));
}
/// Writes a warning: the line as writeLine does, then, without its leading blanks, to the
/// receiver's `warning`.
void writeWarning(const LineSink& sink, std::string_view text);
/// Writes `lines`, text of whole lines each ended by a line end (a chunk's lines kept for the
/// merge), as those lines.
void writeLines(const LineSink& sink, std::string_view lines);
/// One step of the progress scale: as text "|-...-|" and a line end and "|" for the start,
/// "." for a mark, "|" and a line end for the end (a file is flushed after each, so that the
/// scale grows as the run goes); to the receiver's `progress`.
void writeProgress(const LineSink& sink, const DecayProgress& progress);

/// Writes a free-form line of `items`.
template <typename... Items> void printFree(const LineSink& sink, const Items&... items)
{
    writeLine(sink, freeLine(items...));
}
