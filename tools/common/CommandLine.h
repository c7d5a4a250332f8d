#pragma once

#include <string>

namespace zav::tools {

//! The option that getopt_long has just refused, as it was written: a long one whole, a short
//! one by its letter (which may sit inside a group such as -xn5).
std::string RefusedOption(char** argv);

//! What --version prints on standard output: the program's name and this release's version,
//! "zavtest 3.6".
void PrintVersion(const char* program);

}  // namespace zav::tools
