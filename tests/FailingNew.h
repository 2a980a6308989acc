// An operator new that fails at a chosen allocation, for tests of what a failed edit leaves.
#pragma once

// The allocation with this number, counted from when it is set, fails once (0: none).
extern long gFailAt;
extern long gAllocations;
