// The host's compiler enters with the stack aligned to 4 bytes only. Calls
// made with it misaligned by 4, 8 and 12 must run the whole road, and the
// library must have realigned it by the time it calls back.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_functions.h"

#ifdef _WIN32
#define FX_ASM_NAME "_CallMisaligned"
#else
#define FX_ASM_NAME "CallMisaligned"
#endif

// Calls dispatch(request) with ESP, at the call, `misalignment` bytes below
// a multiple of 16.
extern "C" int32_t CallMisaligned(fxjson::DispatchFunction dispatch, fxjson::HostRequest* request,
                                  uint32_t misalignment);
asm(".text\n"
    ".globl " FX_ASM_NAME "\n" FX_ASM_NAME
    ":\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  andl $-16, %esp\n"
    "  subl %edx, %esp\n"
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

namespace {

using namespace fxjson;

uint32_t misalignment = 0;
bool misalignedSeen = false;

// Keeps the compiler from assuming the address is aligned.
__attribute__((noinline)) uintptr_t Launder(const void* address) {
    uintptr_t value = reinterpret_cast<uintptr_t>(address);
    asm volatile("" : "+r"(value));
    return value;
}

// Sends every request through the trampoline.
int32_t FX_FASTCALL MisalignedDispatch(HostRequest* request) {
    return CallMisaligned(fxtest::linkedDispatch, request, misalignment);
}

class StackAlignmentTest : public fxtest::HostTest {};

TEST_F(StackAlignmentTest, MisalignedEntriesRunTheWholeRoad) {
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        misalignment = offset;
        misalignedSeen = false;
        fxhost::HostThread misaligned(MisalignedDispatch);
        ASSERT_NE(misaligned.Init(), nullptr);
        misaligned.onHostCall = [](HostCall&) {
            alignas(16) volatile char probe = 0;
            if (Launder(const_cast<char*>(&probe)) % 16 != 0) misalignedSeen = true;
        };
        std::string result;
        ASSERT_TRUE(misaligned.CallFunction(fxtest::JsonEscapeStr.name, "a\"b", &result)) << offset;
        EXPECT_EQ(result, "a\\\"b");
        EXPECT_FALSE(misalignedSeen) << "the callback ran on a misaligned stack after entry at -" << offset;
        // An abort unwinds from the realigned frames: the request ends at
        // the host call, and the handler's buffer and lock are let go.
        misaligned.onHostCall = [](HostCall& call) { call.code = 84; };
        misaligned.results.clear();
        const uint32_t handle = misaligned.PutBytes("x");
        const fxtest::LiveCounts before = fxtest::CurrentLiveCounts();
        EXPECT_FALSE(fxtest::HandlerFinishes(misaligned, misaligned.HandlerFor(fxtest::JsonEncodeStr.name), handle, 1))
            << offset;
        ASSERT_EQ(misaligned.results.size(), 1u);
        misaligned.FreeHandle(misaligned.results[0].value.handle);
        EXPECT_EQ(fxtest::CurrentLiveCounts(), before) << offset;
        EXPECT_EQ(PlatformBlockLockCount(fxtest::Entry(misaligned.handleTable(), HandleTableEntriesOffset, handle)),
                  0u);
        misaligned.FreeHandle(handle);
    }
}

}  // namespace
