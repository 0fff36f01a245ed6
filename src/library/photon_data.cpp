// photon_data.cpp: reading the photoelectric data of the detector element.
#include "library/photon_data.h"

#include <array>
#include <fstream>
#include <new>

#include "common/data_files.h"
#include "common/fields.h"
#include "common/records.h"
#include "common/stop.h"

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
        const bool own = blockZ == z;
        // Only the detector element's block sizes the table; another block's count is only
        // the number of rows to pass over.
        if (own) table.rowCount = n;
        if (own && pass == PhotoelectricPass::findBlock) return;
        if (own) table.rows.clear();
        // The rows are read one by one, and the table grows with the rows really there: a count
        // larger than the rest of the file takes no memory, and is refused at the file's end.
        for (int i = 0; i < n; ++i) {
            float energy = 0.0f;
            float coefficient = 0.0f;
            const Field fields[] = {realField(energy, "energy"),
                                    realField(coefficient, "attenuation coefficient")};
            const ReadResult rowRead = readRecord(reader, fields);
            if (rowRead.status == ReadStatus::endOfFile) {
                printFree(std::string(photoelectricFileName) + ": the block for Z = ", blockZ,
                          " declares ", n, " rows, but the file ends after ", i);
                reportReadError();
                if (own) table.rows.clear();
                return;
            }
            if (rowRead.status == ReadStatus::badValue) {
                reportReadError();
                if (own) table.rows.clear();
                return;
            }
            if (own) {
                try {
                    table.rows.push_back({energy, coefficient});
                } catch (const std::bad_alloc&) {
                    stopRun("Allocation failed (photoelectric table)!");
                }
            }
        }
        if (own) {
            table.tabulated = true;
            return;
        }
    }
}

void loadPhotoelectricData(const std::string& path, int z, PhotoelectricTable& table)
{
    readPhotoelectricFile(path, z, table, PhotoelectricPass::findBlock);
    // The pass that reads the rows makes the table as it goes; nothing is set aside for a count
    // the file may not fill.
    table.rows.clear();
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
