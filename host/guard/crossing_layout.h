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
#define GUARD_TOO_DEEP 5   // more nested calls than GUARD_MAX_DEPTH

// EFLAGS bits host code needs clear: trap, direction and alignment check.
#define GUARD_EFLAGS_CLEAR 0x40500

// CallSpec: what the host asks for.
#define CALL_TARGET 0
#define CALL_ARGS 4
#define CALL_COUNT 8
#define CALL_POPS 12
#define CALL_DOUBLE 16

// Frame: one guarded call in progress.
#define FRAME_EBX 0
#define FRAME_ESI 4
#define FRAME_EDI 8
#define FRAME_EBP 12
#define FRAME_ESP 16           // at entry: points at the return address into host code
#define FRAME_EXPECT_ESP 20    // where the calling convention leaves ESP on return
#define FRAME_RETURN_ESP 24    // where module code left it
#define FRAME_STATE 28
#define FRAME_EAX 32
#define FRAME_EDX 36
#define FRAME_ST0 40           // a double result, 8 bytes
#define FRAME_CW 48            // the host's x87 control word at entry
#define FRAME_MXCSR 52
#define FRAME_DOUBLE 56        // nonzero: the routine returns a double in st(0)
#define FRAME_SINCE 60         // watchdog: the clock at entry, moved on by the time in host entries
#define FRAME_PAUSED 64        // watchdog: the clock when module code entered host code
#define FRAME_OVERRUN 68       // the limit passed while host code ran
#define FRAME_IN_HOST 72       // the module code of this frame is inside a host entry
#define FRAME_MODULE_RETURN 76 // where that host entry returns to
#define FRAME_MODULE_CW 80     // the module's own x87 control word, MXCSR, EBX and
#define FRAME_MODULE_MXCSR 84  // segment registers, given back when the host entry returns
#define FRAME_MODULE_EBX 88
#define FRAME_MODULE_DS 92
#define FRAME_MODULE_ES 96
#define FRAME_MODULE_FS 100
#define FRAME_MODULE_GS 104
#define FRAME_SIZE 112

// GuardState: one per process.
#define STATE_DEPTH 0
#define STATE_IN_MODULE 4      // module code runs now (not a host entry it called)
#define STATE_NOW 8            // the monitor thread's clock, milliseconds
#define STATE_RETURN_PAD 12    // the generated code module routines return into
#define STATE_FRAMES 16

// HostEntry: what a generated host entry stub hands the common routine.
#define ENTRY_TARGET 0
#define ENTRY_STATE 4
