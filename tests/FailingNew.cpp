// An operator new that fails at a chosen allocation, in a file of its own so that no caller
// sees through it.
#include "FailingNew.h"

#include <cstdlib>
#include <new>

// Replaces the global operator new and delete with malloc and free, adding a byte count and one
// failure on demand. Allocations are numbered only while gFailAt is not 0, and gAllocations is not
// reset here: set it to 0 before arming again, or a smaller number is never reached.
long gFailAt = 0;
long gAllocations = 0;
unsigned long long gAllocatedBytes = 0;

void* operator new(std::size_t size)
{
    gAllocatedBytes += size;
    // Equality makes the failure happen once: with gFailAt at 3, the third allocation throws and
    // the fourth succeeds.
    if (gFailAt != 0 && ++gAllocations == gFailAt)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Goes through the throwing form, so these allocations are counted and can be the one that
    // fails.
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

