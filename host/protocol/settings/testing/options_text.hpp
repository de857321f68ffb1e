#pragma once
// options.txt files for the settings tests: as a module writes one, every key
// on its own line, and variants of it.
#include <string>

namespace tessal_host::protocol::settings::samples {

// A header of `fields` digit fields, a firmware comment and the twelve keys
// (line 3 is vsop, line 14 mcr3), with an uninterpreted line at the end.
inline std::string options_text(int fields = 3, const std::string& vsop = "0") {
    std::string header;
    for (int i = 0; i < fields; ++i) header += (i ? " " : "") + std::to_string(i == 1 ? 45875 : i);
    return header + "\r\n"
                    "// firmware version 204\r\n"
                    "vsop " + vsop + " // varispeed\r\n"
                    "inop 0\r\n"
                    "pmin 0\r\n"
                    "omod 0\r\n"
                    "gnsm 0\r\n"
                    "rsop 0\r\n"
                    "pmod 0\r\n"
                    "ckop 0\r\n"
                    "cvop 0\r\n"
                    "mcr1 2.00000\r\n"
                    "mcr2 1.50000\r\n"
                    "mcr3 1.33333\r\n"
                    "zzzz 1\r\n";
}

}  // namespace tessal_host::protocol::settings::samples
