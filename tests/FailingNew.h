// An operator new that fails at a chosen allocation, for tests of what a failed edit leaves, and
// counts the bytes asked of it, for tests of what an edit costs.
#pragma once

// The allocation with this number, counted from when it is set, fails once (0: none).
extern long gFailAt;
extern long gAllocations;
// Bytes asked of operator new since it was last set to 0, failed or not.
extern unsigned long long gAllocatedBytes;
