// An X screen watcher: reports when a colour first covers part of the screen.
//
//   screen_watch COLOUR FRACTION TIMEOUT_S
//
// COLOUR is six hex digits (0a0a0f); FRACTION of a grid of sample points (every 8th pixel
// both ways) must show it exactly. Prints "ready" once it watches, then the CLOCK_MONOTONIC
// time in nanoseconds of the first frame that shows it, or "timeout". It polls the root window
// through the MIT shared-memory extension, as fast as the server answers (about 1 ms for a
// 1400x900 screen here).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: screen_watch COLOUR FRACTION TIMEOUT_S\n");
        return 2;
    }
    const unsigned long colour = std::strtoul(argv[1], nullptr, 16) & 0xffffffUL;
    const double fraction = std::atof(argv[2]);
    const std::int64_t deadline = now_ns() + static_cast<std::int64_t>(std::atof(argv[3]) * 1e9);
    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "screen_watch: no display with the shared-memory extension\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                           IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach

    constexpr int k_step = 8;
    const long points = static_cast<long>((width + k_step - 1) / k_step) * ((height + k_step - 1) / k_step);
    const long wanted = static_cast<long>(fraction * static_cast<double>(points));
    std::printf("ready\n");
    std::fflush(stdout);
    int status = 1;
    while (now_ns() < deadline) {
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        const std::int64_t seen = now_ns();
        long matching = 0;
        for (int y = 0; y < height; y += k_step)
            for (int x = 0; x < width; x += k_step)
                if ((XGetPixel(image, x, y) & 0xffffffUL) == colour) ++matching;
        if (matching >= wanted) {
            std::printf("%lld\n", static_cast<long long>(seen));
            status = 0;
            break;
        }
    }
    if (status != 0) std::printf("timeout\n");
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XDestroyImage(image);
    XCloseDisplay(display);
    return status;
}
