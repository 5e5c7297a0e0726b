#pragma once
// Runs tests/analysis/difflib_oracle.py (CPython's difflib and str methods)
// once over a whole batch of questions.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::analysis::testing {

// Debian's /usr/bin/python3, else python3 on the search path; empty when
// neither runs.
std::string Python();

// The oracle's answer to `request`, or nullopt with the reason in `error`.
std::optional<nlohmann::json> AskOracle(const nlohmann::json& request, const std::string& work_dir,
                                        std::string* error);

}  // namespace velmora::analysis::testing
