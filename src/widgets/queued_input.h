#pragma once

// A call that blocks the interface (a web request on the user-interface thread) lets the clerk's
// further presses pile up; delivered afterwards, they would repeat the action.
//
//   widgets::DropQueuedInput drop;   // first thing in the blocking handler
//   ... the request ...
//   // leaving the scope delivers what queued up meanwhile, without its presses

namespace widgets {

// On destruction, delivers the events that queued up while it lived and drops their key presses,
// mouse presses, double clicks and wheel turns. Releases go through, so that no button stays down.
class DropQueuedInput {
public:
    DropQueuedInput() = default;
    ~DropQueuedInput();
    DropQueuedInput(const DropQueuedInput&) = delete;
    DropQueuedInput& operator=(const DropQueuedInput&) = delete;
};

} // namespace widgets
