#include "session/RunFlags.h"

namespace qrl {

std::atomic<bool> stop_requested{false};
std::atomic<bool> session_running{false};
std::atomic<bool> connect_running{false};

}  // namespace qrl
