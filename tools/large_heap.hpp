#pragma once
// The heap of a tool that builds a whole fleet's records at once.

namespace rw::tools {

// A fleet of hundreds of thousands of devices becomes a few hundred MB of small records; faulting
// them in 4 KiB at a time costs more than building them. Reserves the heap's growth in large steps
// and asks the kernel for huge pages there (where transparent huge pages are enabled on request),
// as glibc's malloc.hugetlb tunable would. Untouched reserve never becomes resident.
void PrepareLargeHeap();

}  // namespace rw::tools
