// The toast facility under wine, which has no WinRT toasts: a toast that cannot be prepared is
// reported to the caller, and a click (given as the system gives it, through the activation
// handler every toast gets) reaches the listeners as "tap" with its id, on the facility's thread.

#include "platform/windows/toasts.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/toast_content.hpp"

namespace quorvane::platform::windows {
namespace {

using namespace std::chrono_literals;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// {AF86E2E0-B12D-4c6a-9C5A-D7AA65101E90}
constexpr IID k_iid_inspectable = {0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};

class ActivatedArgs final : public winrt_abi::IToastActivatedEventArgs {
public:
    explicit ActivatedArgs(std::wstring arguments) : m_arguments(std::move(arguments)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, winrt_abi::k_iid_toast_activated_event_args) || IsEqualIID(riid, IID_IUnknown) ||
            IsEqualIID(riid, k_iid_inspectable)) {
            *object = static_cast<winrt_abi::IToastActivatedEventArgs*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        *name = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) override {
        return WindowsCreateString(m_arguments.c_str(), static_cast<UINT32>(m_arguments.size()), value);
    }

private:
    std::wstring m_arguments;
};
#pragma GCC diagnostic pop

struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ToastAction> actions;
    std::vector<std::thread::id> threads;

    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return actions.size() >= count; });
    }
};

TEST(WindowsToasts, AToastThatCannotBePreparedIsReportedOnceFromTheFacilitysThread) {
    WinRtNotifications notifications("com.quorvane.test");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> outcomes;
    std::vector<std::thread::id> threads;
    for (std::int32_t id : {1, 2}) {  // the facility keeps working after a failure
        notifications.show(Toast{id, "Quorvane"}, [&](Result<> shown) {
            std::scoped_lock lock(mutex);
            outcomes.push_back(shown.has_value());
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(WindowsToasts, AClickIsATapWithTheIdOnTheFacilitysThread) {
    WinRtNotifications notifications("com.quorvane.test");
    auto heard = std::make_shared<Heard>();
    notifications.on_action([heard](const ToastAction& action) {
        std::scoped_lock lock(heard->mutex);
        heard->actions.push_back(action);
        heard->threads.push_back(std::this_thread::get_id());
        heard->changed.notify_all();
    });
    auto handler = notifications.activation_handler();
    ASSERT_TRUE(handler);

    // Clicks come on threads of the system's.
    std::thread system([&] {
        for (const auto& arguments : {std::wstring(L"notification=5"), std::wstring(L"other=5"), std::wstring(L""),
                                      std::wstring(L"notification=-7")}) {
            ActivatedArgs args(arguments);
            EXPECT_EQ(handler->Invoke(nullptr, &args), S_OK);
        }
        EXPECT_EQ(handler->Invoke(nullptr, nullptr), S_OK);  // no arguments at all
    });
    system.join();
    ASSERT_TRUE(heard->wait_for(2));
    std::scoped_lock lock(heard->mutex);
    ASSERT_EQ(heard->actions.size(), 2u);
    EXPECT_EQ(heard->actions[0].action, "tap");
    EXPECT_EQ(heard->actions[0].toast_id, 5);
    EXPECT_EQ(heard->actions[1].toast_id, -7);
    EXPECT_NE(heard->threads[0], std::this_thread::get_id());
    EXPECT_EQ(heard->threads[0], heard->threads[1]);
}

}  // namespace
}  // namespace quorvane::platform::windows
