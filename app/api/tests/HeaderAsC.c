/* Compiled only: the public header must stay valid C. */
#include "zarn/zarn_api.h"

int zarn_api_header_check(void* block, void* events) {
    zarn_api_report report;
    zarn_api_blocks blocks;
    if (zarn_api_open(ZARN_API_SHM_NAME, ZARN_API_EVENTS_NAME, 1, &blocks) == ZARN_API_OPEN_DONE)
        zarn_api_close(&blocks);
    zarn_api_read_report(block, events, &report);
    return zarn_api_wait_word(events, ZARN_API_EV_REPORTS, 0, 0) + report.code;
}
