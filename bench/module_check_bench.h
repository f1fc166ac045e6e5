// The whole signed-module check against the same work done with OpenSSL.
#pragma once

#include <string>

// Writes its module files into folder and removes them again.
bool BenchModuleCheck(const std::string& folder);
