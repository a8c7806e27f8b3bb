/* What the processor offers the elements. */
#include <cpuid.h>

#include "MemElements.h"

VOID MemCpuFeatures(MEM_CPU_FEATURES *F)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    F->Cpuid = F->Mmx = F->Sse = F->Sse2 = F->MmxExt = FALSE;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return;
    F->Cpuid = TRUE;
    F->Mmx = (d >> 23) & 1;
    F->Sse = (d >> 25) & 1;
    F->Sse2 = (d >> 26) & 1;
    /* The extended leaf is queried separately; __get_cpuid returns 0 where the processor lacks it,
       and MmxExt then keeps its FALSE. */
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d))
        F->MmxExt = (d >> 22) & 1;
}
