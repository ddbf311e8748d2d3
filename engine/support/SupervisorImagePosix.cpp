// The supervisor program (engine/support/supervisor), carried in the engine library as bytes so
// that every program linking it can start its children without a file of its own beside them.
asm(R"(
    .section .rodata.qrv_supervisor, "a"
    .balign 64
    .globl qrvSupervisorImage
    .hidden qrvSupervisorImage
qrvSupervisorImage:
    .incbin ")" QRV_SUPERVISOR_IMAGE R"("
    .globl qrvSupervisorImageEnd
    .hidden qrvSupervisorImageEnd
qrvSupervisorImageEnd:
    .previous
)");
