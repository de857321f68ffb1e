#pragma once
// How a caller follows a capture and may stop it: it is told each point the
// capture passes, and asked at each of the capture's checks whether to stop.
#include <string>
#include <variant>

namespace tessal_card::snapshot::observer {

namespace point {
struct Walked {
    bool operator==(const Walked&) const = default;
};
struct FileHashed {
    std::string path;  // display path
    bool operator==(const FileHashed&) const = default;
};
struct FileStored {
    std::string path;
    bool operator==(const FileStored&) const = default;
};
struct ItemsDone {
    bool operator==(const ItemsDone&) const = default;
};
struct LateReadsDone {
    bool operator==(const LateReadsDone&) const = default;
};
struct Rewalked {
    bool operator==(const Rewalked&) const = default;
};
}  // namespace point

using CapturePoint = std::variant<point::Walked, point::FileHashed, point::FileStored, point::ItemsDone,
                                  point::LateReadsDone, point::Rewalked>;

class Observer {
public:
    virtual ~Observer() = default;
    // Told when the capture passes a point; it cannot stop the capture here.
    virtual void at(const CapturePoint& point) = 0;
    // True asks the capture to stop at its next check.
    virtual bool cancelled() { return false; }
};

// Follows nothing and never cancels.
class Quiet final : public Observer {
public:
    void at(const CapturePoint&) override {}
};

}  // namespace tessal_card::snapshot::observer
