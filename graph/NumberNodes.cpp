/*
 * Each executor reads its inputs from the context and writes one number back to it, keeping no
 * state between calls.
 */
#include "graph/NumberNodes.h"

#include "graph/GraphExecute.h"

namespace twk::graph {

bool execNumberConst(EvalCtx& ctx) {
    ctx.setNumber("value", ctx.inputNumber("value"));
    return true;
}

bool execNumberMath(EvalCtx& ctx) {
    const double a = ctx.inputNumber("a");
    const double b = ctx.inputNumber("b");
    double result = 0.0;
    switch (ctx.inputInt("op")) {
    case 0: result = a + b; break;
    case 1: result = a - b; break;
    case 2: result = a * b; break;
    case 3:
        // -0.0 equals 0.0 and is refused too; returning here leaves "result" unset by this call.
        if (b == 0.0) return ctx.fail("division by zero");
        result = a / b;
        break;
    // A NaN on either side makes the comparison false and keeps a, here and below: a = 1, b = NaN
    // gives 1.
    case 4: result = b < a ? b : a; break;
    default: result = b > a ? b : a; break;
    }
    ctx.setNumber("result", result);
    return true;
}

} // namespace twk::graph
