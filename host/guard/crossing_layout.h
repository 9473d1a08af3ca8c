// The layout of the guard's records as the crossing routines in crossing.S
// see them. guard.cpp declares the same records as structs and checks every
// offset against these numbers.
#pragma once

// Guarded calls that may be in progress at once: a module routine, a value
// callback it causes from inside a service, and a little headroom.
#define GUARD_MAX_DEPTH 8

// How a guarded call ended.
#define GUARD_RETURNED 0   // the routine returned with the stack where it belongs
#define GUARD_FAULTED 1    // a processor fault or trap, details in the state
#define GUARD_OVERRAN 2    // the watchdog's limit passed
#define GUARD_UNWOUND 3    // host code gave up on the call (an unknown service)
#define GUARD_BAD_STACK 4  // the routine popped the wrong number of argument bytes
#define GUARD_TOO_DEEP 5   // more nested calls than GUARD_MAX_DEPTH (told in the Result at once)
#define GUARD_STRAY_STACK 6  // module code called a host entry with ESP outside its stack
#define GUARD_THREW 7      // the host function of a host entry threw a C++ exception

// The selector byte of Linux's syscall user dispatch: while it says BLOCK,
// a system call of this thread raises SIGSYS instead of entering the kernel.
#define GUARD_ALLOW 0
#define GUARD_BLOCK 1

// The 32-bit arguments a host entry copies from the module's stack to the
// host's when its stub does not know how many the function takes: the most
// any host function takes (a DirectSound buffer's Lock).
#define GUARD_ENTRY_ARGS 8
// The bytes of code that copy one argument word (gh_guard_copy_args).
#define GUARD_COPY_SIZE 3

// EFLAGS bits host code needs clear: trap, direction and alignment check.
#define GUARD_EFLAGS_CLEAR 0x40500

// CallSpec (guard.h): what the host asks for.
#define CALL_TARGET 0
#define CALL_ARGS 4
#define CALL_COUNT 8
#define CALL_CONVENTION 12     // nonzero: the caller pops the arguments (cdecl), else the callee does
#define CALL_RETURNS 16        // nonzero: the routine returns a double in st(0)
#define CALL_RESULT 20         // where a routine that returned leaves its result
#define CALL_PUSH 24           // where in gh_guard_push_args (stdcall) or gh_guard_push_cdecl to start pushing, or gh_guard_push_many
#define GUARD_PUSHED_WORDS 8   // the most argument words gh_guard_push_args pushes, 3 bytes of code each

// Result (guard.h): where gh_guard_returned writes what the routine returned.
// A double inside a record is aligned to 8 by the Windows ABI, to 4 by the
// Linux one.
#define RESULT_OUTCOME 0
#define OUTCOME_RETURNED 0     // Outcome::Returned
#define OUTCOME_TOO_DEEP 5     // Outcome::TooDeep
#define RESULT_EAX 4
#define RESULT_EDX 8
#if defined(_WIN32)
#define RESULT_ST0 16
#else
#define RESULT_ST0 12
#endif

// Frame: one guarded call in progress.
#define FRAME_EBX 0
#define FRAME_ESI 4
#define FRAME_EDI 8
#define FRAME_EBP 12
#define FRAME_ESP 16           // at entry: points at the return address into host code
#define FRAME_EXPECT_ESP 20    // where the calling convention leaves ESP on return
#define FRAME_RETURN_ESP 24    // where module code left it (kept only when it is wrong)
#define FRAME_STATE 28         // the GuardState the frame belongs to, set once
#define FRAME_CALL 32          // the CallSpec, on the host's stack for as long as the call lasts
#define FRAME_CW 36            // the host's x87 control word at entry
#define FRAME_MXCSR 40
#define FRAME_SINCE 44         // watchdog: the clock at entry, moved on by the time in host entries
#define FRAME_PAUSED 48        // watchdog: the clock when module code entered host code
#define FRAME_OVERRUN 52       // the limit passed while host code ran
#define FRAME_IN_HOST 56       // the module code of this frame is inside a host entry
#define FRAME_MODULE_RETURN 60 // where that host entry returns to
#define FRAME_MODULE_CW 64     // the module's own x87 control word, MXCSR, EBX and
#define FRAME_MODULE_MXCSR 68  // segment registers, given back when the host entry returns
#define FRAME_MODULE_EBX 72
#define FRAME_MODULE_DS_ES 76  // DS in the high half, ES in the low
#define FRAME_MODULE_FS_GS 80  // FS in the high half, GS in the low
#define FRAME_ENTRY_DELTA 84   // the module's ESP in that host entry, at the arguments, less the host's at the call
#define FRAME_MODULE_BASE 88   // the module stack's top for this call, as STATE_MODULE_SP was
#define FRAME_SIZE 96

// GuardState: one per process.
#define STATE_DEPTH 0
#define STATE_IN_MODULE 4      // module code runs now (not a host entry it called)
#define STATE_NOW 8            // the monitor thread's clock, milliseconds
#define STATE_RETURN_PAD 12    // the generated code module routines return into
#define STATE_MODULE_SP 16     // where the next call's arguments go on the module stack
#define STATE_STACK_LOW 20     // the lowest and highest ESP a host entry accepts
#define STATE_STACK_HIGH 24
#define STATE_RECOVERING 28    // a handler sent the innermost call to gh_guard_unwound; its restore is not done
#define STATE_FRAMES 32

// HostEntry: what a generated host entry stub hands the common routine.
#define ENTRY_TARGET 0
#define ENTRY_STATE 4
#define ENTRY_COPY 8           // where in gh_guard_copy_args to start: as many words as the function takes
