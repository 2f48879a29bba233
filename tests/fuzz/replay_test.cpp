// Every saved fuzz input (tests/fuzz/corpus: the seeds, and each input that once found a fault)
// runs through the harness in the ordinary build, so the harness keeps compiling and old faults
// stay mended without a fuzzing toolchain.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzReplay, EverySavedInputRunsCleanly) {
    int ran = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ZELVO_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  0);
        ++ran;
    }
    EXPECT_GE(ran, 4);
}
