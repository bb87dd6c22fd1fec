// Damaged pictures decode to the same samples whatever the number of workers
// and whatever their timing: where slices overlap (repeated, moved or
// exchanged slices), each macroblock keeps what the earliest slice in
// stream order wrote.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "support/cpu_limit.h"
#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "support/stream_damage.h"

namespace {

using namespace zrtest;

enum class SliceDamage {
    kRepeated,   // the second slice follows itself
    kMovedUp,    // the third slice is given the second slice's row
    kExchanged,  // the second and third slices change places
};

// The stream with every picture of at least four slices damaged so.
std::vector<uint8_t> DamageSlices(const std::vector<uint8_t>& clean, SliceDamage damage) {
    std::vector<uint8_t> out;
    size_t copied = 0;
    for (const EsItem& item : SplitElementaryStream(clean.data(), clean.size())) {
        if (item.is_sequence) continue;
        const uint8_t* picture = clean.data() + item.offset;
        const std::vector<size_t> starts = FindSliceStarts(picture, item.length);
        if (starts.size() < 4) continue;
        auto slice = [&](int n) {
            return std::vector<uint8_t>(picture + starts[size_t(n)], picture + starts[size_t(n) + 1]);
        };
        out.insert(out.end(), clean.begin() + copied, clean.begin() + item.offset + starts[1]);
        std::vector<uint8_t> second = slice(1), third = slice(2);
        switch (damage) {
        case SliceDamage::kRepeated:
            out.insert(out.end(), second.begin(), second.end());
            out.insert(out.end(), second.begin(), second.end());
            out.insert(out.end(), third.begin(), third.end());
            break;
        case SliceDamage::kMovedUp:
            third[3] = second[3];
            out.insert(out.end(), second.begin(), second.end());
            out.insert(out.end(), third.begin(), third.end());
            break;
        case SliceDamage::kExchanged:
            out.insert(out.end(), third.begin(), third.end());
            out.insert(out.end(), second.begin(), second.end());
            break;
        }
        copied = item.offset + starts[3];
    }
    out.insert(out.end(), clean.begin() + copied, clean.end());
    return out;
}

// Checksums of every picture as a decoder with `cpus` processors (and so
// 1, 2 or 4 workers) writes them.
std::vector<uint64_t> Decode(const std::vector<uint8_t>& stream, int cpus) {
    IZrMpegKernelDecoder* decoder = nullptr;
    {
        CpuLimit limit(cpus);
        if (!limit.ok()) return {};
        decoder = CreateDecoder();  // the workers keep the affinity they start with
    }
    if (!decoder) return {};
    std::vector<uint64_t> sums;
    for (const PictureRecord& r : DrivePictures(decoder, stream, DriveOptions{}))
        sums.push_back(r.checksum);
    decoder->Release();
    return sums;
}

TEST(WorkerDeterminism, OverlappingSlicesGiveOnePictureWhateverTheWorkers) {
    const std::vector<uint8_t> clean = ReadWholeFile(ZR_SOURCE_DIR "/samples/sample.m2v");
    ASSERT_FALSE(clean.empty());
    const struct {
        const char* name;
        SliceDamage damage;
    } cases[] = {
        {"repeated", SliceDamage::kRepeated},
        {"moved up", SliceDamage::kMovedUp},
        {"exchanged", SliceDamage::kExchanged},
    };
    const int runs = getenv("ZR_DETERMINISM_RUNS") ? atoi(getenv("ZR_DETERMINISM_RUNS")) : 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> damaged = DamageSlices(clean, c.damage);
        ASSERT_NE(damaged, clean);
        const std::vector<uint64_t> one = Decode(damaged, 1);
        ASSERT_FALSE(one.empty());
        if (!CpuLimit(3).ok()) GTEST_SKIP() << "needs 3 processors";
        // Two workers and four (from three processors), each beside the
        // calling thread, which decodes slices too while all are busy.
        for (int run = 0; run < runs; ++run) {
            for (int cpus : {2, 3}) {
                const std::vector<uint64_t> many = Decode(damaged, cpus);
                ASSERT_EQ(many.size(), one.size());
                for (size_t i = 0; i < one.size(); ++i)
                    ASSERT_EQ(many[i], one[i]) << "picture " << i << ", run " << run << ", "
                                               << cpus << " processors";
            }
        }
    }
}

// Every kind of damage the robustness tests make, on a frame-picture and a
// dual-prime field-prediction stream: one picture per run, whatever the
// workers' timing (predictions that cannot be formed included).
TEST(WorkerDeterminism, DamagedStreamsGiveOnePictureWhateverTheWorkers) {
    if (!CpuLimit(3).ok()) GTEST_SKIP() << "needs 3 processors";
    for (const char* file : {"/samples/sample.m2v", "/tests/streams/m2e-mpeg2-352x576-dualprime.m2v"}) {
        const std::vector<uint8_t> clean = FirstPictures(ReadWholeFile(std::string(ZR_SOURCE_DIR) + file), 24);
        ASSERT_FALSE(clean.empty()) << file;
        for (const DamageCase& c : StandardDamageCases()) {
            SCOPED_TRACE(std::string(file) + " " + c.Name());
            const std::vector<uint8_t> damaged = MakeDamaged(clean, c).bytes;
            const std::vector<uint64_t> one = Decode(damaged, 1);
            for (int run = 0; run < 5; ++run)
                for (int cpus : {2, 3})
                    ASSERT_EQ(Decode(damaged, cpus), one)
                        << "run " << run << ", " << cpus << " processors";
        }
    }
}

}  // namespace
