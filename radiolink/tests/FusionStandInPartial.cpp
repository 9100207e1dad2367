// A vendor library that lacks the command function.
#include "FusionApi.h"

extern "C" {

__attribute__((visibility("default"))) uint32_t OpenFusionAPI(FUSION_API_HANDLE* handle, uint32_t,
                                                              const char*) {
    *handle = handle;
    return 0;
}

__attribute__((visibility("default"))) uint32_t CloseFusionAPI(FUSION_API_HANDLE) { return 0; }

}  // extern "C"
