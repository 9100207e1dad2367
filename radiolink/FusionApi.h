#pragma once
// The vendor Wi-Fi API that some devices install as a shared library. It is
// loaded by name at run time; only the three functions below are used.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FUSION_API_HANDLE;

// 0 when opened; FUSION_API_NOT_AVAILABLE when the API cannot serve.
typedef uint32_t (*PFN_OpenFusionAPI)(FUSION_API_HANDLE* handle, uint32_t access,
                                      const char* applicationName);
// 0 on success.
typedef uint32_t (*PFN_CommandFusionAPI)(FUSION_API_HANDLE handle, uint32_t command,
                                         const void* input, uint32_t inputSize, void* output,
                                         uint32_t outputSize, void* reserved);
typedef uint32_t (*PFN_CloseFusionAPI)(FUSION_API_HANDLE handle);

#ifdef __cplusplus
}
#endif

// The library's file name, and the names of its functions.
#define FUSION_LIBRARY_NAME "libFusionPublicAPI.so"
#define FUSION_OPEN_FUNCTION "OpenFusionAPI"
#define FUSION_COMMAND_FUNCTION "CommandFusionAPI"
#define FUSION_CLOSE_FUNCTION "CloseFusionAPI"

#define FUSION_APPLICATION_NAME "QRL_WIFI_MANAGER_APPLICATION"

enum : uint32_t {
    FUSION_ACCESS = 1,
    FUSION_API_NOT_AVAILABLE = 6,  // result of OpenFusionAPI
};

// Command codes.
enum : uint32_t {
    FUSION_CMD_ADAPTER_BLOCK_SIZE = 0x000B0001,  // out: 32-bit size of the adapter block
    FUSION_CMD_ADAPTER_BLOCK = 0x000B0003,       // out: the adapter block
    FUSION_CMD_QUERY_OID = 0x000F0002,           // in: 144-byte OID request; out: the value
    FUSION_CMD_RECONNECT = 0x00110001,           // in: 32-bit adapter identifier
};

// The adapter block (little-endian): a 16-bit flag at byte 140; when it is
// not 0, a pointer at byte 282 to the adapter's record, whose 32-bit adapter
// identifier is at byte 136.
enum : uint32_t {
    FUSION_BLOCK_HAS_ADAPTER_AT = 140,
    FUSION_BLOCK_RECORD_POINTER_AT = 282,
    FUSION_RECORD_ADAPTER_ID_AT = 136,
};

// The OID request (little-endian): 32-bit 1 and 2 at bytes 0 and 4, the
// adapter identifier at byte 136, the OID at byte 140.
enum : uint32_t {
    FUSION_OID_REQUEST_SIZE = 144,
    FUSION_OID_REQUEST_ADAPTER_ID_AT = 136,
    FUSION_OID_REQUEST_OID_AT = 140,
    FUSION_OID_802_11_RSSI = 0x0D010206,
};
