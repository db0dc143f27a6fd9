#pragma once
// One panel that twk_panel_host can show. Each panel's file registers itself with
// kHostPanels' registrar, so a new panel is a new file under tests/Editor/host/.

#include <functional>
#include <memory>
#include <string>

namespace twk::host {

struct Call {
    int frame = 0;
    std::string action;
    std::string arg;
    bool hasArg = false; // "F:ACTION:ARG" rather than "F:ACTION"
};

// Made before the window and the GL context exist: GL objects are made in draw().
class Panel {
public:
    virtual ~Panel() = default;
    // True when the panel begins its own window (through twkui::dock::begin, as in the
    // desktop program): the host then begins none and before each draw() sets the next
    // window's position to (0,0) and its size to the display's, which a first-use size
    // that the panel sets after wins over. Otherwise the host begins a window named
    // after the panel, filling the display, and draw() draws into it.
    virtual bool ownWindow() const { return false; }
    // True when the panel takes `call` (checked once, before the first frame).
    virtual bool accepts(const Call& call) const = 0;
    // Runs `call` on its frame, before the panel is drawn.
    virtual void act(const Call& call) { (void)call; }
    virtual void draw() = 0;
    // True while a task of the panel runs or its result is not taken: the test aids'
    // `await tasks` waits until it is false.
    virtual bool busy() const { return false; }
    // Runs after the last frame, while the GL context still exists.
    virtual void shutdown() {}
};

using PanelFactory = std::function<std::unique_ptr<Panel>()>;

// Registers `name` (the command line's PANEL); for a static object of a panel's file.
struct Registrar {
    Registrar(const char* name, PanelFactory factory);
};

// One stdout line, flushed at once: how hooks report ("hook:log <line>").
void line(const std::string& text);

} // namespace twk::host
