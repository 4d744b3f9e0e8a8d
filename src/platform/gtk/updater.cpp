#include "platform/gtk/updater.hpp"

namespace quorvane::platform::gtk {

Result<> LinuxUpdater::install(const InstallRequest&) {
    return std::unexpected(Error{"installing updates is not available yet"});
}

}  // namespace quorvane::platform::gtk
