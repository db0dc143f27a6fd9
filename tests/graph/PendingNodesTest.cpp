#include "tests/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

// The types whose executors come later answer "not built yet"; each later executor takes its
// type out of this list.
TEST(NodeCatalogue, TypesStillToComeAnswerNotBuiltYet) {
    for (const char* type : {"geo.walls", "geo.roof", "geo.doors", "geo.windows", "geo.stairs", "geo.building",
                             "mat.noise", "mat.color", "mat.blend", "mat.gradient", "mat.map", "mat.normal",
                             "mat.output"}) {
        twktest::NodeRun n(type);
        EXPECT_FALSE(n.run()) << type;
        EXPECT_EQ(n.ctx.error, "not built yet") << type;
    }
}
