// SPDX-License-Identifier: BSD-2-Clause
// zrdec's outputs cannot destroy its input or land where they make no
// sense: an output that is the input file (by name, symbolic link or hard
// link, also standard output appending to it, and any of them when the
// input is standard input redirected from the file) is refused and the input
// stays whole; a second -o and video on a terminal are errors; output
// extensions are read in any case.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/output/picture_output.h"
#include "tests/host/zrdec_cli.h"

namespace {

using zrdec_test::CliResult;
using zrdec_test::Quote;
using zrdec_test::ReadFileBytes;
using zrdec_test::RunShell;
using zrdec_test::RunZrdec;
using zrdec_test::TempPath;

TEST(ZrdecSafeOutput, AnOutputThatIsTheInputIsRefused) {
    const std::string sample = ReadFileBytes(zrdec_test::SamplePath());
    // The stream under a name whose extension is an output type, so that
    // only the same-file check can refuse it.
    const std::string input = TempPath("input.y4m");
    const std::string symbolic = TempPath("symbolic.y4m");
    const std::string hard = TempPath("hard.yuv");
    const std::string input_link = TempPath("input_link.m2v");
    const std::string sheet = TempPath("sheet.png");
    zrdec_test::WriteFileBytes(input, sample);
    ASSERT_EQ(symlink(input.c_str(), symbolic.c_str()), 0);
    ASSERT_EQ(link(input.c_str(), hard.c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), input_link.c_str()), 0);
    ASSERT_EQ(symlink(input.c_str(), sheet.c_str()), 0);
    const std::string z = Quote(ZRDEC_PATH);
    struct Case {
        const char* name;
        std::string command;
        const char* message;
    };
    std::vector<Case> cases = {
        {"the same name", z + " -o " + Quote(input) + " " + Quote(input), "is the input file"},
        {"a symbolic link", z + " -o " + Quote(symbolic) + " " + Quote(input), "is the input file"},
        {"a hard link", z + " -o " + Quote(hard) + " " + Quote(input), "is the input file"},
        {"the input through a link", z + " -o " + Quote(input) + " " + Quote(input_link),
         "is the input file"},
        {"standard output appending to it", z + " -o - " + Quote(input) + " >>" + Quote(input),
         "standard output is the input file"},
        // The input read from standard input: descriptor 0 is what is compared.
        {"standard input from it", z + " -o " + Quote(input) + " - <" + Quote(input),
         "is the input file standard input"},
        {"/dev/stdin", z + " --muxer yuv -o /dev/stdin - <" + Quote(input), "is the input file"},
        {"/proc/self/fd/0", z + " --muxer yuv -o /proc/self/fd/0 - <" + Quote(input),
         "is the input file"},
        {"standard output to it, standard input from it",
         z + " -o - - <" + Quote(input) + " >>" + Quote(input),
         "standard output is the input file"},
    };
    if (zrdec::HavePngSupport())
        cases.push_back({"the contact sheet",
                         z + " --contact-sheet " + Quote(sheet) + " " + Quote(input),
                         "--contact-sheet"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = RunShell(c.command);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(ReadFileBytes(input) == sample) << "the input was changed";
    }
    // Another file is written as usual.
    const std::string other = TempPath("other.y4m");
    EXPECT_EQ(RunZrdec({"-q", "-o", other, input_link}).status, 0);
    EXPECT_EQ(ReadFileBytes(other).compare(0, 10, "YUV4MPEG2 "), 0);
    for (const std::string& path : {input, symbolic, hard, input_link, sheet, other})
        remove(path.c_str());
}

// A pseudo-terminal's device, so that standard output is a terminal.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            name_ = ptsname(master_);
    }
    ~Terminal() {
        if (master_ >= 0) close(master_);
    }
    const std::string& name() const { return name_; }

private:
    int master_ = -1;
    std::string name_;
};

TEST(ZrdecSafeOutput, OptionMistakesAreErrorsAndExtensionsAnyCase) {
    const std::string sample = zrdec_test::SamplePath();
    const std::string a = TempPath("a.y4m"), b = TempPath("b.y4m");
    CliResult twice = RunZrdec({"-o", a, "-o", b, sample});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("-o/--output: given twice ('" + a + "', then '" + b + "')"),
              std::string::npos)
        << twice.err;

    Terminal terminal;
    ASSERT_FALSE(terminal.name().empty());
    const struct {
        const char* options;
        int status;
        const char* message;
    } kTerminal[] = {
        {"-o -", 1, "-o -: standard output is a terminal"},
        {"--muxer yuv", 1, "standard output is a terminal"},
        {"--muxer md5", 0, nullptr},  // a line of text is fine there
    };
    for (const auto& c : kTerminal) {
        SCOPED_TRACE(c.options);
        if (!ZRDEC_HAVE_MD5 && std::string(c.options) == "--muxer md5")
            continue;  // a build without libcrypto has no md5 writer
        CliResult r = RunShell(Quote(ZRDEC_PATH) + " -q " + c.options + " " + Quote(sample) + " >" +
                               Quote(terminal.name()));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }

    constexpr size_t kFrame = 352 * 288 * 3 / 2;
    const struct {
        const char* name;
        const char* begins;  // or ends with
        const char* ends;
        size_t size;
    } kExtensions[] = {
        {"OUT.Y4M", "YUV4MPEG2 W352", "", 44 + 2 * (6 + kFrame)},
        {"out.Md5", "", "  -\n", 36},  // 32 hex digits, then "  -"
        {"out.YUV", "", "", 2 * kFrame},
    };
    for (const auto& c : kExtensions) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        CliResult r = RunZrdec({"-q", "-o", path, "--frames", "2", sample});
        if (r.err.find("without MD5 support") != std::string::npos) continue;
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes.compare(0, strlen(c.begins), c.begins), 0) << bytes.substr(0, 40);
        EXPECT_GE(bytes.size(), strlen(c.ends));
        EXPECT_EQ(bytes.substr(bytes.size() - std::min(bytes.size(), strlen(c.ends))), c.ends);
        remove(path.c_str());
    }
}

}  // namespace
