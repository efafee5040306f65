// The fault translator described in Faults.h.
#include "platform/win32/Faults.h"

#include "archive/Error.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Lk::Platform::Win32 {
namespace {

thread_local bool t_translate = false;
thread_local uint32_t t_code = 0;
std::atomic<LastChanceHandler> g_lastChance{nullptr};

// The faults that come from a wrong instruction of the faulting code itself.
bool isTranslatable(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
        return true;
    default:
        return false; // stack overflow among them: there is no stack left to throw on
    }
}

// The program's image, taken from its headers once: the handler itself calls nothing.
uintptr_t g_imageStart = 0, g_imageEnd = 0;

void findImage(HMODULE module)
{
    auto base = reinterpret_cast<uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    g_imageStart = base;
    g_imageEnd = base + nt->OptionalHeader.SizeOfImage;
}

bool inProgram(const void* address)
{
    auto a = reinterpret_cast<uintptr_t>(address);
    return a >= g_imageStart && a < g_imageEnd;
}

} // namespace

extern "C" [[noreturn]] void quibThrowFault() { throw SeException{t_code}; }

#if defined(__x86_64__)
// On x64 the faulting code's stack may be 16-byte aligned or not (a leaf
// function has no prologue), while a call must start with RSP = 8 mod 16.
// This trampoline aligns the stack behind a frame pointer; its unwind
// information lets the unwinder step back through it to the faulting
// instruction.
extern "C" void quibFaultTrampoline();
asm(R"(
    .text
    .globl quibFaultTrampoline
    .def quibFaultTrampoline; .scl 2; .type 32; .endef
    .seh_proc quibFaultTrampoline
quibFaultTrampoline:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    andq $-16, %rsp
    subq $32, %rsp
    .seh_endprologue
    call quibThrowFault
    int3
    .seh_endproc
)");
#endif

namespace {

LONG CALLBACK translateFault(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!t_translate || !isTranslatable(record->ExceptionCode) || !inProgram(record->ExceptionAddress))
        return EXCEPTION_CONTINUE_SEARCH;
    t_code = record->ExceptionCode;
    CONTEXT* context = info->ContextRecord;
#if defined(_M_X64) || defined(__x86_64__)
    context->Rsp -= sizeof(DWORD64);
    *reinterpret_cast<DWORD64*>(context->Rsp) = context->Rip + 1;
    context->Rip = reinterpret_cast<DWORD64>(&quibFaultTrampoline);
#else
    context->Esp -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(context->Esp) = context->Eip + 1;
    context->Eip = reinterpret_cast<DWORD>(&quibThrowFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG WINAPI lastChance(EXCEPTION_POINTERS* info)
{
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true))
        if (LastChanceHandler handler = g_lastChance.load())
            handler(info->ExceptionRecord->ExceptionCode);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Faults in a way the compiler cannot see through or remove.
__attribute__((noinline)) void faultInProgram()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void faultInSystem()
{
    using Copy = void* (*)(void*, const void*, size_t);
    HMODULE runtime = GetModuleHandleW(L"ntdll.dll");
    auto copy = reinterpret_cast<Copy>(reinterpret_cast<void*>(GetProcAddress(runtime, "memcpy")));
    volatile size_t length = 16;
    copy(nullptr, nullptr, length);
}

} // namespace

FaultTranslation::FaultTranslation() : m_previous(t_translate) { t_translate = true; }
FaultTranslation::~FaultTranslation() { t_translate = m_previous; }

void installFaultHandling(LastChanceHandler handler)
{
    static std::atomic<bool> installed{false};
    g_lastChance.store(handler);
    if (installed.exchange(true))
        return;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&translateFault), &module);
    findImage(module);
    AddVectoredExceptionHandler(1, translateFault);
    SetUnhandledExceptionFilter(lastChance);
}

void testFaultHook()
{
    const char* mode = std::getenv("QUIB_TEST_FAULT");
    if (mode == nullptr)
        return;
    if (std::strcmp(mode, "code") == 0)
        faultInProgram();
    else if (std::strcmp(mode, "system") == 0)
        faultInSystem();
}

} // namespace Lk::Platform::Win32
