// SPDX-License-Identifier: BSD-2-Clause
// Damaged pictures decode to the same samples whatever the number of workers
// and whatever their timing: where slices overlap (repeated, moved or
// exchanged slices), each macroblock keeps what the earliest slice in
// stream order wrote.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "module/kernel_decoder.h"
#include "picture/mpeg_decoder.h"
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
            return std::vector<uint8_t>(picture + starts[size_t(n)],
                                        picture + starts[size_t(n) + 1]);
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

// A decoder made on `cpus` processors (and so with 1, 2 or 4 workers) whose
// threads claim the slices one by one, so that overlapping slices of one row
// are decoded side by side too.
IZrMpegKernelDecoder* CreateSharingDecoder(int cpus) {
    CpuLimit limit(cpus);
    if (!limit.ok()) return nullptr;
    IZrMpegKernelDecoder* decoder = CreateDecoder();  // the workers keep this affinity
    if (decoder) static_cast<CZrMpegKernelDecoder*>(decoder)->mpeg_decoder->group_macroblocks = 0;
    return decoder;
}

// Checksums of every picture as a decoder with `cpus` processors writes them.
std::vector<uint64_t> Decode(const std::vector<uint8_t>& stream, int cpus) {
    IZrMpegKernelDecoder* decoder = CreateSharingDecoder(cpus);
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
        // Two workers and four (from three processors), beside the calling
        // thread, which decodes slices too.
        for (int run = 0; run < runs; ++run) {
            for (int cpus : {2, 3}) {
                const std::vector<uint64_t> many = Decode(damaged, cpus);
                ASSERT_EQ(many.size(), one.size());
                for (size_t i = 0; i < one.size(); ++i)
                    ASSERT_EQ(many[i], one[i])
                        << "picture " << i << ", run " << run << ", " << cpus << " processors";
            }
        }
    }
}

// Every kind of damage the robustness tests make, on a frame-picture and a
// dual-prime field-prediction stream: one picture per run, whatever the
// workers' timing (predictions that cannot be formed included).
TEST(WorkerDeterminism, DamagedStreamsGiveOnePictureWhateverTheWorkers) {
    if (!CpuLimit(3).ok()) GTEST_SKIP() << "needs 3 processors";
    for (const char* file :
         {"/samples/sample.m2v", "/tests/streams/m2e-mpeg2-352x576-dualprime.m2v"}) {
        const std::vector<uint8_t> clean =
            FirstPictures(ReadWholeFile(std::string(ZR_SOURCE_DIR) + file), 24);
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

namespace {

// Decodes the first I picture of `stream` into a store, then every later P
// or B picture into an output filled with a pattern, each given a forward
// record whose luma address is null (an absent reference): the checksums of
// those outputs, as a decoder with `cpus` processors writes them.
std::vector<uint64_t> DecodeWithAbsentForward(const std::vector<uint8_t>& stream, int cpus) {
    IZrMpegKernelDecoder* decoder = CreateSharingDecoder(cpus);
    if (!decoder) return {};
    std::vector<uint64_t> sums;
    std::vector<uint8_t> planes[2][3];  // the I picture, the predicted one
    FramePlanes records[2] = {};
    bool sequence_set = false, have_intra = false;
    for (const EsItem& item : SplitElementaryStream(stream.data(), stream.size())) {
        if (item.is_sequence) {
            if (sequence_set) break;  // the first sequence is enough
            decoder->SetSequence(&item.sequence, item.has_extension ? &item.extension : nullptr, 0);
            int32_t sizes[3] = {};
            decoder->GetPlaneSizes(&sizes[0], &sizes[1], &sizes[2]);
            for (auto& store : planes)
                for (int p = 0; p < 3; ++p) store[p].assign(size_t(sizes[p]), 0);
            for (int s = 0; s < 2; ++s)
                records[s] =
                    FramePlanes{planes[s][0].data(), planes[s][1].data(), planes[s][2].data()};
            sequence_set = true;
            continue;
        }
        const uint8_t* picture = stream.data() + item.offset;
        if (item.length < 6) continue;
        const int type = (picture[5] >> 3) & 7;
        if (!have_intra) {
            if (type != 1) continue;
            decoder->DecodePicture(picture, uint32_t(item.length), &records[0], nullptr, nullptr);
            have_intra = true;
            continue;
        }
        if (type != 2 && type != 3) continue;
        for (int p = 0; p < 3; ++p)
            for (size_t i = 0; i < planes[1][p].size(); ++i) planes[1][p][i] = uint8_t(i * 7 + p);
        const FramePlanes absent{nullptr, records[0].cb, records[0].cr};
        decoder->DecodePicture(picture, uint32_t(item.length), &records[1], &absent, nullptr);
        uint64_t sum = 1469598103934665603ull;  // FNV-1a over the three planes
        for (const auto& plane : planes[1])
            for (uint8_t byte : plane) sum = (sum ^ byte) * 1099511628211ull;
        sums.push_back(sum);
    }
    decoder->Release();
    return sums;
}

// Samples a prediction from an absent reference cannot form keep what the
// output held; with overlapping slices that must not depend on which slice
// a worker reached first.
TEST(WorkerDeterminism, AbsentForwardReferenceGivesOnePictureWhateverTheWorkers) {
    const std::vector<uint8_t> clean = ReadWholeFile(ZR_SOURCE_DIR "/samples/sample.m2v");
    ASSERT_FALSE(clean.empty());
    const int runs = getenv("ZR_DETERMINISM_RUNS") ? atoi(getenv("ZR_DETERMINISM_RUNS")) : 20;
    for (SliceDamage damage :
         {SliceDamage::kRepeated, SliceDamage::kMovedUp, SliceDamage::kExchanged}) {
        SCOPED_TRACE(int(damage));
        const std::vector<uint8_t> damaged = FirstPictures(DamageSlices(clean, damage), 12);
        const std::vector<uint64_t> one = DecodeWithAbsentForward(damaged, 1);
        ASSERT_FALSE(one.empty());
        if (!CpuLimit(3).ok()) GTEST_SKIP() << "needs 3 processors";
        for (int run = 0; run < runs; ++run)
            for (int cpus : {2, 3})
                ASSERT_EQ(DecodeWithAbsentForward(damaged, cpus), one)
                    << "run " << run << ", " << cpus << " processors";
    }
}

}  // namespace
