// Calls back into the host, and handing a string result to it.
#pragma once

#include <cstdint>

namespace fxjson {

// Thrown by CallHost when the host answers 83 or 84, after its callback has
// returned; caught by the innermost DispatchAPI call, so it only ever
// crosses the library's own frames.
struct HostAbort {};

// Sends one host call; returns the host's result word. Throws HostAbort on an
// abort status. With no callback set on the thread, calls nothing and
// returns 0.
uint32_t CallHost(uint32_t code, uint32_t argument);

// Copies text (up to its NUL) into a new handle, tag 16, and hands it to the
// host as the running function's result (host call 11). Returns the host's
// result word, or 0 when nothing was handed over: no callback, no tables, no
// free entry, or no memory for the block.
uint32_t ReturnString(const char* text);

struct ThreadContext;
// Both on the context the running call found, so that a call reads its TLS
// value once. ReturnText is ReturnString for a text already measured: its
// first NUL is at text[length].
uint32_t CallHost(ThreadContext& context, uint32_t code, uint32_t argument);
uint32_t ReturnText(ThreadContext& context, const char* text, uint32_t length);

}  // namespace fxjson
