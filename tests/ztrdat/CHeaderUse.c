/* The header as a C program sees it: compiles as C and links against the library. */
#include "ztrdat.h"

int ztrdat_count_records_c(const void* data, size_t size) {
    ZTRfile* file = OpenZTRmemory(data, size, 0);
    uint8_t mask[4];
    uint16_t values[ZTR_DEFAULT_VALUES];
    RegRecord record = {0};
    int32_t position = ZTR_NO_POSITION;
    ZTRanalyser* analyser;
    int count = 0;
    int result;
    if (file == NULL) return -1;
    analyser = initAnalyser(file);
    record.mask = mask;
    record.values = values;
    record.maskLen = sizeof mask;
    result = getFirstReg(analyser, &position, &record);
    while (result == ZTR_RECORD) {
        ++count;
        record.maskLen = sizeof mask;
        result = getNextReg(analyser, &position, &record);
    }
    CloseZTRfile(&file);
    return file == NULL ? count : -2;
}
