// The report's file, resolution, colour, coding-process and comment lines on
// real camera files, against ExifTool's reading of the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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
    EXPECT_GT(compared, 0) << "no file of the corpus could be read";
}

namespace {

// ExifTool's values of the tags, one line each, "-" for a tag the file
// lacks; list items are joined by kSep.
const std::string kSep = " |~| ";

std::vector<std::string> exiftoolValues(const std::string &file, const std::vector<std::string> &tags)
{
    std::vector<std::string> argv = {"exiftool", "-s3", "-n", "-f", "-sep", kSep};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back(file);
    tu::Run t = tu::run(argv);
    std::vector<std::string> v;
    std::istringstream in(t.out);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    v.resize(tags.size(), "-");
    return v;
}

std::vector<std::string> all(const std::multimap<std::string, std::string> &m, const std::string &key)
{
    std::vector<std::string> out;
    for (auto r = m.equal_range(key); r.first != r.second; ++r.first) out.push_back(r.first->second);
    return out;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string s;
    for (const std::string &i : items) s += (s.empty() ? "" : kSep) + i;
    return s;
}

}  // namespace

TEST(ReportCorpus, IsoAltitudeAnd35mmAgreeWithExiftool)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int isoCompared = 0, altitudes = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        tu::Run r = tu::tarvo({"-se", file});
        if (r.status != 0) continue;
        std::vector<std::string> v = exiftoolValues(
            file, {"-EXIF:ISO", "-EXIF:ExposureIndex", "-EXIF:Make", "-GPS:GPSAltitudeRef", "-GPS:GPSAltitude",
                   "-EXIF:FocalLengthIn35mmFormat", "-EXIF:FocalLength"});
        auto lines = reportLines(r.out);

        // The stored ISO value (the first of a list); Canon maker notes may
        // set their own.
        std::string iso = v[0].substr(0, v[0].find(' '));
        if (v[2].compare(0, 5, "Canon") != 0 && iso != "-" && v[1] == "-" && atoi(iso.c_str()) >= 10) {
            char want[16];
            snprintf(want, sizeof want, "%2d", atoi(iso.c_str()));
            EXPECT_EQ(first(lines, "ISO equiv."), want);
            isoCompared++;
        }

        // Whole metres after the sign character: "-" below sea level, a
        // blank otherwise. An altitude ExifTool cannot give as a number
        // (a zero denominator) has no line.
        char *end = nullptr;
        double metres = v[4] != "-" ? strtod(v[4].c_str(), &end) : 0;
        bool number = end && *end == 0 && std::isfinite(metres);
        if (v[3] != "-" && number) {
            std::string sign = atoi(v[3].c_str()) ? "-" : " ";
            EXPECT_EQ(first(lines, "GPS Altitude"), sign + std::to_string(std::llround(metres)) + "m");
            altitudes++;
        } else if (v[4] == "-") {
            EXPECT_EQ(lines.count("GPS Altitude"), 0u);
        }

        // A computed sensor width is a believable one; the camera's own
        // 35 mm equivalent is shown as it is.
        std::string ccd = first(lines, "CCD width");
        if (!ccd.empty()) {
            double mm = atof(ccd.c_str());
            EXPECT_GE(mm, 1.0);
            EXPECT_LE(mm, 100.0);
        }
        std::string focal = first(lines, "Focal length");
        size_t eq = focal.find("35mm equivalent: ");
        if (v[5] != "-" && atoi(v[5].c_str()) != 0) {
            ASSERT_NE(eq, std::string::npos) << focal;
            EXPECT_EQ(atoi(focal.c_str() + eq + 17), atoi(v[5].c_str()));
        } else if (eq != std::string::npos) {
            EXPECT_FALSE(ccd.empty()) << "an equivalent without a sensor width: " << focal;
        }
    }
    // Any folder of real pictures will do, so no count is required; the
    // counts show what was compared.
    std::cout << "ISO compared in " << isoCompared << " files, altitude in " << altitudes << "\n";
}

// Photoshop puts the IPTC resource after others; the caption and keywords
// are found all the same.
TEST(ReportCorpus, IptcCaptionAndKeywordsAgreeWithExiftool)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int withIptc = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        tu::Run r = tu::tarvo({"-se", file});
        if (r.status != 0) continue;   // damaged beyond reading
        std::vector<std::string> v = exiftoolValues(file, {"-IPTC:Caption-Abstract", "-IPTC:Keywords"});
        auto lines = reportLines(r.out);
        if (v[0] == "-" && v[1] == "-") continue;
        withIptc++;
        EXPECT_NE(r.out.find("======= IPTC data: =======\n"), std::string::npos);
        // ExifTool shows a value without its trailing blanks.
        auto trimmed = [](std::vector<std::string> items) {
            for (std::string &i : items) i.erase(i.find_last_not_of(' ') + 1);
            return items;
        };
        EXPECT_EQ(joined(trimmed(all(lines, "Caption"))), v[0] == "-" ? "" : v[0]);
        EXPECT_EQ(joined(trimmed(all(lines, "Keywords"))), v[1] == "-" ? "" : v[1]);
    }
    std::cout << "caption and keywords compared in " << withIptc << " files\n";
}

// -orp passes the portraits, -orl the landscapes, judged by the picture as
// shown: ExifTool's frame size, turned by 90 degrees for an Orientation of
// 5 to 8. A square picture passes both.
TEST(ReportCorpus, PortraitAndLandscapeFiltersJudgeTheShownPicture)
{
    std::vector<std::string> files = tu::corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample corpus";
    if (!tu::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    int judged = 0, turned = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        if (tu::tarvo({"-se", file}).status != 0) continue;   // damaged beyond reading
        std::vector<std::string> v =
            exiftoolValues(file, {"-File:ImageWidth", "-File:ImageHeight", "-IFD0:Orientation"});
        if (v[0] == "-" || v[1] == "-") continue;
        long w = atol(v[0].c_str()), h = atol(v[1].c_str());
        int orientation = v[2] == "-" ? 1 : atoi(v[2].c_str());
        if (orientation >= 5 && orientation <= 8) {
            std::swap(w, h);
            turned++;
        }
        tu::Run p = tu::tarvo({"-c", "-orp", file});
        tu::Run l = tu::tarvo({"-c", "-orl", file});
        EXPECT_EQ(p.out.empty(), h < w) << p.out;
        EXPECT_EQ(l.out.empty(), w < h) << l.out;
        judged++;
    }
    std::cout << "shape judged in " << judged << " files, " << turned << " of them turned\n";
}
