// Menus of the in-process tests: each records its call and returns the result the test set.
#pragma once

#include <map>
#include <string>
#include <vector>

extern std::vector<std::string> menuCalls;      // "name" or "name(args)" in call order
extern std::map<std::string, int> menuResults;  // result by name; 1 when not set
