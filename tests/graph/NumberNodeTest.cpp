/*
 * Runs the number.math and number.const nodes alone through NodeRun and checks the outputs or
 * error each run leaves in its context.
 */
#include "graph/NumberNodes.h"

#include "tests/graph/GraphTestSupport.h"

#include <gtest/gtest.h>

using twk::test::NodeRun;

TEST(NumberNode, MathAppliesTheChosenOperation) {
    struct Case {
        double op, a, b, result;
    };
    // An op outside 0 to 5 acts like 5, the larger operand: -1 with 5 and 2 gives 5, so it isn't
    // simply b.
    const Case cases[] = {
        {0, 2, 5, 7}, {1, 2, 5, -3}, {2, 2, 5, 10}, {3, 5, 2, 2.5}, {4, 2, 5, 2},   {4, 5, 2, 2},
        {5, 2, 5, 5}, {9, 2, 5, 5},  {-1, 2, 5, 5}, {-1, 5, 2, 5},  {3.9, 9, 3, 3}, {1e300, 1, 2, 2},
    };
    for (const Case& c : cases) {
        NodeRun n("number.math");
        n.param("op", c.op).param("a", c.a).param("b", c.b);
        ASSERT_TRUE(n.run()) << c.op;
        EXPECT_EQ(n.ctx.outputs.at("result").number, c.result) << "op " << c.op << " a " << c.a << " b " << c.b;
    }
    NodeRun div("number.math");
    // b is left unset, so the expected error also pins its default at zero.
    div.param("op", 3).param("a", 1);
    EXPECT_FALSE(div.run());
    EXPECT_EQ(div.ctx.error, "division by zero");
    EXPECT_TRUE(div.ctx.outputs.empty());
}

TEST(NumberNode, ConstPassesItsValueOrTheLinkedOne) {
    NodeRun n("number.const");
    ASSERT_TRUE(n.run());
    EXPECT_EQ(n.ctx.outputs.at("value").number, 1.0);
    EXPECT_EQ(n.ctx.outputs.at("value").type, twk::graph::PortType::Number);
    twk::graph::PortValue v;
    v.set = true;
    v.number = -4;
    // The same n runs again, so the linked -4 must replace the earlier 1 in outputs.
    n.input("value", v);
    ASSERT_TRUE(n.run());
    EXPECT_EQ(n.ctx.outputs.at("value").number, -4.0);
}
