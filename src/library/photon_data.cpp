// photon_data.cpp: photoelectric data of the detector element and the photon attenuation
// coefficients (photoelectric absorption and Compton scattering).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <new>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/records.h"
#include "library/coincidence.h"

namespace {

constexpr float electronRestEnergy = 510.999f;  // keV
constexpr float avogadro = 6.022137e23f;        // 1/mol
constexpr float piElectronRadiusSquared = 2.49465e-25f;  // cm2, pi r_e^2
// 0.5 (m c^2)^2 in keV^2, so that 130560 / (2E + mc^2)^2 = 0.5 / (1 + 2k)^2.
constexpr float halfRestEnergySquared = 130559.98f;

void reportOpenError()
{
    printFree(errorText(137, std::string("Error in opening file ") + photoelectricFileName));
}

void reportReadError()
{
    printFree(errorText(138, std::string("Error in reading file ") + photoelectricFileName));
}

}  // namespace

void readPhotoelectricFile(const std::string& path, int z, PhotoelectricTable& table,
                           PhotoelectricPass pass)
{
    table.tabulated = false;
    table.rowCount = 0;
    std::ifstream file(path);
    if (!file) {
        reportOpenError();
        return;
    }
    RecordReader reader{&file, 0};
    for (;;) {
        int blockZ = 0;
        int n = 0;
        const Field header[] = {integerField(blockZ, "Z"), integerField(n, "number of rows")};
        const ReadResult headerRead = readRecord(reader, header);
        if (headerRead.status == ReadStatus::endOfFile) return;
        if (headerRead.status == ReadStatus::badValue) {
            reportReadError();
            return;
        }
        table.rowCount = n;
        if (blockZ == z) {
            if (pass == PhotoelectricPass::findBlock) return;
            // The caller sized the table from the first pass; keep it consistent all the same.
            table.rows.assign(static_cast<std::size_t>(std::max(n, 0)), {0.0f, 0.0f});
            for (auto& row : table.rows) {
                const Field fields[] = {realField(row[0], "energy"),
                                        realField(row[1], "attenuation coefficient")};
                const ReadResult rowRead = readRecord(reader, fields);
                // A file that ends inside the block leaves the remaining rows at 0.
                if (rowRead.status == ReadStatus::endOfFile) break;
                if (rowRead.status == ReadStatus::badValue) {
                    reportReadError();
                    return;
                }
            }
            table.tabulated = true;
            return;
        }
        for (int i = 0; i < n; ++i) {
            float energy = 0.0f;
            float coefficient = 0.0f;
            const Field fields[] = {realField(energy, "energy"),
                                    realField(coefficient, "attenuation coefficient")};
            const ReadResult rowRead = readRecord(reader, fields);
            if (rowRead.status == ReadStatus::endOfFile) return;
            if (rowRead.status == ReadStatus::badValue) {
                reportReadError();
                return;
            }
        }
    }
}

void loadPhotoelectricData(const std::string& path, int z, PhotoelectricTable& table)
{
    readPhotoelectricFile(path, z, table, PhotoelectricPass::findBlock);
    try {
        table.rows.assign(static_cast<std::size_t>(std::max(table.rowCount, 0)), {0.0f, 0.0f});
    } catch (const std::bad_alloc&) {
        stopRun("Allocation failed (photoelectric table)!");
    }
    readPhotoelectricFile(path, z, table, PhotoelectricPass::readRows);
    if (table.tabulated)
        printFree("Using tabulated photoelectric data for Z = ", z);
    else
        printFree("Using analytical photoelectric model for Z = ", z);
}

void loadPhotoelectricData(int z, PhotoelectricTable& table)
{
    loadPhotoelectricData(locateDataFile(photoelectricFileName), z, table);
}

float interpolateLinear(float x0, float x1, float y0, float y1, float x)
{
    if (std::fabs(x1 - x0) < 1e-10f)
        printFree(warningText(101, "x0 and x1 too close for interpolation"));
    return (x - x0) * y1 / (x1 - x0) + (x - x1) * y0 / (x0 - x1);
}

PhotonCoefficients photonCrossSections(float energy, const Medium& medium,
                                       const PhotoelectricTable& table)
{
    PhotonCoefficients mu;
    const float z = static_cast<float>(medium.z);
    const float a = static_cast<float>(medium.a);

    // Klein-Nishina total cross section per electron (Klein and Nishina 1929), times the
    // electron density.
    const float k = energy / electronRestEnergy;
    const float electronDensity = medium.density * avogadro * z / a;  // 1/cm3
    const float twoEPlusRest = 2.0f * energy + electronRestEnergy;
    const float bracket = (1.0f - 2.0f / k - 2.0f / (k * k)) * std::log(1.0f + 2.0f * k) + 0.5f +
                          4.0f / k - halfRestEnergySquared / (twoEPlusRest * twoEPlusRest);
    mu.compton = electronDensity * piElectronRadiusSquared / k * bracket;

    if (table.tabulated) {
        const int n = std::min(table.rowCount, static_cast<int>(table.rows.size()));
        for (int i = 0; i + 1 < n; ++i) {
            const float e0 = 1000.0f * table.rows[i][0];
            const float e1 = 1000.0f * table.rows[i + 1][0];
            if (e0 <= energy && energy < e1) {
                mu.photoelectric =
                    medium.density *
                    interpolateLinear(e0, e1, table.rows[i][1], table.rows[i + 1][1], energy);
                return mu;
            }
        }
        printFree(medium.z, energy);
        stopRun(errorText(101, "Photon energy out of range!"));
    }

    // Z^5 in 64-bit integers: exact, and free of the overflow a 32-bit product has above Z = 73.
    const std::int64_t z64 = medium.z;
    const float zFifth = static_cast<float>(z64 * z64 * z64 * z64 * z64);
    mu.photoelectric = 5.47817e-17f * zFifth * std::pow(13.6f / (1000.0f * energy), 3.5f) *
                       medium.density * avogadro / a;
    return mu;
}
