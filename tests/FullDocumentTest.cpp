// A memo's document filled to its refusal under an address-space limit: clearing it, undoing and
// redoing that, with no second copy of its text anywhere.
#include "ChildProcess.h"

#include "runtime/Exceptions.h"
#include "text/MemoDocument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FullDocument, IsClearedUndoneAndRedoneUnderTheLimitThatFilledIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot be set under it";
#else
    constexpr std::uint64_t kCapacity = 96ULL << 20;
    const ChildResult child = RunAsProgram([] {
        // What the limit leaves beside the document: far less than a copy of its text.
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = MappedBytes() + kCapacity + kCapacity / 4;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return std::string("no limit");
        text::MemoDocument document(kCapacity);
        document.SetText("Memo1");
        std::string block;
        for (int i = 0; i < 100000; ++i)
            block += std::to_string(1000000 + i) + '\n';
        try {
            for (;;)
                document.AppendLines(block, 100000);
        } catch (const rtl::Exception&) {
        }
        const std::uint64_t lines = document.LineCount();
        const std::string last = std::string(document.Store().Line(lines - 1));
        std::string steps;
        const auto step = [&](const char* name, auto&& edit) {
            try {
                edit();
                steps += std::string(name) + "=" + std::to_string(document.LineCount()) + " ";
            } catch (const std::exception& refused) {
                steps += std::string(name) + " refused: " + refused.what() + " ";
            }
            if (document.Store().MemoryBytes() > kCapacity)
                steps += "past the capacity ";
        };
        step("delete", [&] { document.Replace({0, 0}, document.End(), ""); });
        step("undo", [&] { document.Undo(); });
        step("redo", [&] { document.Redo(); });
        step("undo", [&] { document.Undo(); });
        const bool same = document.LineCount() == lines && std::string(document.Store().Line(lines - 1)) == last &&
                          std::string(document.Store().Line(0)) == "Memo1";
        return std::to_string(lines > 5000000) + " " + steps + (same ? "same" : "changed");
    });
    ASSERT_TRUE(child.exited) << child.How();
    SCOPED_TRACE(child.payload);
    // The document held millions of lines; after each step it holds them all or only its empty line.
    const std::string lines = child.payload.substr(child.payload.find(' ') + 1);
    const std::size_t held = child.payload.find("undo=") + 5;
    const std::string full = child.payload.substr(held, child.payload.find(' ', held) - held);
    EXPECT_EQ(child.payload.substr(0, 2), "1 ");
    EXPECT_EQ(lines, "delete=1 undo=" + full + " redo=1 undo=" + full + " same");
#endif
}

}  // namespace
