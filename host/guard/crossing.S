// The crossings between host code and module code, i386, AT&T syntax.
//
// Module code may leave any register, flag or x87/SSE state behind it, so
// every way back into host code passes through here before compiled host code
// runs: the return from a guarded routine (through the return pad that
// guard.cpp generates), every host entry that module code calls (through a
// generated stub), and the unwinding of a call that faulted or overran.
// The generated code has already loaded the host's DS, ES, FS and GS when it
// jumps here; nothing below trusts a register the module could have set.
//
// Module code runs on the module stack, never on the host's: a guarded call
// pushes its arguments there, and a host entry copies the module's arguments
// back onto the host stack, below the frame of the guarded call, before it
// calls the host function. The selector byte (gh_guard_selector, one per
// thread) says BLOCK exactly while module code runs, so that the kernel
// refuses every system call it makes.
#include "host/guard/crossing_layout.h"

// What differs between the systems' object formats and threads, and nothing
// else. ELF (Linux): hidden symbols of their own type and size, the selector
// byte and a host entry's scratch word in thread-local storage, reached
// through GS. PE (Windows): C names with a leading underscore; no selector
// of the kernel's to keep, so the two words are plain data (module code runs
// on one thread at a time); and every guarded call links an SEH record on
// the host's stack into FS:[0], unlinked again as the call ends.
#if defined(_WIN32)
#define gh_guard_selector _gh_guard_selector
#define gh_guard_segments _gh_guard_segments
#define gh_guard_code_begin _gh_guard_code_begin
#define gh_guard_code_end _gh_guard_code_end
#define gh_guard_enter _gh_guard_enter
#define gh_guard_failed _gh_guard_failed
#define gh_guard_returned _gh_guard_returned
#define gh_guard_unwound _gh_guard_unwound
#define gh_guard_unwind _gh_guard_unwind
#define gh_guard_host_entry _gh_guard_host_entry
#define gh_guard_host_called _gh_guard_host_called
#define gh_guard_copy_args _gh_guard_copy_args
#define gh_guard_push_args _gh_guard_push_args
#define gh_guard_push_many _gh_guard_push_many
#define gh_guard_push_cdecl _gh_guard_push_cdecl
#define gh_guard_host_threw _gh_guard_host_threw
#define gh_guard_personality _gh_guard_personality
#define gh_guard_lost _gh_guard_lost
#define gh_guard_caught _gh_guard_caught
#define gh_guard_seh_handler _gh_guard_seh_handler
#define GLOBAL(name) .globl name
#define FUNCTION(name) .globl name; .def name; .scl 2; .type 32; .endef
#define END(name)
#define DATA_SECTION .bss
#define THREAD_WORD(name) name
#define LINK_SEH pushl $gh_guard_seh_handler; pushl %fs:0; movl %esp, %fs:0
#define UNLINK_SEH popl %fs:0; leal 4(%esp), %esp
#else
#define GLOBAL(name) .globl name; .hidden name
#define FUNCTION(name) .globl name; .hidden name; .type name, @function
#define END(name) .size name, .-name
#define DATA_SECTION .section .tbss,"awT",@nobits
#define THREAD_WORD(name) %gs:name@ntpoff
#define LINK_SEH
#define UNLINK_SEH
#endif

        DATA_SECTION
#if defined(_WIN32)
        .globl  gh_guard_selector
gh_guard_selector:
        .zero   1
#else
        .globl  gh_guard_selector
        .hidden gh_guard_selector
        .type   gh_guard_selector, @object
        .size   gh_guard_selector, 1
gh_guard_selector:
        .zero   1
#endif
        .balign 4
// A host entry's first scratch word: the module's DS and ES, until the
// frame is found.
gh_guard_segments:
        .zero   4

        .text
        GLOBAL(gh_guard_code_begin)
gh_guard_code_begin:

// Pushes the argument words at EDI, the last first, 3 bytes of code each.
.macro PUSH_ARGUMENTS
0:      pushl   28(%edi)
        pushl   24(%edi)
        pushl   20(%edi)
        pushl   16(%edi)
        pushl   12(%edi)
        pushl   8(%edi)
        pushl   4(%edi)
        .byte   0xFF, 0x77, 0x00                // pushl 0(%edi), in the same 3 bytes
.if . - 0b - 3 * GUARD_PUSHED_WORDS
        .error "a push of an argument word takes other than 3 bytes"
.endif
.endm

// void gh_guard_enter(GuardState* state, const CallSpec* call), with state
// in EAX and call in EDX (regparm). Saves the host's state in the next
// frame, pushes the arguments onto the module stack, and jumps into the
// routine with the return pad as its return address. A call that returned
// as it should comes back to the caller with its Result filled in; any other
// goes on to gh_guard_failed(outcome) first, as if the caller had called it.
        FUNCTION(gh_guard_enter)
gh_guard_enter:
        movl    %eax, %ecx                      // state
        movl    STATE_DEPTH(%ecx), %eax
        cmpl    $GUARD_MAX_DEPTH, %eax
        jae     .Ltoo_deep
        imull   $FRAME_SIZE, %eax, %eax
        leal    STATE_FRAMES(%ecx,%eax), %eax   // the new frame
        movl    %ebx, FRAME_EBX(%eax)
        movl    %esi, FRAME_ESI(%eax)
        movl    %edi, FRAME_EDI(%eax)
        movl    %ebp, FRAME_EBP(%eax)
        LINK_SEH
        movl    %esp, FRAME_ESP(%eax)
        movl    %edx, FRAME_CALL(%eax)
        fnstcw  FRAME_CW(%eax)
        stmxcsr FRAME_MXCSR(%eax)
        movl    CALL_ARGS(%edx), %edi
        movl    STATE_MODULE_SP(%ecx), %esp     // the module stack
        movl    %esp, FRAME_MODULE_BASE(%eax)
        // ESP on return: where it is now when the callee pops the arguments ...
        movl    %esp, FRAME_EXPECT_ESP(%eax)
        jmp     *CALL_PUSH(%edx)
        // More than GUARD_PUSHED_WORDS arguments, either convention.
        GLOBAL(gh_guard_push_many)
gh_guard_push_many:
        movl    CALL_COUNT(%edx), %esi
1:      pushl   -4(%edi,%esi,4)
        decl    %esi
        jnz     1b
        cmpl    $0, CALL_CONVENTION(%edx)
        je      3f
        jmp     4f
        // A cdecl call of n arguments starts 3 * (GUARD_PUSHED_WORDS - n)
        // bytes in ...
        GLOBAL(gh_guard_push_cdecl)
gh_guard_push_cdecl:
        PUSH_ARGUMENTS
4:      movl    %esp, FRAME_EXPECT_ESP(%eax)    // ... and ESP comes back below them
        jmp     3f
        // ... and a stdcall one as far into this.
        GLOBAL(gh_guard_push_args)
gh_guard_push_args:
        PUSH_ARGUMENTS
3:      pushl   STATE_RETURN_PAD(%ecx)
        movl    STATE_NOW(%ecx), %ebx
        movl    %ebx, FRAME_SINCE(%eax)
        incl    STATE_DEPTH(%ecx)
        movl    $1, STATE_IN_MODULE(%ecx)
        movb    $GUARD_BLOCK, THREAD_WORD(gh_guard_selector)
        jmp     *CALL_TARGET(%edx)
// No frame is left for the call: its outcome goes straight to its Result.
.Ltoo_deep:
        movl    CALL_RESULT(%edx), %eax
        movl    $OUTCOME_TOO_DEEP, RESULT_OUTCOME(%eax)
        ret
        END(gh_guard_enter)

// Gives host code its own state back from the frame: EBX = frame, ECX =
// state, EAX = outcome, ESP = the frame's host ESP. With `recovered`, a
// handler's unwinding is over once the frame is restored. With `failed`,
// the call did not return as it should, and gh_guard_failed tells its
// Result so.
.macro RESTORE_HOST recovered, failed
        fninit                                  // an empty x87 stack, all tags empty
        fldcw   FRAME_CW(%ebx)
        ldmxcsr FRAME_MXCSR(%ebx)
        pushfl
        andl    $~GUARD_EFLAGS_CLEAR, (%esp)
        popfl
        movl    FRAME_ESI(%ebx), %esi
        movl    FRAME_EDI(%ebx), %edi
        movl    FRAME_EBP(%ebx), %ebp
.if \recovered
        // Last: until here a trap belongs to this frame.
        movl    $0, STATE_RECOVERING(%ecx)
.endif
        decl    STATE_DEPTH(%ecx)
        movl    FRAME_EBX(%ebx), %ebx
        UNLINK_SEH
.if \failed
        jmp     gh_guard_failed
.else
        ret
.endif
.endm

// Reached from the return pad: ECX = state, EAX:EDX and maybe st(0) hold the
// routine's result, the segment registers are the host's again. A handler
// never sends a call here, so nothing is being recovered.
        FUNCTION(gh_guard_returned)
gh_guard_returned:
        movb    $GUARD_ALLOW, THREAD_WORD(gh_guard_selector)
        movl    STATE_DEPTH(%ecx), %ebx
        imull   $FRAME_SIZE, %ebx, %ebx
        leal    STATE_FRAMES-FRAME_SIZE(%ecx,%ebx), %ebx   // the innermost frame
        movl    $0, STATE_IN_MODULE(%ecx)
        cmpl    FRAME_EXPECT_ESP(%ebx), %esp
        jne     .Lbad_stack
        movl    FRAME_ESP(%ebx), %esp
        movl    FRAME_CALL(%ebx), %esi
        movl    CALL_RESULT(%esi), %edi
        movl    %eax, RESULT_EAX(%edi)
        movl    %edx, RESULT_EDX(%edi)
        cmpl    $0, CALL_RETURNS(%esi)
        jne     .Ldouble
1:      cmpl    $0, FRAME_OVERRUN(%ebx)
        jne     .Lreturned_late
        movl    $OUTCOME_RETURNED, RESULT_OUTCOME(%edi)
        RESTORE_HOST 0, 0
.Ldouble:
        // No exception the module left pending or unmasked may fire here.
        fnclex
        fldcw   FRAME_CW(%ebx)
        fstpl   RESULT_ST0(%edi)
        jmp     1b
// The watchdog's limit passed while host code ran.
.Lreturned_late:
        movl    $GUARD_OVERRAN, %eax
        RESTORE_HOST 0, 1
.Lbad_stack:
        movl    %esp, FRAME_RETURN_ESP(%ebx)
        movl    FRAME_ESP(%ebx), %esp
        movl    $GUARD_BAD_STACK, %eax
        RESTORE_HOST 0, 1
        END(gh_guard_returned)

// Ends the innermost guarded call: ECX = state, EAX = outcome, the host's
// segment registers loaded; ESP may be anything.
        FUNCTION(gh_guard_unwound)
gh_guard_unwound:
        movb    $GUARD_ALLOW, THREAD_WORD(gh_guard_selector)
        movl    STATE_DEPTH(%ecx), %ebx
        imull   $FRAME_SIZE, %ebx, %ebx
        leal    STATE_FRAMES-FRAME_SIZE(%ecx,%ebx), %ebx
        movl    FRAME_ESP(%ebx), %esp
        movl    $0, STATE_IN_MODULE(%ecx)
        movl    $0, FRAME_IN_HOST(%ebx)         // a host entry it was in is over too
        movl    FRAME_MODULE_BASE(%ebx), %edx   // and so is its share of the module stack
        movl    %edx, STATE_MODULE_SP(%ecx)
        RESTORE_HOST 1, 1
        END(gh_guard_unwound)

// [[noreturn]] void gh_guard_unwind(GuardState* state, uint32_t outcome)
// Host code giving up on the innermost call, from inside a host entry.
        FUNCTION(gh_guard_unwind)
gh_guard_unwind:
        movl    4(%esp), %ecx
        movl    8(%esp), %eax
        jmp     gh_guard_unwound
        END(gh_guard_unwind)

// Reached from a generated host entry stub: EDX = HostEntry, EAX = the
// module's DS and ES, ECX = its FS and GS (the high half first), the host's
// segment registers loaded, and on the stack the return address into module
// code and the call's arguments. Module code must call with ESP inside the
// module stack; then the host function runs on the host stack, on copies of
// the arguments (as many as the stub says the function takes, else
// GUARD_ENTRY_ARGS), with the watchdog paused. Afterwards module code gets its
// own x87 control word, MXCSR and segments back, and its ESP moves by what
// the function popped of the copies, as its calling convention says.
//
// A C++ exception that the host function lets out stops here: the unwinder
// finds gh_guard_personality for this frame, which lands in
// gh_guard_host_threw, and the guarded call ends.
        FUNCTION(gh_guard_host_entry)
gh_guard_host_entry:
        .cfi_startproc
        .cfi_personality 0x1b, gh_guard_personality
        .cfi_undefined %eip                     // the unwinder goes no further out
        cmpb    $GUARD_BLOCK, THREAD_WORD(gh_guard_selector)
        jne     .Lfrom_host
        movb    $GUARD_ALLOW, THREAD_WORD(gh_guard_selector)
        movl    %eax, THREAD_WORD(gh_guard_segments)
        movl    ENTRY_STATE(%edx), %eax
        cmpl    STATE_STACK_LOW(%eax), %esp
        jb      .Lstray_stack
        cmpl    STATE_STACK_HIGH(%eax), %esp
        ja      .Lstray_stack
        pushl   %ebx
        movl    STATE_DEPTH(%eax), %ebx
        imull   $FRAME_SIZE, %ebx, %ebx
        leal    STATE_FRAMES-FRAME_SIZE(%eax,%ebx), %ebx   // the frame of the calling module code
        cmpl    $0, FRAME_IN_HOST(%ebx)
        jne     .Llost
        movl    $1, FRAME_IN_HOST(%ebx)
        popl    FRAME_MODULE_EBX(%ebx)
        popl    FRAME_MODULE_RETURN(%ebx)
        movl    %ecx, FRAME_MODULE_FS_GS(%ebx)
        movl    THREAD_WORD(gh_guard_segments), %ecx
        movl    %ecx, FRAME_MODULE_DS_ES(%ebx)
        movl    %esp, STATE_MODULE_SP(%eax)     // a guarded call from the host function goes below
        fnstcw  FRAME_MODULE_CW(%ebx)
        stmxcsr FRAME_MODULE_MXCSR(%ebx)
        fninit
        fldcw   FRAME_CW(%ebx)
        ldmxcsr FRAME_MXCSR(%ebx)
        pushfl
        andl    $~GUARD_EFLAGS_CLEAR, (%esp)
        popfl
        // The watchdog pauses.
        movl    STATE_NOW(%eax), %ecx
        movl    %ecx, FRAME_PAUSED(%ebx)
        movl    $0, STATE_IN_MODULE(%eax)
        // Onto the host stack, below the guarded call's frame.
        movl    %esp, %ecx
        movl    FRAME_ESP(%ebx), %esp
        jmp     *ENTRY_COPY(%edx)
        // Each copy takes GUARD_COPY_SIZE bytes.
        GLOBAL(gh_guard_copy_args)
gh_guard_copy_args:
        pushl   28(%ecx)
        pushl   24(%ecx)
        pushl   20(%ecx)
        pushl   16(%ecx)
        pushl   12(%ecx)
        pushl   8(%ecx)
        pushl   4(%ecx)
        .byte   0xFF, 0x71, 0x00                // pushl 0(%ecx), in the same 3 bytes
1:
.if 1b - gh_guard_copy_args - GUARD_COPY_SIZE * GUARD_ENTRY_ARGS
        .error "a copy of an argument word takes other than GUARD_COPY_SIZE bytes"
.endif
        subl    %esp, %ecx                      // how far the module's ESP lies from the host's
        movl    %ecx, FRAME_ENTRY_DELTA(%ebx)
        call    *ENTRY_TARGET(%edx)             // EBX, callee-saved, keeps the frame
        GLOBAL(gh_guard_host_called)
gh_guard_host_called:
        movl    FRAME_STATE(%ebx), %ecx
        cmpl    $0, FRAME_OVERRUN(%ebx)
        jne     .Loverran
        pushl   %eax                            // the watchdog resumes, less the pause
        movl    STATE_NOW(%ecx), %eax
        subl    FRAME_PAUSED(%ebx), %eax
        addl    %eax, FRAME_SINCE(%ebx)
        movl    FRAME_MODULE_BASE(%ebx), %eax
        movl    %eax, STATE_MODULE_SP(%ecx)
        popl    %eax
        movl    $1, STATE_IN_MODULE(%ecx)
        movl    $0, FRAME_IN_HOST(%ebx)
        // Back onto the module stack, moved by what the function popped of the copies.
        addl    FRAME_ENTRY_DELTA(%ebx), %esp
        pushl   FRAME_MODULE_RETURN(%ebx)
        fnclex
        fldcw   FRAME_MODULE_CW(%ebx)
        ldmxcsr FRAME_MODULE_MXCSR(%ebx)
        movb    $GUARD_BLOCK, THREAD_WORD(gh_guard_selector)
        movw    FRAME_MODULE_FS_GS(%ebx), %gs
        movw    FRAME_MODULE_FS_GS+2(%ebx), %fs
        movw    FRAME_MODULE_DS_ES(%ebx), %es
        movl    %ebx, %ecx
        movl    FRAME_MODULE_EBX(%ecx), %ebx
        movw    FRAME_MODULE_DS_ES+2(%ecx), %ds // the last access through the host's DS
        ret
.Loverran:
        movl    $GUARD_OVERRAN, %eax
        jmp     gh_guard_unwound
// Module code called with ESP outside the module stack: nothing was written
// there, and the call ends as the module's fault. EAX = state.
.Lstray_stack:
        movl    %eax, %ecx
        movl    STATE_DEPTH(%ecx), %eax
        imull   $FRAME_SIZE, %eax, %eax
        movl    %esp, STATE_FRAMES-FRAME_SIZE+FRAME_RETURN_ESP(%ecx,%eax)
        movl    $GUARD_STRAY_STACK, %eax
        jmp     gh_guard_unwound
// Host code calling a host entry (a service, a COM method) needs no
// crossing: the function runs as if called directly.
.Lfrom_host:
        jmp     *ENTRY_TARGET(%edx)
.Llost:
        call    gh_guard_lost
        .cfi_endproc
        END(gh_guard_host_entry)

// Where gh_guard_personality lands the exception: EAX = the exception, EBX
// = the frame, ESP on the host stack.
        FUNCTION(gh_guard_host_threw)
gh_guard_host_threw:
        pushl   %eax
        call    gh_guard_caught
        movl    FRAME_STATE(%ebx), %ecx
        movl    $GUARD_THREW, %eax
        jmp     gh_guard_unwound
        END(gh_guard_host_threw)

        GLOBAL(gh_guard_code_end)
gh_guard_code_end:

#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
