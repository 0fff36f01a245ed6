// binary_readers.cpp: ORTEC .Chn and Canberra Genie .CNF (CAM) spectrum files. Layouts as in
// the formats notes (chn.md, cnf.md): little-endian integers; IEEE floats in .Chn, PDP-11
// F_floating in .CNF; times in 20 ms ticks (.Chn) or 100 ns ticks (.CNF).
#include <array>
#include <cmath>
#include <cstring>

#include "spectrum/readers.h"

namespace {

float ieeeFloatAt(std::string_view b, std::size_t o)
{
    const std::uint32_t bits = u32At(b, o);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// DEC PDP-11 F_floating: swap the two 16-bit words, read IEEE, divide by 4 (cnf.md). A sign
/// with a zero exponent is a VAX "reserved operand": not a number.
double pdpFloatAt(std::string_view b, std::size_t o)
{
    const std::uint32_t swapped = static_cast<std::uint32_t>(u16At(b, o)) << 16 | u16At(b, o + 2);
    if ((swapped & 0x7F800000u) == 0) return (swapped & 0x80000000u) != 0 ? std::nan("") : 0.0;
    float value = 0.0f;
    std::memcpy(&value, &swapped, sizeof value);
    return static_cast<double>(value) / 4.0;
}

/// Text of a fixed-length field: up to the first NUL, blanks trimmed, other control bytes
/// dropped.
std::string fixedText(std::string_view b, std::size_t o, std::size_t length)
{
    if (o >= b.size()) return "";
    std::string_view field = b.substr(o, std::min(length, b.size() - o));
    field = field.substr(0, field.find('\0'));
    std::string out;
    for (char c : field)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return std::string(trimmed(out));
}

/// Two ASCII digits at `o`, or -1.
int twoDigits(std::string_view b, std::size_t o)
{
    const char tens = b[o], units = b[o + 1];
    if (tens == ' ' && units >= '0' && units <= '9') return units - '0';
    if (tens < '0' || tens > '9' || units < '0' || units > '9') return -1;
    return (tens - '0') * 10 + (units - '0');
}

/// The .Chn start date and time: "DD" "Mmm" "YY" century at 16..23, "HH" "MM" at 24..27, "SS" at 6.
std::string chnStart(std::string_view b, std::vector<std::string>& warnings)
{
    const std::string_view month = b.substr(18, 3);
    if (month == "   " || month.find('\0') != std::string::npos) return "";  // no start written
    const int monthNumber = monthNamed(month);
    const int day = twoDigits(b, 16), year = twoDigits(b, 21), hour = twoDigits(b, 24),
              minute = twoDigits(b, 26);
    const int second = twoDigits(b, 6);
    const int century = b[23] == '0' ? 1900 : 2000;  // '1' (or a NUL from other writers): 20YY
    std::string iso;
    if (monthNumber > 0 && day >= 0 && year >= 0 && hour >= 0 && minute >= 0)
        iso =
            isoDateTime(century + year, monthNumber, day, hour, minute, second < 0 ? 0.0 : second);
    if (iso.empty())
        warnings.push_back("the start date and time in the header cannot be read; no start time");
    return iso;
}

}  // namespace

Spectrum readChn(std::string_view b, const std::string& name)
{
    constexpr std::size_t headerSize = 32, trailerSize = 512;
    if (b.size() < headerSize)
        spectrumError(name, "truncated: " + std::to_string(b.size()) +
                                " bytes, less than the 32-byte .Chn header");
    if (u16At(b, 0) != 0xFFFF)
        spectrumError(name, "not an ORTEC .Chn file (it does not start with FF FF)");
    Spectrum s;
    s.format = "chn";
    std::size_t channels = u16At(b, 30);
    if (channels == 0) {  // some writers leave it 0: derived from the size, as SpecUtils does
        const std::size_t derived =
            b.size() >= headerSize + trailerSize ? (b.size() - headerSize - trailerSize) / 4 : 0;
        if (derived < 128 || derived > 32768 || (derived & (derived - 1)) != 0)
            spectrumError(
                name,
                "the header gives 0 channels and the file size does not tell the number either");
        channels = derived;
        s.warnings.push_back("the header gives 0 channels; " + std::to_string(channels) +
                             " taken from the file size");
    }
    const std::size_t dataEnd = headerSize + 4 * channels;
    if (b.size() < dataEnd)
        spectrumError(name, "truncated: the header announces " + std::to_string(channels) +
                                " channels (" + std::to_string(dataEnd) +
                                " bytes with the header), the file has " +
                                std::to_string(b.size()) + " bytes");
    s.counts.resize(channels);
    for (std::size_t k = 0; k < channels; ++k) s.counts[k] = u32At(b, headerSize + 4 * k);
    s.realTime = u32At(b, 8) / 50.0;  // 20 ms ticks
    s.liveTime = u32At(b, 12) / 50.0;
    s.startTime = chnStart(b, s.warnings);
    const std::uint16_t firstChannel = u16At(b, 28);
    s.firstChannel = firstChannel;

    // The trailer: calibration and descriptions; a short or missing one is tolerated.
    const std::string_view trailer = b.substr(dataEnd);
    if (trailer.size() < trailerSize) {
        s.warnings.push_back(trailer.empty()
                                 ? "no trailer after the counts: no calibration"
                                 : "the trailer after the counts is cut short (" +
                                       std::to_string(trailer.size()) + " of 512 bytes)");
    }
    if (trailer.size() >= 16) {
        const auto tag = static_cast<std::int16_t>(u16At(trailer, 0));
        std::vector<double> p;
        if (tag == -102) {
            p = {ieeeFloatAt(trailer, 4), ieeeFloatAt(trailer, 8), ieeeFloatAt(trailer, 12)};
        } else if (tag == -101 || tag == -1 || tag == 1) {
            p = {ieeeFloatAt(trailer, 4), ieeeFloatAt(trailer, 8)};
        } else {
            s.warnings.push_back("unknown trailer tag " + std::to_string(tag) + ": no calibration");
        }
        if (p.size() >= 2 && p[1] > 1000.0 && p[1] < 16000.0) {
            s.warnings.push_back(
                "the calibration slope " + shortestNumber(p[1]) +
                " keV per channel looks like full-range-fraction coefficients: ignored");
            p.clear();
        }
        if (!p.empty()) {
            // ORTEC: P(n) is the centre of channel n, counted from 0; stored element k is channel
            // firstChannel + k. Lower edge of element k: P(k + firstChannel - 0.5).
            s.calibration = shiftCalibration(p, static_cast<double>(firstChannel) - 0.5);
            s.calibrationNote =
                "ORTEC .Chn: the file's coefficients give the centre of channel n counted from 0";
            s.calibrationNote +=
                firstChannel != 0 ? " (first stored channel " + std::to_string(firstChannel) + ")"
                                  : "";
            s.calibrationNote += "; re-expanded for the lower edge (shift of " +
                                 shortestNumber(static_cast<double>(firstChannel) - 0.5) +
                                 " channel)";
        }
    }
    if (trailer.size() >= 320) {
        const auto length = static_cast<unsigned char>(trailer[256]);
        s.detectorName = fixedText(trailer, 257, std::min<std::size_t>(length, 63));
    }
    if (trailer.size() >= 384) {
        const auto length = static_cast<unsigned char>(trailer[320]);
        s.title = fixedText(trailer, 321, std::min<std::size_t>(length, 63));
    }
    return s;
}

namespace {

constexpr std::uint32_t cnfAcquisitionBlock = 0x00012000;
constexpr std::uint32_t cnfSampleBlock = 0x00012001;
constexpr std::uint32_t cnfDataBlock = 0x00012005;
constexpr std::size_t cnfBlockHeader = 0x30;

/// 100 ns ticks since 1858-11-17 00:00 as ISO 8601; "" when 0 (not set) or out of range.
std::string camDateTime(std::uint64_t ticks)
{
    if (ticks == 0) return "";
    const std::uint64_t totalSeconds = ticks / 10000000u;
    if (totalSeconds > 3650000ull * 86400ull) return "";  // past the year 9999
    const double fraction = static_cast<double>(ticks % 10000000u) / 1e7;
    // Days since 1858-11-17 (MJD 0), turned into a civil date (H. Hinnant's days_from_civil
    // inverse) from 1970-01-01, which is MJD 40587.
    const long long days = static_cast<long long>(totalSeconds / 86400) - 40587;
    const long long secondsOfDay = static_cast<long long>(totalSeconds % 86400);
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return isoDateTime(year, month, day, static_cast<int>(secondsOfDay / 3600),
                       static_cast<int>(secondsOfDay / 60 % 60),
                       static_cast<double>(secondsOfDay % 60) + fraction);
}

/// A VMS delta time: the negative count of 100 ns ticks, in seconds.
double camDuration(std::uint64_t raw)
{
    const auto ticks = static_cast<std::int64_t>(raw);
    if (ticks == INT64_MIN) return std::nan("");
    return static_cast<double>(-ticks) * 1e-7;
}

struct CnfBlock {
    std::uint32_t id = 0;
    std::size_t offset = 0;
};

}  // namespace

Spectrum readCnf(std::string_view b, const std::string& name)
{
    if (b.size() < 0x70 + cnfBlockHeader)
        spectrumError(name, "truncated: too short for a Canberra .CNF file");
    std::vector<CnfBlock> blocks;
    for (std::size_t entry = 0x70; entry + cnfBlockHeader <= b.size() && blocks.size() < 64;
         entry += 0x30) {
        const std::uint32_t id = u32At(b, entry);
        if (id == 0) break;
        const std::size_t offset = u32At(b, entry + 0x0A);
        // A block must lie in the file and repeat its id and offset in its own header.
        if (offset > b.size() || b.size() - offset < cnfBlockHeader || u32At(b, offset) != id ||
            u32At(b, offset + 0x0A) != offset)
            continue;
        blocks.push_back({id, offset});
    }
    Spectrum s;
    s.format = "cnf";
    const CnfBlock* data = nullptr;
    for (const auto& block : blocks)
        if (block.id == cnfDataBlock && data == nullptr) data = &block;
    bool haveAcquisition = false;
    std::size_t acquisitionChannels = 0;
    std::vector<double> p;
    for (const auto& block : blocks) {
        if (block.id != cnfAcquisitionBlock) continue;
        const std::size_t a = block.offset;
        const std::size_t d = a + cnfBlockHeader;
        const std::uint16_t common = u16At(b, a + 0x04);
        const std::size_t r = d + (common == 0x0700 || common == 0x0300 ? 0 : u16At(b, a + 0x22));
        const std::size_t t = d + u16At(b, a + 0x24);
        if (d + 0x8D <= b.size()) {  // the u32 at 0x89 ends at 0x8C
            acquisitionChannels = u32At(b, d + 0x89) & 0x00FFFFFFu;
            if (acquisitionChannels == 0) acquisitionChannels = std::size_t{u16At(b, d + 0x8A)};
        }
        if (!haveAcquisition && t + 0x19 <= b.size() && u64At(b, t + 0x09) != 0) {
            haveAcquisition = true;
            s.startTime = camDateTime(u64At(b, t + 0x01));
            s.realTime = camDuration(u64At(b, t + 0x09));
            s.liveTime = camDuration(u64At(b, t + 0x11));
        }
        // The last acquisition block with a calibration gives it (as SpecUtils reads them).
        for (std::size_t record : {r, d}) {
            if (record + 0x54 > b.size()) continue;
            std::vector<double> q{pdpFloatAt(b, record + 0x44), pdpFloatAt(b, record + 0x48),
                                  pdpFloatAt(b, record + 0x4C), pdpFloatAt(b, record + 0x50)};
            if (q[1] != 0.0) {
                p = q;
                if (record + 0x118 <= b.size()) s.detectorName = fixedText(b, record + 0x108, 16);
                break;
            }
        }
    }
    if (data == nullptr)
        spectrumError(name, "no channel data block (0x00012005) in the block directory");
    if (!haveAcquisition)
        s.warnings.push_back("no acquisition block with times: no live, real or start time");
    const std::size_t pBlock = data->offset;
    std::size_t channels = u16At(b, pBlock + 0x2A);
    if (channels == 0) channels = acquisitionChannels;
    if (channels == 0 || channels > 65536)
        spectrumError(name, "the data block gives " + std::to_string(channels) +
                                " channels (1 to 65536 expected)");
    if (acquisitionChannels != 0 && acquisitionChannels != channels)
        s.warnings.push_back("the acquisition block gives " + std::to_string(acquisitionChannels) +
                             " channels, the data block " + std::to_string(channels) +
                             "; the data block's count is used");
    std::size_t start = pBlock + u16At(b, pBlock + 0x10) + u16At(b, pBlock + 0x28);
    if (start == pBlock) start = pBlock + 0x200;
    if (start > b.size() || (b.size() - start) / 4 < channels)
        spectrumError(name, "truncated: the data block announces " + std::to_string(channels) +
                                " channels from byte " + std::to_string(start) + ", the file has " +
                                std::to_string(b.size()) + " bytes");
    s.counts.resize(channels);
    for (std::size_t k = 0; k < channels; ++k) s.counts[k] = u32At(b, start + 4 * k);

    if (!p.empty()) {
        // Genie: P(n) is the centre of channel n counted from 1, so the lower edge of stored
        // element k is P(k + 0.5).
        s.calibration = shiftCalibration(p, 0.5);
        s.calibrationNote =
            "Genie .CNF: the file's coefficients give the centre of channel n counted from 1; "
            "re-expanded for the lower edge counted from 0 (shift of +0.5 channel)";
    }
    for (const auto& block : blocks) {
        if (block.id == cnfSampleBlock) {
            s.title = fixedText(b, block.offset + 0x30, 64);
            break;
        }
    }
    return s;
}
