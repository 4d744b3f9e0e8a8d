#include "platform/download_gate.hpp"

namespace quorvane::platform {

bool DownloadGate::may_ask(WindowInFront front, std::optional<InputMark> latest) {
    switch (front) {
        case WindowInFront::Yes: break;
        case WindowInFront::No: return false;
    }
    if (m_asking || !latest) return false;
    if (m_used && !is_later(*latest, *m_used)) return false;
    m_used = latest;
    m_asking = true;
    return true;
}

bool DownloadGate::is_later(InputMark mark, InputMark than) {
    return mark != than && static_cast<InputMark>(mark - than) < (InputMark{1} << 31);
}

}  // namespace quorvane::platform
