// How the live bench's page offers a token: a slider over [low, high], in
// whole steps for Whole, 0 or 1 for Flag, one of `choices` for Choice.
#pragma once

#include <string>
#include <vector>

namespace gh::serve {

struct TokenRange {
    enum Kind { Continuous, Whole, Flag, Choice };
    Kind                     kind = Continuous;
    double                   low = 0.0, high = 100.0;
    std::vector<std::string> choices;  // Choice: the name of each whole value from `low`
};

}  // namespace gh::serve
