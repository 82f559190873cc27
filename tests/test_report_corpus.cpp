// The report's file, resolution, colour, coding-process and comment lines on
// real camera files, against ExifTool's reading of the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// The lines of a report, by label ("Resolution" for "Resolution   : ...").
std::multimap<std::string, std::string> reportLines(const std::string &out)
{
    std::multimap<std::string, std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(" : ");
        if (colon == std::string::npos) colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string label = line.substr(0, colon);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        size_t value = line.find(':', colon) + 2;
        lines.emplace(label, value <= line.size() ? line.substr(value) : "");
    }
    return lines;
}

std::string first(const std::multimap<std::string, std::string> &m, const std::string &key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

}  // namespace

TEST(ReportCorpus, FrameAndCommentLinesAgreeWithExiftool)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int compared = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        tu::Run r = tu::tarvo({"-se", file});
        if (r.status != 0) continue;   // damaged beyond reading: its message is tested elsewhere
        // One value per line, "-" for a tag the file lacks.
        tu::Run t = tu::run({"exiftool", "-s3", "-n", "-f", "-File:ImageWidth", "-File:ImageHeight",
                             "-File:ColorComponents", "-File:EncodingProcess", "-File:Comment",
                             "-UserComment", file});
        ASSERT_EQ(t.status, 0) << t.err;
        std::vector<std::string> v;
        std::istringstream in(t.out);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        ASSERT_GE(v.size(), 6u) << t.out;
        auto lines = reportLines(r.out);

        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(first(lines, "File name"), file);
        EXPECT_EQ(first(lines, "File size"), std::to_string(st.st_size) + " bytes");
        EXPECT_EQ(first(lines, "Resolution"), v[0] + " x " + v[1]);
        EXPECT_EQ(lines.count("Color/bw"), v[2] == "3" ? 0u : 1u);
        if (v[3] == "0") {
            EXPECT_EQ(lines.count("Jpeg process"), 0u);
        } else {
            EXPECT_EQ(lines.count("Jpeg process"), 1u);
        }
        // The JPEG comment, where no Exif user comment can stand in for it;
        // tarvo shows one labelled line per line of the comment.
        if (v[4] != "-" && v[5] == "-" && v[4].find_first_of("\r") == std::string::npos) {
            EXPECT_EQ(first(lines, "Comment"), v[4]);
        }
        compared++;
    }
    EXPECT_GT(compared, 30);
}
