// DispatchAPI: the library's one entry point.
#pragma once

#include <cstdint>

#include "host/host_records.h"

#if defined(_WIN32)
#define FX_EXPORT __declspec(dllexport)
#else
#define FX_EXPORT __attribute__((visibility("default")))
#endif

// Serves one HostRequest; always returns 0. No exception leaves it.
extern "C" FX_EXPORT int32_t FX_HOST_ENTRY DispatchAPI(fxjson::HostRequest* request);
