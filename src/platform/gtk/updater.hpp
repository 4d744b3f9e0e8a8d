#pragma once
// The updater facility of the Linux backend: installs a verified release of this program with
// the system's own tools, so that the system's authorisation prompt is the only window shown.
//
// A Debian package goes into a new private directory under the temporary directory, its
// control fields are checked against our package and the release version, and
// `pkexec apt-get install --yes --no-remove <file>` is started in a session of its own, so
// that it outlives the program; the directory goes when that command ends. The tools are
// checked first (a missing one fails the install before the program ends); when the command
// then installs nothing (the authorisation cancelled or refused, apt failing) the user is told
// by a desktop notification and a line on standard error (the journal, for a desktop
// session). An AppImage replaces the running one (APPIMAGE) in place: written beside it, made
// executable, synced, renamed over it.

#include <string>
#include <string_view>

#include "platform/facilities.hpp"

namespace quorvane::platform::gtk {

// Where the programs the facility runs live; tests of the backend may point elsewhere.
struct InstallerPrograms {
    std::string shell = "/bin/sh";
    std::string pkexec = "/usr/bin/pkexec";
    std::string apt_get = "/usr/bin/apt-get";
    std::string dpkg_deb = "/usr/bin/dpkg-deb";
    std::string gdbus = "/usr/bin/gdbus";  // the notification afterwards; optional
};

// What the detached shell runs (sh -c): a fixed text; everything else comes as arguments.
[[nodiscard]] std::string_view install_script(bool allow_downgrades);

class LinuxUpdater final : public Updater {
public:
    // `package_name`: the Debian package this program ships in; `product_name` and
    // `icon_name` title the notification of an install that did not complete.
    LinuxUpdater(std::string package_name, std::string product_name, std::string icon_name,
                 InstallerPrograms programs = {})
        : m_package_name(std::move(package_name)), m_product_name(std::move(product_name)),
          m_icon_name(std::move(icon_name)), m_programs(std::move(programs)) {}
    Result<> install(const InstallRequest& request) override;

private:
    Result<> install_package(const InstallRequest& request);
    Result<> replace_appimage(const InstallRequest& request);

    std::string m_package_name;
    std::string m_product_name;
    std::string m_icon_name;
    InstallerPrograms m_programs;
};

}  // namespace quorvane::platform::gtk
