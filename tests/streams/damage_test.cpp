// SPDX-License-Identifier: BSD-2-Clause
// Damaged copies of every test stream decode to the end without a fault, and
// every picture the damage cannot reach decodes exactly as from the clean
// stream: untouched bytes, references holding the same untouched pictures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "support/es_splitter.h"
#include "support/picture_driver.h"
#include "support/stream_damage.h"
#include "support/stream_list.h"
#include "support/writer_streams.h"

namespace {

using namespace zrtest;

// Long streams are cut after this many pictures: the damage kinds repeat
// themselves after a few GOPs, and the sanitizer build decodes every copy.
constexpr size_t kMaxPictures = 40;

// Decodes the clean stream and every standard damaged copy of it.
void CheckDamagedCopies(const std::string& name, const std::vector<uint8_t>& whole) {
    ASSERT_FALSE(whole.empty()) << name;
    const std::vector<uint8_t> clean = FirstPictures(whole, kMaxPictures);

    DriveOptions options;
    std::vector<PictureRecord> reference;
    {
        DecoderHolder holder;
        ASSERT_NE(holder.decoder, nullptr);
        reference = DrivePictures(holder.decoder, clean, options);
    }
    ASSERT_FALSE(reference.empty());

    size_t compared = 0, pictures = 0;
    for (const DamageCase& c : StandardDamageCases()) {
        SCOPED_TRACE(c.Name());
        if (getenv("ZR_DAMAGE_VERBOSE")) fprintf(stderr, "case %s\n", c.Name().c_str());
        const DamagedStream damaged = MakeDamaged(clean, c);
        if (const char* dump = getenv("ZR_DAMAGE_DUMP")) {
            // Keeps each damaged copy for reproducing a failure outside the test.
            const std::string path = std::string(dump) + "/" + name + "-" + c.Name() + ".m2v";
            if (FILE* f = fopen(path.c_str(), "wb")) {
                fwrite(damaged.bytes.data(), 1, damaged.bytes.size(), f);
                fclose(f);
            }
        }
        DecoderHolder holder;
        ASSERT_NE(holder.decoder, nullptr);
        options.clean_map = damaged.Map();
        options.clean_records = &reference;
        options.trace = getenv("ZR_DAMAGE_VERBOSE") != nullptr;
        const std::vector<PictureRecord> records =
            DrivePictures(holder.decoder, damaged.bytes, options);
        for (size_t i : UnexpectedDifferences(reference, records))
            ADD_FAILURE() << "picture at byte " << records[i].offset << " (clean byte "
                          << records[i].source << ", type " << records[i].picture_coding_type
                          << ") is undamaged but decodes differently";
        pictures += records.size();
        for (const PictureRecord& r : records) compared += r.decoded && !r.tainted;
    }
    printf("[ damage   ] %s: %zu cases, %zu pictures, %zu checked for equality\n", name.c_str(),
           StandardDamageCases().size(), pictures, compared);
}

class DamageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(DamageTest, DecodesToTheEndAndKeepsUndamagedPictures) {
    CheckDamagedCopies(StreamTestName(GetParam()), ReadWholeFile(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Streams, DamageTest, ::testing::ValuesIn(RobustnessStreams()),
                         [](const auto& info) { return StreamTestName(info.param); });

// The writer's streams: 4:4:4, D pictures, concealment vectors, escapes and
// the rest of the syntax no encoder here produces.
const std::vector<WriterStream>& WriterStreams() {
    static const std::vector<WriterStream> streams = MakeWriterStreams();
    return streams;
}

std::vector<std::string> WriterStreamNames() {
    std::vector<std::string> names;
    for (const WriterStream& ws : WriterStreams()) names.push_back(ws.name);
    return names;
}

class WriterDamageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(WriterDamageTest, DecodesToTheEndAndKeepsUndamagedPictures) {
    for (const WriterStream& ws : WriterStreams())
        if (ws.name == GetParam()) CheckDamagedCopies(StreamTestName(ws.name), ws.bytes);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterDamageTest, ::testing::ValuesIn(WriterStreamNames()),
                         [](const auto& info) { return StreamTestName(info.param); });

}  // namespace
