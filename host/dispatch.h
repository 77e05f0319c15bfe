// DispatchAPI: the library's one entry point.
#pragma once

#include <cstdint>

#include "host/host_records.h"
#include "platform/library_entry.h"

// Serves one HostRequest; always returns 0. No exception leaves it.
extern "C" FX_EXPORT int32_t FX_HOST_ENTRY DispatchAPI(fxjson::HostRequest* request);
