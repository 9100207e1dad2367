#pragma once
// Marks the functions that the Radiolink shared library exports; everything
// else in the library is hidden.
#if defined(RADIOLINK_BUILDING)
#define RADIOLINK_API __attribute__((visibility("default")))
#else
#define RADIOLINK_API
#endif
