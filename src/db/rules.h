#pragma once
// Checking, tidying and describing trend rules. These need no database:
// the rule editor, the dry run and the store all go through them.
#include <cstdint>
#include <string>

#include "base/error.h"
#include "model/rule.h"

namespace velmora::db {

// The first problem of the rule, as the user reads it; ViewGainHours alone
// is not a condition.
Result<void> ValidateRule(const model::Rule& r);

// A valid rule as it is stored: the name trimmed, the gain window dropped
// without a gain threshold and 24 hours when a threshold has none.
model::Rule normalizeRule(model::Rule r);

// The set conditions in a fixed order joined with " & ", e.g.
// "≤24h & ≥100.000 view"; "" without conditions.
std::string DescribeRule(const model::Rule& r);

}  // namespace velmora::db
