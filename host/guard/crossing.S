// The crossings between host code and module code, i386, AT&T syntax.
//
// Module code may leave any register, flag or x87/SSE state behind it, so
// every way back into host code passes through here before compiled host code
// runs: the return from a guarded routine (through the return pad that
// guard.cpp generates), every host entry that module code calls (through a
// generated stub), and the unwinding of a call that faulted or overran.
// The generated code has already loaded the host's DS, ES, FS and GS when it
// jumps here; nothing below trusts a register the module could have set.
#include "host/guard/crossing_layout.h"

        .text
        .globl  gh_guard_code_begin
        .hidden gh_guard_code_begin
gh_guard_code_begin:

// uint32_t gh_guard_enter(GuardState* state, const CallSpec* call)
// Saves the host's state in the next frame, pushes the arguments, and jumps
// into the routine with the return pad as its return address.
        .globl  gh_guard_enter
        .hidden gh_guard_enter
        .type   gh_guard_enter, @function
gh_guard_enter:
        movl    4(%esp), %ecx                   // state
        movl    8(%esp), %edx                   // call
        movl    STATE_DEPTH(%ecx), %eax
        cmpl    $GUARD_MAX_DEPTH, %eax
        jae     .Ltoo_deep
        imull   $FRAME_SIZE, %eax, %eax
        leal    STATE_FRAMES(%ecx,%eax), %eax   // the new frame
        movl    %ebx, FRAME_EBX(%eax)
        movl    %esi, FRAME_ESI(%eax)
        movl    %edi, FRAME_EDI(%eax)
        movl    %ebp, FRAME_EBP(%eax)
        movl    %esp, FRAME_ESP(%eax)
        movl    %ecx, FRAME_STATE(%eax)
        fnstcw  FRAME_CW(%eax)
        stmxcsr FRAME_MXCSR(%eax)
        movl    CALL_DOUBLE(%edx), %ebx
        movl    %ebx, FRAME_DOUBLE(%eax)
        movl    CALL_COUNT(%edx), %esi
        movl    CALL_ARGS(%edx), %edi
        // ESP on return: the arguments pushed, less what the callee pops.
        leal    0(,%esi,4), %ebx
        negl    %ebx
        addl    %esp, %ebx
        addl    CALL_POPS(%edx), %ebx
        movl    %ebx, FRAME_EXPECT_ESP(%eax)
        testl   %esi, %esi
        jz      2f
1:      pushl   -4(%edi,%esi,4)
        decl    %esi
        jnz     1b
2:      pushl   STATE_RETURN_PAD(%ecx)
        movl    STATE_NOW(%ecx), %ebx
        movl    %ebx, FRAME_SINCE(%eax)
        incl    STATE_DEPTH(%ecx)
        movl    $1, STATE_IN_MODULE(%ecx)
        jmp     *CALL_TARGET(%edx)
.Ltoo_deep:
        movl    $GUARD_TOO_DEEP, %eax
        ret
        .size   gh_guard_enter, .-gh_guard_enter

// Reached from the return pad: ECX = state, EAX:EDX and maybe st(0) hold the
// routine's result, the segment registers are the host's again.
        .globl  gh_guard_returned
        .hidden gh_guard_returned
        .type   gh_guard_returned, @function
gh_guard_returned:
        movl    STATE_DEPTH(%ecx), %ebx
        imull   $FRAME_SIZE, %ebx, %ebx
        leal    STATE_FRAMES-FRAME_SIZE(%ecx,%ebx), %ebx   // the innermost frame
        movl    $0, STATE_IN_MODULE(%ecx)
        movl    %esp, FRAME_RETURN_ESP(%ebx)
        cmpl    FRAME_EXPECT_ESP(%ebx), %esp
        movl    FRAME_ESP(%ebx), %esp
        jne     .Lbad_stack
        movl    %eax, FRAME_EAX(%ebx)
        movl    %edx, FRAME_EDX(%ebx)
        cmpl    $0, FRAME_DOUBLE(%ebx)
        je      1f
        // No exception the module left pending or unmasked may fire here.
        fnclex
        fldcw   FRAME_CW(%ebx)
        fstpl   FRAME_ST0(%ebx)
1:      movl    $GUARD_RETURNED, %eax
// EBX = frame, ECX = state, EAX = outcome, ESP = the frame's host ESP.
.Lrestore:
        fninit                                  // an empty x87 stack, all tags empty
        fldcw   FRAME_CW(%ebx)
        ldmxcsr FRAME_MXCSR(%ebx)
        pushfl
        andl    $~GUARD_EFLAGS_CLEAR, (%esp)
        popfl
        movl    FRAME_ESI(%ebx), %esi
        movl    FRAME_EDI(%ebx), %edi
        movl    FRAME_EBP(%ebx), %ebp
        // Last: until here a trap belongs to this frame.
        decl    STATE_DEPTH(%ecx)
        movl    FRAME_EBX(%ebx), %ebx
        ret
.Lbad_stack:
        movl    $GUARD_BAD_STACK, %eax
        jmp     .Lrestore
        .size   gh_guard_returned, .-gh_guard_returned

// Ends the innermost guarded call: ECX = state, EAX = outcome, the host's
// segment registers loaded; ESP may be anything.
        .globl  gh_guard_unwound
        .hidden gh_guard_unwound
        .type   gh_guard_unwound, @function
gh_guard_unwound:
        movl    STATE_DEPTH(%ecx), %ebx
        imull   $FRAME_SIZE, %ebx, %ebx
        leal    STATE_FRAMES-FRAME_SIZE(%ecx,%ebx), %ebx
        movl    FRAME_ESP(%ebx), %esp
        movl    $0, STATE_IN_MODULE(%ecx)
        movl    $0, FRAME_IN_HOST(%ebx)         // a host entry it was in is over too
        jmp     .Lrestore
        .size   gh_guard_unwound, .-gh_guard_unwound

// [[noreturn]] void gh_guard_unwind(GuardState* state, uint32_t outcome)
// Host code giving up on the innermost call, from inside a host entry.
        .globl  gh_guard_unwind
        .hidden gh_guard_unwind
        .type   gh_guard_unwind, @function
gh_guard_unwind:
        movl    4(%esp), %ecx
        movl    8(%esp), %eax
        jmp     gh_guard_unwound
        .size   gh_guard_unwind, .-gh_guard_unwind

// Reached from a generated host entry stub: EAX = HostEntry, the host's
// segment registers loaded, and on the stack the module's DS, ES, FS, GS,
// then the return address into module code and the call's arguments.
// Calls the host function on those very arguments (so the stack comes back
// as its own calling convention leaves it), with the watchdog paused, and
// gives module code back its own x87 control word, MXCSR and segments.
        .globl  gh_guard_host_entry
        .hidden gh_guard_host_entry
        .type   gh_guard_host_entry, @function
gh_guard_host_entry:
        movl    ENTRY_STATE(%eax), %ecx
        cmpl    $0, STATE_IN_MODULE(%ecx)
        je      .Lfrom_host
        movl    STATE_DEPTH(%ecx), %edx
        imull   $FRAME_SIZE, %edx, %edx
        leal    STATE_FRAMES-FRAME_SIZE(%ecx,%edx), %edx   // the frame of the calling module code
        cmpl    $0, FRAME_IN_HOST(%edx)
        jne     .Llost
        movl    $1, FRAME_IN_HOST(%edx)
        popl    FRAME_MODULE_DS(%edx)
        popl    FRAME_MODULE_ES(%edx)
        popl    FRAME_MODULE_FS(%edx)
        popl    FRAME_MODULE_GS(%edx)
        popl    FRAME_MODULE_RETURN(%edx)
        movl    %ebx, FRAME_MODULE_EBX(%edx)
        fnstcw  FRAME_MODULE_CW(%edx)
        stmxcsr FRAME_MODULE_MXCSR(%edx)
        fninit
        fldcw   FRAME_CW(%edx)
        ldmxcsr FRAME_MXCSR(%edx)
        pushfl
        andl    $~GUARD_EFLAGS_CLEAR, (%esp)
        popfl
        // The watchdog pauses.
        movl    STATE_NOW(%ecx), %ebx
        movl    %ebx, FRAME_PAUSED(%edx)
        movl    $0, STATE_IN_MODULE(%ecx)
        movl    %edx, %ebx                      // callee-saved: the frame survives the call
        call    *ENTRY_TARGET(%eax)
        movl    FRAME_STATE(%ebx), %ecx
        cmpl    $0, FRAME_OVERRUN(%ebx)
        jne     .Loverran
        pushl   FRAME_MODULE_RETURN(%ebx)
        pushl   %eax                            // the watchdog resumes, less the pause
        movl    STATE_NOW(%ecx), %eax
        subl    FRAME_PAUSED(%ebx), %eax
        addl    %eax, FRAME_SINCE(%ebx)
        popl    %eax
        movl    $1, STATE_IN_MODULE(%ecx)
        movl    $0, FRAME_IN_HOST(%ebx)
        fnclex
        fldcw   FRAME_MODULE_CW(%ebx)
        ldmxcsr FRAME_MODULE_MXCSR(%ebx)
        movw    FRAME_MODULE_GS(%ebx), %gs
        movw    FRAME_MODULE_FS(%ebx), %fs
        movw    FRAME_MODULE_ES(%ebx), %es
        movl    %ebx, %ecx
        movl    FRAME_MODULE_EBX(%ecx), %ebx
        movw    FRAME_MODULE_DS(%ecx), %ds      // the last access through the host's DS
        ret
.Loverran:
        movl    $GUARD_OVERRAN, %eax
        jmp     gh_guard_unwound
// Host code calling a host entry (a service, a COM method) needs no
// crossing: the function runs as if called directly.
.Lfrom_host:
        addl    $16, %esp
        jmp     *ENTRY_TARGET(%eax)
.Llost:
        call    gh_guard_lost
        .size   gh_guard_host_entry, .-gh_guard_host_entry

        .globl  gh_guard_code_end
        .hidden gh_guard_code_end
gh_guard_code_end:

        .section .note.GNU-stack,"",@progbits
