// The library's own ReLU for 8-bit activations, as PTX text loaded by the driver at run time:
// a grid-stride loop over n bytes that zeroes every byte whose sign bit is set.
#pragma once

namespace ks_lt {

inline constexpr const char* kReluPtx = R"PTX(.version 7.0
.target sm_75
.address_size 64

.visible .entry ks_relu_s8(
	.param .u64 ks_relu_s8_param_0,
	.param .u64 ks_relu_s8_param_1
)
{
	.reg .pred 	%p<3>;
	.reg .b16 	%rs<4>;
	.reg .b32 	%r<6>;
	.reg .b64 	%rd<8>;

	ld.param.u64 	%rd1, [ks_relu_s8_param_0];
	ld.param.u64 	%rd2, [ks_relu_s8_param_1];
	cvta.to.global.u64 	%rd3, %rd1;
	mov.u32 	%r1, %ctaid.x;
	mov.u32 	%r2, %ntid.x;
	mov.u32 	%r3, %tid.x;
	mad.lo.u32 	%r4, %r1, %r2, %r3;
	cvt.u64.u32 	%rd4, %r4;
	mov.u32 	%r5, %nctaid.x;
	mul.wide.u32 	%rd5, %r5, %r2;
	setp.ge.u64 	%p1, %rd4, %rd2;
	@%p1 bra 	DONE;
LOOP:
	add.s64 	%rd6, %rd3, %rd4;
	ld.global.u8 	%rs1, [%rd6];
	and.b16 	%rs2, %rs1, 128;
	setp.eq.u16 	%p2, %rs2, 0;
	@%p2 bra 	NEXT;
	mov.u16 	%rs3, 0;
	st.global.u8 	[%rd6], %rs3;
NEXT:
	add.s64 	%rd4, %rd4, %rd5;
	setp.lt.u64 	%p1, %rd4, %rd2;
	@%p1 bra 	LOOP;
DONE:
	ret;
}
)PTX";

}  // namespace ks_lt
