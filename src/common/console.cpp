// console.cpp: where the console lines of a run go.
#include "common/console.h"

#include <algorithm>

// Each target that is set gets the text: the file through the fields writeLine (text, then a line
// end), the buffer the text and a '\n', and the receiver the text without its line end. An empty
// std::function counts as unset.
void writeLine(const LineSink& sink, std::string_view text)
{
    if (sink.file != nullptr) writeLine(text, sink.file);
    if (sink.buffer != nullptr) {
        sink.buffer->append(text);
        sink.buffer->push_back('\n');
    }
    if (sink.receiver != nullptr && sink.receiver->line) sink.receiver->line(text);
}

void writeWarning(const LineSink& sink, std::string_view text)
{
    writeLine(sink, text);
    // `line` has already had the warning above, so a receiver without `warning` loses nothing.
    if (sink.receiver == nullptr || !sink.receiver->warning) return;
    // Only spaces count as leading blanks. An all-blank text reaches `warning` as an empty view.
    const std::size_t start = text.find_first_not_of(' ');
    sink.receiver->warning(start == std::string_view::npos ? std::string_view()
                                                           : text.substr(start));
}

void writeLines(const LineSink& sink, std::string_view lines)
{
    // Empty input writes nothing and makes no receiver call.
    if (lines.empty()) return;
    if (sink.file != nullptr) std::fwrite(lines.data(), 1, lines.size(), sink.file);
    if (sink.buffer != nullptr) sink.buffer->append(lines);
    if (sink.receiver == nullptr || !sink.receiver->line) return;
    // The receiver gets one call per line. A final line end leaves no empty last line: "a\nb\n"
    // gives "a" and "b". A last piece without a line end is still passed on.
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        sink.receiver->line(lines.substr(0, end));
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
    }
}

namespace {

std::string progressText(const DecayProgress& progress)
{
    switch (progress.step) {
    case DecayProgress::Step::start:
        // The scale is "|-" plus width - 1 dashes, so width 4 draws "|----|" and then opens the
        // mark row with "|". A width of 0 or 1 still draws one dash.
        return "|-" + std::string(static_cast<std::size_t>(std::max(progress.width - 1, 0)), '-') +
               "|\n|";
    case DecayProgress::Step::mark:
        return ".";
    case DecayProgress::Step::end:
        return "|\n";
    }
    // A step outside the three gives no text.
    return {};
}

}  // namespace

void writeProgress(const LineSink& sink, const DecayProgress& progress)
{
    // The text is built only for a file or a buffer; the receiver takes the numbers instead.
    if (sink.file != nullptr || sink.buffer != nullptr) {
        const std::string text = progressText(progress);
        if (sink.file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), sink.file);
            // The end of the scale goes with the lines after it, as any line does.
            if (progress.step != DecayProgress::Step::end) std::fflush(sink.file);
        }
        if (sink.buffer != nullptr) sink.buffer->append(text);
    }
    if (sink.receiver != nullptr && sink.receiver->progress) sink.receiver->progress(progress);
}
