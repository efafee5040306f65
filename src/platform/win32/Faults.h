// Structured exceptions (access violations, division by zero ...) on the
// program's own threads become C++ exceptions: Lk::SeException with the
// exception code, so the worker logs them and the destructors on the way
// run as for any other failure.
//
// GCC has no __try. A vectored handler sees the fault first; when the
// faulting instruction is in the program's own code on a thread that asked
// for translation, it rewrites the thread's context into a call of a
// function that throws, as if the faulting instruction had called it. The
// code is built with -fnon-call-exceptions, so the unwinder finds the
// faulting function's cleanups from there. The pushed return address is the
// faulting address + 1: the unwinder looks up the instruction before a
// return address, and with the plain address it would land on the
// instruction before the fault.
//
// A fault the handler cannot turn into an exception (inside a system DLL,
// a stack overflow, a thread that did not ask) reaches the unhandled-
// exception filter, which calls the handler set by setLastChanceHandler
// (the program writes its log there) and ends the process.
#pragma once

#include <cstdint>

namespace Lk::Platform::Win32 {

// Turns the faults of the calling thread into exceptions while it lives.
class FaultTranslation {
public:
    FaultTranslation();
    ~FaultTranslation();
    FaultTranslation(const FaultTranslation&) = delete;
    FaultTranslation& operator=(const FaultTranslation&) = delete;

private:
    bool m_previous;
};

using LastChanceHandler = void (*)(uint32_t code);
// Installs the vectored handler and the unhandled-exception filter (once),
// with the handler called before a fault ends the process.
void installFaultHandling(LastChanceHandler handler);

// Test hook: QUIB_TEST_FAULT=code makes the next call fault in the program's
// own code (translated), =system inside a system DLL (not translated).
// Anything else, or no such variable: nothing happens.
void testFaultHook();

} // namespace Lk::Platform::Win32
