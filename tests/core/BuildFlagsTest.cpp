// Generated geometry must come out bit for bit the same on every machine, so the
// build itself is checked: every C++ object is compiled without FMA contraction
// and nothing enables fast-math or host tuning.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

TEST(BuildFlags, EveryCxxObjectIsBuiltWithoutContraction) {
    std::ifstream in(std::string(TWK_BINARY_DIR) + "/build.ninja");
    if (!in) GTEST_SKIP() << "not a Ninja build";
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // These three searches cover the whole file, so one of the flags in a link or rule line fails
    // the test as well as one on a compile line.
    EXPECT_EQ(all.find("-ffast-math"), std::string::npos);
    EXPECT_EQ(all.find("-Ofast"), std::string::npos);
    EXPECT_EQ(all.find("-march=native"), std::string::npos);

    std::istringstream lines(all);
    std::string line, object;
    int objects = 0, withFlags = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("build ", 0) == 0) {
            const auto end = line.find(".cpp.o: ");
            // The count runs from offset 6, just past "build ", so a count of end reaches end + 6
            // and keeps the suffix. For "build a.cpp.o: CXX" end is 7 and the name is "a.cpp.o".
            object = end == std::string::npos ? "" : line.substr(6, end + 6 - 6);
            if (!object.empty()) ++objects;
        } else if (!object.empty() && line.rfind("  FLAGS = ", 0) == 0) {
            EXPECT_NE(line.find("-ffp-contract=off"), std::string::npos) << object;
            ++withFlags;
            // Clearing the name lets one FLAGS line count per build statement. A statement without
            // one leaves withFlags below objects.
            object.clear();
        }
    }
    // Without this check a file in which no line matched would pass, as 0 equals 0.
    EXPECT_GT(objects, 0);
    EXPECT_EQ(withFlags, objects);
}

TEST(BuildFlags, EveryCudaObjectIsBuiltWithoutFusedMultiplyAdd) {
    std::ifstream in(std::string(TWK_BINARY_DIR) + "/build.ninja");
    if (!in) GTEST_SKIP() << "not a Ninja build";
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream lines(text.str());
    std::string line, object;
    int objects = 0, withFlags = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("build ", 0) == 0) {
            const auto end = line.find(".cu.o: ");
            // Here the count stops before the suffix: "build a.cu.o: " gives "a".
            object = end == std::string::npos ? "" : line.substr(6, end - 6);
            if (!object.empty()) ++objects;
        } else if (!object.empty() && line.rfind("  FLAGS = ", 0) == 0) {
            EXPECT_NE(line.find("--fmad=false"), std::string::npos) << object;
            EXPECT_NE(line.find("-ffp-contract=off"), std::string::npos) << object;
            ++withFlags;
            object.clear();
        }
    }
    // A second CUDA source in the build would have to raise this 1.
    EXPECT_EQ(objects, TWK_HAVE_CUDA ? 1 : 0);
    EXPECT_EQ(withFlags, objects);
}
