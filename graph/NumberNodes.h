#pragma once
// Executors of the number nodes: "number.const" and "number.math".

namespace twk::graph {

struct EvalCtx;

// "value" = inputNumber("value").
bool execNumberConst(EvalCtx& ctx);

// "result" = a op b, op the truncated "op": 0 add, 1 subtract, 2 multiply, 3 divide (b 0
// fails "division by zero"), 4 the smaller, any other value the larger.
bool execNumberMath(EvalCtx& ctx);

} // namespace twk::graph
