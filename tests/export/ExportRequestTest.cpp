/*
 * Checks the plain data side of an export: the values a fresh request and result start with, the
 * rule for asset names, and which severity turns a list of issues into a failure. No exporter runs
 * and no file is touched, so a failure here points at the request code itself.
 */
#include "export/ExportRequest.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportRequest, NewRequestHoldsTheDefaults) {
    const twk::ExportRequest r;
    EXPECT_EQ(r.engine, "generic");
    EXPECT_EQ(r.format, "");
    EXPECT_TRUE(r.outputDir.empty());
    EXPECT_EQ(r.name, "asset");
    EXPECT_FALSE(r.overwrite);
    EXPECT_FALSE(r.textures);
    EXPECT_EQ(r.textureResolution, 512);
    // Compared as an integer, so renumbering the enum behind this default fails the test.
    EXPECT_EQ(static_cast<int>(r.device), 3);
    EXPECT_TRUE(r.lods);
    EXPECT_TRUE(r.collision);
    EXPECT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.timeout, 300);
    EXPECT_EQ(r.kind, "placeable");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.brand, "NONE");
    EXPECT_EQ(r.category, "");
    EXPECT_EQ(r.price, 10000);

    const twk::ExportResult result;
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.empty() && result.format.empty() && result.files.empty() && result.issues.empty());
}

TEST(ExportRequest, AssetNameRule) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The length limit sits between 64 and 65 bytes. A single dot is fine, but two in a row are
    // refused wherever they stand.
    const Case cases[] = {
        {"barn", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"a.b", true},
        {"a..b", false},
        {"..", false},
        {"barn..", false},
        {"my barn-1_x", true},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"Scheune\xC3\xA4", true},
    };
    for (const Case& c : cases) EXPECT_EQ(twk::isValidAssetName(c.name), c.valid) << c.name;
}

TEST(ExportRequest, OnlySeverityTwoIsAnError) {
    twk::ExportResult result;
    EXPECT_FALSE(twk::hasExportErrors(result));
    twk::addExportIssue(result.issues, 0, "info");
    twk::addExportIssue(result.issues, 1, "warning");
    EXPECT_FALSE(twk::hasExportErrors(result));
    twk::addExportIssue(result.issues, 2, "error");
    EXPECT_TRUE(twk::hasExportErrors(result));
    // Stops the test here if the size is wrong, because index 2 is read next.
    ASSERT_EQ(result.issues.size(), 3u);
    EXPECT_EQ(result.issues[2].severity, 2);
    EXPECT_EQ(result.issues[2].text, "error");
}

} // namespace
