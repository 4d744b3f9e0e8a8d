#pragma once
// The updater facility of the Linux backend: installs a verified release of this program with
// the system's own tools.

#include <string>

#include "platform/facilities.hpp"

namespace quorvane::platform::gtk {

class LinuxUpdater final : public Updater {
public:
    // `package_name`: the Debian package this program ships in.
    explicit LinuxUpdater(std::string package_name) : m_package_name(std::move(package_name)) {}
    Result<> install(const InstallRequest& request) override;

private:
    std::string m_package_name;
};

}  // namespace quorvane::platform::gtk
