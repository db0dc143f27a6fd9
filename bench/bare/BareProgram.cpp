// The bare C++ program that the start-up rows of bench/report.py set Tarnwick.CLI against:
// built with the same compiler and flags, it does nothing but print one line.
#include <cstdio>

int main() { std::puts("x"); }
