// Live bytes allocated through operator new in this process, and their
// high-water mark since the last reset.  The program that links
// heap_counter.cpp has its global operator new and delete replaced.
#pragma once

#include <cstdint>

namespace vtx::bench {

int64_t HeapLiveBytes();
int64_t HeapPeakBytes();
// The peak starts again from the bytes live now.
void ResetHeapPeak();

}  // namespace vtx::bench
