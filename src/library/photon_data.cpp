// photon_data.cpp: reading the photoelectric data of the detector element.
#include "library/photon_data.h"

#include <array>
#include <fstream>
#include <new>

#include "common/console.h"
#include "common/data_files.h"
#include "common/records.h"
#include "common/stop.h"

namespace {

void reportOpenError(const LineSink& console)
{
    printFree(console,
              errorText(137, std::string("Error in opening file ") + photoelectricFileName));
}

void reportReadError(const LineSink& console)
{
    printFree(console,
              errorText(138, std::string("Error in reading file ") + photoelectricFileName));
}

}  // namespace

void readPhotoelectricFile(const std::string& path, int z, PhotoelectricTable& table,
                           PhotoelectricPass pass, const LineSink& console)
{
    table.tabulated = false;
    table.rowCount = 0;
    std::ifstream file(path);
    if (!file) {
        reportOpenError(console);
        return;
    }
    RecordReader reader;
    reader.in = &file;
    for (;;) {
        int blockZ = 0;
        int n = 0;
        const Field header[] = {integerField(blockZ, "Z"), integerField(n, "number of rows")};
        const ReadResult headerRead = readRecord(reader, header);
        if (headerRead.status == ReadStatus::endOfFile) return;
        if (headerRead.status == ReadStatus::badValue) {
            reportReadError(console);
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
                printFree(console,
                          std::string(photoelectricFileName) + ": the block for Z = ", blockZ,
                          " declares ", n, " rows, but the file ends after ", i);
                reportReadError(console);
                if (own) table.rows.clear();
                return;
            }
            if (rowRead.status == ReadStatus::badValue) {
                reportReadError(console);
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

void loadPhotoelectricData(const std::string& path, int z, PhotoelectricTable& table,
                           const LineSink& console)
{
    readPhotoelectricFile(path, z, table, PhotoelectricPass::findBlock, console);
    // The pass that reads the rows makes the table as it goes; nothing is set aside for a count
    // the file may not fill.
    table.rows.clear();
    readPhotoelectricFile(path, z, table, PhotoelectricPass::readRows, console);
    if (table.tabulated)
        printFree(console, "Using tabulated photoelectric data for Z = ", z);
    else
        printFree(console, "Using analytical photoelectric model for Z = ", z);
}

void loadPhotoelectricData(int z, PhotoelectricTable& table, const LineSink& console)
{
    loadPhotoelectricData(locateDataFile(photoelectricFileName, console), z, table, console);
}
