// Lists every number of a range that passes the divisor test and counts those without "13".
#pragma once

#include "DisplayTargets.h"

#include <cstdint>
#include <memory>

namespace range {

// Visits a range a block at a time: numbers of 2 or less all pass, those of 3 or more are found
// by a segmented sieve, so the work is near linear in the range and the memory bounded by the
// block and the sieve segment, not by the width of the range.
class RangeLister {
public:
    struct Tally {
        std::uint64_t listed = 0;      // can exceed 32 bits: the full range lists 2,252,581,215
        std::uint64_t without13 = 0;
    };

    explicit RangeLister(DisplayTargets& display);
    ~RangeLister();

    RangeLister(const RangeLister&) = delete;
    RangeLister& operator=(const RangeLister&) = delete;

    // Lists first..last inclusive in increasing order (nothing when last < first), handing the
    // display one block of texts at a time.
    Tally List(std::int32_t first, std::int32_t last);

    static constexpr std::size_t kBlockBytes = 64 * 1024;

private:
    void Add(std::int64_t k);
    void Flush();

    DisplayTargets& display_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t lines_ = 0;
    Tally tally_;
};

}  // namespace range
