/* Small programs for the self-test of scripts/check-no-avx.sh: one clean, the
 * others each holding one kind of instruction the check must find. The
 * instructions sit in a function that is never called: only objdump reads them. */
__attribute__((used, noinline)) static void sample(void) {
#if defined(SAMPLE_AVX)
    __asm__ volatile("vaddps %ymm0, %ymm1, %ymm2");
#elif defined(SAMPLE_VEX_PREFIX)
    __asm__ volatile("{vex} vpdpbusd %ymm0, %ymm1, %ymm2");
#elif defined(SAMPLE_EVEX_PREFIX)
    __asm__ volatile("{evex} vpaddd %xmm0, %xmm1, %xmm2");
#elif defined(SAMPLE_MASK)
    __asm__ volatile("kmovw %k1, %eax\n\tkandw %k1, %k2, %k3");
#elif defined(SAMPLE_BMI)
    __asm__ volatile("pdep %rax, %rbx, %rcx");
#endif
}

int main(void) { return 0; }
