#pragma once
// Floats as messages show them: the shortest text that reads back as the
// same value, whole numbers with ".0" ("2.0", "1.197"), exponents without a
// plus sign or leading zeros ("1e20", "1.5e-7").
#include <string>

namespace tessal_platform {

std::string float_text(float value);
std::string float_text(double value);

}  // namespace tessal_platform
