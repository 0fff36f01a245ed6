// loader.cpp: loads the run's nuclide from the library file, and reads library numbers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <string>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/stop.h"
#include "library/nuclide_library.h"
#include "library/tag_reader.h"

namespace {

/// x to the integer power m by repeated squaring, in single precision; a negative power is the
/// reciprocal of the positive one.
float powerOfTen(int m)
{
    unsigned n = m < 0 ? static_cast<unsigned>(-m) : static_cast<unsigned>(m);
    float x = 10.0f;
    float y = (n % 2 != 0) ? x : 1.0f;
    while ((n >>= 1) != 0) {
        x = x * x;
        if (n % 2 != 0) y = y * x;
    }
    return m < 0 ? 1.0f / y : y;
}

/// Truncation toward zero; values beyond the 32-bit range saturate.
int truncateToInt(float value)
{
    if (value >= 2147483648.0f) return INT_MAX;
    if (value < -2147483648.0f) return INT_MIN;
    return static_cast<int>(value);
}

/// The tag equals `name` over all its 20 characters (the name blank-filled).
bool isTag(const TagReader& reader, std::string_view name)
{
    const std::string_view tag = reader.tag;
    return tag.substr(0, name.size()) == name && tag.size() == tagFieldLength &&
           tag.find_first_not_of(' ', name.size()) == std::string_view::npos;
}

NuclideLibrary dummyLibrary()
{
    NuclideLibrary library;
    library.nuclideName = padText("dummy", nuclideNameLength);
    library.numberOfLines = 1;
    library.lines.resize(1);
    LibraryLine& line = library.lines[0];
    line.initialState = -1;  // the parent
    line.finalState = 1;
    line.lineType = 'a';
    line.lineYield = 1.0f;  // lineEnergy comes from the deck's alpha energy
    return library;
}

/// Reading state of loadLibrary.
struct LoadState {
    bool insideNuclide = false;
    bool selected = false;
    bool lineStarted = false;
    bool declared = false;  // the selected nuclide has declared its number of lines
    int lineCounter = 0;
};

/// The value of a numeric element of the selected nuclide. The place-by-place reading gives a
/// meaningless value for anything but a plain decimal (1.06e-05 is not 1.06 x 10^-5), so such a
/// text ends the run naming the nuclide, the tag and the text rather than corrupting a yield.
float libraryValue(const TagReader& reader, const std::string& nuclideName,
                   const std::string& fileName, const LineSink& console)
{
    const std::string_view text =
        trimRight(std::string_view(reader.data[0]).substr(0, tagFieldLength));
    const bool plain = text.find_first_not_of("0123456789.+-") == std::string_view::npos &&
                       text.find('.') == text.rfind('.');
    if (!plain) {
        stopRun("ERROR: nuclide " + std::string(trimRight(nuclideName)) + " in library file " +
                std::string(trimRight(fileName)) + ": " + std::string(trimRight(reader.tag)) +
                " \"" + std::string(text) +
                "\" is not a plain decimal number (digits, at most one point, a sign)");
    }
    return parseLibraryNumber(text, console);
}

void declareLines(NuclideLibrary& library, LoadState& state, const std::string& nuclideName,
                  const std::string& fileName, const TagReader& reader, const LineSink& console)
{
    // A second declaration would silently throw away the lines read so far.
    if (state.declared || state.lineCounter > 0) {
        stopRun("ERROR: numberOfLines declared more than once for nuclide " +
                std::string(trimRight(nuclideName)) + " in library file " +
                std::string(trimRight(fileName)));
    }
    state.declared = true;
    library.numberOfLines = truncateToInt(libraryValue(reader, nuclideName, fileName, console));
    library.nuclideName = nuclideName;
    if (library.numberOfLines > maxLibraryLines) {
        stopRun("ERROR: nuclide " + std::string(trimRight(nuclideName)) + " in library file " +
                std::string(trimRight(fileName)) + " declares " +
                std::to_string(library.numberOfLines) +
                " lines (numberOfLines); no nuclide has more than " +
                std::to_string(maxLibraryLines));
    }
    // The records are made as the line elements come, not for the count declared.
    library.lines.clear();
}

/// The records the nuclide declared but did not give start zeroed (validation then rejects
/// them). The count is bounded by maxLibraryLines.
void completeLines(NuclideLibrary& library)
{
    if (library.numberOfLines <= 0 ||
        library.lines.size() >= static_cast<std::size_t>(library.numberOfLines))
        return;
    try {
        library.lines.resize(static_cast<std::size_t>(library.numberOfLines), LibraryLine{});
    } catch (const std::bad_alloc&) {
        stopRun("Allocation failed (lines)!");
    }
}

void setLineField(LibraryLine& line, const TagReader& reader, const std::string& nuclideName,
                  const std::string& fileName, const LineSink& console)
{
    const auto value = [&] { return libraryValue(reader, nuclideName, fileName, console); };
    if (isTag(reader, "initialState")) {
        line.initialState = truncateToInt(value());
    } else if (isTag(reader, "finalState")) {
        line.finalState = truncateToInt(value());
    } else if (isTag(reader, "lineType")) {
        line.lineType = reader.data[0][0];
    } else if (isTag(reader, "lineEnergy")) {
        line.lineEnergy = value();
    } else if (isTag(reader, "lineYield")) {
        line.lineYield = value();
    } else if (isTag(reader, "xRayEnergy")) {
        line.xRayEnergy = value();
    } else if (isTag(reader, "augerEnergy")) {
        line.augerEnergy = value();
    } else if (isTag(reader, "fluorYield")) {
        line.fluorYield = value();
    }
}

}  // namespace

float parseLibraryNumber(std::string_view textIn, const LineSink& console)
{
    // The text as its 20-character field, without a copy: only its first 20 characters count,
    // and the blank fill holds no point.
    const std::string_view text = textIn.substr(0, tagFieldLength);
    const std::string_view digits = trimRight(text);
    const std::size_t pointAt = text.find('.');
    const int p = pointAt == std::string::npos ? 0 : static_cast<int>(pointAt) + 1;
    const int n = static_cast<int>(digits.size());

    float sum = 0.0f;
    float sign = 1.0f;
    for (int k = 1; k <= n; ++k) {
        if (k == p) continue;
        const int place = p == 0 ? n - k : (k < p ? p - 1 - k : p - k);
        const char c = digits[static_cast<std::size_t>(k - 1)];
        if (c == '-') {
            sign = -1.0f;
            if (k != 1)
                writeWarning(console, warningText(106, "minus sign in dubious place in library!"));
        } else if (c == '+') {
            sign = 1.0f;
            if (k != 1)
                writeWarning(console, warningText(107, "plus sign in dubious place in library!"));
        } else {
            const int digit = static_cast<unsigned char>(c) - 48;
            if (place >= 0) {
                // 32-bit integer arithmetic: more than ten places wrap around.
                std::uint32_t power = 1;
                for (int i = 0; i < place; ++i) power *= 10u;
                const auto term =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(digit) * power);
                sum = sum + static_cast<float>(term);
            } else {
                sum = sum + static_cast<float>(digit) * powerOfTen(place);
            }
        }
    }
    return sign * sum;
}

NuclideLibrary loadLibrary(std::string_view nuclideNameIn, std::string_view libraryFileNameIn,
                           const LineSink& console, const std::filesystem::path& folder)
{
    const std::string nuclideName = padText(nuclideNameIn, nuclideNameLength);
    // A library found in a data folder is named by its path, which may outgrow the deck's field.
    const std::string fileName =
        padText(libraryFileNameIn, std::max(fileNameLength, libraryFileNameIn.size()));
    if (trimRight(nuclideName) == "dummy") return dummyLibrary();

    NuclideLibrary library;
    TagReader reader;
    // A stop inside the file leaves as an exception; the file must not stay open behind it
    // (a program that reads many libraries would run out of descriptors).
    struct CloseOnExit {
        TagReader& reader;
        ~CloseOnExit() { closeTagReader(reader); }
    } closeOnExit{reader};
    openTagReader(reader, pathIn(folder, trimRight(fileName)).string(), true);
    setCompressData(reader, true);

    LoadState state;
    for (;;) {
        nextElement(reader);
        if (reader.error) {
            // The message is the whole report: the stop itself adds no text.
            const std::string message = errorText(127, "Error reading the library file " +
                                                           fileName + ", tag = " + reader.tag);
            writeLine(console, message);
            stopRunQuietly(message);
        }
        const bool startTag = !reader.endTag;
        const std::string& item = reader.data[0];
        if (isTag(reader, "nuclide")) {
            state.insideNuclide = startTag;
        } else if (isTag(reader, "name")) {
            if (trimRight(item) == trimRight(nuclideName)) {
                state.selected = true;
            } else if (startTag) {
                state.selected = false;
            }
        } else if (state.selected && state.insideNuclide && startTag) {
            if (isTag(reader, "numberOfLines")) {
                declareLines(library, state, nuclideName, fileName, reader, console);
            } else if (isTag(reader, "line")) {
                ++state.lineCounter;
                state.lineStarted = true;
                if (state.lineCounter > library.numberOfLines) {
                    stopRun(errorText(128, "Too many lines in library!"));
                }
                try {
                    library.lines.emplace_back();
                } catch (const std::bad_alloc&) {
                    stopRun("Allocation failed (lines)!");
                }
            } else if (state.lineStarted) {
                setLineField(library.lines[static_cast<std::size_t>(state.lineCounter - 1)], reader,
                             nuclideName, fileName, console);
            }
        }
        if (!tagReaderOk(reader)) break;
    }
    closeTagReader(reader);
    completeLines(library);
    return library;
}
