#pragma once
// What every backend's builder does alike: it records the program's registrations in the order
// of the calls, for the backend's application to act on when it is built.

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace quorvane::platform {

enum class FacilityKind { InstanceLock, Notifications, DeepLinks, Opener };

// What the builder collected, in the order of the calls. A backend may extend it.
struct Registrations {
    std::vector<FacilityKind> facilities;
    SecondInstanceHandler on_second_instance;
    LinkInterception link_interception = LinkInterception::On;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state;
    CommandHandler command_handler;
    SetupHandler setup;
};

// A builder that records into `R` (Registrations or a backend's extension of it); the backend
// adds build(), and may do more on a registration.
template <class R>
class RecordingBuilder : public Builder {
public:
    Builder& instance_lock(SecondInstanceHandler on_second_instance) override {
        m_registrations.facilities.push_back(FacilityKind::InstanceLock);
        m_registrations.on_second_instance = std::move(on_second_instance);
        return *this;
    }
    Builder& notifications() override {
        m_registrations.facilities.push_back(FacilityKind::Notifications);
        return *this;
    }
    Builder& deep_links() override {
        m_registrations.facilities.push_back(FacilityKind::DeepLinks);
        return *this;
    }
    Builder& opener(LinkInterception interception) override {
        m_registrations.facilities.push_back(FacilityKind::Opener);
        m_registrations.link_interception = interception;
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) override {
        m_registrations.command_handler = std::move(handler);
        return *this;
    }
    Builder& setup(SetupHandler handler) override {
        m_registrations.setup = std::move(handler);
        return *this;
    }

protected:
    void place_state(std::type_index type, std::shared_ptr<void> value) override {
        for (const auto& [placed, _] : m_registrations.state)
            if (placed == type) return;  // one value per type: the first stays
        m_registrations.state.emplace_back(type, std::move(value));
    }
    [[nodiscard]] R& registrations() { return m_registrations; }
    // What was recorded, leaving the builder empty.
    [[nodiscard]] R take_registrations() {
        R taken = std::move(m_registrations);
        m_registrations = {};
        return taken;
    }

private:
    R m_registrations;
};

}  // namespace quorvane::platform
