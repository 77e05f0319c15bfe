// The per-call measurements through DispatchAPI, independent of the timing
// harness: the shipped library loaded as a host loads it, and a lean host of
// our own whose callback only notes the result handle, which the host then
// frees, as a host that takes the result would.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "tests/support/test_functions.h"

namespace fxbench {

// Loads the library file and sets up this thread (request 0). False with a
// message in error when that fails.
bool OpenDispatchHost(const std::string& path, std::string& error);

void BareDispatch();     // one request 14
void HandleRoundTrip();  // request 2 for 16 bytes, then request 4

// The host's callback: notes the handle of a host call 11's result.
void FX_FASTCALL NoteResult(fxjson::HostCall* call);

// One function's call on one argument, made ready once and then repeated.
struct PreparedCall {
    uint32_t handler;   // the function's handler, as the request carries it
    uint32_t argument;  // the argument's handle
    uint32_t length;
    fxjson::HostValue value;  // the argument as request 1 carries it
};
bool PrepareCall(const char* name, const std::string& argument, PreparedCall& call);
// Request 1, then request 4 on the result; false when no result arrived.
bool Call(const PreparedCall& call);
void ReleaseCall(PreparedCall& call);

// Arguments vary from step to step, so that no branch predictor learns one
// text: this many of the corpus's different texts of the size measured.
constexpr uint32_t ArgumentsPerSet = 8;
std::vector<std::string> ArgumentPieces(int corpus, uint32_t size);

// One function's calls on a set of arguments of one size, each step on the
// next argument.
class CallSet {
public:
    bool Prepare(const char* name, const std::vector<std::string>& arguments);
    bool Step() { return Call(calls_[next_++ % calls_.size()]); }
    void Release();

private:
    std::vector<PreparedCall> calls_;
    size_t next_ = 0;
};

// Every function measured, and the corpus its arguments come from.
struct MeasuredFunction {
    const char* name;
    int corpus;  // a fxbench::Corpus
};
extern const MeasuredFunction MeasuredFunctions[std::size(fxtest::TestFunctions)];
extern const uint32_t ArgumentSizes[3];

}  // namespace fxbench
