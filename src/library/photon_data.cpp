// photon_data.cpp: reading the photoelectric data of the detector element.
#include <algorithm>
#include <array>
#include <fstream>
#include <new>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/records.h"
#include "common/stop.h"
#include "library/photon_data.h"

namespace {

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
