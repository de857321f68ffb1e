// Which of the kernels' targets the processor runs.
#include "hwy/targets.h"
#include "media/derivative/velmar.hpp"
#include "media/derivative/velmar/kernels.hpp"

namespace tessal_media::derivative::velmar {

bool backend_supported(Backend backend) { return kernels::set_for(backend.target) != nullptr; }

Backend detect_backend() { return Backend{kernels::best_set().target}; }

std::vector<Backend> supported_backends() {
  // A lower bit is a better target.
  std::vector<Backend> backends;
  for (std::int64_t left = kernels::runnable_targets(); left != 0; left &= left - 1) {
    backends.push_back(Backend{left & -left});
  }
  return backends;
}

std::string_view backend_name(Backend backend) { return hwy::TargetName(backend.target); }

}  // namespace tessal_media::derivative::velmar
