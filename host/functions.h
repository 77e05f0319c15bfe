// The registered functions: the FunctionTable the host reads and the three
// handlers it calls through request 1.
#pragma once

#include "host/host_records.h"

namespace fxjson {

// Static, writable storage that stays put while the library is loaded.
extern FunctionTable functionTable;

void FX_HOST_ENTRY JsonEscapeStrHandler(ArgumentBlock* block);
void FX_HOST_ENTRY JsonUnescapeStrHandler(ArgumentBlock* block);
void FX_HOST_ENTRY JsonEncodeStrHandler(ArgumentBlock* block);

}  // namespace fxjson
