#pragma once
// Writes the XML property lists that the stand-in prints.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessal_diskutil {

class PlistWriter {
public:
    PlistWriter();
    void begin_dict();
    void end_dict();
    void begin_array();
    void end_array();
    void key(std::string_view name);
    void string(std::string_view value);
    void integer(std::int64_t value);
    void boolean(bool value);
    // The whole document; the writer is done.
    std::string finish();

private:
    void indent();
    std::string out_;
    int depth_ = 0;
};

// & < > " ' as entities.
std::string xml_escape(std::string_view text);

}  // namespace tessal_diskutil
