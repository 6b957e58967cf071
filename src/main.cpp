// The executable's entry point: everything happens in run.
#include <string>
#include <vector>

#include "run.hpp"

int main(int argc, char** argv) { return tamvero::run(std::vector<std::string>(argv, argv + argc)); }
